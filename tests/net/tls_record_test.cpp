// The TLS record layer, cipher layer and pseudo-random functions: PRFs against `openssl kdf
// TLS1-PRF`, the streaming cipher layer against openssl enc, and records built here from the
// tested AES and HMAC primitives and fed through a socket pair: padding and MAC checks (the
// short-record padding scan stays inside the plaintext), length limits, empty records, IV
// chaining, alerts, handshake framing and the ends of the stream.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "net/OrvaneTLSInternal.h"

using namespace Orvane;
using nettest::fromHex;
using nettest::toHex;
using Bytes = std::vector<uint8_t>;

namespace {

using casenames::PrintTo;

// ---- pseudo-random functions ----

struct PRFCase {
    const char* name;
    const char* digest;  // openssl's name
    // Called as secret, secret length, C-string label, seed, seed length, output, output length.
    // The label carries no length, so it can't contain a zero byte.
    void (*prf)(const unsigned char*, size_t, const char*, const unsigned char*, size_t, unsigned char*, size_t);
    size_t secretLength;
    size_t seedLength;
    size_t outputLength;
};

// The TLS 1.0 function splits the secret into two halves that share the middle byte when the
// length is odd: 47 bytes give two halves of 24, and 1 byte serves as both. The 100-byte secret
// exceeds SHA-256's 64-byte block, so HMAC hashes it first. Output lengths such as 33 (one byte
// past a 32-byte digest) make the last block a partial one, while 256 ends exactly on a digest
// boundary.
const PRFCase kPRFCases[] = {
    {"tls10_even_secret", "MD5-SHA1", tlsPseudoRandom1, 48, 64, 104},
    {"tls10_odd_secret_overlaps", "MD5-SHA1", tlsPseudoRandom1, 47, 13, 12},
    {"tls10_one_byte_secret", "MD5-SHA1", tlsPseudoRandom1, 1, 32, 37},
    {"tls12_sha256_key_block", "SHA256", tlsPseudoRandom_SHA256, 48, 64, 256},
    {"tls12_sha256_long_secret", "SHA256", tlsPseudoRandom_SHA256, 100, 20, 33},
    {"tls12_sha384", "SHA384", tlsPseudoRandom_SHA384, 48, 48, 100},
};

class PRF : public testing::TestWithParam<PRFCase> {};

TEST_P(PRF, AgreesWithOpensslKdf) {
    REQUIRE_TOOL("openssl");
    const PRFCase& c = GetParam();
    // Seeding from the lengths makes the inputs repeat on each run; the first case uses 48 * 131 +
    // 104 = 6392.
    std::mt19937 rng(unsigned(c.secretLength * 131 + c.outputLength));
    Bytes secret(c.secretLength), seed(c.seedLength);
    for (auto& b : secret) b = uint8_t(rng());
    for (auto& b : seed) b = uint8_t(rng());
    const std::string label = "key expansion";
    // openssl's seed is the label followed by the seed.
    const std::string command = std::string("openssl kdf -keylen ") + std::to_string(c.outputLength) +
                                " -kdfopt digest:" + c.digest + " -kdfopt hexsecret:" + toHex(secret) +
                                " -kdfopt hexseed:" + toHex(reinterpret_cast<const uint8_t*>(label.data()), label.size()) +
                                toHex(seed) + " TLS1-PRF";
    int status = 0;
    std::string hex = testsupport::capture(command, &status);
    ASSERT_EQ(status, 0) << command;
    // openssl prints the bytes in hex with colons between them and a line end, so only the hex
    // digits are kept. They are lowered further down, because the comparison with toHex is
    // case-sensitive.
    std::string clean;
    for (char ch : hex)
        if (std::isxdigit(static_cast<unsigned char>(ch))) clean += ch;
    // One byte more than asked for, preset to 0xEE, shows whether the function writes past its
    // output length. It is removed before the comparison.
    Bytes out(c.outputLength + 1, 0xEE);
    c.prf(secret.data(), secret.size(), label.c_str(), seed.data(), seed.size(), out.data(), c.outputLength);
    EXPECT_EQ(out[c.outputLength], 0xEE) << "wrote past the output";
    out.pop_back();
    for (char& ch : clean) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(toHex(out), clean);
}

INSTANTIATE_TEST_SUITE_P(Vectors, PRF, testing::ValuesIn(kPRFCases),
                         [](const testing::TestParamInfo<PRFCase>& i) { return std::string(i.param.name); });

// ---- cipher layer ----

// Every mode and key size, fed in random pieces, against openssl enc -nopad.
TEST(CipherLayer, StreamsAgreeWithOpensslEnc) {
    REQUIRE_TOOL("openssl");
    testsupport::TempDir dir;
    std::mt19937 rng(77);
    // Each mode takes three consecutive cipher numbers, one per key size, so ecb covers 2 to 4 and
    // ctr 11 to 13. wholeBlocks marks the modes that can't take a partial block when padding is
    // off.
    const struct {
        int firstType;
        const char* openssl;
        bool wholeBlocks;
    } modes[] = {{2, "ecb", true}, {5, "cbc", true}, {8, "cfb", false}, {11, "ctr", false}};
    for (const auto& m : modes) {
        for (int k = 0; k < 3; k++) {
            const cipherInfo* info = cipherFromType(m.firstType + k);
            ASSERT_NE(info, nullptr);
            // Block modes get 3 to 22 whole blocks, 48 to 352 bytes, since -nopad makes openssl
            // refuse anything else. The other modes get 1 to 300 bytes, so they also end in the
            // middle of a block.
            Bytes key(size_t(info->keyBits / 8)), iv(16), plain(m.wholeBlocks ? 16 * (3 + rng() % 20) : 1 + rng() % 300);
            for (auto* v : {&key, &iv, &plain})
                for (auto& b : *v) b = uint8_t(rng());
            testsupport::writeFile(dir.file("plain"), plain.data(), plain.size());
            const std::string command = "openssl enc -aes-" + std::to_string(info->keyBits) + "-" + m.openssl +
                                        " -nopad -K " + toHex(key) + (m.firstType == 2 ? "" : " -iv " + toHex(iv)) +
                                        " -in " + dir.file("plain") + " -out " + dir.file("cipher");
            ASSERT_EQ(testsupport::run(command), 0) << command;
            const Bytes expected = testsupport::readFile(dir.file("cipher"));
            // openssl's ciphertext is the expected output when encrypting and the input when
            // decrypting, so a mistake that cancels out in a round trip still shows.
            for (sslOperation op : {sslEncryptOperation, sslDecryptOperation}) {
                const Bytes& in = op == sslEncryptOperation ? plain : expected;
                const Bytes& want = op == sslEncryptOperation ? expected : plain;
                cipherContext ctx;
                ASSERT_TRUE(cipherInit(&ctx, info));
                ASSERT_TRUE(cipherSetKey(&ctx, key.data(), info->keyBits, op));
                // A key size that doesn't match the cipher must be refused. The context stays in
                // use afterwards, so the refusal must also leave the first key working.
                EXPECT_FALSE(cipherSetKey(&ctx, key.data(), info->keyBits == 128 ? 256 : 128, op));
                cipherSetIV(&ctx, iv.data(), 16);
                Bytes out(in.size() + 16);
                size_t produced = 0, got = 0;
                // Output advances by what each call produced, not by what it was given: a first
                // CBC piece of 10 bytes can't complete a block. ECB is fed exactly one block at a
                // time, the other modes 1 to 40 bytes, cut to what is left.
                for (size_t at = 0; at < in.size();) {
                    size_t piece = m.firstType == 2 ? 16 : std::min(in.size() - at, size_t(1 + rng() % 40));
                    ASSERT_TRUE(cipherUpdate(&ctx, in.data() + at, piece, out.data() + produced, &got));
                    produced += got;
                    at += piece;
                }
                // Bytes returned here count towards the result too, and the resize below makes a
                // wrong total length fail the comparison.
                ASSERT_TRUE(cipherFinish(&ctx, out.data() + produced, &got));
                produced += got;
                out.resize(produced);
                EXPECT_EQ(out, want) << m.openssl << "-" << info->keyBits << " op " << int(op);
                cipherFree(&ctx);
            }
        }
    }
}

// ---- records through a socket pair ----

// The client's connection state over one end of a socket pair, with a known incoming transform;
// the test writes records by hand into the other end.
struct RecordFixture {
    // Owned by the fixture and deleted in its destructor. The connection also points at the
    // transform member below, so a fixture must stay where it was built and not be copied.
    sslInternals* ssl = new sslInternals();
    sslTransform transform{};
    int peer = -1;
    Bytes macKey, key;
    // For TLS 1.0 this is the running chain: record() replaces it with the last ciphertext block
    // of each record. Later versions leave it at its starting value.
    Bytes iv = Bytes(16, 0);
    // Big-endian record sequence number. It enters the MAC but is never sent, so records must be
    // read in the order in which record() built them.
    unsigned char peerCounter[8] = {};
    hashType mac;
    int minor;

