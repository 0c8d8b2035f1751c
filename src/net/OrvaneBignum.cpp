// Big numbers: sign and magnitude over 64-bit limbs; schoolbook multiplication, long division over
// 64-bit digits (Knuth, TAOCP vol. 2, 4.3.1, algorithm D), Montgomery exponentiation with a sliding
// window, binary GCD and binary extended Euclid.
#include "net/OrvaneBignum.h"

#include "net/OrvaneSecureWipe.h"

#include <cstdlib>
#include <cstring>

namespace Orvane {

namespace {

using u128 = unsigned __int128;
// Extra limbs in every new block (1024 bytes), so that small later growth needs no further
// allocation, copy and wipe.
constexpr int32_t kSpareLimbs = 128;

// Limbs up to and including the highest non-zero one.
int32_t significant(const bignum* x) {
    // length may count leading zero limbs, since numbers are not trimmed after an operation. Code
    // that needs the size of the value has to ask here.
    int32_t n = x->limbs ? x->length : 0;
    while (n > 0 && x->limbs[n - 1] == 0) n--;
    return n;
}

bool isZero(const bignum* x) { return significant(x) == 0; }

// Reads outside the number give 0, which lets the division look at limb i - 2 when i is 1.
uint64_t limbAt(const bignum* x, int32_t i) { return (i >= 0 && i < x->length && x->limbs) ? x->limbs[i] : 0; }

using Temp = bignumScoped;

// d[0..n) -= s[0..n), then the borrow carried upward until it stops.
void subInternal(int32_t n, const uint64_t* s, uint64_t* d) {
    // d must be at least s as a whole number, counting the limbs above n; otherwise the borrow
    // loop below would run past the end of d.
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint64_t a = d[i], b = s[i];
        const uint64_t t = a - borrow;
        const uint64_t b1 = t > a;
        d[i] = t - b;
        // The two borrows cannot both occur: t wraps only when a is 0 and borrow is 1, and then t
        // is 2^64 - 1, from which any b can be taken.
        borrow = b1 | (d[i] > t);
    }
    d += n;
    while (borrow) {
        const uint64_t t = *d;
        *d = t - 1;
        borrow = t == 0;
        d++;
    }
}

// d[0..n) += s[0..n) * b, then the carry carried upward until it stops.
void mulInternal(int32_t n, const uint64_t* s, uint64_t* d, uint64_t b) {
    uint64_t carry = 0;
    int32_t i = 0;
    auto step = [&](int32_t k) {
        // The sum cannot overflow: (2^64 - 1)^2 + 2(2^64 - 1) is exactly 2^128 - 1.
        const u128 p = u128(s[k]) * b + d[k] + carry;
        d[k] = uint64_t(p);
        carry = uint64_t(p >> 64);
    };
    // Blocks of 16 and 8 give the compiler inner loops of fixed length; the result equals that of
    // the plain loop. 27 limbs run as 16 + 8 + 3.
    for (; i + 16 <= n; i += 16)
        for (int32_t k = 0; k < 16; k++) step(i + k);
    for (; i + 8 <= n; i += 8)
        for (int32_t k = 0; k < 8; k++) step(i + k);
    for (; i < n; i++) step(i);
    d += n;
    // The caller must provide room above d[n - 1] for this carry. After an addition that wrapped,
    // the limb is smaller than what was added.
    while (carry) {
        *d += carry;
        carry = *d < carry;
        d++;
    }
}

}  // namespace

// Overwrites the fields without releasing anything, so it is meant for fresh storage or for a
// number whose limbs were freed or handed over.
void bignumInit(bignum* x) {
    if (!x) return;
    x->limbs = nullptr;
    x->sign = 1;
    x->length = 0;
    x->capacity = 0;
}

void bignumFree(bignum* x) {
    if (!x) return;
    if (x->limbs) {
        // The whole capacity is wiped, not just length. The reset afterwards makes a second
        // bignumFree harmless.
        secureWipe(x->limbs, size_t(x->capacity) * sizeof(uint64_t));
        std::free(x->limbs);
    }
    bignumInit(x);
}

// Raises length to at least n and never lowers it. Beyond bignumMaxLimbs it fails with x
// untouched, but a failed allocation frees x and its value is lost. n = 0 on an empty number
// succeeds without giving it limbs.
bool bignumGrow(bignum* x, int32_t n) {
    if (n > bignumMaxLimbs) return false;
    if (x->length >= n) return true;
    if (x->capacity < n) {
        // A new block, the old limbs copied and then wiped before release: realloc would leave
        // them behind unwiped.
        const int32_t cap = n + kSpareLimbs;
        auto* p = static_cast<uint64_t*>(std::calloc(size_t(cap), sizeof(uint64_t)));
        if (!p) {
            bignumFree(x);
            return false;
        }
        if (x->limbs) {
            std::memcpy(p, x->limbs, size_t(x->length) * sizeof(uint64_t));
            secureWipe(x->limbs, size_t(x->capacity) * sizeof(uint64_t));
            std::free(x->limbs);
        }
        x->limbs = p;
        x->capacity = cap;
    }
    // Limbs uncovered by a larger length are zero from calloc, provided nothing has written above
    // length or lowered it. Callers such as bignumAddAbs count on that.
    x->length = n;
    return true;
}

