// Whole-semitone pitch-shift tables of the time stretcher: the ratio per row, the bin map
// (entry i = trunc(i × ratio), the product in double precision, while at most 1023) and the
// number of entries that fit. Rows 0 .. 11 are −12 .. −1 semitones, rows 12 .. 23 are +1 .. +12.
// The maps are computed at compile time from the ratios.
#include "timeStretching/OrvaneTimeStretchingInternals.h"

namespace Orvane {

constexpr float kRates[24] = {
    0.5f,        0.5297316f, 0.5612311f, 0.59460366f, 0.62996066f, 0.6674201f,
    0.70710695f, 0.7491538f, 0.7937008f, 0.8408968f,  0.8908991f,  0.9438748f,
    1.0594637f,  1.1224627f, 1.1892079f, 1.259922f,   1.3348409f,  1.4142147f,
    1.4983084f,  1.5874025f, 1.6817944f, 1.7817992f,  1.8877506f,  2.0f,
};
const float stretchPitchShiftRates[24] = {
    kRates[0],  kRates[1],  kRates[2],  kRates[3],  kRates[4],  kRates[5],  kRates[6],  kRates[7],
    kRates[8],  kRates[9],  kRates[10], kRates[11], kRates[12], kRates[13], kRates[14], kRates[15],
    kRates[16], kRates[17], kRates[18], kRates[19], kRates[20], kRates[21], kRates[22], kRates[23],
};

namespace {

constexpr int buildRow(double ratio, uint16_t* row) {
    int fit = 1024;
    for (int i = 0; i < 1024; i++) {
        const double target = double(i) * ratio;
        if (fit == 1024 && int(target) > 1023) fit = i;
        row[i] = fit == 1024 ? uint16_t(int(target)) : uint16_t(0);
    }
    return fit;
}

constexpr stretchPitchShiftTables buildTables() {
    stretchPitchShiftTables t{};
    for (int r = 0; r < 24; r++)
        t.stretchMaxPitchShiftBin[r] = uint16_t(buildRow(double(kRates[r]), t.stretchPitchShiftIndexes[r]));
    return t;
}

constexpr stretchPitchShiftTables kTables = buildTables();
static_assert(kTables.stretchMaxPitchShiftBin[12] == 967 && kTables.stretchMaxPitchShiftBin[14] == 862);
static_assert(kTables.stretchMaxPitchShiftBin[22] == 543 && kTables.stretchMaxPitchShiftBin[23] == 512);
static_assert(kTables.stretchMaxPitchShiftBin[0] == 1024 && kTables.stretchMaxPitchShiftBin[11] == 1024);

}  // namespace

const stretchPitchShiftTables stretchPitchTables = kTables;

int stretchBuildPitchMap(double ratio, uint16_t* map) { return buildRow(ratio, map); }

}  // namespace Orvane
