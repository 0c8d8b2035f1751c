// Parametric-stereo Huffman codebooks and quantised parameter values, as
// tools/aac-tables/derive_ps_tables.py measured them from a reference decoder's behaviour on
// crafted frames; tools/aac-tables/ps_crosscheck.py decodes codewords of every book again
// through that decoder and measures the values again.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {
namespace {

// Inter-channel intensity difference, normal resolution, time direction: 29 codewords, deltas -14 .. 14.
const uint8_t tIIDPairs[28][2] = {
    {225, 1}, {224, 2}, {226, 3}, {223, 4}, {227, 5}, {222, 6}, {228, 7}, {221, 8},
    {229, 9}, {220, 10}, {230, 11}, {219, 12}, {231, 13}, {232, 14}, {218, 15}, {16, 17},
    {233, 217}, {18, 19}, {20, 21}, {22, 23}, {234, 211}, {212, 213}, {24, 25}, {26, 27},
    {214, 215}, {216, 235}, {236, 237}, {238, 239},
};

// Inter-channel intensity difference, normal resolution, frequency direction: 29 codewords, deltas -14 .. 14.
const uint8_t fIIDPairs[28][2] = {
    {225, 1}, {2, 3}, {226, 224}, {4, 5}, {227, 223}, {6, 7}, {228, 222}, {8, 9},
    {221, 229}, {230, 10}, {220, 11}, {231, 12}, {219, 13}, {218, 14}, {232, 15}, {16, 17},
    {233, 217}, {18, 19}, {234, 235}, {20, 21}, {216, 236}, {22, 23}, {215, 24}, {25, 26},
    {214, 211}, {212, 213}, {237, 27}, {238, 239},
};

// Inter-channel intensity difference, fine resolution, time direction: 61 codewords, deltas -30 .. 30.
const uint8_t tIIDFinePairs[60][2] = {
    {1, 225}, {226, 2}, {3, 224}, {4, 5}, {6, 7}, {223, 227}, {8, 222}, {228, 9},
    {221, 229}, {10, 11}, {230, 12}, {13, 14}, {219, 231}, {15, 16}, {17, 220}, {18, 218},
    {232, 19}, {20, 21}, {234, 22}, {23, 24}, {217, 233}, {25, 26}, {236, 27}, {28, 29},
    {215, 235}, {30, 31}, {32, 216}, {33, 212}, {238, 34}, {35, 36}, {37, 213}, {237, 38},
    {39, 214}, {40, 41}, {42, 43}, {44, 45}, {46, 210}, {240, 47}, {211, 239}, {48, 49},
    {204, 205}, {243, 244}, {206, 207}, {50, 51}, {52, 53}, {54, 55}, {56, 208}, {242, 57},
    {58, 209}, {241, 59}, {199, 251}, {197, 198}, {254, 255}, {252, 253}, {195, 196}, {200, 250},
    {201, 249}, {202, 248}, {203, 247}, {245, 246},
};

// Inter-channel intensity difference, fine resolution, frequency direction: 61 codewords, deltas -30 .. 30.
const uint8_t fIIDFinePairs[60][2] = {
    {1, 225}, {2, 3}, {4, 224}, {226, 5}, {223, 227}, {6, 7}, {222, 228}, {8, 9},
    {221, 229}, {10, 11}, {220, 230}, {12, 13}, {219, 231}, {14, 15}, {232, 16}, {17, 18},
    {19, 217}, {233, 20}, {21, 218}, {235, 22}, {23, 216}, {234, 24}, {214, 236}, {25, 26},
    {27, 215}, {28, 213}, {237, 29}, {30, 31}, {32, 211}, {239, 33}, {34, 212}, {238, 35},
    {36, 37}, {38, 210}, {240, 39}, {40, 41}, {42, 43}, {208, 242}, {44, 45}, {46, 47},
    {48, 49}, {209, 241}, {204, 246}, {206, 244}, {207, 243}, {50, 51}, {52, 53}, {54, 55},
    {56, 57}, {58, 59}, {199, 200}, {197, 198}, {203, 247}, {201, 202}, {250, 251}, {248, 249},
    {254, 255}, {252, 253}, {195, 196}, {205, 245},
};

// Inter-channel coherence, time direction: 15 codewords, deltas -7 .. 7.
const uint8_t tICCPairs[14][2] = {
    {225, 1}, {226, 2}, {224, 3}, {227, 4}, {223, 5}, {228, 6}, {222, 7}, {229, 8},
    {221, 9}, {230, 10}, {220, 11}, {231, 12}, {219, 13}, {218, 232},
};

// Inter-channel coherence, frequency direction: 15 codewords, deltas -7 .. 7.
const uint8_t fICCPairs[14][2] = {
    {225, 1}, {226, 2}, {224, 3}, {227, 4}, {223, 5}, {228, 6}, {222, 7}, {229, 8},
    {230, 9}, {221, 10}, {231, 11}, {220, 12}, {232, 13}, {219, 218},
};

// Inter-channel phase difference (index k: left leads right by k * 45 degrees), deltas modulo 8, time direction: 8 codewords, deltas 0 .. 7.
const uint8_t tIPDPairs[7][2] = {
    {1, 225}, {2, 3}, {4, 5}, {226, 232}, {230, 6}, {227, 231}, {229, 228},
};

// Inter-channel phase difference (index k: left leads right by k * 45 degrees), deltas modulo 8, frequency direction: 8 codewords, deltas 0 .. 7.
const uint8_t fIPDPairs[7][2] = {
    {1, 225}, {2, 3}, {226, 4}, {5, 6}, {229, 230}, {228, 231}, {227, 232},
};

// Overall phase difference (index k: left leads the mono signal by k * 45 degrees), deltas modulo 8, time direction: 8 codewords, deltas 0 .. 7.
const uint8_t tOPDPairs[7][2] = {
    {1, 225}, {2, 3}, {4, 5}, {226, 232}, {230, 227}, {231, 6}, {229, 228},
};

// Overall phase difference (index k: left leads the mono signal by k * 45 degrees), deltas modulo 8, frequency direction: 8 codewords, deltas 0 .. 7.
const uint8_t fOPDPairs[7][2] = {
    {1, 225}, {2, 3}, {232, 226}, {4, 5}, {228, 231}, {227, 6}, {230, 229},
};

}  // namespace