bool bignumLSet(bignum* x, int64_t value) {
    if (!bignumGrow(x, 1)) return false;
    std::memset(x->limbs, 0, size_t(x->length) * sizeof(uint64_t));
    // Negating as unsigned gives the right magnitude for the smallest int64_t too, 2^63, where
    // -value would overflow.
    x->limbs[0] = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    x->sign = value < 0 ? -1 : 1;
    return true;
}

bool bignumCopy(bignum* dst, const bignum* src) {
    if (dst == src) return true;
    // Copying a number without limbs also strips dst of its block, so callers that need room must
    // call bignumGrow again afterwards.
    if (!src->limbs) {
        bignumFree(dst);
        return true;
    }
    int32_t n = significant(src);
    // A zero value still copies one limb, so dst has limbs to read.
    if (n <= 0) n = 1;
    const int32_t sign = src->sign;
    if (!bignumGrow(dst, n)) return false;
    dst->sign = sign;
    // dst may be longer than the source; its old high limbs would otherwise stay in the value.
    std::memset(dst->limbs, 0, size_t(dst->length) * sizeof(uint64_t));
    std::memcpy(dst->limbs, src->limbs, size_t(n) * sizeof(uint64_t));
    return true;
}

// Index of the lowest set bit, which is the number of trailing zero bits: limbs {0, 8} give 64 + 3
// = 67. Zero gives 0, the same as an odd number.
int32_t bignumLSB(const bignum* x) {
    for (int32_t i = 0; x->limbs && i < x->length; i++)
        if (x->limbs[i]) return i * 64 + __builtin_ctzll(x->limbs[i]);
    return 0;
}

// The test is needed because __builtin_clzll(0) is undefined.
int32_t bignumCLZ(uint64_t limb) { return limb ? __builtin_clzll(limb) : 64; }

// Bit length, not an index: 5 gives 3, and zero gives 0.
int32_t bignumMSB(const bignum* x) {
    const int32_t n = significant(x);
    if (n == 0) return 0;
    return n * 64 - bignumCLZ(x->limbs[n - 1]);
}

uint32_t bignumGetNumberOfBits(const bignum* x) { return uint32_t(bignumMSB(x)); }

int32_t bignumSize(const bignum* x) { return (bignumMSB(x) + 7) / 8; }

bool bignumReadBinary(bignum* x, const unsigned char* bytes, int32_t count) {
    int32_t skip = 0;
    while (skip < count && bytes[skip] == 0) skip++;
    // Leading zero bytes are skipped so that they do not enlarge the number. Nine remaining bytes
    // need two limbs; none at all still gets one, holding 0.
    const int32_t rest = count - skip;
    int32_t limbs = (rest + 7) / 8;
    if (limbs == 0) limbs = 1;
    if (!bignumGrow(x, limbs)) return false;
    std::memset(x->limbs, 0, size_t(x->length) * sizeof(uint64_t));
    x->sign = 1;
    for (int32_t i = 0; i < rest; i++)
        x->limbs[i / 8] |= uint64_t(bytes[count - 1 - i]) << (8 * (i % 8));
    return true;
}

// Big-endian, right-aligned and padded with zeros on the left. A buffer that is too short is
// refused before it is touched; the sign is not written.
bool bignumWriteBinary(const bignum* x, unsigned char* buffer, int32_t length) {
    const int32_t n = bignumSize(x);
    if (length < n) return false;
    std::memset(buffer, 0, size_t(length));
    for (int32_t i = 0; i < n; i++) buffer[length - 1 - i] = uint8_t(x->limbs[i / 8] >> (8 * (i % 8)));
    return true;
}

bool bignumShiftLeft(bignum* x, int32_t count) {
    if (count < 0) return false;
    // Whole limbs move first, then the remaining bits. For 3 << 65, v0 and t1 are both 1: {3}
    // becomes {0, 3}, then {0, 6}.
    const int32_t v0 = count / 64, t1 = count % 64;
    const int32_t bits = bignumMSB(x) + count;
    if (x->length * 64 < bits && !bignumGrow(x, (bits + 63) / 64)) return false;
    if (!x->limbs) return bignumGrow(x, 1);
    uint64_t* p = x->limbs;
    if (v0 > 0) {
        // From the top down, because each limb is read from below its target; the other direction
        // would overwrite limbs not yet moved.
        for (int32_t i = x->length; i > v0; i--) p[i - 1] = p[i - v0 - 1];
        for (int32_t i = (v0 < x->length ? v0 : x->length); i > 0; i--) p[i - 1] = 0;
    }
    // With t1 = 0 the shift by 64 - t1 would be undefined, so this pass must be skipped.
    if (t1 > 0) {
        uint64_t r0 = 0;
        for (int32_t i = v0; i < x->length; i++) {
            const uint64_t r1 = p[i] >> (64 - t1);
            p[i] = (p[i] << t1) | r0;
            r0 = r1;
        }
    }
    return true;
}

