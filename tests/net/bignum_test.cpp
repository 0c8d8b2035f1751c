// Big numbers against Python's integers (tests/net/bignum_reference.py), the edge cases of the
// design and aliasing.
#include "net/OrvaneBignum.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Orvane;

namespace {

// Owns one bignum for the length of a scope: the constructor initialises it and the destructor
// frees its limbs. Copying is deleted because two owners would free the same limbs. Numbers enter
// through set() and leave through text(), both in the notation of Python's hex(), so results can
// be compared as strings with what the reference script prints.
struct Num {
    bignum v;
    Num() { bignumInit(&v); }
    explicit Num(const std::string& text) : Num() { set(text); }
    ~Num() { bignumFree(&v); }
    Num(const Num&) = delete;
    Num& operator=(const Num&) = delete;
    // Lets tests write &x where the library wants a bignum*. The address of the Num itself is
    // therefore not available through &.
    bignum* operator&() { return &v; }
    // Takes "0x1f" or "-0x1f" and skips two or three characters to reach the digits. An ASSERT
    // failing in here leaves this function but not the calling test.
    void set(const std::string& text) {
        const bool neg = text[0] == '-';
        const std::string hex = text.substr(neg ? 3 : 2);
        const auto bytes = nettest::fromHex(hex);
        ASSERT_TRUE(bignumReadBinary(&v, bytes.data(), int32_t(bytes.size())));
        // The bytes hold the magnitude alone. The sign is assigned in both cases, so a Num that
        // was negative before does not keep its old sign.
        v.sign = neg ? -1 : 1;
    }
    // Signed hexadecimal as Python prints it.
    std::string text() const {
        const int32_t n = bignumSize(&v);
        // Zero may need no bytes at all, so the buffer gets at least one.
        std::vector<uint8_t> b(size_t(n ? n : 1));
        EXPECT_TRUE(bignumWriteBinary(&v, b.data(), int32_t(b.size())));
        std::string h = nettest::toHex(b);
        // Whole bytes can start with a zero digit, which hex() never prints: 05 has to become 5.
        // If no other digit is found, the number is zero.
        const size_t nz = h.find_first_not_of('0');
        h = nz == std::string::npos ? "0" : h.substr(nz);
        // A zero whose sign is negative prints as 0x0, since Python has no negative zero.
        return (v.sign < 0 && h != "0" ? "-0x" : "0x") + h;
    }
};

// Returns its argument so that a call can assign and pass an operand in one expression, as in
// &set(a, -5). Two operands of one call need separate Nums, because the order in which arguments
// are evaluated is not fixed.
Num& set(Num& x, int64_t v) {
    // EXPECT rather than ASSERT, which works only in functions returning void.
    EXPECT_TRUE(bignumLSet(&x, v));
    return x;
}

TEST(Bignum, AgreesWithPythonIntegers) {
    const std::string py = testsupport::python();
    // Fixed seeds make a failing case repeatable.
    for (int seed : {1, 2, 3}) {
        int status = 0;
        const std::string cases = testsupport::capture(
            py + " " + testsupport::sourceDir() + "/tests/net/bignum_reference.py " + std::to_string(seed) + " 700",
            &status);
        ASSERT_EQ(status, 0);
        std::istringstream in(cases);
        std::string line;
        int checked = 0;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string op, a, b, c, d;
            // A line holds an operation and up to four fields; fields it lacks stay empty strings.
            // Which of them are operands and which are results depends on the operation.
            f >> op >> a >> b >> c >> d;
            // New numbers for every line, so no sign, limbs or cache carries over from the
            // previous case.
            Num x, y, q, r;
            x.set(a);
            SCOPED_TRACE(line.substr(0, 120));
            if (op == "add" || op == "sub" || op == "mul" || op == "gcd") {
                y.set(b);
                bool ok = op == "add"   ? bignumAdd(&r, &x, &y)
                          : op == "sub" ? bignumSub(&r, &x, &y)
                          : op == "mul" ? bignumMul(&r, &x, &y)
                                        : bignumGCD(&r, &x, &y);
                ASSERT_TRUE(ok);
                EXPECT_EQ(r.text(), c);
            } else if (op == "div") {
                y.set(b);
                ASSERT_TRUE(bignumDiv(&q, &r, &x, &y));
                EXPECT_EQ(q.text(), c);
                EXPECT_EQ(r.text(), d);
            } else if (op == "mod" || op == "inv") {
                y.set(b);
                const bool ok = op == "mod" ? bignumMod(&r, &x, &y) : bignumInvMod(&r, &x, &y);
                // The script writes "fail" where no result exists, and then the function must
                // return false.
                if (c == "fail") {
                    EXPECT_FALSE(ok);
                } else {
                    ASSERT_TRUE(ok);
                    EXPECT_EQ(r.text(), c);
                }
            } else if (op == "shl" || op == "shr") {
                // Shift counts are decimal, unlike the hexadecimal operands, and the shift works
                // on x in place.
                const int k = std::stoi(b);
                ASSERT_TRUE(op == "shl" ? bignumShiftLeft(&x, k) : bignumShiftRight(&x, k));
                EXPECT_EQ(x.text(), c);
            } else if (op == "cmp") {
                y.set(b);
                // c is the expected signed order and d the order of the magnitudes; for -5 and 3
                // the two differ.
                EXPECT_EQ(bignumCompare(&x, &y), std::stoi(c));
                EXPECT_EQ(bignumCompareAbs(&x, &y), std::stoi(d));
            } else if (op == "exp") {
                // Here c is the modulus and d the result. rr starts empty, so the first call
                // computes the cached value and the second takes the path that reuses it; both
                // must agree with Python.
                Num e(b), n(c), rr;
                ASSERT_TRUE(bignumExpMod(&r, &x, &e, &n, &rr));
                EXPECT_EQ(r.text(), d);
                ASSERT_NE(rr.v.limbs, nullptr);  // the cache was handed over
                ASSERT_TRUE(bignumExpMod(&q, &x, &e, &n, &rr));
                EXPECT_EQ(q.text(), d);
            } else {
                FAIL() << "unknown op " << op;
            }
            checked++;
        }
        // Output that ends early would otherwise pass with fewer cases.
        EXPECT_EQ(checked, 700);
    }
}

