// Hybrid synthesis (alias reduction, IMDCT, windowing, overlap-add, frequency inversion;
// ISO/IEC 11172-3, 2.4.3.4.10) and the polyphase synthesis filter bank (2.4.3.2, Annex B Table 3-B.3).
// Input: Q25 spectrum carrying an extra sqrt(2), which the transform kernels remove; output:
// 16-bit PCM, 1.0 = 32768.
#include <cstring>

#include "MP3decoder/OrvaneMP3Internal.h"
#include "MP3decoder/OrvaneMP3Kernels.h"

namespace Orvane::mp3 {

namespace {

inline int32_t cos72(int n) {  // cos(n x pi / 72), Q31
    n %= 144;
    if (n < 0) n += 144;
    if (n > 72) n = 144 - n;
    return n <= 36 ? cos72Q31[n] : -cos72Q31[72 - n];
}

inline int32_t cos64(int n) {  // cos(n x pi / 64), Q31
    n %= 128;
    if (n < 0) n += 128;
    if (n > 64) n = 128 - n;
    return n <= 32 ? cos64Q31[n] : -cos64Q31[64 - n];
}

inline int32_t negate(int32_t x) { return x == -0x7FFFFFFF - 1 ? 0x7FFFFFFF : -x; }

inline int32_t sat32(int64_t v) {
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : static_cast<int32_t>(v));
}

inline int32_t mulQ31(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 31); }

// (a c) >> s, rounded.
inline int32_t mulRound(int32_t a, int32_t c, int s) {
    return static_cast<int32_t>((int64_t{a} * c + (int64_t{1} << (s - 1))) >> s);
}

constexpr int32_t kInvSqrt2Q31 = 1518500250;  // 1/sqrt(2), Q31

inline int32_t mulQ31Round(int32_t a, int32_t b) {
    const int64_t v = int64_t{a} * b;
    return static_cast<int32_t>((v + (v >= 0 ? (int64_t{1} << 30) : -(int64_t{1} << 30))) >> 31);
}

// Tables built once: the 36- and 12-point IMDCT kernels and the four windows, Q31, and the
// polyphase matrixing and synthesis window.
struct SynthesisTables {
    // The 36- and 12-point transforms as DCT-IVs of 18 and 6 points (see dct4x18); for the 12-point
    // one the input scales sqrt(2) cos((2k + 1) pi / 24) and the odd half's 2 cos((2k + 1) pi / 12),
    // Q30.
    HybridFactors hybrid;
    int32_t pre6[6];
    int32_t odd3[3];
    int32_t window[4][36];  // block types 0..3 (2 = short, 12 points)
    // 1 / (2 cos((2k + 1) pi / 2N)), Q27, of the fast 32-point matrixing: N = 32 at [0..15],
    // 16 at [16..23], 8 at [24..27], 4 at [28..29], 2 at [30].
    int32_t lee[31];
    int32_t d[512];  // D[i], Q18
};

int32_t sineLong(int i) { return cos72(36 - (2 * i + 1)); }    // sin((2i+1) pi / 72)
int32_t sineShort(int i) { return cos72(36 - 3 * (2 * i + 1)); }  // sin((2i+1) pi / 24)