    RecordFixture(int minorVersion, hashType macType, int keyBits) : mac(macType), minor(minorVersion) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        ssl->socketFd = fds[0];
        peer = fds[1];
        EXPECT_TRUE(sslCreateBuffers(ssl));
        ssl->majorVersion = 3;
        ssl->minorVersion = uint8_t(minorVersion);
        ssl->maxMinorVersion = 3;
        ssl->state = tlsStateDone;
        // Keys and IV depend only on the version and key size, so two fixtures built with the same
        // arguments share them. WrittenRecordsReadBack needs this to let one fixture read what
        // another wrote.
        std::mt19937 rng(unsigned(minorVersion * 10 + keyBits));
        macKey.resize(hashGetSizeBytes(macType));
        key.resize(size_t(keyBits / 8));
        for (auto* v : {&macKey, &key, &iv})
            for (auto& b : *v) b = uint8_t(rng());
        const cipherInfo* info = cipherFromType(keyBits == 128 ? cipherAES128CBC : cipherAES256CBC);
        EXPECT_TRUE(cipherInit(&transform.cipherDecrypt, info));
        EXPECT_TRUE(cipherInit(&transform.cipherEncrypt, info));
        EXPECT_TRUE(cipherSetKey(&transform.cipherDecrypt, key.data(), keyBits, sslDecryptOperation));
        EXPECT_TRUE(cipherSetKey(&transform.cipherEncrypt, key.data(), keyBits, sslEncryptOperation));
        // Both directions use the same MAC key, cipher key and starting IV, so one transform can
        // serve for reading or for writing.
        transform.macDecrypt.hmacStart(macType, macKey.data(), int32_t(macKey.size()));
        transform.macEncrypt.hmacStart(macType, macKey.data(), int32_t(macKey.size()));
        transform.macLength = int(macKey.size());
        transform.keyLength = keyBits / 8;
        // Comes to 32 for each entry of kVersions: a 16-byte key is shorter than either MAC and is
        // doubled, a 32-byte key is not shorter and stands as it is.
        transform.minLength = transform.keyLength < transform.macLength ? 2 * transform.keyLength : transform.keyLength;
        std::memcpy(transform.ivDecrypt, iv.data(), 16);
        std::memcpy(transform.ivEncrypt, iv.data(), 16);
        ssl->transformIn = &transform;
        // From TLS 1.1 on, a record starts with its own 16-byte IV, so the message begins 16 bytes
        // further into the buffer. Without this shift plaintext() would look in the wrong place.
        if (minorVersion >= 2) ssl->inMessage = ssl->inIV + 16;
    }
    ~RecordFixture() {
        // The descriptor is read from ssl after its buffers are released, so the delete has to
        // come last.
        sslReleaseBuffers(ssl);
        cipherFree(&transform.cipherDecrypt);
        cipherFree(&transform.cipherEncrypt);
        close(ssl->socketFd);
        if (peer >= 0) close(peer);
        delete ssl;
    }

