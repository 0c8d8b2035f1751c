// Parametric stereo: the state, the payload parser, the decoding of the frame's deltas into
// parameter indexes and envelope borders, and the values derived once from the constant tables
// (mixing coefficients, decorrelator phases).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneMemory.h"
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

namespace {

// The mode is a direct index, so it must be 0 to 5; psData rejects 6 and 7 before storing them.
// Modes m and m + 3 send the same number of bins, and for IID the upper three select the fine
// level scale.
constexpr uint8_t parameterBins[6] = {10, 20, 34, 10, 20, 34};  // by IID or ICC mode
constexpr uint8_t ipdopdBins[6] = {5, 11, 17, 5, 11, 17};       // by IID mode
// The row is the frame class, the column the 2-bit code. Only class 0 can send no envelope at all,
// which makes psParseData hold the previous parameters.
constexpr uint8_t envelopeCount[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};

// Coarse is about the number of bins, not the level scale: these modes send 10 bins, which
// decodeRow widens to 20. Mode 3 is thus coarse here and still uses the fine IID books.
bool coarse(uint8_t mode) { return mode == 0 || mode == 3; }
bool wide(uint8_t mode) { return mode == 2 || mode == 5; }

psComplex phase(double delay, double frequency) {
    const double a = -M_PI * delay * frequency;
    return {float(std::cos(a)), float(std::sin(a))};
}

// Mixing coefficients of procedures A and B for every IID and ICC index.
void buildMixing(psContext& ps) {
    const psTables& t = *ps.tables;
    for (int fine = 0; fine < 2; ++fine) {
        const int limit = fine ? 15 : 7;
        // Both scales store index i at i + 15, so the normal scale fills only places 8 to 22 and a
        // lookup needs no separate offset for each scale.
        for (int i = -limit; i <= limit; ++i) {
            const double iid = fine ? t.iidFine[i + 15] : t.iidNormal[i + 7];
            const double c = std::pow(10.0, iid / 20.0);
            // The level in dB becomes an amplitude ratio c, and the gains keep c1 * c1 + c2 * c2 =
            // 2 whatever the level. At 0 dB c is 1 and both gains are 1; a large c moves the
            // energy to c2, the left channel.
            const double c1 = std::sqrt(2.0 / (1.0 + c * c)), c2 = std::sqrt(2.0 * c * c / (1.0 + c * c));
            for (int q = 0; q < 8; ++q) {
                const double rho = std::clamp(double(t.icc[q]), -1.0, 1.0);
                // Coherence 1 gives alpha 0, so the two sine terms vanish and no decorrelated
                // signal is mixed in. With coherence 0 at 0 dB, alpha is pi/4 and beta 0, giving
                // about 0.707, 0.707, 0.707 and -0.707.
                const double alpha = 0.5 * std::acos(rho);
                const double beta = alpha * (c1 - c2) / std::sqrt(2.0);
                float* a = ps.mixA[fine][i + 15][q];
                a[0] = float(c2 * std::cos(beta + alpha));
                a[1] = float(c1 * std::cos(beta - alpha));
                a[2] = float(c2 * std::sin(beta + alpha));
                a[3] = float(c1 * std::sin(beta - alpha));
                // Equal levels make c * c - 1 zero, so this angle is set directly instead of
                // dividing by zero below.
                double alphaB = M_PI / 4;
                if (i != 0 && c != 1.0) {
                    alphaB = 0.5 * std::atan(2.0 * c * rho / (c * c - 1.0));
                    // Half an arctangent lies within -pi/4 .. pi/4; the shift moves negative
                    // angles into the first quadrant, so cosine and sine are both non-negative.
                    // For c = 0.5 and rho = 1, -0.464 becomes 1.107, whose tangent is 2: the right
                    // channel gets twice the left amplitude.
                    if (alphaB < 0) alphaB += M_PI / 2;
                }
                const double mu = 1.0 + (4.0 * rho * rho - 4.0) / ((c + 1.0 / c) * (c + 1.0 / c));
                // At 0 dB with coherence 0, mu is exactly on the edge at 0, and rounding could
                // take it below; the floor keeps the square root from returning NaN.
                const double root = std::sqrt(std::max(mu, 0.0));
                const double gamma = std::atan(std::sqrt((1.0 - root) / (1.0 + root)));
                float* b = ps.mixB[fine][i + 15][q];
                b[0] = float(std::sqrt(2.0) * std::cos(alphaB) * std::cos(gamma));
                b[1] = float(std::sqrt(2.0) * std::sin(alphaB) * std::cos(gamma));
                b[2] = float(-std::sqrt(2.0) * std::sin(alphaB) * std::sin(gamma));
                b[3] = float(std::sqrt(2.0) * std::cos(alphaB) * std::sin(gamma));
            }
        }
    }
}

// The row order of the centre tables fixes the order of the phases, so phi20[r] and link20[r]
// belong to the hybrid sub-subband whose centre is entry r.
void buildPhases(psContext& ps) {
    const psTables& t = *ps.tables;
    const double q = *t.fractionalDelay;
    for (int k = 0; k < 64; ++k) {
        ps.phiQmf[k] = phase(q, k + 0.5);
        for (int m = 0; m < 3; ++m) ps.linkQmf[k][m] = phase(t.linkFractionalDelay[m], k + 0.5);
    }
    for (int r = 0; r < 12; ++r) {
        ps.phi20[r] = phase(q, t.centre20[r]);
        for (int m = 0; m < 3; ++m) ps.link20[r][m] = phase(t.linkFractionalDelay[m], t.centre20[r]);
    }
    for (int r = 0; r < 32; ++r) {
        ps.phi34[r] = phase(q, t.centre34[r]);
        for (int m = 0; m < 3; ++m) ps.link34[r][m] = phase(t.linkFractionalDelay[m], t.centre34[r]);
    }
}

}  // namespace

