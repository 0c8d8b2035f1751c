// RSA against openssl (keys, signatures and ciphertexts made at test time) and the shared
// Wycheproof files. Digests come from openssl dgst and Python's hashlib.
#include "net/OrvaneRSA.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

using namespace Orvane;
using testsupport::capture;
using testsupport::readFile;
using testsupport::run;

namespace {

// Tests RSA key parsing, signatures and encryption against the openssl tool and the Wycheproof
// vectors. OpensslKey makes a fresh key in a temporary directory and runs openssl on files there;
// privateFrom and publicFrom turn the encodings into library keys, or null when refused. The
// interop tests then work in both directions, with one side producing and the other checking.
// Buffers returned by the library are released with free, hence the Bytes type.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

// One openssl key and its encodings.
struct OpensslKey {
    // dir must stay the first member: members are initialised in order of declaration, and key and
    // pub call dir.file.
    testsupport::TempDir dir;
    std::string key = dir.file("key.pem"), pub = dir.file("pub.pem");
    explicit OpensslKey(int bits, const std::string& extra = "") {
        // The constructor uses EXPECT because the ASSERT macros contain a return, which a
        // constructor does not allow. A failure is recorded and the test goes on.
        EXPECT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " " + extra +
                      " -out " + key + " 2>/dev/null"),
                  0);
        EXPECT_EQ(run("openssl pkey -in " + key + " -pubout -out " + pub), 0);
    }
    // openssl ARGS -out NAME INPUT (dgst reads every word after its first file name as a file)
    std::vector<uint8_t> made(const std::string& args, const std::string& name, const std::string& input = "") {
        EXPECT_EQ(run("openssl " + args + " -out " + dir.file(name) + " " + input + " 2>/dev/null"), 0) << args;
        return readFile(dir.file(name));
    }
    // Each call overwrites d.bin; the caller holds the bytes read from it, so earlier digests stay
    // valid.
    std::vector<uint8_t> digest(const std::string& file, const char* alg = "sha256") {
        run(std::string("openssl dgst -") + alg + " -binary -out " + dir.file("d.bin") + " " + file);
        return readFile(dir.file("d.bin"));
    }
};

std::unique_ptr<RSAPrivateKey> privateFrom(const std::vector<uint8_t>& v, bool pem) {
    // The size is passed along because the vector has no terminating zero.
    return std::unique_ptr<RSAPrivateKey>(pem ? RSAPrivateKey::createFromPEM(reinterpret_cast<const char*>(v.data()),
                                                                              uint32_t(v.size()))
                                              : RSAPrivateKey::createFromDER(v.data(), uint32_t(v.size())));
}
std::unique_ptr<RSAPublicKey> publicFrom(const std::vector<uint8_t>& v, bool pem) {
    return std::unique_ptr<RSAPublicKey>(pem ? RSAPublicKey::createFromPEM(reinterpret_cast<const char*>(v.data()),
                                                                            uint32_t(v.size()))
                                             : RSAPublicKey::createFromDER(v.data(), uint32_t(v.size())));
}

