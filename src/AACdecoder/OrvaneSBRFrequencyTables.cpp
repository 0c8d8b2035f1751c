// SBR frequency band tables: the master table, the high, low and noise tables, the patches of the
// HF generator and the limiter band tables (ISO/IEC 14496-3 4.6.18.3.2, 4.6.18.6.3, 4.6.18.7.4).
#include <algorithm>
#include <cmath>

#include "OrvaneSBRInternal.h"

namespace Orvane {
namespace sbr {
namespace {

// Derives every band table of the SBR range from a few header fields and the rate index.
// buildFrequencyTables checks the header, fixes the range k0 to k2 and has the master table built;
// the high table is the upper part of it, and the low and noise tables are thinned from that. The
// patches and then the limiter tables come last, since each stage reads what the earlier ones left
// in the same structure. Unless the result is ok, the tables may be only partly filled.
int nint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// Widths of numBands bands spaced geometrically from a to b (the standard's vDk formula).
void geometricWidths(int a, int b, int numBands, int* widths) {
    // Widths are differences of rounded borders, so rounding errors do not add up and the widths
    // sum to b - a. From 10 to 20 in 4 bands the borders are 12, 14, 17 and 20, which gives widths
    // 2, 2, 3 and 3.
    const double ratio = static_cast<double>(b) / a;
    int previous = a;
    for (int k = 0; k < numBands; ++k) {
        const int next = nint(a * std::pow(ratio, static_cast<double>(k + 1) / numBands));
        widths[k] = next - previous;
        previous = next;
    }
}

// The master table; false when the header admits none.
bool buildMasterTable(sbrFrequencyTables& t, const sbrHeader& h) {
    const int k0 = t.k0, k2 = t.k2;
    int widths[128];
    if (h.freqScale == 0) {
        const int dk = h.alterScale ? 2 : 1;
        // The count is kept even, and the mismatch is spread afterwards. For a range of 11, single
        // width gives 10 bands and a shortfall of 1, so the top band becomes 2 wide; double width
        // gives 6 bands and an excess of 1, so the bottom band becomes 1 wide.
        const int numBands = h.alterScale ? 2 * nint((k2 - k0) / 4.0) : 2 * ((k2 - k0) / 2);
        if (numBands <= 0 || numBands > 64) return false;
        std::fill(widths, widths + numBands, dk);
        int diff = k2 - (k0 + numBands * dk);
        // A shortfall widens the top bands, an excess narrows the bottom ones.
        for (int k = numBands - 1; diff > 0; --k, --diff) ++widths[k];
        for (int k = 0; diff < 0; ++k, ++diff) --widths[k];
        t.fMaster[0] = static_cast<uint8_t>(k0);
        for (int k = 0; k < numBands; ++k) {
            if (widths[k] <= 0) return false;
            t.fMaster[k + 1] = static_cast<uint8_t>(t.fMaster[k] + widths[k]);
        }
        t.nMaster = numBands;
        return true;
    }
    const int bands = 14 - 2 * h.freqScale;  // 12, 10 or 8 bands per octave
    const double warp = h.alterScale ? 1.3 : 1.0;
    // A wide range is split at 2 * k0: the first octave keeps the full band density, and the warp
    // factor can thin out only the part above it.
    const bool twoRegions = static_cast<double>(k2) / k0 > 2.2449;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int numBands0 = 2 * nint(bands * std::log(static_cast<double>(k1) / k0) / (2 * std::log(2.0)));
    if (numBands0 <= 0 || numBands0 > 64) return false;
    geometricWidths(k0, k1, numBands0, widths);
    // Rounding can leave a wider band below a narrower one; sorting makes the widths grow with
    // frequency. It also brings a zero width to the front, where the loop below rejects it.
    std::sort(widths, widths + numBands0);
    t.fMaster[0] = static_cast<uint8_t>(k0);
    for (int k = 0; k < numBands0; ++k) {
        if (widths[k] <= 0) return false;
        t.fMaster[k + 1] = static_cast<uint8_t>(t.fMaster[k] + widths[k]);
    }
    t.nMaster = numBands0;
    if (!twoRegions) return true;
    const int numBands1 = 2 * nint(bands * std::log(static_cast<double>(k2) / k1) / (2 * std::log(2.0) * warp));
    if (numBands1 <= 0) return true;  // the first region alone spans the range
    if (numBands0 + numBands1 > 64) return false;
    int* widths1 = widths + numBands0;
    geometricWidths(k1, k2, numBands1, widths1);
    const int widest0 = widths[numBands0 - 1];
    if (widths1[0] < widest0) {
        std::sort(widths1, widths1 + numBands1);
        const int change = widest0 - widths1[0];
        widths1[0] = widest0;
        // The widest band gives up what the narrowest gains, so the region still ends at k2. The
        // sort below puts the altered widths back in order, and one that fell to zero or less is
        // rejected.
        widths1[numBands1 - 1] -= change;
    }
    std::sort(widths1, widths1 + numBands1);
    for (int k = 0; k < numBands1; ++k) {
        if (widths1[k] <= 0) return false;
        t.fMaster[numBands0 + k + 1] = static_cast<uint8_t>(t.fMaster[numBands0 + k] + widths1[k]);
    }
    t.nMaster = numBands0 + numBands1;
    return true;
}

// Patches of the HF generator (4.6.18.6.3); false when more than five are needed or the
// construction does not close.
bool buildPatches(sbrFrequencyTables& t, int rateIndex) {
    const int goalSb = goalSubband[rateIndex];
    const int kx = t.kx, k0 = t.k0, top = t.kx + t.M;
    int k = t.nMaster;
    if (goalSb < top) {
        // The search stops inside the table, because its last border is the top of the range and
        // lies above goalSb here.
        k = 0;
        while (t.fMaster[k] < goalSb) ++k;
    }
    int widths[16], starts[16];
    int numPatches = 0, usb = kx, msb = k0, sb = 0;
    for (int round = 0;; ++round) {
        // Bounds the search if the patches never reach the top, and keeps the index inside the
        // arrays of 16.
        if (round == 64 || numPatches == 16) return false;
        int j = k, odd = 0;
        for (;;) {
            sb = t.fMaster[j];
            // The odd term makes the distance from source to target even. With k0 = usb = 10,
            // border 16 gives width 6 and start 4, a shift of 6; border 17 gives odd 1, width 7
            // and start 2, a shift of 8.
            odd = (sb - 2 + k0) % 2;
            if (sb <= k0 - 1 + msb - odd || j == 0) break;
            --j;
        }
        widths[numPatches] = std::max(sb - usb, 0);
        starts[numPatches] = k0 - odd - widths[numPatches];
        if (widths[numPatches] > 0) {
            usb = msb = sb;
            ++numPatches;
        } else {
            // No patch fitted, so the next round may reach higher, with the limit counted from kx.
            msb = kx;
        }
        // Once the patches come within 3 subbands of the goal border, the target moves to the end
        // of the master table.
        if (t.fMaster[k] - sb < 3) k = t.nMaster;
        if (sb == top) break;
    }
    if (numPatches > 1 && widths[numPatches - 1] < 3) --numPatches;
    if (numPatches > 5) return false;
    t.numPatches = numPatches;
    for (int p = 0; p < numPatches; ++p) {
        t.patchNumSubbands[p] = static_cast<uint8_t>(widths[p]);
        t.patchStartSubband[p] = static_cast<uint8_t>(starts[p]);
    }
    return true;
}

// Limiter band tables for 0 (one band) and 1.2, 2 and 3 bands per octave (4.6.18.7.4).
void buildLimiterTables(sbrFrequencyTables& t) {
    t.nLim[0] = 1;
    t.fLim[0][0] = 0;
    t.fLim[0][1] = static_cast<uint8_t>(t.fLow[t.nLow] - t.kx);
    int borders[7];
    borders[0] = t.kx;
    for (int p = 0; p < t.numPatches; ++p) borders[p + 1] = borders[p] + t.patchNumSubbands[p];
    const auto isPatchBorder = [&](int band) {
        return std::find(borders, borders + t.numPatches + 1, band) != borders + t.numPatches + 1;
    };
    static constexpr double threshold[3] = {1.327152, 1.185093, 1.119872};  // 2^(0.49 / b)
    for (int b = 1; b <= 3; ++b) {
        // At most 33 low borders and 4 inner patch borders are entered, 37 in all.
        int list[40];
        int n = 0;
        for (int i = 0; i <= t.nLow; ++i) list[n++] = t.fLow[i];
        for (int p = 1; p < t.numPatches; ++p) list[n++] = borders[p];
        std::sort(list, list + n);
        int nrLim = n - 1;
        for (int k = 1; k <= nrLim;) {
            if (list[k] >= threshold[b - 1] * list[k - 1]) {
                ++k;
                continue;
            }
            // Of two borders too close together the upper one goes, unless it alone is a patch
            // border; then the lower one goes. Two different patch borders both stay. k is not
            // advanced after a removal, so the new neighbours are compared next. The first entry,
            // kx, counts as a patch border and so is not dropped.
            int drop = k;
            if (list[k] != list[k - 1] && isPatchBorder(list[k])) {
                if (isPatchBorder(list[k - 1])) {
                    ++k;
                    continue;
                }
                drop = k - 1;
            }
            std::copy(list + drop + 1, list + nrLim + 1, list + drop);
            --nrLim;
        }
        t.nLim[b] = nrLim;
        for (int i = 0; i <= nrLim; ++i) t.fLim[b][i] = static_cast<uint8_t>(list[i] - t.kx);
    }
}

}  // namespace

sbrTableResult buildFrequencyTables(sbrFrequencyTables& t, int rateIndex, const sbrHeader& h) {
    if (rateIndex < 0 || rateIndex > 8 || h.startFreq > 15 || h.stopFreq > 15 || h.freqScale > 3 || h.alterScale > 1 ||
        h.xoverBand > 7 || h.noiseBands > 3)
        return sbrTableResult::invalid;
    t = {};
    t.k0 = startChannelMin[rateIndex] + startChannelOffset[startChannelOffsetRow[rateIndex]][h.startFreq];
    if (h.stopFreq == 14)
        t.k2 = std::min(2 * t.k0, 64);
    else if (h.stopFreq == 15)
        t.k2 = std::min(3 * t.k0, 64);
    else
        t.k2 = std::min(64, stopChannelMin[rateIndex] + stopChannelOffset[rateIndex][h.stopFreq]);
    // The widest SBR range the standard allows at the rate.
    const int maxRange = rateIndex <= 3 ? 32 : rateIndex == 4 ? 45 : 48;
    if (t.k2 <= t.k0 || t.k2 - t.k0 > maxRange) return sbrTableResult::invalid;
    if (!buildMasterTable(t, h) || t.nMaster <= h.xoverBand) return sbrTableResult::invalid;

    t.nHigh = t.nMaster - h.xoverBand;
    // The low table takes every second high border, with the odd one out at the bottom. Five high
    // bands give 3 low bands from borders 0, 1, 3 and 5; six give borders 0, 2, 4 and 6. Both
    // tables therefore end at the same subband.
    t.nLow = (t.nHigh + 1) / 2;
    std::copy(t.fMaster + h.xoverBand, t.fMaster + t.nMaster + 1, t.fHigh);
    t.kx = t.fHigh[0];
    t.M = t.fHigh[t.nHigh] - t.kx;
    if (t.kx > 32 || t.kx + t.M > 64 || t.M > 48) return sbrTableResult::invalid;
    t.fLow[0] = static_cast<uint8_t>(t.kx);
    for (int i = 1; i <= t.nLow; ++i) t.fLow[i] = t.fHigh[2 * i - (t.nHigh & 1)];

    t.nQ = h.noiseBands == 0 ? 1 : nint(h.noiseBands * std::log(static_cast<double>(t.k2) / t.kx) / std::log(2.0));
    t.nQ = std::clamp(t.nQ, 1, 5);
    t.fNoise[0] = static_cast<uint8_t>(t.kx);
    for (int k = 1, i = 0; k <= t.nQ; ++k) {
        // Dividing what is left by the noise bands still to come makes the last one end exactly at
        // nLow. Seven low bands in 3 noise bands give the indices 2, 4 and 7.
        i += (t.nLow - i) / (t.nQ + 1 - k);
        t.fNoise[k] = t.fLow[i];
    }
    for (int j = 0; j < t.nQ; ++j)
        for (int c = t.fNoise[j]; c < t.fNoise[j + 1]; ++c) t.noiseBandMap[c] = static_cast<uint8_t>(j);

    // The limiter tables need the patch borders, so they are not built when the patches fail.
    if (!buildPatches(t, rateIndex)) return sbrTableResult::patchOverflow;
    buildLimiterTables(t);
    return sbrTableResult::ok;
}

}  // namespace sbr
}  // namespace Orvane
