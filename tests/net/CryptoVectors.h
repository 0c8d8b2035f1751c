#pragma once
// Published vectors for the crypto tests: NIST CAVP response files (from Debian's
// python3-cryptography-vectors) and the shared Wycheproof JSON files, read into plain records.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "OrvaneKernelSets.h"

namespace Orvane {
// Kernel-set parameters print as their names in test listings.
inline void PrintTo(KernelSet set, std::ostream* os) {
    static const char* const names[] = {"scalar", "sse2", "avx", "avx2", "avx512"};
    *os << names[int(set)];
}
}  // namespace Orvane

namespace cryptovectors {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text);
std::string toHex(const unsigned char* data, size_t bytes);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// Folder of the CAVP and RFC files; empty when the package is missing.
std::string nistDir();

// One "KEY = value" record of a .rsp file; `section` is the last "[...]" line before it
// (for example "ENCRYPT").
struct Record {
    std::string section;
    std::map<std::string, std::string> fields;
    const std::string& operator[](const std::string& key) const { return fields.at(key); }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
};
// Records of a CAVP .rsp file (or an RFC vector file in the same shape), in file order.
std::vector<Record> readRsp(const std::string& path);

// Wycheproof test groups flattened by Debian's python3: one record per test with the group's
// fields (keySize, tagSize, ...) and the test's (tcId, key, iv, msg, ct, tag, result).
std::vector<Record> readWycheproof(const std::string& file);

// Runs each test on the portable kernels (the scalar set) and on the processor's instructions
// (the best set, at least SSE2 even when ORVANE_KERNELS caps the start-up choice; the portable
// path again where the processor lacks the instructions).
class KernelPaths : public ::testing::TestWithParam<Orvane::KernelSet> {
protected:
    void SetUp() override {
        saved_ = Orvane::activeKernelSet();
        if (!Orvane::useKernelSet(GetParam())) GTEST_SKIP() << "kernel set not supported";
    }
    void TearDown() override { Orvane::useKernelSet(saved_); }
    Orvane::KernelSet saved_{};
};
inline auto kernelPaths() {
    const Orvane::KernelSet best = Orvane::bestKernelSet();
    return ::testing::Values(Orvane::KernelSet::Scalar,
                             best == Orvane::KernelSet::Scalar ? Orvane::KernelSet::SSE2 : best);
}
inline std::string kernelPathName(const ::testing::TestParamInfo<Orvane::KernelSet>& info) {
    return info.param == Orvane::KernelSet::Scalar ? "portable" : "instructions";
}

}  // namespace cryptovectors