TEST(Bignum, ExpMod2048AgreesWithPython) {
    // A 2048-bit modulus and exponent (6-bit windows), the base negative too.
    const std::string script =
        "import random; r = random.Random(7)\n"
        "for _ in range(4):\n"
        "  n = r.getrandbits(2048) | (1 << 2047) | 1; e = r.getrandbits(2048); a = r.getrandbits(2100)\n"
        "  print(hex(a), hex(e), hex(n), hex(pow(a, e, n)), hex(pow(-a, e, n)))\n";
    int status = 0;
    const std::string out =
        testsupport::capture(testsupport::python() + " -c " + testsupport::shellQuote(script), &status);
    ASSERT_EQ(status, 0);
    std::istringstream in(out);
    std::string a, e, n, x, xn;
    int rows = 0;
    while (in >> a >> e >> n >> x >> xn) {
        // rr belongs to one modulus, so it is declared inside the loop and shared just by the two
        // calls for nn. The script sets the lowest bit of n because an even modulus is refused,
        // and the top bit to make it exactly 2048 bits long. The base can have up to 2100 bits, so
        // it may exceed the modulus and need reducing.
        Num na(a), ne(e), nn(n), r, rr;
        ASSERT_TRUE(bignumExpMod(&r, &na, &ne, &nn, &rr));
        EXPECT_EQ(r.text(), x);
        // Flipping the sign turns a into -a without reading it again. The result is still expected
        // in the range from 0 to n - 1, as Python's pow gives it.
        na.v.sign = -1;
        ASSERT_TRUE(bignumExpMod(&r, &na, &ne, &nn, &rr));
        EXPECT_EQ(r.text(), xn);
        rows++;
    }
    EXPECT_EQ(rows, 4);
}