// The context keeps the pointer, not a copy, and psData reads the codebooks through it on each
// call, so the tables must outlive the context. The pointer has to be set before the two build
// steps, which read it.
psContext* psInit(const psTables* tables) {
    psContext* ps = createRecord<psContext>();
    ps->tables = tables;
    // The coefficients before the first frame put the mono signal on both channels.
    for (psMixCoefficients& m : ps->previousMix) m.h[0].re = m.h[1].re = 1.0f;
    buildMixing(*ps);
    buildPhases(*ps);
    return ps;
}

void psFree(psContext* ps) { destroyRecord(ps); }

// On failure the row may be partly written. psData then clears dataFresh, so psParseData does not
// read those deltas.
bool huff(sbr::sbrBitReader& bs, bool dt, int count, const sbr::sbrHuffmanTree& timeTree,
          const sbr::sbrHuffmanTree& frequencyTree, int8_t* out) {
    const sbr::sbrHuffmanTree& tree = dt ? timeTree : frequencyTree;
    for (int i = 0; i < count; ++i) {
        int32_t delta = 0;
        if (!sbr::decodeHuffman(bs, tree, delta, 31)) return false;
        out[i] = static_cast<int8_t>(delta);
    }
    return true;
}

uint16_t psData(psContext* ps, sbr::sbrBitReader& bs, int32_t bitsAvailable, uint8_t* headerOut) {
    const int32_t start = bs.advanceBits();
    const sbr::sbrHuffmanTree* books = ps->tables->codebooks;
    *headerOut = 0;
    // Leaves the reader at the payload's end so that whatever follows stays aligned, and drops the
    // frame's deltas. enableIpdopd is not touched, so the phases in use before are held along with
    // the levels.
    const auto unusable = [&]() {
        ps->dataFresh = 0;
        const int32_t used = bs.advanceBits() - start;
        if (used < bitsAvailable) bs.skipBits(static_cast<uint32_t>(bitsAvailable - used));
        return static_cast<uint16_t>(std::max(used, bitsAvailable));
    };
    if (bs.get1Bit()) {
        // A header with a reserved mode keeps the one in force.
        const uint8_t enableIid = static_cast<uint8_t>(bs.get1Bit());
        const uint8_t iidMode = enableIid ? static_cast<uint8_t>(bs.getBits(3)) : ps->iidMode;
        // Both modes are checked in locals before any field is written, so a rejected header
        // cannot leave a new IID mode paired with old bin counts.
        if (iidMode > 5) return unusable();
        const uint8_t enableIcc = static_cast<uint8_t>(bs.get1Bit());
        const uint8_t iccMode = enableIcc ? static_cast<uint8_t>(bs.getBits(3)) : ps->iccMode;
        if (iccMode > 5) return unusable();
        ps->enableExt = static_cast<uint8_t>(bs.get1Bit());
        ps->enableIid = enableIid;
        ps->enableIcc = enableIcc;
        ps->iidMode = iidMode;
        ps->iccMode = iccMode;
        ps->nrIidPar = parameterBins[iidMode];
        ps->nrIpdopdPar = ipdopdBins[iidMode];
        ps->nrIccPar = parameterBins[iccMode];
        // One enabled parameter with 34 bins is enough to switch the layout; psParseData then maps
        // the other rows onto it. A wide mode that is kept but disabled does not count.
        ps->use34Bands = static_cast<uint8_t>((enableIid && wide(iidMode)) || (enableIcc && wide(iccMode)));
        ps->headerSeen = 1;
        *headerOut = 1;
    }
    // Until a header has been seen the bin counts are still zero and the modes have not been sent,
    // so the rest of the payload cannot be interpreted.
    if (!ps->headerSeen) {
        ps->dataFresh = 0;
        return static_cast<uint16_t>(bs.advanceBits() - start);
    }
    ps->frameClass = static_cast<uint8_t>(bs.get1Bit());
    ps->numEnv = envelopeCount[ps->frameClass][bs.getBits(2)];
    // The 5-bit field gives borders from 1 to 32, and nothing here checks that they rise;
    // psParseData settles their order and fills in entry 0.
    if (ps->frameClass)
        for (int e = 1; e <= ps->numEnv; ++e) ps->borderPosition[e] = static_cast<int32_t>(bs.getBits(5)) + 1;
    const bool fine = ps->iidMode >= 3;
    if (ps->enableIid)
        for (int e = 0; e < ps->numEnv; ++e) {
            ps->iidDt[e] = static_cast<uint8_t>(bs.get1Bit());
            if (!huff(bs, ps->iidDt[e], ps->nrIidPar, books[fine ? tIIDFine : tIID], books[fine ? fIIDFine : fIID],
                      ps->iidDelta[e]))
                return unusable();
        }
    if (ps->enableIcc)
        for (int e = 0; e < ps->numEnv; ++e) {
            ps->iccDt[e] = static_cast<uint8_t>(bs.get1Bit());
            if (!huff(bs, ps->iccDt[e], ps->nrIccPar, books[tICC], books[fICC], ps->iccDelta[e])) return unusable();
        }
    uint8_t ipdopd = 0;
    if (ps->enableExt) {
        int32_t size = static_cast<int32_t>(bs.getBits(4));
        // The value 15 is an escape: with a next byte of 10, the extension is 25 bytes, or 200
        // bits.
        if (size == 15) size += static_cast<int32_t>(bs.getBits(8));
        int32_t bits = 8 * size;
        while (bits > 7) {
            const int32_t extensionStart = bs.advanceBits();
            if (bs.getBits(2) == 0) {
                ipdopd = static_cast<uint8_t>(bs.get1Bit());
                if (ipdopd)
                    for (int e = 0; e < ps->numEnv; ++e) {
                        ps->ipdDt[e] = static_cast<uint8_t>(bs.get1Bit());
                        if (!huff(bs, ps->ipdDt[e], ps->nrIpdopdPar, books[tIPD], books[fIPD], ps->ipdDelta[e]))
                            return unusable();
                        ps->opdDt[e] = static_cast<uint8_t>(bs.get1Bit());
                        if (!huff(bs, ps->opdDt[e], ps->nrIpdopdPar, books[tOPD], books[fOPD], ps->opdDelta[e]))
                            return unusable();
                    }
                bs.get1Bit();  // reserved
            }
            // Each pass reads at least the two identifier bits, so the count falls every time and
            // the loop ends.
            bits -= bs.advanceBits() - extensionStart;
        }
        if (bits > 0) bs.skipBits(static_cast<uint32_t>(bits));
    }
    // Stored only after the whole payload has been read, so a usable frame without a phase
    // extension switches the phases off.
    ps->enableIpdopd = ipdopd;
    ps->dataFresh = 1;
    return static_cast<uint16_t>(bs.advanceBits() - start);
}