// Rewrites line ends as CR LF, the other form in which PEM files are found.
std::vector<uint8_t> crlf(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> out;
    for (uint8_t c : v) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

TEST(RsaKeys, OpensslEncodingsParseToOneKey) {
    REQUIRE_TOOL("openssl");
    OpensslKey k(2048);
    const auto pkcs8pem = readFile(k.key);
    const auto pkcs8der = k.made("pkcs8 -topk8 -nocrypt -in " + k.key + " -outform DER", "p8.der");
    const auto pkcs1pem = k.made("pkey -in " + k.key + " -traditional", "p1.pem");
    const auto pkcs1der = k.made("pkey -in " + k.key + " -traditional -outform DER", "p1.der");
    const auto spkipem = readFile(k.pub);
    const auto spkider = k.made("pkey -in " + k.key + " -pubout -outform DER", "pub.der");

    // PKCS#8 carries the rsaEncryption AlgorithmIdentifier after its version; PKCS#1 has n there.
    ASSERT_GT(pkcs8der.size(), 12u);
    // Offset 7 is the first byte after the version: the outer sequence header takes 4 bytes (30 82
    // and two length bytes) and the version 3 (02 01 00). A sequence tag, 0x30, follows in PKCS#8
    // and an integer tag, 0x02, in PKCS#1.
    EXPECT_EQ(pkcs8der[7], 0x30);
    EXPECT_EQ(pkcs1der[7], 0x02);
    auto pub = publicFrom(spkipem, true);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->getEncryptedOutputSizeBytes(), 256);
    // Elements of an initializer list cannot be moved out, so the loop takes raw pointers and
    // deletes them itself.
    for (auto* pub2 : {publicFrom(spkider, false).release(), publicFrom(crlf(spkipem), true).release()}) {
        ASSERT_NE(pub2, nullptr);
        EXPECT_EQ(bignumCompare(&pub2->ctx->n, &pub->ctx->n), 0);
        delete pub2;
    }
    // The flag says whether the bytes are PEM; the PEM forms are parsed a second time with CR LF
    // line ends.
    const std::pair<const std::vector<uint8_t>*, bool> privs[] = {
        {&pkcs8pem, true}, {&pkcs8der, false}, {&pkcs1pem, true}, {&pkcs1der, false}};
    for (const auto& [bytes, pem] : privs) {
        auto priv = privateFrom(*bytes, pem);
        ASSERT_TRUE(priv);
        EXPECT_TRUE(priv->isPair(pub.get()));
        if (pem) {
            auto priv2 = privateFrom(crlf(*bytes), true);
            ASSERT_TRUE(priv2);
            EXPECT_TRUE(priv2->isPair(pub.get()));
        }
    }
    OpensslKey other(1024);
    // A pair check that accepted everything would pass the lines above, so an unrelated key must
    // fail it.
    EXPECT_FALSE(privateFrom(pkcs1der, false)->isPair(publicFrom(readFile(other.pub), true).get()));
}

TEST(RsaKeys, RefusedForms) {
    REQUIRE_TOOL("openssl");
    OpensslKey k(2048);
    // PKCS#1 public key ("RSA PUBLIC KEY"), encrypted PKCS#8, RSA-PSS key, three primes
    const auto rsaPublic = k.made("rsa -in " + k.key + " -RSAPublicKey_out", "rsapub.pem");
    EXPECT_FALSE(publicFrom(rsaPublic, true));
    const auto encrypted = k.made("pkcs8 -topk8 -in " + k.key + " -v2 aes-128-cbc -passout pass:x", "enc.pem");
    EXPECT_FALSE(privateFrom(encrypted, true));
    // This makes a new key and uses k just for its directory; its public half is derived from
    // pss.pem below.
    const auto pss = k.made("genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048", "pss.pem");
    EXPECT_FALSE(privateFrom(pss, true));
    const auto pssPub = k.made("pkey -in " + k.dir.file("pss.pem") + " -pubout", "psspub.pem");
    EXPECT_FALSE(publicFrom(pssPub, true));
    const auto multi = k.made("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_primes:3",
                              "multi.pem");
    EXPECT_FALSE(privateFrom(multi, true));
    // 4160 bits is over the limit and 4096, tested next, is the largest size shown to work, so the
    // two calls enclose the boundary.
    OpensslKey big(4160);
    EXPECT_FALSE(privateFrom(readFile(big.key), true));
    EXPECT_FALSE(publicFrom(readFile(big.pub), true));
    OpensslKey largest(4096);
    EXPECT_TRUE(privateFrom(readFile(largest.key), true));
    // An empty input and a single byte must be refused like any other malformed key.
    EXPECT_FALSE(publicFrom({}, true));
    EXPECT_FALSE(privateFrom({'x'}, false));
}