SynthesisTables buildTables() {
    SynthesisTables t{};
    // sqrt(2) c in Q30 is c / sqrt(2) in Q31; 2 c in Q30 is c in Q31.
    for (int k = 0; k < 18; ++k) t.hybrid.pre18[k] = mulQ31Round(cos72(2 * k + 1), kInvSqrt2Q31);
    for (int k = 0; k < 9; ++k) t.hybrid.odd9[k] = cos72(2 * (2 * k + 1));
    for (int m = 1; m < 9; ++m)
        for (int k = 0; k < 4; ++k) t.hybrid.dct9[m][k] = cos72(4 * m * (2 * k + 1));
    for (int k = 0; k < 6; ++k) t.pre6[k] = mulQ31Round(cos72(3 * (2 * k + 1)), kInvSqrt2Q31);
    for (int k = 0; k < 3; ++k) t.odd3[k] = cos72(6 * (2 * k + 1));
    for (int i = 0; i < 36; ++i) {
        t.window[0][i] = sineLong(i);
        t.window[1][i] = i < 18 ? sineLong(i) : i < 24 ? 0x7FFFFFFF : i < 30 ? sineShort(i - 18) : 0;
        t.window[3][i] = i < 6 ? 0 : i < 12 ? sineShort(i - 6) : i < 18 ? 0x7FFFFFFF : sineLong(i);
        t.window[2][i] = i < 12 ? sineShort(i) : 0;
    }
    // cos((2k + 1) pi / 2N) = cos64((2k + 1) 32 / N); 2^27 / (2 c / 2^31) = 2^57 / c, rounded.
    for (int n = 32, at = 0; n >= 2; at += n / 2, n /= 2)
        for (int k = 0; k < n / 2; ++k) {
            const int64_t c = cos64((2 * k + 1) * (32 / n));
            t.lee[at + k] = static_cast<int32_t>(((int64_t{1} << 57) + c / 2) / c);
        }
    // The window exactly, in Q18 (the table is in units of 2^-16).
    for (int i = 0; i <= 256; ++i) t.d[i] = synthWindow[i] * 4;
    // The tabulated half is symmetric about 256; the window's sign alternates by blocks of 64.
    for (int i = 257; i < 512; ++i) t.d[i] = t.d[512 - i];
    for (int i = 0; i < 512; ++i)
        if ((i >> 6) & 1) t.d[i] = -t.d[i];
    return t;
}

const SynthesisTables& tables() {
    static const SynthesisTables t = buildTables();
    return t;
}

// 9-point DCT-II, out[m] = sum_k v[k] cos(m (2k + 1) pi / 18), from the sums and differences of
// mirrored inputs (the even outputs see v[k] + v[8 - k], the odd ones v[k] - v[8 - k]); Q31
// factors, 64-bit sums, rounded.
inline void dct2x9(const int32_t* v, const int32_t (*c)[4], int32_t* out) {
    int32_t p[4], q[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = v[k] + v[8 - k];
        q[k] = v[k] - v[8 - k];
    }
    const int64_t mid = int64_t{v[4]} << 31;
    out[0] = p[0] + p[1] + p[2] + p[3] + v[4];
    for (int m = 1; m < 9; ++m) {
        const int32_t* a = (m & 1) ? q : p;
        int64_t acc = int64_t{a[0]} * c[m][0] + int64_t{a[1]} * c[m][1] + int64_t{a[2]} * c[m][2] +
                      int64_t{a[3]} * c[m][3] + (int64_t{1} << 30);
        if (!(m & 1)) acc += (m & 2) ? -mid : mid;  // cos(m pi / 2) for even m
        out[m] = static_cast<int32_t>(acc >> 31);
    }
}

// 3-point DCT-II, out[m] = sum_k v[k] cos(m (2k + 1) pi / 6).
inline void dct2x3(const int32_t* v, int32_t* out) {
    out[0] = v[0] + v[1] + v[2];
    out[1] = mulRound(v[0] - v[2], cos72Q31[12], 31);  // cos(pi / 6)
    out[2] = ((v[0] + v[2]) >> 1) - v[1];
}

// The DCT-IV t of 2H points from the two H-point DCT-IIs of dct4x18 below: s[m] = S[2m] and d[m] =
// S[2m + 1] + S[2m - 1] (S[-1] = S[1]), where S[n] = t[n] + t[n - 1] (t[-1] = t[0]).
template <int H>
inline void unfoldDct4(const int32_t* s, const int32_t* d, int32_t* out) {
    int32_t odd = d[0] >> 1;
    int32_t prev = s[0] >> 1;
    out[0] = prev;
    for (int m = 0; m < H; ++m) {
        if (m > 0) odd = d[m] - odd;  // S[2m + 1]
        prev = odd - prev;
        out[2 * m + 1] = prev;
        if (m < H - 1) {
            prev = s[m + 1] - prev;
            out[2 * m + 2] = prev;
        }
    }
}