// Null entries are codebooks not measured: a payload that needs one is unusable.
const sbr::sbrHuffmanTree codebooks[codebookCount] = {
    {tIIDPairs, 28},
    {fIIDPairs, 28},
    {tIIDFinePairs, 60},
    {fIIDFinePairs, 60},
    {tICCPairs, 14},
    {fICCPairs, 14},
    {tIPDPairs, 7},
    {fIPDPairs, 7},
    {tOPDPairs, 7},
    {fOPDPairs, 7},
};

// Level differences (left over right, dB) of the IID indexes -7 .. 7.
const float iidStepsNormal[15] = {
    -25.0f, -18.0f, -14.0f, -10.0f, -7.0f, -4.0f, -2.0f, 0.0f,
    2.0f, 4.0f, 7.0f, 10.0f, 14.0f, 18.0f, 25.0f,
};
// Level differences (left over right, dB) of the fine IID indexes -15 .. 15.
const float iidStepsFine[31] = {
    -50.0f, -45.0f, -40.0f, -35.0f, -30.0f, -25.0f, -22.0f, -19.0f,
    -16.0f, -13.0f, -10.0f, -8.0f, -6.0f, -4.0f, -2.0f, 0.0f,
    2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 13.0f, 16.0f, 19.0f,
    22.0f, 25.0f, 30.0f, 35.0f, 40.0f, 45.0f, 50.0f,
};
// Coherences of the ICC indexes 0 .. 7.
const float iccValues[8] = {
    1.0f, 0.937f, 0.84118f, 0.60092f, 0.36764f, 0.0f, -0.589f, -1.0f,
};

}  // namespace ps
}  // namespace Orvane
