// DER readers and OID tables: the boundary cases of each reader, as byte strings.
#include "net/OrvaneASN1.h"

#include "CaseNames.h"
#include "NetTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane;

namespace {

// One row of the length table. The bytes begin at the length octet itself, with no tag in front,
// because that is where ASN1GetLengthBytes starts reading. An expected value of -1 means the
// reader must refuse the bytes. The name becomes the test's suffix, so it has to be unique in the
// table and made of letters, digits and underscores.
struct LengthCase {
    const char* name;
    const char* hex;  // the length bytes and what follows
    int32_t expected;
};
using casenames::PrintTo;

class Asn1Length : public testing::TestWithParam<LengthCase> {};

TEST_P(Asn1Length, Reads) {
    const auto b = nettest::fromHex(GetParam().hex);
    // The reader moves this pointer, so it gets a copy of the start; b has to stay alive for as
    // long as p is used.
    const unsigned char* p = b.data();
    EXPECT_EQ(ASN1GetLengthBytes(&p, b.data() + b.size()), GetParam().expected);
}

// The refused rows isolate one cause where they can: 850000000001aa would give length 1 with one
// byte left, so the number of length bytes is what rules it out. 8201 announces two length bytes
// but holds one, and 06aaaa claims six content bytes where two remain.
const LengthCase kLengths[] = {
    {"short_form", "05aaaaaaaaaa", 5},
    {"one_length_byte", "8105aaaaaaaaaa", 5},
    {"indefinite", "80", -1},
    {"five_length_bytes", "850000000001aa", -1},
    {"length_bytes_cut_short", "8201", -1},
    {"longer_than_the_rest", "06aaaa", -1},
    {"nothing_left", "", -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, Asn1Length, testing::ValuesIn(kLengths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Asn1, LengthOf256) {
    auto b = nettest::fromHex("820100");
    // 01 00 is 1 * 256 + 0 = 256. The content must be present too, or the length would be refused
    // as longer than the rest. Resizing comes before p is taken, since it may move the storage.
    b.resize(3 + 256);
    const unsigned char* p = b.data();
    EXPECT_EQ(ASN1GetLengthBytes(&p, b.data() + b.size()), 256);
    auto c = nettest::fromHex("83000002aaaa");  // a longer than needed encoding is accepted
    p = c.data();
    EXPECT_EQ(ASN1GetLengthBytes(&p, c.data() + c.size()), 2);
}

// Runs one reader over a hex string and returns its verdict. The bytes are gone when this returns,
// so tests look at lengths, tags and numbers afterwards, not at data an output may point to.
template <typename F>
bool readHex(const char* hex, F f) {
    const auto b = nettest::fromHex(hex);
    const unsigned char* p = b.data();
    return f(&p, b.data() + b.size());
}

TEST(Asn1, IntegersBooleansBitStrings) {
    int32_t v = -5;
    // Content 80 is -128 in DER, and negative values are refused.
    EXPECT_FALSE(readHex("020180", [&](auto p, auto e) { return ASN1GetInt(p, e, &v); }));
    EXPECT_TRUE(readHex("02047fffffff", [&](auto p, auto e) { return ASN1GetInt(p, e, &v); }));
    EXPECT_EQ(v, 2147483647);
    // The leading 00 keeps the number positive, but 0x80000000 is 2147483648, one more than
    // int32_t can hold.
    EXPECT_FALSE(readHex("02050080000000", [&](auto p, auto e) { return ASN1GetInt(p, e, &v); }));
    // An integer without content bytes is accepted and reads as 0.
    EXPECT_TRUE(readHex("0200", [&](auto p, auto e) { return ASN1GetInt(p, e, &v); }));
    EXPECT_EQ(v, 0);
    bool flag = false;
    // A nonzero byte counts as true, not just the ff that DER prescribes.
    EXPECT_TRUE(readHex("010105", [&](auto p, auto e) { return ASN1GetBoolValue(p, e, &flag); }));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(readHex("0102ffff", [&](auto p, auto e) { return ASN1GetBoolValue(p, e, &flag); }));
    int32_t len = 0;
    EXPECT_FALSE(readHex("030100", [&](auto p, auto e) { return ASN1GetBitStringZeros(p, e, &len); }));
    // The first content byte counts the unused bits, and here it is 1 instead of 0. The call
    // fails, yet len ends up as 1, so an output is no sign of success; the return value is.
    EXPECT_FALSE(readHex("030201ff", [&](auto p, auto e) { return ASN1GetBitStringZeros(p, e, &len); }));
    EXPECT_EQ(len, 1);
    ASN1BitString bits{};
    EXPECT_TRUE(readHex("030200ff", [&](auto p, auto e) { return ASN1GetBitString(p, e, &bits); }));
    // The length leaves out the unused-bits byte: two content bytes give one byte of data.
    EXPECT_EQ(bits.length, 1u);
    // The same element with a byte after it is refused, so it has to fill the range exactly.
    EXPECT_FALSE(readHex("030200ff00", [&](auto p, auto e) { return ASN1GetBitString(p, e, &bits); }));
    // At most 7 bits of the last byte can be unused, so 8 is out of range.
    EXPECT_FALSE(readHex("030208ff", [&](auto p, auto e) { return ASN1GetBitString(p, e, &bits); }));
}

TEST(Asn1, AlgorithmIdentifiersAndSequences) {
    ASN1Buffer oid{}, params{};
    // sha256WithRSAEncryption with NULL parameters, without, and with other parameters
    EXPECT_TRUE(readHex("300d06092a864886f70d01010b0500", [&](auto p, auto e) { return ASN1GetAlgorithmNull(p, e, &oid); }));
    EXPECT_EQ(oid.length, 9);
    EXPECT_TRUE(readHex("300b06092a864886f70d01010b", [&](auto p, auto e) { return ASN1GetAlgorithmNull(p, e, &oid); }));
    EXPECT_FALSE(readHex("300e06092a864886f70d01010b020101", [&](auto p, auto e) { return ASN1GetAlgorithmNull(p, e, &oid); }));
    // The bytes just refused pass here, because this reader hands back whatever parameters it
    // finds: an INTEGER (tag 2) of one byte.
    EXPECT_TRUE(readHex("300e06092a864886f70d01010b020101", [&](auto p, auto e) { return ASN1GetAlgorithm(p, e, &oid, &params); }));
    EXPECT_EQ(params.tag, 2u);
    EXPECT_EQ(params.length, 1);
    // parameters followed by another element
    EXPECT_FALSE(readHex("300f06092a864886f70d01010b05000500", [&](auto p, auto e) { return ASN1GetAlgorithm(p, e, &oid, &params); }));

    ASN1Sequence* list = nullptr;
    // The 6 is the tag the elements must have, OBJECT IDENTIFIER.
    EXPECT_TRUE(readHex("300a06082b06010505070301", [&](auto p, auto e) { return (list = ASN1GetSequence(p, e, 6)) != nullptr; }));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->element.length, 8);
    EXPECT_EQ(list->next, nullptr);
    // The caller owns the returned list and has to free it.
    ASN1FreeSequence(list);
    EXPECT_FALSE(readHex("3000", [&](auto p, auto e) { return ASN1GetSequence(p, e, 6) != nullptr; }));
    // The outer length of 5 covers just the OID, so the INTEGER 020100 lies behind the sequence.
    EXPECT_FALSE(readHex("30050603550403020100", [&](auto p, auto e) { return ASN1GetSequence(p, e, 6) != nullptr; }));
    EXPECT_FALSE(readHex("3008060355040302010", [&](auto p, auto e) { return ASN1GetSequence(p, e, 6) != nullptr; }));
}

TEST(Asn1, OidTables) {
    // Two different OIDs stand for SHA-1 with RSA; the third differs from the second in its last
    // byte alone.
    const auto sha1rsa = nettest::fromHex("2b0e03021d"), sha1rsa2 = nettest::fromHex("2a864886f70d010105"),
               unknown = nettest::fromHex("2a864886f70d010106");
    hashType h = hashNone;
    algorithmType a = algorithmNone;
    ASN1Buffer b{sha1rsa.data(), 6, 5};
    ASSERT_TRUE(OIDGetSignatureAlgorithm(&b, &h, &a));
    EXPECT_EQ(h, hashSHA1);
    EXPECT_EQ(a, algorithmRSA);
    h = hashNone;
    b = {sha1rsa2.data(), 6, 9};
    ASSERT_TRUE(OIDGetSignatureAlgorithm(&b, &h, &a));
    EXPECT_EQ(h, hashSHA1);
    // A value that no earlier lookup produced shows that a failed lookup leaves the output alone.
    h = hashSHA512;
    b = {unknown.data(), 6, 9};
    EXPECT_FALSE(OIDGetSignatureAlgorithm(&b, &h, &a));
    EXPECT_EQ(h, hashSHA512);
    EXPECT_FALSE(OIDGetSignatureAlgorithm(nullptr, &h, &a));

    const unsigned char* oid = nullptr;
    int32_t len = 0;
    ASSERT_TRUE(OIDGetByHash(hashSHA256, &oid, &len));
    // These are the OID's content bytes, without the tag and length in front.
    EXPECT_EQ(nettest::toHex(oid, size_t(len)), "608648016503040201");
    EXPECT_FALSE(OIDGetByHash(hashType(0), &oid, &len));
    EXPECT_FALSE(OIDGetByHash(hashType(7), &oid, &len));
    int32_t flag = 0;
    const auto bc = nettest::fromHex("551d13");
    b = {bc.data(), 6, 3};
    ASSERT_TRUE(OIDGetX509EXTType(&b, &flag));
    EXPECT_EQ(flag, 256);
}

}  // namespace