// A DCT-IV of N points, t[n] = sum_k x[k] cos((n + 1/2)(k + 1/2) pi / N), from a DCT-II of the
// input scaled by 2 cos((2k + 1) pi / 4N): that DCT-II gives S[n] = t[n] + t[n - 1], t[-1] = t[0].
// A DCT-II of N points (N even) is the DCT-II of the N/2 sums x[k] + x[N - 1 - k] (its even
// outputs) and the DCT-IV of the N/2 differences (its odd outputs), the latter again by the
// scaling above. Here N = 18 on two 9-point DCT-IIs; the input scales carry 1/sqrt(2).
// Words below 2^25 in magnitude keep every step within 32 bits (the largest, the odd half's
// 9-point sums, grow 51 times). The unfolding sums the errors of all the S before it, and those
// of the scaled input grow by the inverse of its scale: each product is rounded, and the caller
// brings the input to just below 2^25 (transformShift).
void dct4x18(const int32_t* x, const HybridFactors& t, int32_t* out) {
    int32_t u[18], a[9], b[9], s[9], d[9];
    for (int k = 0; k < 18; ++k) u[k] = mulRound(x[k], t.pre18[k], 30);
    for (int k = 0; k < 9; ++k) {
        a[k] = u[k] + u[17 - k];
        b[k] = mulRound(u[k] - u[17 - k], t.odd9[k], 30);
    }
    dct2x9(a, t.dct9, s);
    dct2x9(b, t.dct9, d);
    unfoldDct4<9>(s, d, out);
}

// The same for N = 6 on two 3-point DCT-IIs.
void dct4x6(const int32_t* x, const SynthesisTables& t, int32_t* out) {
    int32_t u[6], a[3], b[3], s[3], d[3];
    for (int k = 0; k < 6; ++k) u[k] = mulRound(x[k], t.pre6[k], 30);
    for (int k = 0; k < 3; ++k) {
        a[k] = u[k] + u[5 - k];
        b[k] = mulRound(u[k] - u[5 - k], t.odd3[k], 30);
    }
    dct2x3(a, s);
    dct2x3(b, d);
    unfoldDct4<3>(s, d, out);
}

// Shifts left by `shift`, saturating to the 32-bit range.
inline int32_t shiftBack(int32_t v, int shift) { return sat32(int64_t{v} << shift); }

// The shift that brings words of this magnitude to just below 2^25: es > 0 moves them down by es,
// es < 0 up by -es. scaleIn applies it to a transform's input, scaleOut undoes it on the output
// (saturating the left shift, rounding the right one).
inline int transformShift(uint32_t orOfMagnitudes) { return 6 - headroom(orOfMagnitudes); }
inline int32_t scaleIn(int32_t v, int es) {
    return es >= 0 ? v >> es : static_cast<int32_t>(static_cast<uint32_t>(v) << -es);
}
inline int32_t scaleOut(int32_t v, int es) {
    return es >= 0 ? shiftBack(v, es) : static_cast<int32_t>((int64_t{v} + ((int64_t{1} << -es) >> 1)) >> -es);
}

inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -int64_t{v} : v); }

}  // namespace