    // A protected record as a server would send it; `mutate` may spoil the plaintext, MAC and
    // padding before encryption. padLength is the padding byte's value.
    Bytes record(uint8_t type, const Bytes& data, int padLength = -1,
                 void (*mutate)(Bytes& block, size_t dataLength, size_t macLength) = nullptr) {
        const size_t macLength = macKey.size();
        // The MAC covers 13 bytes ahead of the data: sequence number, type, version and the
        // plaintext length, not the length sent in the header. For 200 bytes of data the last two
        // are 0x00 and 0xC8.
        unsigned char macInput[13];
        std::memcpy(macInput, peerCounter, 8);
        macInput[8] = type;
        macInput[9] = 3;
        macInput[10] = uint8_t(minor);
        macInput[11] = uint8_t(data.size() >> 8);
        macInput[12] = uint8_t(data.size());
        // Adds one to the big-endian counter, moving left only while a byte wraps to zero: 00 FF
        // becomes 01 00. The old value is already in macInput, so the first record is number 0.
        for (int i = 7; i >= 0 && ++peerCounter[i] == 0; i--) {
        }
        Bytes body = data;
        Bytes full(13 + data.size());
        std::memcpy(full.data(), macInput, 13);
        if (!data.empty()) std::memcpy(full.data() + 13, data.data(), data.size());
        Bytes tag(macLength);
        simpleHMAC(mac, macKey.data(), int32_t(macLength), full.data(), int32_t(full.size()), tag.data());
        body.insert(body.end(), tag.begin(), tag.end());
        // The natural padding, or the largest one of the same alignment not above padLength.
        int p = int((16 - (body.size() + 1) % 16) % 16);
        // Whole blocks are added, so the alignment holds and padLength is an upper bound: p = 6
        // with 255 asked gives 6 + 16 * 15 = 246. Only a natural padding of 15 reaches 255. The
        // default of -1 changes nothing.
        if (padLength > p) p += 16 * ((padLength - p) / 16);
        // p + 1 bytes go in, each holding p, as the length byte has the same value as the padding
        // before it.
        body.insert(body.end(), size_t(p) + 1, uint8_t(p));
        // At this point the block is data, then the MAC at dataLength, then the padding. Changes
        // made here come out of decryption exactly as written, which a change to the ciphertext
        // would not allow.
        if (mutate) mutate(body, data.size(), macLength);
        Bytes explicitIV;
        unsigned char chain[16];
        if (minor >= 2) {
            explicitIV.resize(16);
            for (auto& b : explicitIV) b = uint8_t(rand());
            std::memcpy(chain, explicitIV.data(), 16);
        } else {
            std::memcpy(chain, iv.data(), 16);
        }
        AES aes;
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(aes.setKey(key.data(), int(key.size() * 8)));
        EXPECT_TRUE(aes.cryptCBC(true, chain, unsigned(body.size()), body.data(), body.data()));
        // The encryption leaves the last ciphertext block in chain, and TLS 1.0 uses that as the
        // IV of the next record. Dropping this would spoil the first block of the second record.
        if (minor < 2) std::memcpy(iv.data(), chain, 16);
        Bytes out(5 + explicitIV.size() + body.size());
        out[0] = type;
        out[1] = 3;
        out[2] = uint8_t(minor);
        if (!explicitIV.empty()) std::memcpy(out.data() + 5, explicitIV.data(), 16);
        std::memcpy(out.data() + 5 + explicitIV.size(), body.data(), body.size());
        // The header length counts the explicit IV and the encrypted body but not the 5 header
        // bytes.
        out[3] = uint8_t((out.size() - 5) >> 8);
        out[4] = uint8_t(out.size() - 5);
        return out;
    }
    // Nothing reads while this writes, so whatever a test queues must fit in the socket buffer or
    // the write blocks. A failed assertion leaves only this function; the calling test goes on.
    void send(const Bytes& bytes) const { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closePeer() {
        close(peer);
        // Keeps the destructor from closing the descriptor a second time.
        peer = -1;
    }
    // Copies the message out, so the result outlives the next readRecord, which may reuse the
    // buffer. Meaningful only after a read that returned 0.
    Bytes plaintext() const { return Bytes(ssl->inMessage, ssl->inMessage + ssl->inMessageLength); }
};

struct RecordVersion {
    const char* name;
    int minor;
    hashType mac;
    int keyBits;
};

// Covers the chained IV (minor 1) and the explicit one, and keys shorter than, longer than and
// equal to the MAC: 16 and 20, 32 and 20, 16 and 32, 32 and 32 bytes.
const RecordVersion kVersions[] = {
    {"tls10_aes128_sha1", 1, hashSHA1, 128},
    {"tls11_aes256_sha1", 2, hashSHA1, 256},
    {"tls12_aes128_sha256", 3, hashSHA256, 128},
    {"tls12_aes256_sha256", 3, hashSHA256, 256},
};

class Records : public testing::TestWithParam<RecordVersion> {
protected:
    RecordFixture f{GetParam().minor, GetParam().mac, GetParam().keyBits};
};

// Records of every length class decrypt, in sequence (TLS 1.0 chains the IV from the previous
// record), including the largest plaintext and a padding of 255.
TEST_P(Records, GoodRecordsDecryptInSequence) {
    std::mt19937 rng(5);
    for (size_t length : {size_t(1), size_t(15), size_t(16), size_t(200), size_t(243), size_t(1000), size_t(16384)}) {
        Bytes data(length);
        for (auto& b : data) b = uint8_t(rng());
        f.send(f.record(tlsApplicationData, data));
        ASSERT_EQ(readRecord(f.ssl, 2), 0) << length;
        EXPECT_EQ(f.plaintext(), data) << length;
    }
    // Makes data plus MAC 48 bytes: 28 + 20 with SHA-1, 16 + 32 with SHA-256. The natural padding
    // is then 15, the one value that record() can stretch to 255.
    Bytes data((16 - f.macKey.size() % 16) % 16 + 16, 7);  // aligned for a padding of 255
    f.send(f.record(tlsApplicationData, data, 255));
    ASSERT_EQ(readRecord(f.ssl, 2), 0) << "padding 255";
    EXPECT_EQ(f.plaintext(), data);
}

// A bad MAC, one wrong padding byte, or a padding length beyond a short record all fail; the
// padding scan of a short record stays inside its plaintext (AddressSanitizer watches).
TEST_P(Records, SpoiledRecordsFail) {
    struct Spoil {
        const char* name;
        int pad;
        void (*mutate)(Bytes&, size_t, size_t);
    };
    // b[n] is the first MAC byte. b.size() - 1 - b.back() is the first padding byte: with SHA-1, 5
    // data bytes and padding 246 the block has 272 bytes, and 272 - 1 - 246 = 25, just after the
    // MAC. The last case claims 256 bytes of padding in a block of 32 or 48.
    const Spoil spoils[] = {
        {"mac_bit", -1, [](Bytes& b, size_t n, size_t) { b[n] ^= 1; }},
        {"data_bit", -1, [](Bytes& b, size_t, size_t) { b[0] ^= 0x80; }},
        {"one_padding_byte", 255, [](Bytes& b, size_t, size_t) { b[b.size() - 10] ^= 1; }},
        {"first_padding_byte", 255, [](Bytes& b, size_t, size_t) { b[b.size() - 1 - b.back()] ^= 1; }},
        {"padding_longer_than_record", -1, [](Bytes& b, size_t, size_t) { b.back() = 255; }},
    };
    for (const Spoil& s : spoils) {
        // A new connection for each case keeps the counters, the IV chain and the previous failure
        // from influencing the next result.
        RecordFixture g(GetParam().minor, GetParam().mac, GetParam().keyBits);
        g.send(g.record(tlsApplicationData, Bytes(5, 1), s.pad, s.mutate));
        // Padding and MAC failures must give the same result, so the caller can't tell them apart
        // by the return value.
        EXPECT_EQ(readRecord(g.ssl, 2), tlsErrorProtocol) << s.name;
    }
}

// A bit flipped in the explicit IV (TLS 1.1, 1.2) or the first ciphertext block (TLS 1.0)
// spoils the first plaintext block: the MAC fails.
TEST_P(Records, WrongFirstBlockFailsTheMac) {
    Bytes r = f.record(tlsApplicationData, Bytes(40, 3));
    // Byte 5 is the first after the header. With an explicit IV the flip turns the first data byte
    // from 3 into 2 and leaves the padding intact, so only the MAC can notice.
    r[5] ^= 0x01;
    f.send(r);
    EXPECT_EQ(readRecord(f.ssl, 2), tlsErrorProtocol);
}

// Up to three empty records in a row pass, the fourth fails; data in between resets the count.
TEST_P(Records, EmptyRecordsAreBounded) {
    for (int i = 0; i < 3; i++) f.send(f.record(tlsApplicationData, {}));
    f.send(f.record(tlsApplicationData, {9}));
    for (int i = 0; i < 4; i++) f.send(f.record(tlsApplicationData, {}));
    // The fourth read returns the single data byte, which restarts the count. Without that, the
    // next empty record would already be the fourth.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(readRecord(f.ssl, 2), 0) << i;
        EXPECT_EQ(f.ssl->inMessageLength, i < 3 ? 0 : 1);
    }
    for (int i = 0; i < 3; i++) ASSERT_EQ(readRecord(f.ssl, 2), 0) << i;
    EXPECT_EQ(readRecord(f.ssl, 2), tlsErrorProtocol);
}

