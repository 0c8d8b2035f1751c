// The fast 32-point matrixing of the polyphase synthesis, written once over a word type: the
// scalar set instantiates it on int32_t, the AVX2 set on eight time slots in one vector. Included
// by a kernel file inside its own namespace with ORVANE_MP3_TARGET defined (empty or a target
// attribute) and an Ops type giving add, sub and mulQ27 (the Q27 product rounded, low 32 bits).
//
// X[m] = sum_k s[k] cos(m (2k + 1) pi / 2N), m = 0..N-1, by Lee's recursive split: the sums
// s[k] + s[N-1-k] give the even outputs through an N/2-point transform, the differences times
// 1 / (2 cos((2k + 1) pi / 2N)) give B through another, and X[2m + 1] = B[m] + B[m + 1]. Every
// value on the way stays within 51 times the largest input.
template <class Ops, int N>
ORVANE_MP3_TARGET inline void leeMatrixing(const typename Ops::T* s, typename Ops::T* x, const int32_t* lee) {
    using T = typename Ops::T;
    if constexpr (N == 1) {
        x[0] = s[0];
    } else {
        constexpr int H = N / 2;
        T a[H], b[H], ea[H], eb[H];
        for (int k = 0; k < H; ++k) {
            a[k] = Ops::add(s[k], s[N - 1 - k]);
            b[k] = Ops::mulQ27(Ops::sub(s[k], s[N - 1 - k]), lee[k]);
        }
        leeMatrixing<Ops, H>(a, ea, lee + H);
        leeMatrixing<Ops, H>(b, eb, lee + H);
        for (int m = 0; m < H - 1; ++m) {
            x[2 * m] = ea[m];
            x[2 * m + 1] = Ops::add(eb[m], eb[m + 1]);
        }
        x[N - 2] = ea[H - 1];
        x[N - 1] = eb[H - 1];
    }
}

struct ScalarOps {
    using T = int32_t;
    ORVANE_MP3_TARGET static int32_t add(int32_t a, int32_t b) { return a + b; }
    ORVANE_MP3_TARGET static int32_t sub(int32_t a, int32_t b) { return a - b; }
    ORVANE_MP3_TARGET static int32_t mulQ27(int32_t a, int32_t c) {
        return static_cast<int32_t>((int64_t{a} * c + (int64_t{1} << 26)) >> 27);
    }
};

// One time slot: its 32 subband values shifted right by `shift`, matrixed into x.
ORVANE_MP3_TARGET inline void matrixSlot(const int32_t* s, int shift, const int32_t* lee, int32_t* x) {
    int32_t in[32];
    for (int k = 0; k < 32; ++k) in[k] = s[k] >> shift;
    leeMatrixing<ScalarOps, 32>(in, x, lee);
}