// Shifts the magnitude and, unless everything is shifted out early, leaves the sign alone, so
// negative numbers round toward zero: -5 >> 1 is -2.
bool bignumShiftRight(bignum* x, int32_t count) {
    if (count < 0) return false;
    if (!x->limbs) return true;
    const int32_t v0 = count / 64, v1 = count % 64;
    // Past the top there is nothing left to move, and the loops below would get a negative limb
    // count.
    if (v0 > x->length || (v0 == x->length && v1 > 0)) return bignumLSet(x, 0);
    uint64_t* p = x->limbs;
    if (v0 > 0) {
        for (int32_t i = 0; i < x->length - v0; i++) p[i] = p[i + v0];
        for (int32_t i = x->length - v0; i < x->length; i++) p[i] = 0;
    }
    if (v1 > 0) {
        uint64_t r0 = 0;
        // From the top down: r0 carries the bits that fall out of one limb into the top of the
        // next lower one.
        for (int32_t i = x->length; i > 0; i--) {
            const uint64_t r1 = p[i - 1] << (64 - v1);
            p[i - 1] = (p[i - 1] >> v1) | r0;
            r0 = r1;
        }
    }
    return true;
}

int bignumCompareAbs(const bignum* a, const bignum* b) {
    // Trimmed sizes are compared, so two numbers of different length but equal value compare
    // equal.
    const int32_t i = significant(a), j = significant(b);
    if (i != j) return i > j ? 1 : -1;
    for (int32_t k = i - 1; k >= 0; k--) {
        if (a->limbs[k] > b->limbs[k]) return 1;
        if (a->limbs[k] < b->limbs[k]) return -1;
    }
    return 0;
}

int bignumCompare(const bignum* a, const bignum* b) {
    const int32_t i = significant(a), j = significant(b);
    if (i == 0 && j == 0) return 0;
    // Zero counts as positive whatever its sign field says; results such as a - a can be zero with
    // sign -1.
    const int sa = i ? a->sign : 1, sb = j ? b->sign : 1;
    if (sa != sb) return sa > sb ? 1 : -1;
    const int m = bignumCompareAbs(a, b);
    return sa > 0 ? m : -m;
}

int bignumCompareInt(const bignum* a, int64_t z) {
    uint64_t limb = z < 0 ? uint64_t(0) - uint64_t(z) : uint64_t(z);
    // A view over the local limb, built without allocation. It must not be grown or freed.
    const bignum b{&limb, z < 0 ? -1 : 1, 1, 1};
    return bignumCompare(a, &b);
}