namespace {

enum class rowKind { clamped, wrapped };

// One envelope's row from its deltas: `count` values sent, decoded with the reference row read at
// every `stride`-th bin in the time direction, then widened to twice the count for stride 2.
void decodeRow(const int8_t* delta, bool dt, int count, int stride, const int8_t* reference, int low, int high,
               rowKind kind, int8_t* row, int rowLength) {
    // Phase indexes are angles modulo 8, so 7 + 2 wraps to 1 and -1 to 7, while levels and
    // coherences stop at their limits.
    const auto fit = [&](int v) { return kind == rowKind::wrapped ? (v & 7) : std::clamp(v, low, high); };
    int8_t values[34];
    int previous = 0;
    for (int j = 0; j < count; ++j) {
        // The fitted value, not the raw sum, feeds the next bin in the frequency direction. With
        // 10 bins in the time direction, bin j reads place 2j, because the reference row is
        // already widened.
        const int v = fit((dt ? reference[j * stride] : previous) + delta[j]);
        values[j] = static_cast<int8_t>(v);
        previous = v;
    }
    std::memset(row, 0, static_cast<size_t>(rowLength));
    if (stride == 2) {
        // Each value fills two bins: frequency deltas 1 and 2 give values 1 and 3, and the row
        // begins 1, 1, 3, 3.
        for (int k = 0; k < 2 * count && k < rowLength; ++k) row[k] = values[k / 2];
    } else {
        for (int k = 0; k < count && k < rowLength; ++k) row[k] = values[k];
    }
}

// A 20-bin row (IID, ICC: averaged where a 34-bin takes two) onto the 34-bin layout by
// binMap20To34; `sent` bins of the row hold values (10-bin rows already widened to 20, 5-bin phase
// rows to 10).
void mapRow(int8_t* row, int length, int sent, bool average) {
    // The row is rewritten in place and low bins are read by several later ones, so the mapping
    // needs an untouched copy.
    int8_t source[34];
    std::memcpy(source, row, static_cast<size_t>(length));
    for (int j = 0; j < length; ++j) {
        // The map assumes 20 bins, but phase rows hold 10 or 11. Bin 16 maps to 10, which is held
        // at 9 when only 10 were sent.
        const int lowBin = std::min<int>(binMap20To34[j][0], sent - 1);
        const int highBin = std::min<int>(binMap20To34[j][1], sent - 1);
        // Indexes 4 and 7 average to 5, and -3 and 0 to -1, since the division truncates toward
        // zero. Phases take the low bin instead, because the mean of the neighbouring angles 7 and
        // 0 would be 3, nearly opposite.
        row[j] = average ? static_cast<int8_t>((source[lowBin] + source[highBin]) / 2) : source[lowBin];
    }
}

}  // namespace

