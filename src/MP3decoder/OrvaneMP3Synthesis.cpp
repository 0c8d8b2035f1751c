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

// Products of a full-scale word and a Q31 coefficient are shifted down before they are summed, so
// that sums of up to 32 terms stay within 64 bits.
constexpr int kSumShift = 5;

inline int32_t mulQ31(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 31); }

constexpr int32_t kInvSqrt2Q31 = 1518500250;  // 1/sqrt(2), Q31

inline int32_t mulQ31Round(int32_t a, int32_t b) {
    const int64_t v = int64_t{a} * b;
    return static_cast<int32_t>((v + (v >= 0 ? (int64_t{1} << 30) : -(int64_t{1} << 30))) >> 31);
}

// Tables built once: the 36- and 12-point IMDCT kernels and the four windows, Q31, and the
// polyphase matrixing and synthesis window.
struct SynthesisTables {
    int32_t imdct36[18][18];  // rows 0..8 and 18..26 of the 36 x 18 kernel: the rest follow by symmetry
    int32_t imdct12[12][6];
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
    // The transform kernels carry 1/sqrt(2), which removes the spectrum's extra sqrt(2).
    for (int r = 0; r < 18; ++r) {
        const int i = r < 9 ? r : r + 9;
        for (int k = 0; k < 18; ++k) t.imdct36[r][k] = mulQ31Round(cos72((2 * i + 19) * (2 * k + 1)), kInvSqrt2Q31);
    }
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k) t.imdct12[i][k] = mulQ31Round(cos72(3 * (2 * i + 7) * (2 * k + 1)), kInvSqrt2Q31);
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

void imdct36SumsScalar(const int32_t* in, const int32_t* m, int64_t* sums) {
    for (int r = 0; r < 18; ++r) {
        int64_t acc = 0;
        for (int k = 0; k < 18; ++k) acc += (int64_t{in[k]} * m[18 * r + k]) >> kSumShift;
        sums[r] = acc;
    }
}

}  // namespace

const SynthesisKernels kScalarSynthesisKernels = {windowScalar, imdct36SumsScalar, matrixingScalar};

namespace {

#if defined(__x86_64__) || defined(__SSE2__)
constinit const KernelTable<SynthesisKernels> gKernels{&kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels, &kAvx2SynthesisKernels,
                                                       &kAvx2SynthesisKernels};
#else
constinit const KernelTable<SynthesisKernels> gKernels{&kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels, &kScalarSynthesisKernels,
                                                       &kScalarSynthesisKernels};
#endif

}  // namespace

const SynthesisKernels& synthesisKernels() { return gKernels.active(); }