// Two handshake messages in one record come one after the other with no socket read between.
TEST_P(Records, HandshakeMessagesShareARecord) {
    // Each message is a type byte, a three-byte length and the body: 4 bytes for the empty one and
    // 4 + 3 = 7 for the other. inHandshakeLength counts the 4 header bytes too.
    Bytes two = {tlsHelloRequest, 0, 0, 0, tlsFinished, 0, 0, 3, 0xA, 0xB, 0xC};
    f.send(f.record(tlsHandshake, two));
    // Closing before the first read proves that the second message comes from the record already
    // held. The third read has to go to the socket and meets the end of the stream.
    f.closePeer();
    ASSERT_EQ(readRecord(f.ssl, 2), 0);
    EXPECT_EQ(f.ssl->inHandshakeLength, 4);
    EXPECT_EQ(f.ssl->inMessage[0], tlsHelloRequest);
    ASSERT_EQ(readRecord(f.ssl, 2), 0);
    EXPECT_EQ(f.ssl->inHandshakeLength, 7);
    EXPECT_EQ(f.ssl->inMessage[0], tlsFinished);
    EXPECT_EQ(f.ssl->inMessage[6], 0xC);
    EXPECT_EQ(readRecord(f.ssl, 2), tlsErrorClosed);
}

// Alerts: close_notify ends the stream, a fatal alert fails, another warning is handed back.
TEST_P(Records, Alerts) {
    // An alert is two bytes, level and description. The harmless warning goes first because
    // close_notify ends what can be read from this connection.
    f.send(f.record(tlsAlert, {tlsAlertWarning, tlsAlertNoRenegotiation}));
    f.send(f.record(tlsAlert, {tlsAlertWarning, tlsAlertCloseNotify}));
    ASSERT_EQ(readRecord(f.ssl, 2), 0);
    EXPECT_EQ(f.ssl->inMessageType, tlsAlert);
    EXPECT_EQ(readRecord(f.ssl, 2), tlsErrorCloseNotify);
    RecordFixture g(GetParam().minor, GetParam().mac, GetParam().keyBits);
    g.send(g.record(tlsAlert, {tlsAlertFatal, tlsAlertHandshakeFailure}));
    EXPECT_EQ(readRecord(g.ssl, 2), tlsErrorProtocol);
}

