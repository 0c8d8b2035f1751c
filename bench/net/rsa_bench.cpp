// RSA-2048 signing and verification (PKCS#1 v1.5, SHA-256 digest given), ours and OpenSSL's
// libcrypto on one key that openssl genpkey makes at start-up, in the same run. Each benchmark
// runs as interleaved repetitions; the table gives medians and the ratios ours / OpenSSL.
#include "net/OrvaneRSA.h"

#include "../support/BenchSupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One RSA key parsed by both libraries, plus the digest and signature the benchmarks share. The
// pointers stay null until their key is parsed, and the benchmarks test them before use. There is
// no destructor: the key objects live until the process ends.
struct Keys {
    Orvane::RSAPrivateKey* ours = nullptr;
    Orvane::RSAPublicKey* oursPub = nullptr;
    EVP_PKEY* theirs = nullptr;
    std::vector<unsigned char> signature;
    unsigned char digest[32];
};

// Builds the keys once, on the first call, and hands out the same object afterwards. Each
// benchmark calls it before its timed loop, so key generation is not measured. If making the
// folder or running openssl fails, the early return leaves the pointers null and the signature
// empty, which the benchmarks report as "no key".
Keys& keys() {
    static Keys k = [] {
        Keys k;
        char dir[] = "/tmp/orvane-rsa-bench-XXXXXX";
        if (!mkdtemp(dir)) return k;
        const std::string key = std::string(dir) + "/k.pem", pub = std::string(dir) + "/p.pem";
        if (std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key + " 2>/dev/null && "
                         "openssl pkey -in " + key + " -pubout -out " + pub).c_str()) != 0)
            return k;
        // A file that cannot be opened yields an empty string.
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
        // Both PEM texts are in memory by now, so the files can go before parsing.
        std::system(("rm -rf " + std::string(dir)).c_str());
        k.ours = Orvane::RSAPrivateKey::createFromPEM(kt.data(), uint32_t(kt.size()));
        k.oursPub = Orvane::RSAPublicKey::createFromPEM(pt.data(), uint32_t(pt.size()));
        // The BIO reads straight from kt without copying it, so kt must outlive it.
        BIO* bio = BIO_new_mem_buf(kt.data(), int(kt.size()));
        k.theirs = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        // A fixed pattern, reduced modulo 256, gives every run the same digest: byte 0 is 11, byte
        // 1 is 48, byte 7 is 270 - 256 = 14.
        for (int i = 0; i < 32; i++) k.digest[i] = static_cast<unsigned char>(i * 37 + 11);
        if (k.ours) {
            // Both verify benchmarks check this signature, so OpenSSL's also confirms that it
            // accepts ours. A 2048-bit key gives 2048 / 8 = 256 bytes; the returned buffer is the
            // caller's to free.
            unsigned char* s = k.ours->signHash(Orvane::hashSHA256, 32, k.digest, false);
            if (s) k.signature.assign(s, s + 256);
            std::free(s);
        }
        return k;
    }();
    return k;
}

// The blinded case goes through signHash and so also times the allocation and release of its
// result; the other calls the PKCS#1 routine directly, with null as second argument, and writes to
// the stack.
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
    if (!k.oursPub || k.signature.empty()) return state.SkipWithError("no key");
    for (auto _ : state)
        if (!k.oursPub->verifySignatureHash(Orvane::hashSHA256, 32, k.digest, k.signature.data(), false))
            return state.SkipWithError("verify failed");
}

// The init call must come first, because padding and digest are settings of the chosen operation.
// Naming SHA-256 makes OpenSSL wrap the 32 bytes in the PKCS#1 digest header. Failures can be zero
// or negative, hence the <= 0 tests. The caller frees the result.
EVP_PKEY_CTX* opensslContext(bool sign) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(keys().theirs, nullptr);
    if (!c || (sign ? EVP_PKEY_sign_init(c) : EVP_PKEY_verify_init(c)) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) <= 0 || EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) <= 0) {
        EVP_PKEY_CTX_free(c);
        return nullptr;
    }
    return c;
}

void opensslSign(benchmark::State& state) {
    EVP_PKEY_CTX* c = keys().theirs ? opensslContext(true) : nullptr;
    if (!c) return state.SkipWithError("no key");
    unsigned char out[256];
    for (auto _ : state) {
        // In: the buffer's capacity; out: the signature's length. It is therefore set again for
        // each call.
        size_t n = sizeof out;
        if (EVP_PKEY_sign(c, out, &n, keys().digest, 32) <= 0) return state.SkipWithError("sign failed");
    }
    EVP_PKEY_CTX_free(c);
}

void opensslVerify(benchmark::State& state) {
    EVP_PKEY_CTX* c = keys().theirs ? opensslContext(false) : nullptr;
    if (!c || keys().signature.empty()) return state.SkipWithError("no key");
    // Only 1 means a match; 0 is a mismatch and negative values are errors.
    for (auto _ : state)
        if (EVP_PKEY_verify(c, keys().signature.data(), 256, keys().digest, 32) != 1)
            return state.SkipWithError("verify failed");
    EVP_PKEY_CTX_free(c);
}

}  // namespace

int main(int argc, char** argv) {
    // The table below rebuilds these names to look up the times, so the two must agree.
    benchmark::RegisterBenchmark("rsa2048/sign/orvane", oursSign, true);
    benchmark::RegisterBenchmark("rsa2048/sign/orvane_unblinded", oursSign, false);
    benchmark::RegisterBenchmark("rsa2048/sign/openssl", opensslSign);
    benchmark::RegisterBenchmark("rsa2048/verify/orvane", oursVerify);
    benchmark::RegisterBenchmark("rsa2048/verify/openssl", opensslVerify);
    OrvaneBench::initialize(&argc, argv, 5, 0.2);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    std::printf("\nMedians of interleaved repetitions (+- half their range); ratios ours / OpenSSL (CRT, its own"
                " blinding), above 1 means ours is slower\n");
    for (const char* op : {"sign", "verify"}) {
        const std::string base = std::string("rsa2048/") + op + "/";
        const double peer = reporter.ns(base + "openssl");
        for (const char* who : {"orvane", "orvane_unblinded"}) {
            const OrvaneBench::Stats s = reporter.time(base + who);
            // A row needs both times. No verify/orvane_unblinded is registered, so that
            // combination has none to show.
            if (s.median <= 0 || peer <= 0) continue;
            // A ratio of times: 600 us against 500 us prints 1.20.
            std::printf("%-7s %-17s %s  openssl %s  ratio %5.2f\n", op, who, OrvaneBench::timeText(s).c_str(),
                        OrvaneBench::timeText(reporter.time(base + "openssl")).c_str(), s.median / peer);
        }
    }
    benchmark::Shutdown();
    return 0;
}