namespace {

void windowChannel(const int32_t* v, int vIndex, const int32_t* d, int16_t* out) {
    for (int j = 0; j < 32; ++j) {
        int64_t acc = int64_t{1} << 27;
        for (int i = 0; i < 8; ++i) {
            const int32_t* b0 = v + 64 * ((vIndex + 2 * i) & 15);
            const int32_t* b1 = v + 64 * ((vIndex + 2 * i + 1) & 15);
            acc += int64_t{b0[j]} * d[64 * i + j] + int64_t{b1[32 + j]} * d[64 * i + 32 + j];
        }
        const int64_t r = acc >> 28;
        out[2 * j] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
    }
}

#define ORVANE_MP3_TARGET
#include "MP3decoder/OrvaneMP3Matrixing.inl"
#undef ORVANE_MP3_TARGET

void windowScalar(const int32_t* v0, const int32_t* v1, int vIndex, const int32_t* d, int16_t* out) {
    windowChannel(v0, vIndex, d, out);
    if (v1) windowChannel(v1, vIndex, d, out + 1);
    else
        for (int j = 0; j < 32; ++j) out[2 * j + 1] = out[2 * j];
}

void matrixingScalar(const int32_t* slots, int shift, const int32_t* lee, int32_t* out) {
    for (int slot = 0; slot < 18; ++slot) matrixSlot(slots + 32 * slot, shift, lee, out + 32 * slot);
}

// The three 12-point transforms of a short-block subband (lines window-interleaved), y[w][i] =
// sum_k x[3k + w] cos((2i + 7)(2k + 1) pi / 24) / sqrt(2): the 6-point DCT-IV t at n = i + 3
// (t[n] = -t[11 - n] from 6 to 11, -t[n - 12] from 12 on).
void transformShort(const int32_t* in, const SynthesisTables& t, int32_t (*y)[12]) {
    uint32_t magnitudes = 0;
    for (int k = 0; k < 18; ++k) magnitudes |= magnitude(in[k]);
    const int es = transformShift(magnitudes);
    for (int w = 0; w < 3; ++w) {
        int32_t x[6], r[6];
        for (int k = 0; k < 6; ++k) x[k] = scaleIn(in[3 * k + w], es);
        dct4x6(x, t, r);
        for (int n = 0; n < 6; ++n) r[n] = scaleOut(r[n], es);
        for (int i = 0; i < 3; ++i) y[w][i] = r[i + 3];
        for (int i = 3; i < 9; ++i) y[w][i] = negate(r[8 - i]);
        for (int i = 9; i < 12; ++i) y[w][i] = negate(r[i - 9]);
    }
}

// One long-block subband: the 36-point transform of its 18 lines, y[i] = sum_k x[k] cos((2i + 19)
// (2k + 1) pi / 72) / sqrt(2), which is the 18-point DCT-IV t at n = i + 9 (t[n] = -t[35 - n]
// beyond 17), on the input brought to just below 2^25 and the result scaled back;
// the window w (36 words); the first half added to the overlap (18 words, stride 32) and written
// to the output column (stride 32), the second half kept as the next overlap; odd slots negated
// when `odd`. Returns the OR of the output magnitudes.
uint32_t longSubband(const int32_t* in, int32_t* ov, const int32_t* w, const HybridFactors& f, int32_t* out,
                     bool odd) {
    uint32_t magnitudes = 0;
    for (int k = 0; k < 18; ++k) magnitudes |= magnitude(in[k]);
    const int es = transformShift(magnitudes);
    int32_t scaled[18], tq[18];
    for (int k = 0; k < 18; ++k) scaled[k] = scaleIn(in[k], es);
    dct4x18(scaled, f, tq);
    for (int n = 0; n < 18; ++n) tq[n] = scaleOut(tq[n], es);
    uint32_t mask = 0;
    for (int i = 0; i < 9; ++i) {
        const int32_t xa = tq[9 + i];
        const int32_t xb = negate(tq[8 - i]);
        const int32_t low = sat32(int64_t{mulQ31(xa, w[i])} + ov[32 * i]);
        const int32_t high = sat32(int64_t{mulQ31(negate(xa), w[17 - i])} + ov[32 * (17 - i)]);
        ov[32 * i] = mulQ31(xb, w[18 + i]);
        ov[32 * (17 - i)] = mulQ31(xb, w[35 - i]);
        // Slot i is odd for odd i, slot 17 - i for even i.
        const int32_t vLow = (i & 1) && odd ? negate(low) : low;
        const int32_t vHigh = !(i & 1) && odd ? negate(high) : high;
        out[32 * i] = vLow;
        out[32 * (17 - i)] = vHigh;
        mask |= magnitude(vLow) | magnitude(vHigh);
    }
    return mask;
}

uint32_t hybridLongScalar(const int32_t* in, int32_t* overlap, const int32_t* window, const HybridFactors& f,
                          int32_t* out) {
    uint32_t mask = 0;
    for (int j = 0; j < 4; ++j) mask |= longSubband(in + 18 * j, overlap + j, window, f, out + j, j & 1);
    return mask;
}

}  // namespace