bool bignumAddAbs(bignum* x, const bignum* a, const bignum* b) {
    if (x == b) {  // the sum is symmetric: read B through A
        const bignum* t = a;
        a = b;
        b = t;
    }
    if (x != a && !bignumCopy(x, a)) return false;
    if (!x->limbs && !bignumGrow(x, 1)) return false;
    x->sign = 1;
    const int32_t j = significant(b);
    if (!bignumGrow(x, j)) return false;
    uint64_t carry = 0;
    int32_t i = 0;
    for (; i < j; i++) {
        // Both limbs are read before the sum is stored, so adding a number to itself works in
        // place.
        const u128 s = u128(x->limbs[i]) + b->limbs[i] + carry;
        x->limbs[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    while (carry) {
        // A carry out of the top limb lengthens the number: 2^64 - 1 plus 1 becomes {0, 1}.
        if (i >= x->length && !bignumGrow(x, i + 1)) return false;
        x->limbs[i] += carry;
        carry = x->limbs[i] < carry;
        i++;
    }
    return true;
}

bool bignumSubAbs(bignum* x, const bignum* a, const bignum* b) {
    // Needs |a| >= |b|. That guarantee also ends the borrow of subInternal inside x.
    if (bignumCompareAbs(a, b) < 0) return false;
    Temp tb;
    // The copy of a into x below would destroy b when they are the same object.
    if (x == b) {
        if (!bignumCopy(&tb, b)) return false;
        b = &tb.v;
    }
    if (x != a && !bignumCopy(x, a)) return false;
    if (!x->limbs && !bignumGrow(x, 1)) return false;
    x->sign = 1;
    const int32_t n = significant(b);
    if (n > 0) subInternal(n, b->limbs, x->limbs);
    return true;
}

namespace {

// X = A + sB, s = +1 or -1, in sign and magnitude.
bool addSigned(bignum* x, const bignum* a, const bignum* b, int s) {
    // Both signs are read first: x may be a or b, and the helpers set its sign to 1.
    const int sa = a->sign, sb = b->sign * s;
    if (sa == sb) {
        if (!bignumAddAbs(x, a, b)) return false;
        x->sign = sa;
        return true;
    }
    // With unlike signs the smaller magnitude is taken from the larger, whose sign wins: for 3 +
    // (-5), 5 - 3 = 2 and the result is -2.
    if (bignumCompareAbs(a, b) < 0) {
        if (!bignumSubAbs(x, b, a)) return false;
        x->sign = -sa;
    } else {
        if (!bignumSubAbs(x, a, b)) return false;
        x->sign = sa;
    }
    return true;
}

}  // namespace

bool bignumAdd(bignum* x, const bignum* a, const bignum* b) { return addSigned(x, a, b, 1); }
bool bignumSub(bignum* x, const bignum* a, const bignum* b) { return addSigned(x, a, b, -1); }

bool bignumMul(bignum* x, const bignum* a, const bignum* b) {
    Temp ta, tb;
    // Must be noted before a is redirected to its copy, after which the two pointers differ.
    const bool square = a == b;
    if (x == a) {
        if (!bignumCopy(&ta, a)) return false;
        a = &ta.v;
    }
    if (x == b) {
        if (square) {
            b = a;  // X = X * X: both read the one copy
        } else {
            if (!bignumCopy(&tb, b)) return false;
            b = &tb.v;
        }
    }
    const int32_t i = significant(a), j = significant(b);
    const int sign = a->sign * b->sign;
    int32_t n = i + j;
    if (n == 0) n = 1;
    if (!bignumGrow(x, n)) return false;
    // The rows below add into x, so it has to start at zero.
    std::memset(x->limbs, 0, size_t(x->length) * sizeof(uint64_t));
    // Row k adds a * b[k], shifted by k limbs. No partial sum exceeds the full product, which fits
    // i + j limbs, so the carries stay inside x.
    for (int32_t k = j - 1; k >= 0; k--) mulInternal(i, a->limbs, x->limbs + k, b->limbs[k]);
    x->sign = sign;
    return true;
}

bool bignumMulInt(bignum* x, const bignum* a, uint64_t b) {
    uint64_t limb = b;
    const bignum t{&limb, 1, 1, 1};
    const int sign = a->sign;
    if (!bignumMul(x, a, &t)) return false;
    x->sign = sign;
    return true;
}

// Truncating division: the quotient rounds toward zero and the remainder takes the sign of a, so
// -7 / 2 gives -3 and -1. Either output may be null. A zero divisor is refused.
bool bignumDiv(bignum* q, bignum* r, const bignum* a, const bignum* b) {
    if (isZero(b)) return false;
    if (bignumCompareAbs(a, b) < 0) {
        // r is filled before q is cleared, so q may be the same object as a.
        if (r && !bignumCopy(r, a)) return false;
        if (r && !r->limbs && !bignumLSet(r, 0)) return false;
        if (q && !bignumLSet(q, 0)) return false;
        return true;
    }
    const int signA = a->sign, signB = b->sign;
    Temp x, y, z, t1, t2;
    if (!bignumCopy(&x, a) || !bignumCopy(&y, b)) return false;
    x->sign = y->sign = 1;
    if (!bignumGrow(&z, a->length + 2) || !bignumGrow(&t1, 2) || !bignumGrow(&t2, 3)) return false;

    // Normalise: shift until the divisor's top limb has its top bit set (none when it has).
    const int32_t shift = bignumCLZ(y->limbs[significant(&y) - 1]);
    // Both numbers are shifted alike, which keeps the quotient and multiplies the remainder by
    // 2^shift. A large top limb in the divisor keeps the digit estimates below close.
    if (shift > 0 && (!bignumShiftLeft(&x, shift) || !bignumShiftLeft(&y, shift))) return false;

    const int32_t n = significant(&x) - 1, t = significant(&y) - 1;
    if (!bignumGrow(&z, n - t + 1)) return false;
    // Lines the divisor up with the top of x to get the highest quotient digit. As its top bit is
    // set, it fits at most once.
    if (!bignumShiftLeft(&y, 64 * (n - t))) return false;
    while (bignumCompare(&x, &y) >= 0) {
        z->limbs[n - t]++;
        if (!bignumSub(&x, &x, &y)) return false;
    }
    if (!bignumShiftRight(&y, 64 * (n - t))) return false;

    // Produces one quotient digit per turn, from the highest down; x shrinks to the remainder as
    // it goes.
    for (int32_t i = n; i > t; i--) {
        const int32_t j = i - t - 1;
        uint64_t qd;
        // Here the two-limb quotient would not fit in one digit, so the estimate starts at the
        // largest digit.
        if (limbAt(&x, i) >= y->limbs[t]) {
            qd = ~uint64_t(0);
        } else {
            const u128 num = (u128(limbAt(&x, i)) << 64) | limbAt(&x, i - 1);
            const u128 qq = num / y->limbs[t];
            qd = qq >> 64 ? ~uint64_t(0) : uint64_t(qq);
        }
        // Offsets the decrement that opens the loop, so the first trial uses the estimate itself.
        // At 2^64 - 1 it wraps to 0 and back, which unsigned arithmetic allows.
        qd++;
        do {
            qd--;
            // Tests the digit on the top two divisor limbs against the top three limbs of x,
            // lowering it until the product fits. A one-limb divisor has 0 as its second limb.
            t1->limbs[0] = t < 1 ? 0 : y->limbs[t - 1];
            t1->limbs[1] = y->limbs[t];
            std::memset(t2->limbs, 0, size_t(t2->length) * sizeof(uint64_t));
            t2->sign = 1;
            t1->sign = 1;
            // t2 = t1 * qd, three limbs
            {
                const u128 p0 = u128(t1->limbs[0]) * qd;
                const u128 p1 = u128(t1->limbs[1]) * qd + uint64_t(p0 >> 64);
                t2->limbs[0] = uint64_t(p0);
                t2->limbs[1] = uint64_t(p1);
                t2->limbs[2] = uint64_t(p1 >> 64);
            }
            uint64_t xs[3] = {limbAt(&x, i - 2), limbAt(&x, i - 1), limbAt(&x, i)};
            const bignum x3{xs, 1, 3, 3};
            if (bignumCompareAbs(&t2, &x3) <= 0) break;
        } while (true);

        if (!bignumMulInt(&t1, &y, qd) || !bignumShiftLeft(&t1, 64 * j) || !bignumSub(&x, &x, &t1)) return false;
        // The test saw only the top limbs, so the digit can still be one too large. x then turns
        // negative, and adding the divisor back once repairs both.
        if (bignumCompareInt(&x, 0) < 0) {
            if (!bignumCopy(&t1, &y) || !bignumShiftLeft(&t1, 64 * j) || !bignumAdd(&x, &x, &t1)) return false;
            qd--;
        }
        z->limbs[j] = qd;
    }

    if (r) {
        // Undoes the normalising shift, which the remainder still carries.
        if (!bignumShiftRight(&x, shift)) return false;
        x->sign = isZero(&x) ? 1 : signA;
        if (!bignumCopy(r, &x)) return false;
    }
    if (q) {
        z->sign = signA * signB;
        if (!bignumCopy(q, &z)) return false;
    }
    return true;
}

// Result in 0 .. b - 1, for positive b only. Unlike bignumDiv it never leaves a negative
// remainder: -7 mod 5 goes from -2 to 3.
bool bignumMod(bignum* r, const bignum* a, const bignum* b) {
    if (bignumCompareInt(b, 0) <= 0) return false;
    Temp tb;  // b may be r itself
    if (!bignumCopy(&tb, b)) return false;
    if (!bignumDiv(nullptr, r, a, &tb)) return false;
    while (bignumCompareInt(r, 0) < 0)
        if (!bignumAdd(r, r, &tb)) return false;
    while (bignumCompare(r, &tb) >= 0)
        if (!bignumSub(r, r, &tb)) return false;
    return true;
}

namespace {

// Montgomery product by rows, for a B shorter than N (the conversions into and out of Montgomery
// form): the product B A into T, then n reduction rows, each clearing one low limb, its carry
// going up as far as it runs. The sum A B + U N does not depend on the order its rows are added
// in (U = -A B N^-1 mod R is unique), so every kernel here gives the same result.
void montgomeryRows(int32_t n, int32_t m, const uint64_t* a, const uint64_t* b, const uint64_t* np, uint64_t mm,
                    uint64_t* t) {
    const int32_t width = 2 * n + 2;
    std::memset(t, 0, size_t(width) * sizeof(uint64_t));
    for (int32_t i = 0; i < n; i++) {
        const uint64_t ai = a[i];
        uint64_t c = 0;
        for (int32_t k = 0; k < m; k++) {
            const u128 p = u128(ai) * b[k] + t[i + k] + c;
            t[i + k] = uint64_t(p);
            c = uint64_t(p >> 64);
        }
        // Plain assignment is enough: earlier rows reached no higher than t[i + m - 1].
        t[i + m] = c;
    }
    for (int32_t i = 0; i < n; i++) {
        // mm is -N^-1 mod 2^64, so adding u * N makes t[i] zero. After n rows the low half is
        // zero, and the quotient by R stands in t[n ..].
        const uint64_t u = t[i] * mm;
        uint64_t c = 0;
        for (int32_t k = 0; k < n; k++) {
            const u128 p = u128(u) * np[k] + t[i + k] + c;
            t[i + k] = uint64_t(p);
            c = uint64_t(p >> 64);
        }
        for (int32_t k = i + n; c && k < width; k++) {
            t[k] += c;
            c = t[k] < c;
        }
    }
}

// A three-limb column accumulator for the product-scanning kernels below.
struct Column {
    // A 192-bit sum, lowest limb first. One product nearly fills c0 and c1; c2 counts the
    // overflows of a whole column.
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    // Written as 64-bit sums with compared carries, which compilers turn into add-with-carry
    // chains; 128-bit sums here come out with the halves spilled to memory.
    inline void add(uint64_t x, uint64_t y) {
        const u128 p = u128(x) * y;
        const uint64_t lo = uint64_t(p);
        uint64_t hi = uint64_t(p >> 64);
        c0 += lo;
        hi += c0 < lo;  // the high half of a product is at most 2^64 - 2
        c1 += hi;
        c2 += c1 < hi;
    }
    inline void add(const Column& o) {
        c0 += o.c0;
        const uint64_t k0 = c0 < o.c0;
        c1 += o.c1;
        // c1 receives two additions, o.c1 and the carry k0. Each can wrap, so each is checked on
        // its own.
        const uint64_t k1 = c1 < o.c1;
        c1 += k0;
        c2 += o.c2 + k1 + (c1 < k0);
    }
    inline void twice() {
        // From the top down: each limb takes the high bit of the one below before that limb is
        // shifted.
        c2 = (c2 << 1) | (c1 >> 63);
        c1 = (c1 << 1) | (c0 >> 63);
        c0 <<= 1;
    }
    // Moves on to the next column: the carries become its starting value.
    inline void shift() {
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
};

// Montgomery product by columns, the reduction folded into the same columns: column i adds every
// a_j b_k and u_j N_k with j + k = i; in the low n columns u_i is chosen to clear the column. With
// both operands of n limbs the result (n + 1 limbs) lands in t[n ..], u in t[0 .. n). The squaring
// adds each cross product a_j a_k (j < k) once and doubles the column's share.
template <int32_t kN, bool kSquare>
inline void montgomeryColumns(int32_t nRuntime, const uint64_t* a, const uint64_t* b, const uint64_t* np,
                              uint64_t mm, uint64_t* t) {
    // A non-zero kN makes the loop bounds compile-time constants; 0 selects the run-time length.
    const int32_t n = kN ? kN : nRuntime;
    uint64_t* u = t;
    Column acc;
    auto products = [&](int32_t lo, int32_t hi, int32_t i) {  // the a b terms of column i, j in lo .. hi
        if constexpr (kSquare) {
            Column cross;
            int32_t j = lo;
            // Column 4, for example, takes a0 a4 and a1 a3, doubles them, and then adds a2 squared
            // once.
            for (; j < i - j; j++) cross.add(a[j], a[i - j]);
            cross.twice();
            if (j == i - j && j <= hi) cross.add(a[j], a[j]);
            acc.add(cross);
        } else {
            for (int32_t j = lo; j <= hi; j++) acc.add(a[j], b[i - j]);
        }
    };
    for (int32_t i = 0; i < n; i++) {
        products(0, i, i);
        for (int32_t j = 0; j < i; j++) acc.add(u[j], np[i - j]);
        // With this u[i] the next addition brings c0 to zero, so the shift discards no part of the
        // sum.
        u[i] = acc.c0 * mm;
        acc.add(u[i], np[0]);
        acc.shift();
    }
    // All the u are known by now, so each further column yields one finished limb of the result.
    for (int32_t i = n; i < 2 * n - 1; i++) {
        products(i - n + 1, n - 1, i);
        for (int32_t j = i - n + 1; j < n; j++) acc.add(u[j], np[i - j]);
        t[i] = acc.c0;
        acc.shift();
    }
    // What is left is carry. The result can exceed N, hence the extra limb at t[2n].
    t[2 * n - 1] = acc.c0;
    t[2 * n] = acc.c1;
    t[2 * n + 1] = 0;
}

// A = A * B * R^-1 mod N (Montgomery, R = 2^(64 n)); T holds at least 2 (n + 1) limbs. The final
// subtraction is always done, into T when not needed.
template <bool kSquare>
void montgomeryFull(int32_t n, const uint64_t* a, const uint64_t* b, const uint64_t* np, uint64_t mm, uint64_t* t) {
    switch (n) {
        case 16: montgomeryColumns<16, kSquare>(n, a, b, np, mm, t); break;
        case 32: montgomeryColumns<32, kSquare>(n, a, b, np, mm, t); break;
        case 48: montgomeryColumns<48, kSquare>(n, a, b, np, mm, t); break;
        case 64: montgomeryColumns<64, kSquare>(n, a, b, np, mm, t); break;
        default: montgomeryColumns<0, kSquare>(n, a, b, np, mm, t); break;
    }
}

void montgomeryMultiply(bignum* a, const bignum* b, const bignum* nn, uint64_t mm, bignum* t) {
    if (!t->limbs) return;
    // The full length counts here, not the significant limbs, so a must have room for n + 1 limbs
    // and t for 2(n + 1).
    const int32_t n = nn->length;
    const int32_t m = b->length < n ? b->length : n;
    uint64_t* d = t->limbs;
    // The constant 1 takes this path whenever N has more than one limb; montgomeryFull would read
    // n limbs from it.
    if (m < n)
        montgomeryRows(n, m, a->limbs, b->limbs, nn->limbs, mm, d);
    else if (a == b)
        montgomeryFull<true>(n, a->limbs, a->limbs, nn->limbs, mm, d);
    else
        montgomeryFull<false>(n, a->limbs, b->limbs, nn->limbs, mm, d);
    // The low half keeps A's old limbs: the target of the subtraction that is not needed.
    std::memcpy(d, a->limbs, size_t(n) * sizeof(uint64_t));
    std::memcpy(a->limbs, d + n, size_t(n + 1) * sizeof(uint64_t));
    // Both branches subtract n limbs. In the second, a borrow from the low half of t stops in the
    // high half: that still holds the new A, which is non-zero whenever it exceeds the old one.
    if (bignumCompareAbs(a, nn) >= 0)
        subInternal(n, nn->limbs, a->limbs);
    else
        subInternal(n, a->limbs, t->limbs);
}

}  // namespace

bool bignumExpMod(bignum* x, const bignum* a, const bignum* e, const bignum* nn, bignum* rrCache) {
    // A modulus without limbs is refused before its lowest limb is read.
    if (!nn->limbs || nn->length < 1 || bignumCompareInt(nn, 0) < 0 || (nn->limbs[0] & 1) == 0) return false;
    // Negative exponents are refused. So is x == nn below, since x is overwritten while the
    // modulus is still being read.
    if (bignumCompareInt(e, 0) < 0) return false;
    if (x == nn) return false;

    const uint64_t n0 = nn->limbs[0];
    // Inverse of the odd n0 modulo 2^64. The start value is right to 4 bits: n0 = 3 gives 11, and
    // 33 mod 16 is 1. Each of the four steps doubles that, to 8, 16, 32 and 64 bits.
    uint64_t inv = n0 + (((n0 + 2) & 4) << 1);
    for (int k = 0; k < 4; k++) inv *= 2 - n0 * inv;
    const uint64_t mm = uint64_t(0) - inv;

    const int32_t ebits = bignumMSB(e);
    // Wider windows save multiplications but need a larger table, which pays off for long
    // exponents only: 65537 has 17 bits and uses w = 1, a 2048-bit exponent uses 6.
    const int w = ebits > 671 ? 6 : ebits > 239 ? 5 : ebits > 79 ? 4 : ebits > 23 ? 3 : 1;

    // Indexed by window value, at most 63 for w = 6. Only entry 1 and those from 2^(w-1) upward
    // are filled.
    Temp table[64];
    Temp t, rrLocal, base, exp;
    // Operands that alias the result are read from copies.
    if (e == x) {
        if (!bignumCopy(&exp, e)) return false;
        e = &exp.v;
    }
    if (!bignumCopy(&base, a)) return false;
    const bool negative = base->sign < 0 && !isZero(&base);
    base->sign = 1;

    // One limb more than the modulus, because montgomeryMultiply writes n + 1 limbs back into its
    // first operand.
    const int32_t j = nn->length + 1;
    if (!bignumGrow(x, j) || !bignumGrow(&table[1], j) || !bignumGrow(&t, 2 * j)) return false;

    bignum* rr;
    // The cached value is R^2 mod N and depends on the modulus alone, so a cache must be used with
    // one modulus only. Nothing here checks that.
    if (rrCache && rrCache->limbs) {
        rr = rrCache;
    } else {
        // R is 2^(64 n), so R^2 is 1 shifted left by 128 n bits.
        if (!bignumLSet(&rrLocal, 1) || !bignumShiftLeft(&rrLocal, nn->length * 128) ||
            !bignumMod(&rrLocal, &rrLocal, nn))
            return false;
        if (rrCache) {
            *rrCache = rrLocal.v;  // handed over: the caller owns it now
            // Leaves the cache as the single owner of the limbs.
            bignumInit(&rrLocal);
            rr = rrCache;
        } else {
            rr = &rrLocal.v;
        }
    }

    if (bignumCompare(&base, nn) >= 0) {
        if (!bignumMod(&table[1], &base, nn)) return false;
    } else if (!bignumCopy(&table[1], &base)) {
        return false;
    }
    // Not redundant: if base has no limbs, the copy above released the block of table[1].
    if (!bignumGrow(&table[1], j)) return false;
    // Into Montgomery form: a * R^2 * R^-1 = a R mod N.
    montgomeryMultiply(&table[1], rr, nn, mm, &t);

    uint64_t oneLimb = 1;
    const bignum one{&oneLimb, 1, 1, 1};
    if (!bignumCopy(x, rr) || !bignumGrow(x, j)) return false;
    // R^2 * 1 * R^-1 = R mod N, the Montgomery form of 1. An exponent of 0 therefore ends as 1 mod
    // N.
    montgomeryMultiply(x, &one, nn, mm, &t);

    if (w > 1) {
        const int first = 1 << (w - 1);
        if (!bignumCopy(&table[first], &table[1]) || !bignumGrow(&table[first], j)) return false;
        // w - 1 squarings raise a to the power 2^(w-1); for w = 6, five of them give a^32. The
        // loop below multiplies by a for each next entry, up to a^63.
        for (int i = 0; i < w - 1; i++) montgomeryMultiply(&table[first], &table[first], nn, mm, &t);
        for (int i = first + 1; i < (1 << w); i++) {
            if (!bignumCopy(&table[i], &table[i - 1]) || !bignumGrow(&table[i], j)) return false;
            montgomeryMultiply(&table[i], &table[1], nn, mm, &t);
        }
    }

    int32_t limbsLeft = significant(e);
    // state is 0 while only leading zeros have been seen, 1 between windows and 2 inside one.
    int bufsize = 0, nbits = 0, state = 0;
    uint64_t wbits = 0;
    while (true) {
        if (bufsize == 0) {
            if (limbsLeft == 0) break;
            limbsLeft--;
            bufsize = 64;
        }
        bufsize--;
        const uint64_t bit = (e->limbs[limbsLeft] >> bufsize) & 1;
        // Leading zeros are skipped: x is still 1, and squaring it would change nothing.
        if (bit == 0 && state == 0) continue;
        if (bit == 0 && state == 1) {
            montgomeryMultiply(x, x, nn, mm, &t);
            continue;
        }
        state = 2;
        nbits++;
        // Bits enter from the top. A window opens with a 1, so a full one has its highest bit set,
        // which is why the lower table entries can stay empty.
        wbits |= bit << (w - nbits);
        if (nbits == w) {
            // For w = 3 and bits 101, x is squared three times and multiplied by a^5.
            for (int i = 0; i < w; i++) montgomeryMultiply(x, x, nn, mm, &t);
            montgomeryMultiply(x, &table[wbits], nn, mm, &t);
            state = 1;
            nbits = 0;
            wbits = 0;
        }
    }
    // Handles an unfinished last window bit by bit. With w = 3 and the bits 1, 0 left, wbits is
    // 100 in binary: the first shift brings a 1 to bit 3 and multiplies, the second only squares.
    for (int i = 0; i < nbits; i++) {
        montgomeryMultiply(x, x, nn, mm, &t);
        wbits <<= 1;
        if (wbits & (uint64_t(1) << w)) montgomeryMultiply(x, &table[1], nn, mm, &t);
    }
    // Multiplying by plain 1 divides by R, which takes the result out of Montgomery form.
    montgomeryMultiply(x, &one, nn, mm, &t);
    x->sign = 1;
    // (-a)^e = -(a^e) for odd e: the residue is n minus the result.
    if (negative && (limbAt(e, 0) & 1) && !isZero(x) && !bignumSub(x, nn, x)) return false;
    return true;
}

bool bignumGCD(bignum* g, const bignum* a, const bignum* b) {
    Temp ta, tb;
    if (!bignumCopy(&ta, a) || !bignumCopy(&tb, b)) return false;
    if (!ta->limbs && !bignumLSet(&ta, 0)) return false;
    if (!tb->limbs && !bignumLSet(&tb, 0)) return false;
    const int32_t la = bignumLSB(&ta), lb = bignumLSB(&tb);
    // Factors of 2 common to both are set aside and restored at the end. For 12 and 18, z is 1,
    // leaving 6 and 9; the loop ends with 3, and shifting back gives 6.
    const int32_t z = la < lb ? la : lb;
    if (!bignumShiftRight(&ta, z) || !bignumShiftRight(&tb, z)) return false;
    ta->sign = tb->sign = 1;
    while (!isZero(&ta)) {
        // Any 2s still present are not common to both, so dropping them keeps the GCD.
        if (!bignumShiftRight(&ta, bignumLSB(&ta)) || !bignumShiftRight(&tb, bignumLSB(&tb))) return false;
        if (bignumCompare(&ta, &tb) >= 0) {
            // Both are odd here, so the difference is even and halving it loses nothing.
            if (!bignumSubAbs(&ta, &ta, &tb) || !bignumShiftRight(&ta, 1)) return false;
        } else {
            if (!bignumSubAbs(&tb, &tb, &ta) || !bignumShiftRight(&tb, 1)) return false;
        }
    }
    if (!bignumShiftLeft(&tb, z)) return false;
    return bignumCopy(g, &tb);
}

bool bignumInvMod(bignum* x, const bignum* a, const bignum* nn) {
    if (bignumCompareInt(nn, 1) <= 0) return false;
    Temp g, ta, tu, u1, u2, tb, tv, v1, v2, n;
    if (!bignumCopy(&n, nn)) return false;  // x may be n
    // An inverse exists only when a and n share no factor.
    if (!bignumGCD(&g, a, &n)) return false;
    if (bignumCompareInt(&g, 1) != 0) return false;
    // Sets up what the loop maintains: tu = u1 ta + u2 tb and tv = v1 ta + v2 tb.
    if (!bignumMod(&ta, a, &n) || !bignumCopy(&tu, &ta) || !bignumCopy(&tb, &n) || !bignumCopy(&tv, &n) ||
        !bignumLSet(&u1, 1) || !bignumLSet(&u2, 0) || !bignumLSet(&v1, 0) || !bignumLSet(&v2, 1))
        return false;
    do {
        while ((limbAt(&tu, 0) & 1) == 0) {
            if (!bignumShiftRight(&tu, 1)) return false;
            if ((limbAt(&u1, 0) & 1) || (limbAt(&u2, 0) & 1)) {
                // Adding tb to one coefficient and taking ta from the other leaves the sum
                // unchanged. It makes both even, so the halving below is exact.
                if (!bignumAdd(&u1, &u1, &tb) || !bignumSub(&u2, &u2, &ta)) return false;
            }
            if (!bignumShiftRight(&u1, 1) || !bignumShiftRight(&u2, 1)) return false;
        }
        while ((limbAt(&tv, 0) & 1) == 0) {
            if (!bignumShiftRight(&tv, 1)) return false;
            if ((limbAt(&v1, 0) & 1) || (limbAt(&v2, 0) & 1)) {
                if (!bignumAdd(&v1, &v1, &tb) || !bignumSub(&v2, &v2, &ta)) return false;
            }
            if (!bignumShiftRight(&v1, 1) || !bignumShiftRight(&v2, 1)) return false;
        }
        if (bignumCompare(&tu, &tv) >= 0) {
            // Taking the smaller from the larger keeps both non-negative. Both are odd, so the
            // difference is even and gets halved in the next turn.
            if (!bignumSub(&tu, &tu, &tv) || !bignumSub(&u1, &u1, &v1) || !bignumSub(&u2, &u2, &v2)) return false;
        } else {
            if (!bignumSub(&tv, &tv, &tu) || !bignumSub(&v1, &v1, &u1) || !bignumSub(&v2, &v2, &u2)) return false;
        }
    } while (!isZero(&tu));
    // tu has reached 0 and tv is 1, so v1 ta is 1 modulo n; v1 only has to be brought into 0 .. n
    // - 1. For a = 3 and n = 7 it is 5, as 15 = 2 * 7 + 1.
    while (bignumCompareInt(&v1, 0) < 0)
        if (!bignumAdd(&v1, &v1, &n)) return false;
    while (bignumCompare(&v1, &n) >= 0)
        if (!bignumSub(&v1, &v1, &n)) return false;
    return bignumCopy(x, &v1);
}

}  // namespace Orvane