TEST(RsaInterop, SignaturesBothWays) {
    REQUIRE_TOOL("openssl");
    for (int bits : {1024, 2048, 3072}) {
        OpensslKey k(bits);
        auto priv = privateFrom(readFile(k.key), true);
        auto pub = publicFrom(readFile(k.pub), true);
        ASSERT_TRUE(priv && pub);
        const int kBytes = bits / 8;
        const std::string msg = k.dir.file("msg");
        testsupport::writeFile(msg, "interop message", 15);
        for (const char* alg : {"sha1", "sha256", "sha384", "sha512"}) {
            const hashType h = std::string(alg) == "sha1" ? hashSHA1 : std::string(alg) == "sha256" ? hashSHA256
                               : std::string(alg) == "sha384" ? hashSHA384 : hashSHA512;
            // The digest comes from openssl, so a fault in the library's own hashing cannot hide
            // in both sides.
            const auto d = k.digest(msg, alg);
            SCOPED_TRACE(std::to_string(bits) + " " + alg);
            // v1.5: byte-identical to openssl's, and openssl's verifies with both checks
            const auto theirs = k.made(std::string("dgst -") + alg + " -sign " + k.key, "sig", msg);
            // PKCS#1 v1.5 signing has no random part, so the same key and digest must give the
            // same bytes as openssl.
            Bytes ours(priv->signHash(h, uint32_t(d.size()), d.data(), false));
            ASSERT_TRUE(ours);
            EXPECT_EQ(nettest::toHex(ours.get(), size_t(kBytes)), nettest::toHex(theirs));
            EXPECT_TRUE(pub->verifySignatureHash(h, uint32_t(d.size()), d.data(), theirs.data(), false));
            EXPECT_TRUE(RSAPKCS1Verify(pub->ctx, h, uint32_t(d.size()), d.data(), theirs.data()));
            auto wrong = d;
            // One changed bit in the digest must make both checks refuse the signature that they
            // just accepted.
            wrong[0] ^= 1;
            EXPECT_FALSE(pub->verifySignatureHash(h, uint32_t(d.size()), wrong.data(), theirs.data(), false));
            EXPECT_FALSE(RSAPKCS1Verify(pub->ctx, h, uint32_t(d.size()), wrong.data(), theirs.data()));

            // PSS: ours verifies with openssl; openssl's of several salt lengths verify with ours
            Bytes pss(priv->signHash(h, uint32_t(d.size()), d.data(), true));
            // Two digests and two bytes of framing need 2 * 64 + 2 = 130 bytes. The rest of the
            // loop body is skipped, as there is no signature of ours to use.
            if (h == hashSHA512 && bits == 1024) {
                EXPECT_FALSE(pss);  // 128 bytes cannot hold two 64-byte digests and the framing
                continue;
            }
            ASSERT_TRUE(pss);
            testsupport::writeFile(k.dir.file("pss.sig"), pss.get(), size_t(kBytes));
            EXPECT_EQ(run(std::string("openssl dgst -") + alg + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" +
                          std::to_string(d.size()) + " -verify " + k.pub + " -signature " + k.dir.file("pss.sig") +
                          " " + msg + " >/dev/null"),
                      0);
            // For openssl, -1 means a salt as long as the digest. The verifier is not told the
            // length, so it must find it from the signature.
            for (const char* salt : {"0", "20", "-1"}) {
                const auto sig = k.made(std::string("dgst -") + alg + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" +
                                            salt + " -sign " + k.key,
                                        "theirs.pss", msg);
                EXPECT_TRUE(pub->verifySignatureHash(h, uint32_t(d.size()), d.data(), sig.data(), true)) << salt;
            }
            auto bad = std::vector<uint8_t>(pss.get(), pss.get() + kBytes);
            // A changed bit in the middle of the signature must be noticed.
            bad[kBytes / 2] ^= 0x40;
            EXPECT_FALSE(pub->verifySignatureHash(h, uint32_t(d.size()), d.data(), bad.data(), true));
        }
    }
}