INSTANTIATE_TEST_SUITE_P(Versions, Records, testing::ValuesIn(kVersions),
                         [](const testing::TestParamInfo<RecordVersion>& i) { return std::string(i.param.name); });

// Header limits, before and after protection.
TEST(RecordLimits, HeaderLengths) {
    struct Case {
        const char* name;
        bool transform;
        int length;
        int result;
    };
    const Case cases[] = {
        {"plain_zero", false, 0, tlsErrorProtocol},
        {"plain_above_16384", false, 16385, tlsErrorProtocol},
        {"protected_16673", true, 16673, tlsErrorProtocol},
        {"protected_below_min_length", true, 16, tlsErrorProtocol},
    };
    for (const Case& c : cases) {
        RecordFixture f(3, hashSHA256, 128);
        if (!c.transform) {
            // Without a transform there is no explicit IV, so the message must start where the IV
            // would, undoing the shift made in the constructor.
            f.ssl->transformIn = nullptr;
            f.ssl->inMessage = f.ssl->inIV;
        }
        // Only the 5 header bytes are sent and the peer stays open, so the length must be refused
        // from the header alone; waiting for a body would block the test. 16385 is sent as 0x40
        // 0x01, and 16 is below the fixture's minLength of 32.
        f.send({tlsApplicationData, 3, 3, uint8_t(c.length >> 8), uint8_t(c.length)});
        EXPECT_EQ(readRecord(f.ssl, 1), c.result) << c.name;
    }
}