const SynthesisKernels kScalarSynthesisKernels = {windowScalar, hybridLongScalar, matrixingScalar};

namespace {

#if defined(__x86_64__) || defined(__SSE2__)
constinit const KernelTable<SynthesisKernels> gKernels{&kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels, &kAvx2SynthesisKernels,
                                                       &kAvx512SynthesisKernels};
#else
constinit const KernelTable<SynthesisKernels> gKernels{&kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels};
#endif

}  // namespace

const SynthesisKernels& synthesisKernels() { return gKernels.active(); }

void prepareSynthesisTables() { (void)tables(); }

const HybridFactors& hybridFactors() { return tables().hybrid; }

// Hybrid synthesis of one channel: sampleBuffer -> imdctOutput (18 slots x 32 subbands),
// overlapBuffer carried to the next granule (the windowed second halves).
void MP3IMDCT(mp3DecodeContext& c, int granule, int channel) {
    const SynthesisTables& t = tables();
    const SynthesisKernels& kernels = synthesisKernels();
    const mp3SideInfo& si = c.sideInfo[granule][channel];
    int32_t* x = c.sampleBuffer + channel * kSampleWords;
    int32_t* overlap = c.overlapBuffer + channel * kOverlapWords;
    int32_t* out = c.imdctOutput + channel * kImdctWords;
    const int bound = c.nonZeroBound[channel];

    // Alias reduction between neighbouring subbands (not within the short part).
    int boundaries = 0;
    if (si.blockType != 2) boundaries = bound > 568 ? 31 : (bound + 7) / 18;
    else if (si.mixedBlockFlag) boundaries = 1;
    for (int sb = 1; sb <= boundaries; ++sb) {
        for (int i = 0; i < 8; ++i) {
            const int32_t bu = x[18 * sb - 1 - i];
            const int32_t bd = x[18 * sb + i];
            // Each product halved first so that the sum of two cannot overflow 64 bits.
            x[18 * sb - 1 - i] = sat32(((int64_t{bu} * aliasCs[i] >> 1) - (int64_t{bd} * aliasCa[i] >> 1)) >> 30);
            x[18 * sb + i] = sat32(((int64_t{bd} * aliasCs[i] >> 1) + (int64_t{bu} * aliasCa[i] >> 1)) >> 30);
        }
    }
    int active = boundaries ? 18 * boundaries + 8 : 0;
    if (bound > active) active = bound;
    const int transformed = (active + 17) / 18;

    uint32_t mask = 0;
    int lastActive = 0;
    int sb = 0;
    const bool allShort = si.blockType == 2 && !si.mixedBlockFlag;
    const int longEnd = si.blockType != 2 ? transformed : allShort ? 0 : transformed < 2 ? transformed : 2;
    if (longEnd > 0) {
        const int32_t* w = t.window[si.blockType == 2 ? 0 : si.blockType];
        // Four subbands at a time through the kernel, the rest one by one.
        for (; sb + 4 <= longEnd; sb += 4)
            mask |= kernels.hybridLong(x + 18 * sb, overlap + sb, w, t.hybrid, out + sb);
        for (; sb < longEnd; ++sb) mask |= longSubband(x + 18 * sb, overlap + sb, w, t.hybrid, out + sb, sb & 1);
        lastActive = longEnd;
    }
    // Overlap words above the previous granule's last active subband are zero.
    const int overlapEnd = c.prevImdctBlocks[channel] > transformed ? c.prevImdctBlocks[channel] : transformed;
    for (; sb < overlapEnd; ++sb) {
        int32_t* ov = overlap + sb;
        int32_t z[36];
        const int32_t* in = x + 18 * sb;
        bool any = false;
        if (sb < transformed) {
            std::memset(z, 0, sizeof(z));
            int32_t y[3][12];
            transformShort(in, t, y);
            for (int w = 0; w < 3; ++w)
                for (int i = 0; i < 12; ++i)
                    z[6 + 6 * w + i] = sat32(z[6 + 6 * w + i] + int64_t{mulQ31(y[w][i], t.window[2][i])});
            any = true;
        } else {
            for (int i = 0; i < 18; ++i) any |= ov[32 * i] != 0;
            if (any) std::memset(z, 0, sizeof(z));
        }
        if (!any) {
            for (int s = 0; s < 18; ++s) out[32 * s + sb] = 0;
            continue;
        }
        int32_t column[18];
        for (int i = 0; i < 18; ++i) column[i] = sat32(int64_t{z[i]} + ov[32 * i]);
        if (sb & 1)
            for (int i = 1; i < 18; i += 2) column[i] = negate(column[i]);  // frequency inversion
        for (int i = 0; i < 18; ++i) {
            const int32_t v = column[i];
            out[32 * i + sb] = v;
            mask |= magnitude(v);
        }
        for (int i = 0; i < 18; ++i) ov[32 * i] = z[18 + i];
        lastActive = sb + 1;  // this column of the output is written
    }
    if (sb < 32)
        for (int i = 0; i < 18; ++i) std::memset(out + 32 * i + sb, 0, (32 - sb) * sizeof(int32_t));
    c.prevImdctBlocks[channel] = lastActive;
    c.prevBlockType[channel] = si.blockType;
    c.prevLongSubbands[channel] = si.blockType == 2 && si.mixedBlockFlag ? 2 : 0;
    c.imdctGuardBits[channel] = headroom(mask & 0x7FFFFFFF);
}

