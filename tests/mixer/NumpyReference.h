#pragma once
// A batch of float32 reference computations run by mixer_reference.py in one Python process.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace mixertest {

class NumpyBatch {
public:
    // Registers a case; returns its id. Params travel as exact float32 bit patterns.
    template <typename... Inputs>
    int add(const std::string& op, const std::vector<float>& params, const Inputs&... inputs) {
        int id = next_++;
        std::string line = std::to_string(id) + " " + op;
        for (float p : params) {
            uint32_t u;
            std::memcpy(&u, &p, 4);
            char hex[16];
            std::snprintf(hex, sizeof hex, " %08x", u);
            line += hex;
        }
        lines_ += line + "\n";
        int k = 0;
        (writeInput(id, k++, inputs), ...);
        return id;
    }
    // Adds input number k of a case that was registered with fewer inputs.
    template <typename T>
    void writeInput(int id, int k, const std::vector<T>& data) {
        testsupport::writeFile(dir_.file(std::to_string(id) + "_in" + std::to_string(k) + ".bin"), data.data(),
                               data.size() * sizeof(T));
    }
    // Runs the script over every case; false when it failed.
    bool run() {
        testsupport::writeFile(dir_.file("cases.txt"), lines_.data(), lines_.size());
        std::string command = testsupport::python() + " " +
                              testsupport::shellQuote(testsupport::sourceDir() + "/tests/mixer/mixer_reference.py") +
                              " " + testsupport::shellQuote(dir_.path());
        return testsupport::run(command) == 0;
    }
    template <typename T>
    std::vector<T> result(int id) const {
        std::vector<uint8_t> bytes = testsupport::readFile(dir_.file(std::to_string(id) + "_out.bin"));
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }

private:
    testsupport::TempDir dir_;
    std::string lines_;
    int next_ = 0;
};

}  // namespace mixertest