TEST(Bignum, GrowthLimitAndBytes) {
    Num x;
    // 10000 limbs is the largest size allowed. One more is refused and leaves the number as it
    // was.
    ASSERT_TRUE(bignumGrow(&x, 10000));
    EXPECT_EQ(x.v.length, 10000);
    EXPECT_FALSE(bignumGrow(&x, 10001));
    EXPECT_EQ(x.v.length, 10000);
    // A freed number can be used again, which the reads below do.
    bignumFree(&x);
    EXPECT_EQ(x.v.limbs, nullptr);

    // 0 bytes and only zeros read as zero with one limb
    const uint8_t zeros[3] = {0, 0, 0}, v258[4] = {0, 0, 1, 2};
    ASSERT_TRUE(bignumReadBinary(&x, zeros, 0));
    EXPECT_EQ(x.v.length, 1);
    EXPECT_EQ(bignumCompareInt(&x, 0), 0);
    ASSERT_TRUE(bignumReadBinary(&x, zeros, 3));
    EXPECT_EQ(bignumCompareInt(&x, 0), 0);
    // Leading zero bytes add nothing: 1 * 256 + 2 = 258.
    ASSERT_TRUE(bignumReadBinary(&x, v258, 4));
    EXPECT_EQ(bignumCompareInt(&x, 258), 0);
    // The 9s make it visible which bytes a write has touched.
    uint8_t two[2] = {9, 9}, one[1] = {9}, four[4] = {9, 9, 9, 9};
    ASSERT_TRUE(bignumWriteBinary(&x, two, 2));
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // 258 needs two bytes. The refusal comes before anything is written, so the 9 survives.
    EXPECT_FALSE(bignumWriteBinary(&x, one, 1));
    EXPECT_EQ(one[0], 9);
    set(x, 0);
    // A buffer larger than needed is filled completely, with zeros at the front.
    ASSERT_TRUE(bignumWriteBinary(&x, four, 4));
    EXPECT_EQ(nettest::toHex(four, 4), "00000000");
}

TEST(Bignum, SignAndMagnitudeEdges) {
    Num a, b, q, r;
    // (-5) + 5 compares equal to 0; 5 - 7 = -2; (-7) - (-5) = -2
    ASSERT_TRUE(bignumAdd(&r, &set(a, -5), &set(b, 5)));
    EXPECT_EQ(bignumCompareInt(&r, 0), 0);
    ASSERT_TRUE(bignumSub(&r, &set(a, 5), &set(b, 7)));
    EXPECT_EQ(bignumCompareInt(&r, -2), 0);
    ASSERT_TRUE(bignumSub(&r, &set(a, -7), &set(b, -5)));
    EXPECT_EQ(bignumCompareInt(&r, -2), 0);
    // Subtracting magnitudes cannot give a negative result, so 2 - 3 is refused.
    EXPECT_FALSE(bignumSubAbs(&r, &set(a, 2), &set(b, 3)));

    // Quotients round toward zero and the remainder takes the sign of the dividend, so a = b * q +
    // r holds: -7 = 2 * -3 - 1. With 1 / 5 the dividend is the smaller one and becomes the
    // remainder.
    struct DivCase {
        int64_t a, b, q, r;
    } divs[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {1, 5, 0, 1}, {-1, 2, 0, -1}};
    for (const auto& c : divs) {
        ASSERT_TRUE(bignumDiv(&q, &r, &set(a, c.a), &set(b, c.b)));
        EXPECT_EQ(bignumCompareInt(&q, c.q), 0) << c.a << "/" << c.b;
        EXPECT_EQ(bignumCompareInt(&r, c.r), 0) << c.a << "%" << c.b;
    }
    EXPECT_FALSE(bignumDiv(&q, &r, &set(a, 7), &set(b, 0)));
    // A divisor whose top limb already has its top bit set (no normalising shift)
    Num big("0xffffffffffffffff0000000000000001"), top("0x8000000000000000");
    // Dividing by 2^63 gives 2 * (2^64 - 1), which needs 65 bits, and leaves 1.
    ASSERT_TRUE(bignumDiv(&q, &r, &big, &top));
    EXPECT_EQ(q.text(), "0x1fffffffffffffffe");
    EXPECT_EQ(r.text(), "0x1");

    // Unlike the remainder of bignumDiv, which would be -2 here, the result is never negative for
    // a positive modulus: -2 + 5 = 3.
    ASSERT_TRUE(bignumMod(&r, &set(a, -7), &set(b, 5)));
    EXPECT_EQ(bignumCompareInt(&r, 3), 0);
    EXPECT_FALSE(bignumMod(&r, &set(a, 7), &set(b, -5)));
    EXPECT_FALSE(bignumMod(&r, &set(a, 7), &set(b, 0)));

    // The shift acts on the magnitude and keeps the sign: 5 >> 1 is 2, hence -2. An arithmetic
    // shift in two's complement would give -3.
    ASSERT_TRUE(bignumShiftRight(&set(a, -5), 1));
    EXPECT_EQ(bignumCompareInt(&a, -2), 0);
}