TEST(RsaInterop, EncryptionBothWays) {
    REQUIRE_TOOL("openssl");
    OpensslKey k(1024);
    auto priv = privateFrom(readFile(k.key), true);
    auto pub = publicFrom(readFile(k.pub), true);
    ASSERT_TRUE(priv && pub);
    for (bool oaep : {false, true}) {
        const std::string mode = oaep ? " -pkeyopt rsa_padding_mode:oaep" : " -pkeyopt rsa_padding_mode:pkcs1";
        // The limits follow from the 128-byte modulus: v1.5 padding takes 11 bytes, leaving 117,
        // and OAEP with SHA-1 takes 2 * 20 + 2 = 42, leaving 86.
        const int maxLen = oaep ? 86 : 117;  // a 1024-bit key
        for (int len : {0, 1, 40, maxLen}) {
            std::vector<uint8_t> m(static_cast<size_t>(len));
            // The pattern depends on the position, so swapped or shifted bytes show up in the
            // comparison.
            for (int i = 0; i < len; i++) m[size_t(i)] = uint8_t(i * 7 + 1);
            Bytes c(pub->encrypt(uint32_t(len), m.data(), oaep));
            ASSERT_TRUE(c) << len;
            testsupport::writeFile(k.dir.file("c.bin"), c.get(), 128);
            const auto back = k.made("pkeyutl -decrypt -inkey " + k.key + mode + " -in " + k.dir.file("c.bin"), "m.bin");
            EXPECT_EQ(nettest::toHex(back), nettest::toHex(m)) << oaep << " " << len;

            testsupport::writeFile(k.dir.file("m.bin"), m.data(), m.size());
            const auto theirs = k.made("pkeyutl -encrypt -pubin -inkey " + k.pub + mode + " -in " + k.dir.file("m.bin"), "c2.bin");
            // 99 is none of the tested lengths, so a decrypt that left outLen alone would fail,
            // even for the empty message.
            uint32_t outLen = 99;
            Bytes plain(priv->decrypt(theirs.data(), &outLen, oaep));
            // An empty plaintext still gives a buffer; null is kept for failure.
            ASSERT_TRUE(plain) << oaep << " " << len;
            EXPECT_EQ(outLen, uint32_t(len));
            EXPECT_EQ(nettest::toHex(plain.get(), outLen), nettest::toHex(m));
            // The buffer has one byte more than the plaintext, and that byte is zero.
            EXPECT_EQ(plain.get()[outLen], 0);
        }
        // One byte over the limit must be refused, with null as the result.
        std::vector<uint8_t> tooLong(static_cast<size_t>(maxLen + 1), 1);
        EXPECT_FALSE(Bytes(pub->encrypt(uint32_t(tooLong.size()), tooLong.data(), oaep)));
    }
    // A ciphertext not below n fails
    std::vector<uint8_t> ff(128, 0xFF);
    uint32_t outLen = 0;
    EXPECT_FALSE(Bytes(priv->decrypt(ff.data(), &outLen, false)));
}

// A 521-bit key with SHA-256: bits - 1 is a multiple of 8, so the encoded message is k - 1 = 65
// bytes, one short of 2 * 32 + 2: PSS signing must refuse instead of returning a bad signature.
TEST(RsaPss, RefusesWhenTheShortenedBlockCannotHoldTwoDigests) {
    REQUIRE_TOOL("openssl");
    OpensslKey k(521);
    auto priv = privateFrom(readFile(k.key), true);
    ASSERT_TRUE(priv);
    // The case rests on the exact bit length: 522 bits would give a 66-byte encoded message, which
    // is enough for SHA-256.
    ASSERT_EQ(bignumGetNumberOfBits(&priv->ctx->n), 521u);
    // signHash takes the digest as given, so any 32 bytes will do; the SHA-1 case uses the first
    // 20 of them.
    unsigned char d[32] = {1, 2, 3};
    EXPECT_FALSE(Bytes(priv->signHash(hashSHA256, 32, d, true)));
    Bytes sha1(priv->signHash(hashSHA1, 20, d, true));  // 65 >= 2 * 20 + 2
    ASSERT_TRUE(sha1);
    auto pub = publicFrom(readFile(k.pub), true);
    EXPECT_TRUE(pub->verifySignatureHash(hashSHA1, 20, d, sha1.get(), true));
}

// data holds the digest in the signature tests and the expected plaintext in the decryption test;
// blob is the signature or the ciphertext.
struct WycheproofRow {
    int id;
    std::string result, key, data, blob, label, flags;
};

std::vector<WycheproofRow> wycheproof(const std::string& file) {
    std::vector<WycheproofRow> rows;
    const std::string path = testsupport::testdataDir() + "/wycheproof/" + file;
    std::istringstream in(capture(testsupport::python() + " " + testsupport::sourceDir() +
                                  "/tests/net/wycheproof_rsa.py " + path));
    WycheproofRow r;
    // Each row is seven words separated by white space. An empty field comes as "-", since >>
    // would skip it and shift the later fields. Reading stops at the first incomplete row.
    while (in >> r.id >> r.result >> r.key >> r.data >> r.blob >> r.label >> r.flags) {
        for (std::string* s : {&r.data, &r.blob, &r.label})
            if (*s == "-") s->clear();
        rows.push_back(r);
    }
    return rows;
}

