#pragma once
// The byte source of the container readers' libFuzzer entries: the input's bytes, all at hand or
// arriving `step` bytes more every eighth read (reads past what has arrived answer 0 while the
// source grows), with a known length or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/OrvaneDecoderInterfaces.h"

namespace {

class FuzzSource final : public Orvane::audioDataProvider {
public:
    FuzzSource(const uint8_t* data, size_t size, bool growing, bool knownLength, size_t step)
        : bytes(data, data + size), available(growing ? std::min(size, step) : size), step(step) {
        length = knownLength ? int32_t(size) : 0;
        update();
    }
    int open(const char*, bool, Orvane::audioFormatHelp*, int, int, Orvane::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* n, int* status) override {
        if (offset < 0 || *n < 0) {
            *n = 0;
            if (status) *status = 1014;
            return -1;
        }
        lastReadOffset = offset;
        // Each read brings more bytes of a growing source.
        if (available < bytes.size() && ++reads % 8 == 0) {
            available = std::min(bytes.size(), available + step);
            update();
        }
        *data = bytes.data() + std::min(size_t(offset), bytes.size());
        if (size_t(offset) + size_t(*n) >= available) {
            if (stillGrowing) return 0;
            *n = int(available - std::min(size_t(offset), available));
            return 2;
        }
        return 1;
    }

private:
    void update() {
        fullyAvailable = available == bytes.size();
        stillGrowing = !fullyAvailable;
        if (fullyAvailable) length = int32_t(bytes.size());
        lengthUnknown = length == 0;
    }
    std::vector<uint8_t> bytes;
    size_t available;
    size_t step;
    unsigned reads = 0;
};

}  // namespace
