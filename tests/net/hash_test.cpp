// Hashes and HMAC against NIST CAVP messages, the RFC 2202 and 4231 HMAC vectors, the shared
// Wycheproof HMAC files and openssl dgst on random messages made here, on both SHA kernel paths.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "CryptoVectors.h"
#include "OrvaneKernelSets.h"
#include "net/OrvaneHash.h"
#include "TestSupport.h"

using namespace Orvane;
using cryptovectors::Bytes;
using cryptovectors::hex;
using cryptovectors::toHex;

namespace {

struct HashName {
    hashType type;
    const char* openssl;
    const char* nist;  // CAVP file prefix
};
constexpr HashName kHashes[] = {{hashMD5, "md5", nullptr},           {hashSHA1, "sha1", "SHA1/SHA1"},
                                {hashSHA224, "sha224", "SHA2/SHA224"}, {hashSHA256, "sha256", "SHA2/SHA256"},
                                {hashSHA384, "sha384", "SHA2/SHA384"}, {hashSHA512, "sha512", "SHA2/SHA512"}};

Bytes digest(hashType type, const Bytes& message) {
    Bytes out(hashGetSizeBytes(type));
    simpleHash(type, uint32_t(message.size()), message.data(), out.data());
    return out;
}

// Runs each test on the portable kernels and on the SHA-extension kernels (where the processor
// has them; otherwise both runs take the portable path).
using HashPaths = cryptovectors::KernelPaths;

TEST_P(HashPaths, NistShortAndLongMessages) {
    const std::string dir = cryptovectors::nistDir();
    if (dir.empty()) GTEST_SKIP() << "python3-cryptography-vectors missing";
    for (const HashName& h : kHashes) {
        if (!h.nist) continue;
        int checked = 0;
        for (const char* kind : {"ShortMsg", "LongMsg"}) {
            for (const auto& r : cryptovectors::readRsp(dir + "/hashes/" + h.nist + kind + ".rsp")) {
                if (!r.has("Len")) continue;
                Bytes msg = hex(r["Msg"]);
                msg.resize(std::stoul(r["Len"]) / 8);  // Len 0 lists the message "00"
                ASSERT_EQ(toHex(digest(h.type, msg)), r["MD"]) << h.openssl << " Len " << r["Len"];
                ++checked;
            }
        }
        EXPECT_GT(checked, 100) << h.openssl;
    }
}

// Every hash of random messages of 0 to 300 bytes and a million 'a' agrees with openssl dgst;
// the same messages fed in random pieces and forked by copying agree too.
TEST_P(HashPaths, AgreesWithOpensslOnRandomMessages) {
    REQUIRE_TOOL("openssl");
    testsupport::TempDir dir;
    std::mt19937 rng(1234);
    std::vector<Bytes> messages;
    std::string files;
    for (int length = 0; length <= 300; ++length) {
        Bytes m(length);
        for (auto& b : m) b = (unsigned char)rng();
        std::string name = dir.file("m");
        name += std::to_string(length);
        testsupport::writeFile(name, m.data(), m.size());
        files += ' ';
        files += name;
        messages.push_back(m);
    }
    messages.push_back(Bytes(1000000, 'a'));
    testsupport::writeFile(dir.file("million"), messages.back().data(), messages.back().size());
    files += ' ';
    files += dir.file("million");

    for (const HashName& h : kHashes) {
        std::istringstream lines(testsupport::capture(std::string("openssl dgst -r -") + h.openssl + files));
        for (size_t i = 0; i < messages.size(); ++i) {
            std::string expected, file;
            ASSERT_TRUE(lines >> expected >> file) << h.openssl;
            const Bytes& m = messages[i];
            ASSERT_EQ(toHex(digest(h.type, m)), expected) << h.openssl << " length " << m.size();

            // Random pieces (single bytes, straddling blocks, whole blocks); a copy taken midway
            // finishes with the digest of the bytes fed so far while the original goes on.
            hasher running;
            running.hashStart(h.type);
            hasher fork{};
            size_t at = 0, forkedAt = 0;
            bool forked = false;
            while (at < m.size()) {
                if (!forked && at >= m.size() / 2) fork = running, forkedAt = at, forked = true;
                const size_t piece = std::min<size_t>(m.size() - at, rng() % 3 == 0 ? 1 : rng() % 200);
                running.hashUpdate(m.data() + at, int32_t(piece));
                at += piece;
            }
            Bytes out(hashGetSizeBytes(h.type));
            running.hashFinish(out.data());
            ASSERT_EQ(toHex(out), expected) << h.openssl << " pieces, length " << m.size();
            if (forked) {
                Bytes forkOut(out.size());
                fork.hashFinish(forkOut.data());
                ASSERT_EQ(forkOut, digest(h.type, Bytes(m.begin(), m.begin() + std::ptrdiff_t(forkedAt))))
                    << h.openssl << " fork at " << forkedAt;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HashPaths, cryptovectors::kernelPaths(), cryptovectors::kernelPathName);

}  // namespace

namespace {

hashType typeFromRfcName(const std::string& file) {
    if (file.find("md5") != std::string::npos) return hashMD5;
    if (file.find("sha1") != std::string::npos) return hashSHA1;
    if (file.find("sha224") != std::string::npos) return hashSHA224;
    if (file.find("sha256") != std::string::npos) return hashSHA256;
    if (file.find("sha384") != std::string::npos) return hashSHA384;
    return hashSHA512;
}

Bytes hmac(hashType type, const Bytes& key, const Bytes& msg) {
    Bytes out(hashGetSizeBytes(type));
    simpleHMAC(type, key.data(), int32_t(key.size()), msg.data(), int32_t(msg.size()), out.data());
    return out;
}

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-224 to SHA-512): keys longer than the block size
// digested first, truncated-output cases compared on their length.
TEST(HMAC, Rfc2202And4231) {
    const std::string dir = cryptovectors::nistDir();
    if (dir.empty()) GTEST_SKIP() << "python3-cryptography-vectors missing";
    for (const char* file : {"HMAC/rfc-2202-md5.txt", "HMAC/rfc-2202-sha1.txt", "HMAC/rfc-4231-sha224.txt",
                             "HMAC/rfc-4231-sha256.txt", "HMAC/rfc-4231-sha384.txt", "HMAC/rfc-4231-sha512.txt"}) {
        const hashType type = typeFromRfcName(file);
        int checked = 0;
        for (const auto& r : cryptovectors::readRsp(dir + "/" + file)) {
            if (!r.has("Key") || !r.has("MD")) continue;
            const Bytes key = hex(r["Key"]), msg = hex(r["Msg"]), expected = hex(r["MD"]);
            Bytes got = hmac(type, key, msg);
            got.resize(expected.size());
            ASSERT_EQ(toHex(got), toHex(expected)) << file << " case " << checked;
            ++checked;
        }
        EXPECT_GE(checked, 6) << file;
    }
}

TEST(HMAC, WycheproofSha1AndSha256) {
    for (auto [file, type] : {std::pair{"hmac_sha1_test.json", hashSHA1}, {"hmac_sha256_test.json", hashSHA256}}) {
        const auto tests = cryptovectors::readWycheproof(file);
        ASSERT_GT(tests.size(), 100u) << file;
        for (const auto& t : tests) {
            const Bytes tag = hex(t["tag"]);
            Bytes got = hmac(type, hex(t["key"]), hex(t["msg"]));
            got.resize(tag.size());  // truncated tags compare on their prefix
            EXPECT_EQ(got == tag, t["result"] != "invalid") << file << " tcId " << t["tcId"];
        }
    }
}

// Against openssl: keys of 0 to 200 bytes around every block size, the incremental face, and
// a reset under the same key giving the same MAC again.
TEST(HMAC, AgreesWithOpensslAndResets) {
    REQUIRE_TOOL("openssl");
    testsupport::TempDir dir;
    std::mt19937 rng(99);
    Bytes msg(1000);
    for (auto& b : msg) b = (unsigned char)rng();
    testsupport::writeFile(dir.file("msg"), msg.data(), msg.size());
    for (const HashName& h : kHashes) {
        for (size_t keyLength : {size_t(1), size_t(20), size_t(63), size_t(64), size_t(65), size_t(127),
                                 size_t(128), size_t(129), size_t(200)}) {
            Bytes key(keyLength);
            for (auto& b : key) b = (unsigned char)rng();
            std::string out = testsupport::capture(std::string("openssl dgst -r -") + h.openssl +
                                                   " -mac HMAC -macopt hexkey:" + toHex(key) + " " + dir.file("msg"));
            const std::string expected = out.substr(0, out.find(' '));
            ASSERT_EQ(toHex(hmac(h.type, key, msg)), expected) << h.openssl << " key " << keyLength;

            hasher mac;
            mac.hmacStart(h.type, key.data(), int32_t(key.size()));
            Bytes first(hashGetSizeBytes(h.type)), second(first.size());
            mac.hmacUpdate(msg.data(), 300);
            mac.hmacUpdate(msg.data() + 300, 700);
            mac.hmacFinish(first.data());
            mac.hmacReset();
            mac.hashUpdate(msg.data(), 1000);
            mac.hmacFinish(second.data());
            EXPECT_EQ(toHex(first), expected);
            EXPECT_EQ(toHex(second), expected);
            mac.wipe();
            const hasher zero{};
            EXPECT_EQ(std::memcmp(&mac, &zero, sizeof mac), 0);
        }
    }
}

TEST(Hash, EdgesOfTheInterface) {
    // A type that names no hash: size 0, nothing written.
    for (int bad : {0, 7, -1}) {
        unsigned char out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(hashGetSizeBytes(hashType(bad)), 0);
        EXPECT_EQ(simpleHash(hashType(bad), 3, reinterpret_cast<const unsigned char*>("abc"), out), 0);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[7], 8);
    }
    // The empty message from a null input, and from a length negative as a signed count.
    unsigned char out[64];
    EXPECT_EQ(simpleHash(hashSHA256, 0, nullptr, out), 32);
    EXPECT_EQ(toHex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(simpleHash(hashMD5, 0xffffffffu, nullptr, out), 16);
    EXPECT_EQ(toHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
    // Output equal to input.
    for (const HashName& h : kHashes) {
        Bytes buffer(100, 0x5a);
        const Bytes expected = digest(h.type, buffer);
        simpleHash(h.type, uint32_t(buffer.size()), buffer.data(), buffer.data());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(expected.size())), expected) << h.openssl;
    }
}

}  // namespace
