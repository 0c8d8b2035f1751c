// Base64, PEM and URL decoding against Python's base64 and openssl's PEM output.
#include "net/OrvaneCoding.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace Orvane;
using testsupport::capture;
using testsupport::shellQuote;

namespace {

// Encodes through an oversized buffer and returns the text. With line breaks, 48 input bytes make
// one line of 64 characters, so size / 48 + 2 leaves room for the line feeds. The fill byte ee
// ensures that the zero found at out[n] was written by the encoder, and n does not count it.
std::string encode(const std::vector<uint8_t>& v, bool lines) {
    std::string out(size_t(base64EncodeGetMaxOutputBytes(int32_t(v.size())) + v.size() / 48 + 2), '\xee');
    const int32_t n = base64Encode(v.data(), int32_t(v.size()), out.data(), lines);
    EXPECT_EQ(out[size_t(n)], 0);
    return out.substr(0, size_t(n));
}

TEST(Base64, AgreesWithPython) {
    // Lengths 0 to 300 of random bytes: the encoding one line and in 64-character lines.
    const std::string script =
        "import base64, random, textwrap; r = random.Random(5)\n"
        "for n in range(301):\n"
        "  b = bytes(r.getrandbits(8) for _ in range(n)); e = base64.b64encode(b).decode()\n"
        "  print(b.hex() or '-', e or '-', ''.join(l + '|' for l in textwrap.wrap(e, 64)) or '-')\n";
    int status = 0;
    std::istringstream in(capture(testsupport::python() + " -c " + shellQuote(script), &status));
    ASSERT_EQ(status, 0);
    std::string hex, b64, wrapped;
    int rows = 0;
    while (in >> hex >> b64 >> wrapped) {
        // Reading with >> skips blanks and could not deliver an empty field, so the script prints
        // "-" for one. For the same reason it prints "|" where a line feed belongs.
        if (hex == "-") hex.clear();
        if (b64 == "-") b64.clear();
        if (wrapped == "-") wrapped.clear();
        for (char& c : wrapped)
            if (c == '|') c = '\n';
        const auto bytes = nettest::fromHex(hex);
        EXPECT_EQ(encode(bytes, false), b64);
        EXPECT_EQ(encode(bytes, true), wrapped);
        // One byte more than the text, so the buffer is not empty even for length 0.
        std::vector<uint8_t> out(b64.size() + 1, 0xee);
        EXPECT_EQ(base64Decode(b64.c_str(), out.data()), int32_t(bytes.size()));
        EXPECT_EQ(nettest::toHex(out.data(), bytes.size()), hex);
        // decoding onto the text itself
        std::string same = b64;
        // Four characters turn into at most three bytes, so writing does not overtake reading.
        EXPECT_EQ(base64Decode(same.data(), reinterpret_cast<unsigned char*>(same.data())), int32_t(bytes.size()));
        EXPECT_EQ(nettest::toHex(reinterpret_cast<const uint8_t*>(same.data()), bytes.size()), hex);
        rows++;
    }
    EXPECT_EQ(rows, 301);
}

TEST(Base64, Edges) {
    EXPECT_EQ(encode({1, 2, 3}, false), "AQID");
    EXPECT_EQ(encode({1, 2}, false), "AQI=");
    EXPECT_EQ(encode({}, true), "");
    // A full last line also ends in a line feed, while empty input above yields none.
    EXPECT_EQ(encode(std::vector<uint8_t>(48, 0), true), std::string(64, 'A') + "\n");
    unsigned char out[8];
    EXPECT_EQ(base64Decode("AQI=", out), 2);
    EXPECT_EQ(base64Decode("AQID\nAQID", out), 3);  // stops at a line feed
    EXPECT_EQ(base64Decode("AQIDA", out), 3);       // a single last character is ignored
}

// A temporary directory with one RSA key made by openssl. dir has to be declared before key,
// because members are initialised in that order and key asks dir for its path.
struct KeyFiles {
    testsupport::TempDir dir;
    std::string key = dir.file("k.pem");
    bool make(int bits) {
        return testsupport::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                                " -out " + key + " 2>/dev/null") == 0;
    }
};

TEST(Pem, DerToPemIsByteIdenticalToOpenssl) {
    REQUIRE_TOOL("openssl");
    for (int bits : {512, 1024, 2048, 3072}) {
        KeyFiles f;
        ASSERT_TRUE(f.make(bits));
        // The first index picks the private key in its traditional form or the public key, the
        // second PEM or DER output.
        const std::string cmds[2][2] = {
            {"openssl pkey -in " + f.key + " -traditional", "openssl pkey -in " + f.key + " -traditional -outform DER"},
            {"openssl pkey -in " + f.key + " -pubout", "openssl pkey -in " + f.key + " -pubout -outform DER"}};
        for (int kind = 0; kind < 2; kind++) {
            const std::string pem = capture(cmds[kind][0]);
            capture(cmds[kind][1] + " > " + f.dir.file("k.der"));
            const auto der = testsupport::readFile(f.dir.file("k.der"));
            ASSERT_FALSE(der.empty());
            // The last argument is true for the private key and false for the public one, and has
            // to match the command that produced the DER.
            char* ours = DERtoPEM(der.data(), int32_t(der.size()), kind == 0);
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(std::string(ours), pem) << bits << " bits, kind " << kind;
            // The returned text was allocated for the caller, who releases it with free.
            std::free(ours);

            // and back, with LF and with CR LF line ends, with text before the boundary
            std::string crlf;
            for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            // Each text is a copy, because PEMtoDER writes the DER over its input and pem is
            // needed again.
            for (std::string text : {pem, crlf, "Comment: made by openssl\n" + pem}) {
                const int32_t n = PEMtoDER(text.data());
                // An ASSERT, since the comparison below reads der.size() bytes and a wrong length
                // should stop the test first.
                ASSERT_EQ(n, int32_t(der.size()));
                EXPECT_EQ(0, std::memcmp(text.data(), der.data(), der.size()));
            }
            // no final line feed after the end boundary
            std::string cut = pem.substr(0, pem.size() - 1);
            EXPECT_EQ(PEMtoDER(cut.data()), int32_t(der.size()));
        }
    }
}

TEST(Pem, WithoutBeginLineGivesNothing) {
    // The first line is not skipped unexamined: a bare base64 line is no PEM text.
    std::string bare = "AQIDBAUG\nAQIDBAUG\n";
    EXPECT_EQ(PEMtoDER(bare.data()), 0);
    // Without any line feed the result is 0 as well.
    std::string none = "AQID";
    EXPECT_EQ(PEMtoDER(none.data()), 0);
}

TEST(UrlDecode, Edges) {
    char out[32];
    // The plus becomes a space and %41 an A, while the cut-off %4 at the end is dropped. The
    // returned pointer stands on the terminating zero, four characters in.
    char* end = urlDecode("a+b%41%4", out);
    EXPECT_EQ(std::string(out), "a bA");
    EXPECT_EQ(end, out + 4);
    // Digits that are not hexadecimal decode to a zero byte. Such output has to be measured by the
    // returned end, as a C string would stop at its first byte.
    end = urlDecode("%zz1", out);
    EXPECT_EQ(end - out, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], '1');
    char same[] = "x%2Fy+z";
    // Decoding never lengthens the text, so input and output may be the same buffer.
    urlDecode(same, same);
    EXPECT_EQ(std::string(same), "x/y z");
}

}  // namespace
