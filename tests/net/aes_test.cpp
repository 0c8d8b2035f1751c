// AES against FIPS-197 and SP 800-38A vectors, the NIST CAVP known answers (ECB, CBC, CFB128,
// CFB8, RFC 3686 counter mode), the shared Wycheproof AES-CBC file and openssl enc on random
// inputs made here, on both paths (tables and the processor's AES instructions).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "CaseNames.h"
#include "CryptoVectors.h"
#include "OrvaneKernelSets.h"
#include "TestSupport.h"
#include "net/OrvaneAES.h"
#include "net/OrvaneAESKernels.h"

using namespace Orvane;
using cryptovectors::Bytes;
using cryptovectors::hex;
using cryptovectors::toHex;

namespace {

enum class Mode { ECB, CBC, CFB128, CFB8, CTR };

// Runs a whole message through one mode from a fresh IV (counter) and position 0, in pieces of
// at most `piece` bytes (whole blocks for ECB and CBC), optionally in place.
Bytes crypt(const AES& aes, Mode mode, bool encrypt, Bytes iv, const Bytes& input, size_t piece = SIZE_MAX,
            bool inPlace = false) {
    Bytes out(input.size()), source = input;
    unsigned char stream[16] = {};
    int position = 0;
    for (size_t at = 0; at < input.size();) {
        size_t n = std::min(piece, input.size() - at);
        if (mode == Mode::ECB || mode == Mode::CBC) n = std::max<size_t>(16, n - n % 16);
        const unsigned char* in = (inPlace ? out.data() : source.data()) + at;
        if (inPlace) std::memcpy(out.data() + at, source.data() + at, n);
        unsigned char* o = out.data() + at;
        switch (mode) {
            case Mode::ECB:
                for (size_t b = 0; b < n; b += 16) aes.cryptECB(encrypt, in + b, o + b);
                break;
            case Mode::CBC: EXPECT_TRUE(aes.cryptCBC(encrypt, iv.data(), unsigned(n), in, o)); break;
            case Mode::CFB128: position = aes.cryptCFB128(encrypt, position, iv.data(), int(n), in, o); break;
            case Mode::CFB8: aes.cryptCFB8(encrypt, iv.data(), int(n), in, o); break;
            case Mode::CTR: position = aes.cryptCTR(iv.data(), position, stream, int(n), in, o); break;
        }
        at += n;
    }
    return out;
}

using AESPaths = cryptovectors::KernelPaths;

TEST_P(AESPaths, RunsOnTheExpectedPath) {
    const bool instructions = GetParam() != KernelSet::Scalar && cryptokernels::processorHasAES();
    EXPECT_STREQ(aesdetail::kernels().name, instructions ? "aes-ni" : "tables");
}

TEST_P(AESPaths, Fips197AppendixC) {
    struct Case {
        const char* name;
        int bits;
        const char* ciphertext;
    };
    const Case cases[] = {{"AES-128", 128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                          {"AES-192", 192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                          {"AES-256", 256, "8ea2b7ca516745bfeafc49904b496089"}};
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        AES aes;
        ASSERT_TRUE(aes.setKey(key.data(), c.bits));
        unsigned char block[16];
        aes.cryptECB(true, plain.data(), block);
        EXPECT_EQ(toHex(block, 16), c.ciphertext) << c.name;
        aes.cryptECB(false, block, block);  // in place
        EXPECT_EQ(toHex(block, 16), toHex(plain)) << c.name;
    }
}

TEST_P(AESPaths, Sp80038aAppendixF) {
    struct Case {
        const char* name;
        Mode mode;
        const char* iv;
        const char* ciphertext;
    };
    // F.1.1, F.2.1, F.3.13, F.5.1: AES-128 with the key 2b7e1516...
    const Case cases[] = {
        {"ECB-AES128", Mode::ECB, "00000000000000000000000000000000",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"CBC-AES128", Mode::CBC, "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CFB128-AES128", Mode::CFB128, "000102030405060708090a0b0c0d0e0f",
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"CTR-AES128", Mode::CTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    };
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes plain = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    AES aes;
    ASSERT_TRUE(aes.setKey(key.data(), 128));
    for (const Case& c : cases) {
        EXPECT_EQ(toHex(crypt(aes, c.mode, true, hex(c.iv), plain)), c.ciphertext) << c.name;
        EXPECT_EQ(toHex(crypt(aes, c.mode, false, hex(c.iv), hex(c.ciphertext))), toHex(plain)) << c.name;
    }
}

// Every CAVP known-answer file of the modes: GFSbox, KeySbox, VarKey, VarTxt and MMT, both
// directions, for 128-, 192- and 256-bit keys.
TEST_P(AESPaths, NistKnownAnswers) {
    const std::string dir = cryptovectors::nistDir();
    if (dir.empty()) GTEST_SKIP() << "python3-cryptography-vectors missing";
    struct Family {
        const char* folder;
        const char* prefix;
        Mode mode;
    };
    const Family families[] = {{"ECB", "ECB", Mode::ECB},
                               {"CBC", "CBC", Mode::CBC},
                               {"CFB", "CFB128", Mode::CFB128},
                               {"CFB", "CFB8", Mode::CFB8}};
    int checked = 0;
    auto check = [&](const std::string& file, Mode mode) {
        for (const auto& r : cryptovectors::readRsp(file)) {
            if (!r.has("KEY")) continue;
            const Bytes key = hex(r["KEY"]);
            const Bytes iv = r.has("IV") ? hex(r["IV"]) : Bytes(16, 0);
            AES aes;
            ASSERT_TRUE(aes.setKey(key.data(), int(key.size() * 8)));
            const bool encrypt = r.section != "DECRYPT";
            const Bytes in = hex(r[encrypt ? "PLAINTEXT" : "CIPHERTEXT"]);
            const Bytes expected = hex(r[encrypt ? "CIPHERTEXT" : "PLAINTEXT"]);
            ASSERT_EQ(toHex(crypt(aes, mode, encrypt, iv, in)), toHex(expected))
                << file << " " << r.section << " COUNT " << r["COUNT"];
            ++checked;
        }
    };
    for (const Family& f : families)
        for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
            for (const char* bits : {"128", "192", "256"})
                check(dir + "/ciphers/AES/" + f.folder + "/" + f.prefix + kind + bits + ".rsp", f.mode);
    for (const char* bits : {"128", "192", "256"})
        check(dir + "/ciphers/AES/CTR/aes-" + std::string(bits) + "-ctr.txt", Mode::CTR);
    EXPECT_GT(checked, 4000);
}

// Wycheproof AES-CBC with PKCS#7 padding: decryption plus the padding check a caller does gives
// back the message exactly for the valid cases and never for the invalid ones.
TEST_P(AESPaths, WycheproofCbcPkcs5) {
    const auto tests = cryptovectors::readWycheproof("aes_cbc_pkcs5_test.json");
    ASSERT_GT(tests.size(), 100u);
    for (const auto& t : tests) {
        const Bytes key = hex(t["key"]), iv = hex(t["iv"]), ct = hex(t["ct"]), msg = hex(t["msg"]);
        AES aes;
        ASSERT_TRUE(aes.setKey(key.data(), int(key.size() * 8)));
        bool ok = ct.size() % 16 == 0 && !ct.empty();
        Bytes plain;
        if (ok) {
            plain = crypt(aes, Mode::CBC, false, iv, ct);
            const unsigned pad = plain.back();
            ok = pad >= 1 && pad <= 16;
            for (unsigned i = 0; ok && i < pad; ++i) ok = plain[plain.size() - 1 - i] == pad;
            if (ok) plain.resize(plain.size() - pad);
        }
        const bool valid = t["result"] == "valid";
        EXPECT_EQ(ok && plain == msg, valid) << "tcId " << t["tcId"];
        if (valid) {
            // Encrypting the padded message gives the ciphertext back.
            Bytes padded = msg;
            padded.insert(padded.end(), 16 - msg.size() % 16, (unsigned char)(16 - msg.size() % 16));
            EXPECT_EQ(crypt(aes, Mode::CBC, true, iv, padded), ct) << "tcId " << t["tcId"];
        }
    }
}

// Random keys, IVs and messages against openssl enc -nopad: every mode and key size, both
// directions, run whole, in random pieces and in place; counters that wrap all 128 bits.
TEST_P(AESPaths, AgreesWithOpensslEnc) {
    REQUIRE_TOOL("openssl");
    testsupport::TempDir dir;
    std::mt19937 rng(2024);
    struct ModeName {
        Mode mode;
        const char* openssl;  // after "aes-<bits>-"
    };
    const ModeName modes[] = {{Mode::ECB, "ecb"}, {Mode::CBC, "cbc"}, {Mode::CFB128, "cfb"},
                              {Mode::CFB8, "cfb8"}, {Mode::CTR, "ctr"}};
    for (int round = 0; round < 3; ++round) {
        for (const ModeName& m : modes) {
            for (int bits : {128, 192, 256}) {
                Bytes key(size_t(bits / 8)), iv(16);
                for (auto& b : key) b = (unsigned char)rng();
                for (auto& b : iv) b = (unsigned char)rng();
                if (m.mode == Mode::CTR && round == 1) std::fill(iv.begin() + 2, iv.end(), 0xff);  // carries
                if (m.mode == Mode::CTR && round == 2) std::fill(iv.begin(), iv.end(), 0xff);      // wraps to 0
                size_t length = 16 * (1 + rng() % 40);
                if (m.mode != Mode::ECB && m.mode != Mode::CBC) length += rng() % 16;
                Bytes plain(length);
                for (auto& b : plain) b = (unsigned char)rng();
                testsupport::writeFile(dir.file("plain"), plain.data(), plain.size());
                std::string command = "openssl enc -aes-" + std::to_string(bits) + "-" + m.openssl + " -nopad -K " +
                                      toHex(key) + (m.mode == Mode::ECB ? "" : " -iv " + toHex(iv)) + " -in " +
                                      dir.file("plain") + " -out " + dir.file("cipher");
                ASSERT_EQ(testsupport::run(command), 0) << command;
                const Bytes expected = testsupport::readFile(dir.file("cipher"));
                const std::string what = std::string(m.openssl) + "-" + std::to_string(bits) + " length " +
                                         std::to_string(length);
                AES aes;
                ASSERT_TRUE(aes.setKey(key.data(), bits));
                EXPECT_EQ(crypt(aes, m.mode, true, iv, plain), expected) << what;
                EXPECT_EQ(crypt(aes, m.mode, false, iv, expected), plain) << what;
                const size_t piece = 1 + rng() % 70;
                EXPECT_EQ(crypt(aes, m.mode, true, iv, plain, piece), expected) << what << " pieces " << piece;
                EXPECT_EQ(crypt(aes, m.mode, false, iv, expected, piece, true), plain) << what << " in place";
                EXPECT_EQ(crypt(aes, m.mode, true, iv, plain, SIZE_MAX, true), expected) << what << " in place";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, AESPaths, cryptovectors::kernelPaths(), cryptovectors::kernelPathName);

// The two paths give the same bytes on seeded random data, in every mode, including the
// four-block CBC and CFB128 decryption.
TEST(AES, PathsAreBitIdentical) {
    const KernelSet saved = activeKernelSet();
    const KernelSet fast = bestKernelSet() == KernelSet::Scalar ? KernelSet::SSE2 : bestKernelSet();
    if (!kernelSetSupported(fast)) GTEST_SKIP() << "no vector kernel set";
    std::mt19937 rng(7);
    for (int trial = 0; trial < 30; ++trial) {
        const int bits = 128 + 64 * (trial % 3);
        Bytes key(size_t(bits / 8)), iv(16), data(16 * (1 + rng() % 20) + rng() % 16);
        for (auto* v : {&key, &iv, &data})
            for (auto& b : *v) b = (unsigned char)rng();
        AES aes;
        ASSERT_TRUE(aes.setKey(key.data(), bits));
        for (Mode mode : {Mode::ECB, Mode::CBC, Mode::CFB128, Mode::CFB8, Mode::CTR}) {
            Bytes in = data;
            if (mode == Mode::ECB || mode == Mode::CBC) in.resize(in.size() - in.size() % 16);
            for (bool encrypt : {true, false}) {
                useKernelSet(KernelSet::Scalar);
                const Bytes tables = crypt(aes, mode, encrypt, iv, in);
                useKernelSet(fast);
                EXPECT_EQ(crypt(aes, mode, encrypt, iv, in), tables) << "mode " << int(mode) << " bits " << bits;
            }
        }
    }
    useKernelSet(saved);
}

// One key shared by threads that only read it, each with its own IV: every thread gets the same
// bytes (and ThreadSanitizer sees no race on the record or the kernel choice).
TEST(AES, ConcurrentReadersShareOneKey) {
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
    AES aes;
    ASSERT_TRUE(aes.setKey(key.data(), 128));
    Bytes plain(4096);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = (unsigned char)(i * 7);
    const Bytes expected = crypt(aes, Mode::CBC, true, Bytes(16, 3), plain);
    std::vector<int> agree(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Bytes iv(16, 3), out(plain.size());
                if (!aes.cryptCBC(true, iv.data(), unsigned(plain.size()), plain.data(), out.data())) return;
                if (out == expected) ++agree[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(agree[size_t(t)], 50) << "thread " << t;
}

TEST(AES, EdgesOfTheInterface) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c"), block = hex("6bc1bee22e409f96e93d7e117393172a");
    AES aes;
    ASSERT_TRUE(aes.setKey(key.data(), 128));
    // A 160-bit key is refused and the key before stays in use.
    for (int bits : {160, 0, 64, 512, -128}) EXPECT_FALSE(aes.setKey(key.data(), bits)) << bits;
    unsigned char out[32];
    aes.cryptECB(true, block.data(), out);
    EXPECT_EQ(toHex(out, 16), "3ad77bb40d7a3660a89ecaf32466ef97");

    // CBC: a length that is not a whole number of blocks, or negative as a count, does nothing.
    unsigned char iv[16] = {}, data[32] = {};
    std::memset(out, 0xab, sizeof out);
    for (unsigned length : {20u, 1u, 15u, 0xfffffff0u}) {
        EXPECT_FALSE(aes.cryptCBC(true, iv, length, data, out)) << length;
        EXPECT_EQ(out[0], 0xab);
        EXPECT_EQ(iv[0], 0);
    }
    EXPECT_TRUE(aes.cryptCBC(true, iv, 0, data, out));
    // Two calls of 16 bytes equal one of 32, IV included.
    unsigned char iv1[16] = {1}, iv2[16] = {1}, one[32], two[32];
    ASSERT_TRUE(aes.cryptCBC(true, iv1, 32, data, one));
    ASSERT_TRUE(aes.cryptCBC(true, iv2, 16, data, two));
    ASSERT_TRUE(aes.cryptCBC(true, iv2, 16, data + 16, two + 16));
    EXPECT_EQ(toHex(one, 32), toHex(two, 32));
    EXPECT_EQ(toHex(iv1, 16), toHex(iv2, 16));
    EXPECT_EQ(toHex(iv1, 16), toHex(one + 16, 16));

    // CFB128 and CTR over 20 bytes stop at position 4; 12 more continue the stream.
    unsigned char msg[32];
    for (int i = 0; i < 32; ++i) msg[i] = (unsigned char)i;
    unsigned char a[16] = {9}, b[16] = {9}, sa[16], sb[16];
    EXPECT_EQ(aes.cryptCFB128(true, 0, a, 32, msg, one), 0);
    EXPECT_EQ(aes.cryptCFB128(true, 0, b, 20, msg, two), 4);
    EXPECT_EQ(aes.cryptCFB128(true, 4, b, 12, msg + 20, two + 20), 0);
    EXPECT_EQ(toHex(one, 32), toHex(two, 32));
    EXPECT_EQ(aes.cryptCFB128(true, 7, b, 0, msg, two), 7);
    std::memset(a, 0, 16), std::memset(b, 0, 16);
    EXPECT_EQ(aes.cryptCTR(a, 0, sa, 32, msg, one), 0);
    EXPECT_EQ(aes.cryptCTR(b, 0, sb, 20, msg, two), 4);
    EXPECT_EQ(aes.cryptCTR(b, 4, sb, 12, msg + 20, two + 20), 0);
    EXPECT_EQ(toHex(one, 32), toHex(two, 32));
    EXPECT_EQ(aes.cryptCTR(b, 5, sb, -3, msg, two), 5);
    // A counter ending in FF FF carries into the bytes before.
    unsigned char counter[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xff, 0xff};
    aes.cryptCTR(counter, 0, sa, 1, msg, one);
    EXPECT_EQ(toHex(counter, 16), "00000000000000000000000000020000");

    // wipe zeroes the key schedule.
    aes.wipe();
    EXPECT_EQ(aes.roundCount(), 0);
}

}  // namespace
