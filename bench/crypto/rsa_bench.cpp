// RSA-2048 signing and verification (PKCS#1 v1.5, SHA-256 digest given) on a key that openssl
// genpkey makes at start-up, against `openssl speed rsa2048` run in the same program. Ours run as
// interleaved repetitions (medians); the table gives the ratios ours / OpenSSL.
#include "net/OrvaneRSA.h"

#include "../support/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A null pointer or an empty signature marks a step that failed, and the benchmarks test for it
// before timing. Nothing deletes the two key objects, so they stay valid until the process ends.
struct Keys {
    Orvane::RSAPrivateKey* ours = nullptr;
    Orvane::RSAPublicKey* oursPub = nullptr;
    std::vector<unsigned char> signature;
    unsigned char digest[32];
};

// Makes the keys and the reference signature once, on the first call. The benchmarks call it ahead
// of their loops, so key generation is not timed.
Keys& keys() {
    static Keys k = [] {
        Keys k;
        char dir[] = "/tmp/orvane-rsa-bench-XXXXXX";
        if (!mkdtemp(dir)) return k;
        const std::string key = std::string(dir) + "/k.pem", pub = std::string(dir) + "/p.pem";
        // The && runs the public key export only after a successful generation. If either command
        // fails, the empty Keys is returned and the benchmarks skip.
        if (std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key + " 2>/dev/null && "
                         "openssl pkey -in " + key + " -pubout -out " + pub).c_str()) != 0)
            return k;
        // Reads a whole file in 4096-byte pieces. A file that cannot be opened gives an empty
        // string.
        auto slurp = [](const std::string& f) {
            std::string s;
            if (std::FILE* fp = std::fopen(f.c_str(), "rb")) {
                char b[4096];
                size_t n;
                while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
                std::fclose(fp);
            }
            return s;
        };
        const std::string kt = slurp(key), pt = slurp(pub);
        // Both PEM texts are already in memory, so the directory with the private key can go
        // before they are parsed.
        std::system(("rm -rf " + std::string(dir)).c_str());
        k.ours = Orvane::RSAPrivateKey::createFromPEM(kt.data(), uint32_t(kt.size()));
        k.oursPub = Orvane::RSAPublicKey::createFromPEM(pt.data(), uint32_t(pt.size()));
        // A fixed pattern stands in for a real digest. The cast keeps the low eight bits: i = 1
        // gives 48, and i = 7 gives 270, stored as 14.
        for (int i = 0; i < 32; i++) k.digest[i] = static_cast<unsigned char>(i * 37 + 11);
        if (k.ours) {
            unsigned char* s = k.ours->signHash(Orvane::hashSHA256, 32, k.digest, false);
            // A 2048-bit key gives a signature of 2048 / 8 = 256 bytes. The buffer from signHash
            // belongs to the caller, so it is copied and then freed; std::free accepts null.
            if (s) k.signature.assign(s, s + 256);
            std::free(s);
        }
        return k;
    }();
    return k;
}

// The two variants differ in more than blinding: signHash returns an allocated buffer that is
// freed inside the timed loop, while the direct call writes to the stack array.
void oursSign(benchmark::State& state, bool blinded) {
    Keys& k = keys();
    if (!k.ours) return state.SkipWithError("no key");
    unsigned char out[256];
    for (auto _ : state) {
        bool ok;
        if (blinded) {
            unsigned char* s = k.ours->signHash(Orvane::hashSHA256, 32, k.digest, false);
            ok = s != nullptr;
            std::free(s);
        } else {
            ok = Orvane::RSAPKCS1V15Sign(k.ours->ctx, nullptr, Orvane::hashSHA256, 32, k.digest, out);
        }
        if (!ok) return state.SkipWithError("sign failed");
    }
}

void oursVerify(benchmark::State& state) {
    Keys& k = keys();
    // Needs the signature made in keys(), so a failed signing skips this benchmark as well.
    if (!k.oursPub || k.signature.empty()) return state.SkipWithError("no key");
    for (auto _ : state)
        if (!k.oursPub->verifySignatureHash(Orvane::hashSHA256, 32, k.digest, k.signature.data(), false))
            return state.SkipWithError("verify failed");
}

// Seconds per sign and per verify from `openssl speed rsa2048` ("rsa 2048 bits S V ..."); 0 when
// it could not run.
std::pair<double, double> opensslSpeed() {
    std::FILE* p = popen("openssl speed -seconds 2 rsa2048 2>/dev/null", "r");
    if (!p) return {0, 0};
    char line[512];
    double sign = 0, verify = 0;
    // Scans for the first line such as "rsa 2048 bits 0.000500s 0.000015s", which gives 0.0005 for
    // signing and 0.000015 for verifying. Without a match both stay 0, and main prints no ratios.
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "rsa 2048 bits %lfs %lfs", &sign, &verify) == 2) break;
    pclose(p);
    return {sign, verify};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("rsa2048/sign/orvane", oursSign, true);
    benchmark::RegisterBenchmark("rsa2048/sign/orvane_unblinded", oursSign, false);
    benchmark::RegisterBenchmark("rsa2048/verify/orvane", oursVerify);
    OrvaneBench::initialize(&argc, argv, 5, 0.2);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    const auto [signS, verifyS] = opensslSpeed();
    std::printf("\nMedians of interleaved repetitions (+- half their range); ratios ours / openssl speed rsa2048"
                " (CRT), above 1 means ours is slower\n");
    for (const char* op : {"sign", "verify"}) {
        // Converts seconds to nanoseconds, the unit of the reporter's medians: 0.0005 s becomes
        // 500,000 ns and is printed as 500.00 us. The first letter is enough to tell "sign" from
        // "verify".
        const double peer = 1e9 * (op[0] == 's' ? signS : verifyS);
        for (const char* who : {"orvane", "orvane_unblinded"}) {
            const OrvaneBench::Stats s = reporter.time(std::string("rsa2048/") + op + "/" + who);
            // Drops rows with no measurement on either side, such as
            // "rsa2048/verify/orvane_unblinded", which is never registered. It also keeps the
            // division below from having a zero divisor.
            if (s.median <= 0 || peer <= 0) continue;
            std::printf("%-7s %-17s %s  openssl %.2f us  ratio %5.2f\n", op, who, OrvaneBench::timeText(s).c_str(),
                        peer / 1e3, s.median / peer);
        }
    }
    benchmark::Shutdown();
    return 0;
}