// Content type 24 draws a fatal unexpected_message alert.
TEST(RecordLimits, UnknownContentTypeDrawsAlert10) {
    RecordFixture f(3, hashSHA256, 128);
    f.ssl->transformIn = nullptr;
    f.ssl->inMessage = f.ssl->inIV;
    f.send({24, 3, 3, 0, 2, 1, 2});
    EXPECT_EQ(readRecord(f.ssl, 1), tlsErrorProtocol);
    unsigned char alert[7] = {};
    // The fixture sets no outgoing transform, so the alert arrives unencrypted: 5 header bytes,
    // then level and description at 5 and 6.
    ASSERT_EQ(::read(f.peer, alert, 7), 7);
    EXPECT_EQ(alert[0], tlsAlert);
    EXPECT_EQ(alert[5], tlsAlertFatal);
    EXPECT_EQ(alert[6], tlsAlertUnexpectedMessage);
}

// The stream may end between records (0 from the read), not inside one.
TEST(RecordLimits, EndOfStreamInsideARecordIsAnError) {
    // The cuts fall before the record, inside its header, right after the header and inside the
    // body. The whole record has 165 bytes: 5 of header, 16 of IV and 144 of data, MAC and
    // padding.
    for (size_t cut : {size_t(0), size_t(3), size_t(5), size_t(40)}) {
        RecordFixture f(3, hashSHA256, 128);
        Bytes r = f.record(tlsApplicationData, Bytes(100, 4));
        r.resize(cut);
        if (cut) f.send(r);
        f.closePeer();
        EXPECT_EQ(readRecord(f.ssl, 1), cut == 0 ? tlsErrorClosed : tlsErrorProtocol) << cut;
    }
}

