// AES-128-CBC encryption and decryption (tables and AES-NI), SHA-256, SHA-1 (portable and SHA
// extensions), MD5 and HMAC-SHA-256 on 16 KiB buffers, against `openssl speed` on the same buffer
// size, run from here between our repetitions. Prints each peer's rate over ours: the time ours
// takes relative to OpenSSL's (1.0 = as fast, above 1 slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvaneKernelSets.h"
#include "bench/support/BenchSupport.h"
#include "net/OrvaneAES.h"
#include "net/OrvaneCryptoKernels.h"
#include "net/OrvaneHash.h"

using namespace Orvane;

namespace {

// A whole number of AES blocks (16384 / 16 = 1024), so CBC needs no padding. The same value goes
// to openssl's -bytes option, which keeps both sides on equal buffers.
constexpr int kBytes = 16384;

// Fills the buffer from a linear congruential generator with a fixed seed, so each call returns
// the same bytes. The top byte of the state is used because the low bits of a generator modulo
// 2^32 repeat after short periods.
std::vector<unsigned char> buffer() {
    std::vector<unsigned char> b(kBytes);
    uint32_t seed = 12345;
    for (auto& x : b) x = (unsigned char)((seed = seed * 1664525u + 1013904223u) >> 24);
    return b;
}

// Runs the benchmark body on one kernel path: the scalar set (portable) or the best one.
struct PathGuard {
    // Initialised before the constructor body runs, so it holds the set that was active before the
    // switch. The destructor puts that set back on every way out of the benchmark, early returns
    // included.
    KernelSet saved = activeKernelSet();
    explicit PathGuard(bool instructions) { useKernelSet(instructions ? bestKernelSet() : KernelSet::Scalar); }
    ~PathGuard() { useKernelSet(saved); }
};

void aesCbc(benchmark::State& state, bool encrypt, bool instructions) {
    PathGuard path(instructions);
    auto data = buffer();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char iv[16] = {};
    AES aes;
    // An error reported before the loop makes the library run zero iterations, so no return is
    // needed here.
    if (!aes.setKey(key, 128)) state.SkipWithError("setKey");
    for (auto _ : state) {
        // Works in place, so each pass takes the previous pass's output as its input. The buffer
        // is never refilled, which keeps that copy out of the timing.
        if (!aes.cryptCBC(encrypt, iv, kBytes, data.data(), data.data())) state.SkipWithError("cryptCBC");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void digest(benchmark::State& state, hashType type, bool instructions) {
    PathGuard path(instructions);
    auto data = buffer();
    // Large enough for the digests timed here: 16 bytes for MD5, 20 for SHA-1 and 32 for SHA-256.
    unsigned char out[64];
    for (auto _ : state) {
        simpleHash(type, kBytes, data.data(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// Takes no path flag and sets no PathGuard, so it runs on whichever kernel set is active. The
// other benchmarks restore theirs, so they leave no trace here.
void hmacSha256(benchmark::State& state) {
    auto data = buffer();
    const unsigned char key[32] = {7};
    unsigned char out[32];
    hasher mac;
    // The key is given once, outside the timed loop. Each iteration then begins its message with
    // hmacReset instead of another hmacStart.
    mac.hmacStart(hashSHA256, key, 32);
    for (auto _ : state) {
        mac.hmacReset();
        mac.hmacUpdate(data.data(), kBytes);
        mac.hmacFinish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// openssl speed's rate in bytes per second (0 when it did not run).
double opensslRate(const std::string& arguments) {
    const std::string command = "openssl speed -mr -seconds 1 -bytes " + std::to_string(kBytes) + " " + arguments + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rate = 0;
    // With -mr, openssl prints results as colon-separated "+F:" lines whose last field is the
    // rate. A line ending in ":1500000000.00" yields 1.5e9. Other lines are ignored, and if
    // several match, the last one wins.
    while (std::fgets(line, sizeof line, p)) {
        const std::string s = line;
        if (s.rfind("+F:", 0) == 0) rate = std::atof(s.substr(s.rfind(':') + 1).c_str());
    }
    pclose(p);
    return rate;
}

// `ours` must equal a name registered in main, character for character, because the result is
// looked up by it. A name that has no result shows a rate of 0.
struct Row {
    const char* ours;
    const char* openssl;  // arguments of openssl speed
};
const Row kRows[] = {
    {"AES128CBC/encrypt/tables", "-evp aes-128-cbc"},
    {"AES128CBC/encrypt/aesni", "-evp aes-128-cbc"},
    {"AES128CBC/decrypt/tables", "-decrypt -evp aes-128-cbc"},
    {"AES128CBC/decrypt/aesni", "-decrypt -evp aes-128-cbc"},
    {"SHA256/portable", "-evp sha256"},
    {"SHA256/shaext", "-evp sha256"},
    {"SHA1/portable", "-evp sha1"},
    {"SHA1/shaext", "-evp sha1"},
    {"MD5", "-evp md5"},
    {"HMAC-SHA256", "-hmac sha256"},
};

}  // namespace

int main(int argc, char** argv) {
    // Registered at run time so that one function can serve several names. The trailing arguments
    // are passed on to it: for aesCbc first encrypt, then instructions; for digest the hash type,
    // then instructions.
    benchmark::RegisterBenchmark("AES128CBC/encrypt/tables", aesCbc, true, false);
    benchmark::RegisterBenchmark("AES128CBC/encrypt/aesni", aesCbc, true, true);
    benchmark::RegisterBenchmark("AES128CBC/decrypt/tables", aesCbc, false, false);
    benchmark::RegisterBenchmark("AES128CBC/decrypt/aesni", aesCbc, false, true);
    benchmark::RegisterBenchmark("SHA256/portable", digest, hashSHA256, false);
    benchmark::RegisterBenchmark("SHA256/shaext", digest, hashSHA256, true);
    benchmark::RegisterBenchmark("SHA1/portable", digest, hashSHA1, false);
    benchmark::RegisterBenchmark("SHA1/shaext", digest, hashSHA1, true);
    benchmark::RegisterBenchmark("MD5", digest, hashMD5, false);
    benchmark::RegisterBenchmark("HMAC-SHA256", hmacSha256);
    OrvaneBench::initialize(&argc, argv, 5, 0.2);
    // The counter that SetBytesProcessed publishes, so the reporter collects throughput and not
    // time.
    OrvaneBench::RatioReporter reporter("bytes_per_second");

    // The peer runs three times, before, between and after our repetitions; its median is used.
    std::map<std::string, std::vector<double>> peer;
    // Samples are stored under the command string, so the portable and instruction rows of one
    // algorithm share a list. The size test stops each list at three.
    auto runPeer = [&] {
        for (const Row& r : kRows)
            if (!peer.count(r.openssl) || peer[r.openssl].size() < 3) peer[r.openssl].push_back(opensslRate(r.openssl));
    };
    runPeer();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    runPeer();
    runPeer();

    std::printf("\nAES instructions: %s, SHA extensions: %s\n", cryptokernels::processorHasAES() ? "yes" : "no",
                cryptokernels::processorHasSHA() ? "yes" : "no");
    std::printf("%-26s %12s %12s %8s\n", "16 KiB buffers", "ours MB/s", "openssl MB/s", "ratio");
    for (const Row& r : kRows) {
        // Testing count first avoids inserting an empty entry for a benchmark that was filtered
        // out. Such a row prints 0 for our rate and for the ratio.
        const double ours = reporter.rate.count(r.ours) ? reporter.rate[r.ours] : 0;
        const double theirs = OrvaneBench::statsOf(peer[r.openssl]).median;
        // Both values are rates, so dividing theirs by ours gives the time ratio: 500 MB/s against
        // openssl's 1000 MB/s prints 2.00, twice the time. A megabyte here is 1e6 bytes.
        std::printf("%-26s %12.1f %12.1f %8.2f\n", r.ours, ours / 1e6, theirs / 1e6, ours > 0 ? theirs / ours : 0.0);
    }
    std::printf("ratio: openssl's rate over ours, the time ours takes relative to openssl's\n");
    benchmark::Shutdown();
    return 0;
}