void prepareSynthesisTables() { (void)tables(); }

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
    for (int sb = 0; sb < 32; ++sb) {
        int32_t* ov = overlap + 18 * sb;
        int32_t z[36];
        const int32_t* in = x + 18 * sb;
        bool any = false;
        if (sb < transformed) {
            const bool shortBlock = si.blockType == 2 && !(si.mixedBlockFlag && sb < 2);
            if (!shortBlock) {
                const int32_t* w = t.window[si.blockType == 2 ? 0 : si.blockType];
                // x[17 - i] = -x[i] and x[35 - i] = x[18 + i] (i = 0..8): 18 sums give all 36. The
                // first half is added to the overlap and written out at once, the second half
                // replaces the overlap.
                int64_t sums[18];
                kernels.imdct36Sums(in, &t.imdct36[0][0], sums);
                const int32_t flip = (sb & 1) ? -1 : 0;  // frequency inversion: odd slots of odd subbands
                uint32_t columnMask = 0;
                for (int i = 0; i < 9; ++i) {
                    const int32_t xa = sat32(sums[i] >> (31 - kSumShift));
                    const int32_t xb = sat32(sums[9 + i] >> (31 - kSumShift));
                    const int32_t low = sat32(int64_t{mulQ31(xa, w[i])} + ov[i]);
                    const int32_t high = sat32(int64_t{mulQ31(negate(xa), w[17 - i])} + ov[17 - i]);
                    ov[i] = mulQ31(xb, w[18 + i]);
                    ov[17 - i] = mulQ31(xb, w[35 - i]);
                    // Slot i is odd for odd i, slot 17 - i for even i.
                    const int32_t vLow = (i & 1) && flip ? negate(low) : low;
                    const int32_t vHigh = !(i & 1) && flip ? negate(high) : high;
                    out[32 * i + sb] = vLow;
                    out[32 * (17 - i) + sb] = vHigh;
                    columnMask |= static_cast<uint32_t>(vLow < 0 ? -int64_t{vLow} : vLow) |
                                  static_cast<uint32_t>(vHigh < 0 ? -int64_t{vHigh} : vHigh);
                }
                mask |= columnMask;
                lastActive = sb + 1;
                continue;
            } else {
                std::memset(z, 0, sizeof(z));
                for (int w = 0; w < 3; ++w) {
                    for (int i = 0; i < 12; ++i) {
                        int64_t acc = 0;
                        for (int k = 0; k < 6; ++k) acc += (int64_t{in[3 * k + w]} * t.imdct12[i][k]) >> kSumShift;
                        z[6 + 6 * w + i] = sat32(z[6 + 6 * w + i] +
                                                 int64_t{mulQ31(sat32(acc >> (31 - kSumShift)), t.window[2][i])});
                    }
                }
            }
            any = true;
        } else {
            for (int i = 0; i < 18; ++i) any |= ov[i] != 0;
            if (any) std::memset(z, 0, sizeof(z));
        }
        if (!any) {
            for (int s = 0; s < 18; ++s) out[32 * s + sb] = 0;
            continue;
        }
        int32_t column[18];
        for (int i = 0; i < 18; ++i) column[i] = sat32(int64_t{z[i]} + ov[i]);
        if (sb & 1)
            for (int i = 1; i < 18; i += 2) column[i] = negate(column[i]);  // frequency inversion
        for (int i = 0; i < 18; ++i) {
            const int32_t v = column[i];
            out[32 * i + sb] = v;
            mask |= static_cast<uint32_t>(v < 0 ? -int64_t{v} : v);
        }
        std::memcpy(ov, z + 18, 18 * sizeof(int32_t));
        lastActive = sb + 1;  // this column of the output is written
    }
    c.prevImdctBlocks[channel] = lastActive;
    c.prevBlockType[channel] = si.blockType;
    c.prevLongSubbands[channel] = si.blockType == 2 && si.mixedBlockFlag ? 2 : 0;
    c.imdctGuardBits[channel] = headroom(mask & 0x7FFFFFFF);
}

// Shifts left by `shift`, saturating to the 32-bit range.
inline int32_t shiftBack(int32_t v, int shift) { return sat32(int64_t{v} << shift); }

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
    for (int slot = 0; slot < 18; ++slot) {
        c.vIndex = (c.vIndex + 15) & 15;  // the newest block of 64 moves one place down the ring
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
            int32_t* v = c.vBuffer + ch * kVWords;
            int32_t* vn = v + 64 * c.vIndex;
            // V[i] = sum_k s[k] cos((16 + i)(2k + 1) pi / 64) needs only X[m] = sum_k s[k]
            // cos(m (2k + 1) pi / 64) for m = 0..32: cos((64 - m) a) = -cos(m a) for odd multiples a,
            // and X[32] = 0. Subbands at and above `active` are zero in this granule.
            int32_t xm[33];
            const int es = headShift[ch];
            std::memcpy(xm, matrixed[ch] + 32 * slot, 32 * sizeof(int32_t));
            if (es)
                for (int m = 0; m < 32; ++m) xm[m] = shiftBack(xm[m], es);
            xm[32] = 0;
            // vn[i] = X[16 + i] for i <= 16, -X[48 - i] up to 32, -X[|i - 48|] above.
            for (int i = 0; i <= 16; ++i) vn[i] = xm[16 + i];
            for (int i = 17; i <= 32; ++i) vn[i] = negate(xm[48 - i]);
            for (int i = 33; i < 48; ++i) vn[i] = negate(xm[48 - i]);
            for (int i = 48; i < 64; ++i) vn[i] = negate(xm[i - 48]);
            // A mono stream is synthesised once; the second history follows the first, so a
            // switch to two channels continues from the same state.
            if (mono) std::memcpy(c.vBuffer + kVWords + 64 * c.vIndex, vn, 64 * sizeof(int32_t));
        }
        kernels.window(c.vBuffer, mono ? nullptr : c.vBuffer + kVWords, c.vIndex, t.d, pcmOut + 64 * slot);
    }
}

}  // namespace Orvane::mp3