// A record written by the record layer reads back through it: MAC, padding, IV and counters.
TEST(RecordLimits, WrittenRecordsReadBack) {
    for (const RecordVersion& v : kVersions) {
        RecordFixture writer(v.minor, v.mac, v.keyBits);
        RecordFixture reader(v.minor, v.mac, v.keyBits);
        // The generator has to be set up before the first writeRecord. 11 is the length of the
        // string without its terminator.
        ASSERT_TRUE(writer.ssl->generator.init(reinterpret_cast<const unsigned char*>("record test"), 11, 48));
        writer.ssl->transformOut = &writer.transform;
        // Leaves 16 bytes ahead of the message for the explicit IV, mirroring what the constructor
        // does for the incoming side.
        if (v.minor >= 2) writer.ssl->outMessage = writer.ssl->outIV + 16;
        std::mt19937 rng(3);
        // The same two connections carry the whole series, so counters and the TLS 1.0 chain must
        // stay in step from one record to the next. The single empty record stays within the limit
        // on empty ones.
        for (int length : {0, 1, 31, 32, 4000, 16384}) {
            Bytes data(static_cast<size_t>(length));
            for (auto& b : data) b = uint8_t(rng());
            if (length) std::memcpy(writer.ssl->outMessage, data.data(), data.size());
            writer.ssl->outMessageType = tlsApplicationData;
            writer.ssl->outMessageLength = length;
            ASSERT_TRUE(writeRecord(writer.ssl));
            // writeRecord replaces outMessageLength with the protected length, without the header;
            // hence the 5 added here, and the plaintext length being set again on each round.
            Bytes wire(size_t(writer.ssl->outMessageLength) + 5);
            size_t got = 0;
            // A stream socket may return fewer bytes than asked for, so the record is collected
            // until it is complete.
            while (got < wire.size()) {
                ssize_t n = ::read(writer.peer, wire.data() + got, wire.size() - got);
                ASSERT_GT(n, 0);
                got += size_t(n);
            }
            reader.send(wire);
            ASSERT_EQ(readRecord(reader.ssl, 2), 0) << v.name << " " << length;
            EXPECT_EQ(reader.plaintext(), data) << v.name << " " << length;
        }
    }
}

}  // namespace
