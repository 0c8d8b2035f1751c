#pragma once
// Helpers of the voice node tests: one host bus over memory of the test (planar or interleaved,
// a guard sample past every channel's end), the schema of a type as vxrun prints it in the
// canonical form of schema_canon.py, and the key order of records.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "vorlax/VorlaxSDK.h"

namespace nodetest {

using namespace vorlax;

class Bus {
public:
    static constexpr float kGuard = 12345.0f;
    Bus(uint32_t channels, uint32_t frames, uint32_t rate, bool interleaved = false)
        : channels_(channels), frames_(frames), interleaved_(interleaved) {
        const size_t run = interleaved ? size_t(channels) * frames + 1 : size_t(frames) + 1;
        data_.assign(interleaved ? run : run * channels, 0.0f);
        for (uint32_t c = 0; c < (interleaved ? 1u : channels); ++c) {
            table_.push_back(data_.data() + c * run);
            table_.back()[run - 1] = kGuard;
        }
        buffer_ = std::make_unique<AudioBuffer>(channels, frames, interleaved, rate, table_.data());
    }
    AudioBus bus() { return AudioBus(buffer_.get()); }
    uint32_t frames() const { return frames_; }
    uint32_t channels() const { return channels_; }
    // Sample i of channel c.
    float& at(uint32_t c, uint32_t i) {
        return interleaved_ ? table_[0][size_t(i) * channels_ + c] : table_[c][i];
    }
    std::vector<float> channel(uint32_t c) {
        std::vector<float> x(frames_);
        for (uint32_t i = 0; i < frames_; ++i) x[i] = at(c, i);
        return x;
    }
    void fill(uint32_t c, const float* from) {
        for (uint32_t i = 0; i < frames_; ++i) at(c, i) = from[i];
    }
    void fillAll(float v) {
        for (uint32_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < frames_; ++i) at(c, i) = v;
    }
    bool guardsIntact() const {
        const size_t run = interleaved_ ? size_t(channels_) * frames_ + 1 : size_t(frames_) + 1;
        for (float* t : table_)
            if (t[run - 1] != kGuard) return false;
        return true;
    }

private:
    uint32_t channels_, frames_;
    bool interleaved_;
    std::vector<float> data_;
    std::vector<float*> table_;
    std::unique_ptr<AudioBuffer> buffer_;
};

// `vxrun schema Orvane.<type>` through schema_canon.py; empty when it failed.
inline std::string vxrunCanonicalSchema(const std::string& type) {
    int status = -1;
    const std::string got = testsupport::capture(testsupport::shellQuote(testsupport::binDir() + "/vxrun") +
                                                     " schema Orvane." + type + " | " + testsupport::python() + " " +
                                                     testsupport::sourceDir() + "/tests/nodes/schema_canon.py",
                                                 &status);
    return status == 0 ? got : std::string();
}

inline std::vector<std::string> keysOf(const VXAnyMap& m) { return m.keys(); }

// Sum of squares over samples [from, to).
inline double energy(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < x.size(); i++) e += double(x[i]) * double(x[i]);
    return e;
}

}  // namespace nodetest
