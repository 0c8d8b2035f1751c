#pragma once
// Arbitrary-precision signed integers (sign and magnitude, 64-bit limbs, least significant first)
// for RSA. Free functions over `bignum` records; every call that can fail returns false and leaves
// its output a valid number. Any number of threads may work at once on numbers of their own.
//
// Lifecycle: bignumInit, any operations (they allocate the limbs they need, 128 spare limbs per
// allocation), bignumFree (wipes the limbs, then releases them). Numbers hold key material: limbs
// are wiped before every release, growth included.
//
// Outputs may be the same object as an input (X = A, X = B, Q or R the same as A or B, G the same
// as A or B), except that the result of bignumExpMod must not be N.
#include <cstdint>

namespace Orvane {

struct bignum {
    uint64_t* limbs;   // owned, or null while the number has none
    int32_t sign;      // +1 or -1; a zero may carry -1 after an addition, and compares as zero
    int32_t length;    // limbs in use; top limbs may be zero
    int32_t capacity;  // limbs allocated; every limb from length up is zero
};

inline constexpr int32_t bignumMaxLimbs = 10000;

void bignumInit(bignum* x);
void bignumFree(bignum* x);
[[nodiscard]] bool bignumGrow(bignum* x, int32_t limbs);
[[nodiscard]] bool bignumLSet(bignum* x, int64_t value);
[[nodiscard]] bool bignumCopy(bignum* dst, const bignum* src);

int32_t bignumLSB(const bignum* x);           // index of the lowest set bit; 0 for zero
int32_t bignumMSB(const bignum* x);           // bit length of the magnitude
uint32_t bignumGetNumberOfBits(const bignum* x);
int32_t bignumSize(const bignum* x);          // byte length of the magnitude
int32_t bignumCLZ(uint64_t limb);             // 64 for zero

// Big-endian magnitude in, sign +1; at least one limb.
[[nodiscard]] bool bignumReadBinary(bignum* x, const unsigned char* bytes, int32_t count);
// Magnitude right-aligned in the buffer, zeros before it; false (buffer untouched) when shorter
// than bignumSize.
[[nodiscard]] bool bignumWriteBinary(const bignum* x, unsigned char* buffer, int32_t length);

[[nodiscard]] bool bignumShiftLeft(bignum* x, int32_t bits);
[[nodiscard]] bool bignumShiftRight(bignum* x, int32_t bits);

int bignumCompareAbs(const bignum* a, const bignum* b);
int bignumCompare(const bignum* a, const bignum* b);
int bignumCompareInt(const bignum* a, int64_t z);

[[nodiscard]] bool bignumAddAbs(bignum* x, const bignum* a, const bignum* b);
[[nodiscard]] bool bignumSubAbs(bignum* x, const bignum* a, const bignum* b);  // fails when |a| < |b|
[[nodiscard]] bool bignumAdd(bignum* x, const bignum* a, const bignum* b);
[[nodiscard]] bool bignumSub(bignum* x, const bignum* a, const bignum* b);
[[nodiscard]] bool bignumMul(bignum* x, const bignum* a, const bignum* b);
[[nodiscard]] bool bignumMulInt(bignum* x, const bignum* a, uint64_t b);  // x takes a's sign
// a = q b + r, quotient truncated towards zero, r with a's sign; q or r may be null.
[[nodiscard]] bool bignumDiv(bignum* q, bignum* r, const bignum* a, const bignum* b);
// r in 0 .. b-1; fails for b <= 0.
[[nodiscard]] bool bignumMod(bignum* r, const bignum* a, const bignum* b);
// x = a^e mod n for odd positive n and e >= 0 (a negative a gives the true residue). rr caches
// R^2 mod n: one with limbs is used as it is; one without limbs is filled and then owned by the
// caller; null computes and drops it.
[[nodiscard]] bool bignumExpMod(bignum* x, const bignum* a, const bignum* e, const bignum* n, bignum* rr);
[[nodiscard]] bool bignumGCD(bignum* g, const bignum* a, const bignum* b);
// x = a^-1 mod n in 0 .. n-1; fails for n < 2 or gcd(a, n) != 1.
[[nodiscard]] bool bignumInvMod(bignum* x, const bignum* a, const bignum* n);

// A number released (wiped) when it goes out of scope: the temporaries of the arithmetic and RSA.
struct bignumScoped {
    bignum v;
    bignumScoped() { bignumInit(&v); }
    ~bignumScoped() { bignumFree(&v); }
    bignumScoped(const bignumScoped&) = delete;
    bignumScoped& operator=(const bignumScoped&) = delete;
    bignum* operator&() { return &v; }
    bignum* operator->() { return &v; }
};

}  // namespace Orvane