TEST(RsaWycheproof, Pkcs1SignaturesThroughBothChecks) {
    const auto rows = wycheproof("rsa_signature_2048_sha256_test.json");
    // Guards against a script that printed little or nothing, with which the loop would pass
    // without testing much.
    ASSERT_GT(rows.size(), 200u);
    for (const auto& r : rows) {
        const auto key = nettest::fromHex(r.key), d = nettest::fromHex(r.data), sig = nettest::fromHex(r.blob);
        auto pub = publicFrom(key, false);
        ASSERT_TRUE(pub) << r.id;
        // The verify calls take no signature length and expect one as long as the modulus, 256
        // bytes for 2048 bits. Other lengths must be sorted out before the call.
        if (int(sig.size()) != pub->getEncryptedOutputSizeBytes()) {
            EXPECT_NE(r.result, "valid") << r.id;  // the harness refuses other lengths
            continue;
        }
        const bool byClass = pub->verifySignatureHash(hashSHA256, 32, d.data(), sig.data(), false);
        const bool byParse = RSAPKCS1Verify(pub->ctx, hashSHA256, 32, d.data(), sig.data());
        // Either answer is right for "acceptable" cases, yet both checks have run on them by now.
        if (r.result == "acceptable") continue;
        EXPECT_EQ(byClass, r.result == "valid") << "tcId " << r.id << " " << r.flags;
        EXPECT_EQ(byParse, r.result == "valid") << "tcId " << r.id << " " << r.flags;
    }
}

TEST(RsaWycheproof, PssSignatures) {
    // Verification takes any salt length: the cases whose only fault is a salt of another length
    // are accepted by design.
    const std::set<int> anySaltLength = {67, 68, 69, 70, 71, 72};
    const auto rows = wycheproof("rsa_pss_2048_sha256_mgf1_32_test.json");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& r : rows) {
        const auto key = nettest::fromHex(r.key), d = nettest::fromHex(r.data), sig = nettest::fromHex(r.blob);
        auto pub = publicFrom(key, false);
        ASSERT_TRUE(pub) << r.id;
        if (int(sig.size()) != pub->getEncryptedOutputSizeBytes()) {
            EXPECT_NE(r.result, "valid") << r.id;
            continue;
        }
        const bool ok = pub->verifySignatureHash(hashSHA256, 32, d.data(), sig.data(), true);
        // The listed cases must verify, not merely be tolerated, so a verifier that fixed the salt
        // length would fail here.
        const bool expected = r.result == "valid" || anySaltLength.count(r.id);
        if (r.result == "acceptable") continue;
        EXPECT_EQ(ok, expected) << "tcId " << r.id << " " << r.flags;
    }
}

TEST(RsaWycheproof, Decryption) {
    for (bool oaep : {false, true}) {
        // The two vector files share one row layout, and the label matters for OAEP alone.
        const auto rows = wycheproof(oaep ? "rsa_oaep_2048_sha1_mgf1sha1_test.json" : "rsa_pkcs1_2048_test.json");
        ASSERT_GT(rows.size(), 30u);
        int labelled = 0;
        for (const auto& r : rows) {
            // OAEP here has the empty label only: a case with a label is not for this interface.
            if (!r.label.empty()) {
                labelled++;
                continue;
            }
            const auto key = nettest::fromHex(r.key), msg = nettest::fromHex(r.data), ct = nettest::fromHex(r.blob);
            auto priv = privateFrom(key, false);
            ASSERT_TRUE(priv) << r.id;
            // decrypt gets no ciphertext length either, so a wrong size is handled here as in the
            // signature tests.
            if (int(ct.size()) != priv->ctx->modulusBytes) {
                EXPECT_NE(r.result, "valid") << r.id;
                continue;
            }
            uint32_t len = 0;
            Bytes out(priv->decrypt(ct.data(), &len, oaep));
            if (r.result == "acceptable") continue;
            EXPECT_EQ(bool(out), r.result == "valid") << (oaep ? "OAEP" : "v1.5") << " tcId " << r.id << " " << r.flags;
            // The plaintext is compared for valid rows; a buffer returned for an invalid one has
            // already failed the line above.
            if (out && r.result == "valid") {
                EXPECT_EQ(nettest::toHex(out.get(), len), nettest::toHex(msg));
            }
        }
        if (oaep) {
            // The exact count shows that the skip took just the labelled rows: more or fewer would
            // mean that the vectors or the script's output changed.
            EXPECT_EQ(labelled, 7);
        }
    }
}

}  // namespace