void psParseData(psContext* ps) {
    const int iidStride = coarse(ps->iidMode) ? 2 : 1;
    const int iidLimit = ps->iidMode >= 3 ? 15 : 7;
    if (ps->dataFresh && ps->numEnv > 0) {
        // Envelopes must be decoded in order: time deltas refer to the row just decoded, and for
        // the first envelope to the last row of the previous frame.
        for (int e = 0; e < ps->numEnv; ++e) {
            const bool first = e == 0;
            if (ps->enableIid)
                decodeRow(ps->iidDelta[e], ps->iidDt[e], ps->nrIidPar, iidStride, first ? ps->iidPrev : ps->iidIndex[e - 1],
                          -iidLimit, iidLimit, rowKind::clamped, ps->iidIndex[e], 34);
            else
                std::memset(ps->iidIndex[e], 0, 34);
            if (ps->enableIcc)
                decodeRow(ps->iccDelta[e], ps->iccDt[e], ps->nrIccPar, coarse(ps->iccMode) ? 2 : 1,
                          first ? ps->iccPrev : ps->iccIndex[e - 1], 0, 7, rowKind::clamped, ps->iccIndex[e], 34);
            else
                std::memset(ps->iccIndex[e], 0, 34);
            if (ps->enableIpdopd) {
                decodeRow(ps->ipdDelta[e], ps->ipdDt[e], ps->nrIpdopdPar, iidStride, first ? ps->ipdPrev : ps->ipdIndex[e - 1],
                          0, 7, rowKind::wrapped, ps->ipdIndex[e], 17);
                decodeRow(ps->opdDelta[e], ps->opdDt[e], ps->nrIpdopdPar, iidStride, first ? ps->opdPrev : ps->opdIndex[e - 1],
                          0, 7, rowKind::wrapped, ps->opdIndex[e], 17);
            } else {
                std::memset(ps->ipdIndex[e], 0, 17);
                std::memset(ps->opdIndex[e], 0, 17);
            }
        }
    } else {
        // Nothing new: the previous frame's parameters over one envelope spanning the frame.
        ps->numEnv = 1;
        ps->frameClass = 0;
        // Index 0 is the neutral value of each parameter: 0 dB, coherence 1 and no phase shift.
        const auto copyOrZero = [](bool enabled, const int8_t* from, int8_t* to, int n) {
            if (enabled)
                std::memcpy(to, from, static_cast<size_t>(n));
            else
                std::memset(to, 0, static_cast<size_t>(n));
        };
        copyOrZero(ps->enableIid, ps->iidPrev, ps->iidIndex[0], 34);
        copyOrZero(ps->enableIcc, ps->iccPrev, ps->iccIndex[0], 34);
        copyOrZero(ps->enableIpdopd, ps->ipdPrev, ps->ipdIndex[0], 17);
        copyOrZero(ps->enableIpdopd, ps->opdPrev, ps->opdIndex[0], 17);
    }
    // The rows are saved before the 34-bin mapping below, since the next frame's time deltas refer
    // to the bins as sent. Both branches leave at least one envelope, so this index is not
    // negative.
    const int last = ps->numEnv - 1;
    std::memcpy(ps->iidPrev, ps->iidIndex[last], 34);
    std::memcpy(ps->iccPrev, ps->iccIndex[last], 34);
    std::memcpy(ps->ipdPrev, ps->ipdIndex[last], 17);
    std::memcpy(ps->opdPrev, ps->opdIndex[last], 17);
    // Marks the deltas as used, so a following call without a new usable payload repeats these
    // parameters.
    ps->dataFresh = 0;

    int32_t* border = ps->borderPosition;
    border[0] = 0;
    if (ps->frameClass) {
        // Four sent envelopes become five here, which is why the index arrays have a fifth row and
        // the borders a sixth entry.
        if (border[ps->numEnv] < 32) {
            // The last envelope is repeated up to the frame's end.
            const int n = ps->numEnv;
            std::memcpy(ps->iidIndex[n], ps->iidIndex[n - 1], 34);
            std::memcpy(ps->iccIndex[n], ps->iccIndex[n - 1], 34);
            std::memcpy(ps->ipdIndex[n], ps->ipdIndex[n - 1], 17);
            std::memcpy(ps->opdIndex[n], ps->opdIndex[n - 1], 17);
            ++ps->numEnv;
            border[ps->numEnv] = 32;
        }
        for (int e = 1; e < ps->numEnv; ++e) {
            // The upper limit leaves one slot for each later envelope and the next line makes the
            // borders rise, so no envelope is empty. Sent borders 31 and 20 with 32 appended
            // become 30, 31 and 32.
            border[e] = std::min(border[e], 32 - (ps->numEnv - e));
            border[e] = std::max(border[e], border[e - 1] + 1);
        }
    } else {
        // Even spacing: four envelopes give borders 8, 16 and 24 before the final 32.
        for (int e = 1; e < ps->numEnv; ++e) border[e] = 32 * e / ps->numEnv;
        border[ps->numEnv] = 32;
    }

    if (ps->use34Bands) {
        for (int e = 0; e < ps->numEnv; ++e) {
            // Rows sent with 34 bins are already in the target layout and must not be mapped
            // again. The phase rows follow the IID mode, which also sets their bin count.
            if (!wide(ps->iidMode)) {
                const int phases = coarse(ps->iidMode) ? 10 : 11;
                mapRow(ps->iidIndex[e], 34, 20, true);
                mapRow(ps->ipdIndex[e], 17, phases, false);
                mapRow(ps->opdIndex[e], 17, phases, false);
            }
            if (!wide(ps->iccMode)) mapRow(ps->iccIndex[e], 34, 20, true);
        }
    }
}

}  // namespace ps
}  // namespace Orvane