// Polyphase synthesis of one granule of every channel into 576 interleaved stereo frames.
void MP3Subband(mp3DecodeContext& c, int16_t* pcmOut) {
    const SynthesisTables& t = tables();
    const SynthesisKernels& kernels = synthesisKernels();
    int headShift[2];
    for (int ch = 0; ch < c.channels; ++ch) {
        // The matrixing grows values up to 51 times: six guard bits keep every step in 32 bits.
        headShift[ch] = c.imdctGuardBits[ch] < 6 ? 6 - c.imdctGuardBits[ch] : 0;
    }
    const bool mono = c.channels != 2;
    // The 18 slots of each channel matrixed at once (MP3IMDCT has written every column).
    int32_t matrixed[2][18 * 32];
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        kernels.matrixing(c.imdctOutput + ch * kImdctWords, headShift[ch], t.lee, matrixed[ch]);
    // A mono stream is synthesised once, into the first history; the second is brought level
    // with it (a whole copy: 18 slots rewrite all 16 blocks) when two channels come back.
    if (mono) {
        c.secondHistoryBehind = true;
    } else if (c.secondHistoryBehind) {
        std::memcpy(c.vBuffer + kVWords, c.vBuffer, kVWords * sizeof(int32_t));
        c.secondHistoryBehind = false;
    }
    for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        if (const int es = headShift[ch])
            for (int i = 0; i < 18 * 32; ++i) matrixed[ch][i] = shiftBack(matrixed[ch][i], es);
    for (int slot = 0; slot < 18; ++slot) {
        c.vIndex = (c.vIndex + 15) & 15;  // the newest block of 64 moves one place down the ring
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
            int32_t* vn = c.vBuffer + ch * kVWords + 64 * c.vIndex;
            // V[i] = sum_k s[k] cos((16 + i)(2k + 1) pi / 64) needs only X[m] = sum_k s[k]
            // cos(m (2k + 1) pi / 64) for m = 0..32: cos((64 - m) a) = -cos(m a) for odd multiples a,
            // and X[32] = 0: vn[i] = X[16 + i] for i <= 16, -X[48 - i] up to 48, -X[i - 48] above.
            const int32_t* xm = matrixed[ch] + 32 * slot;
            for (int i = 0; i < 16; ++i) vn[i] = xm[16 + i];
            vn[16] = 0;
            for (int i = 17; i < 48; ++i) vn[i] = negate(xm[48 - i]);
            for (int i = 48; i < 64; ++i) vn[i] = negate(xm[i - 48]);
        }
        kernels.window(c.vBuffer, mono ? nullptr : c.vBuffer + kVWords, c.vIndex, t.d, pcmOut + 64 * slot);
    }
}

}  // namespace Orvane::mp3