TEST(Bignum, ExpModGcdInverseEdges) {
    Num a, e, n, x, rr, empty;
    // 4^13 is 67108864 = 497 * 135027 + 445. The null pointer means that no cache is kept.
    ASSERT_TRUE(bignumExpMod(&x, &set(a, 4), &set(e, 13), &set(n, 497), nullptr));
    EXPECT_EQ(bignumCompareInt(&x, 445), 0);
    ASSERT_TRUE(bignumExpMod(&x, &set(a, 4), &set(e, 0), &set(n, 497), nullptr));
    EXPECT_EQ(bignumCompareInt(&x, 1), 0);
    // An even modulus, a negative modulus and a negative exponent are each refused.
    EXPECT_FALSE(bignumExpMod(&x, &set(a, 4), &set(e, 3), &set(n, 498), nullptr));
    EXPECT_FALSE(bignumExpMod(&x, &set(a, 4), &set(e, 3), &set(n, -497), nullptr));
    EXPECT_FALSE(bignumExpMod(&x, &set(a, 4), &set(e, -3), &set(n, 497), nullptr));
    // A modulus without limbs is refused, not read.
    EXPECT_FALSE(bignumExpMod(&x, &set(a, 4), &set(e, 3), &empty, nullptr));
    // An empty cache is filled; a second call with it agrees.
    ASSERT_TRUE(bignumExpMod(&x, &set(a, 4), &set(e, 13), &set(n, 497), &rr));
    ASSERT_NE(rr.v.limbs, nullptr);
    ASSERT_TRUE(bignumExpMod(&x, &set(a, 4), &set(e, 13), &set(n, 497), &rr));
    EXPECT_EQ(bignumCompareInt(&x, 445), 0);

    Num g, b;
    // With one operand zero, the other is the divisor.
    ASSERT_TRUE(bignumGCD(&g, &set(a, 0), &set(b, 12)));
    EXPECT_EQ(bignumCompareInt(&g, 12), 0);
    ASSERT_TRUE(bignumGCD(&g, &set(a, 12), &set(b, 18)));
    EXPECT_EQ(bignumCompareInt(&g, 6), 0);
    // 3 * 4 = 12, which is 1 modulo 11. Below, 2 and 4 share the factor 2, so no inverse exists;
    // moduli 0 and 1 are refused as well.
    ASSERT_TRUE(bignumInvMod(&x, &set(a, 3), &set(n, 11)));
    EXPECT_EQ(bignumCompareInt(&x, 4), 0);
    EXPECT_FALSE(bignumInvMod(&x, &set(a, 2), &set(n, 4)));
    EXPECT_FALSE(bignumInvMod(&x, &set(a, 3), &set(n, 0)));
    EXPECT_FALSE(bignumInvMod(&x, &set(a, 3), &set(n, 1)));
}

TEST(Bignum, OutputsMayAliasInputs) {
    Num x("0x123456789abcdef0fedcba9876543210aa"), y("0x1000000000000000001");
    const std::string sq = "0x14b66dc33f6acdcca2148a6a1a009455cc3556ca290d0e4f16994aa2172137db0e4";
    // Both factors are also the output, so a product written too early would corrupt limbs still
    // to be read.
    ASSERT_TRUE(bignumMul(&x, &x, &x));
    EXPECT_EQ(x.text(), sq);
    ASSERT_TRUE(bignumSub(&x, &x, &x));
    EXPECT_EQ(bignumCompareInt(&x, 0), 0);

    Num a("0x123456789abcdef0fedcba9876543210"), b("0xfedcba987"), q, r;
    // Four separate numbers give the reference results for the two aliased calls below. Those
    // overwrite their operands, which is why each starts from a new pair.
    ASSERT_TRUE(bignumDiv(&q, &r, &a, &b));
    Num a2("0x123456789abcdef0fedcba9876543210"), b2("0xfedcba987");
    ASSERT_TRUE(bignumDiv(&a2, &b2, &a2, &b2));  // Q = A, R = B
    EXPECT_EQ(a2.text(), q.text());
    EXPECT_EQ(b2.text(), r.text());
    Num a3("0x123456789abcdef0fedcba9876543210"), b3("0xfedcba987");
    ASSERT_TRUE(bignumDiv(&b3, &a3, &a3, &b3));  // Q = B, R = A
    EXPECT_EQ(b3.text(), q.text());
    EXPECT_EQ(a3.text(), r.text());
}

}  // namespace
