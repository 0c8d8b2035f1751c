/*
 * Turns a stereo track, fed in pieces, into tempo, beat grid start, key, loudness figures and
 * waveforms. Audio runs through a bank of 56 band filters and is cut into short points;
 * finishPoint condenses each into one entry of the per-point arrays, and a full second of points
 * into one loudness value. makeResults works once on those arrays, scaling some of them in place,
 * so its steps depend on their order. After it, further audio is ignored. The getters lend the
 * finished byte arrays or hand them over.
 */
#include "analyzer/OrvaneAnalyzer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OrvaneMemory.h"
#include "analyzer/OrvaneBandpassFilterbank.h"
#include "analyzer/OrvanePointLengths.h"
#include "analyzer/beatgrid.h"
#include "analyzer/bpmDetector.h"

namespace Orvane {

// Indexed like the key scores: 0 to 11 are the major keys from A upward, 12 to 23 the minor keys
// in the same order.
const char* const musicalChordNames[24] = {"A",  "A#",  "B",  "C",  "C#",  "D",  "D#",  "E",
                                           "F",  "F#",  "G",  "G#", "Am",  "A#m", "Bm",  "Cm",
                                           "C#m", "Dm", "D#m", "Em", "Fm",  "F#m", "Gm",  "G#m"};

namespace {

constexpr int kBands = 56;
constexpr float kRise = 1.4125375f;         // +3 dB
constexpr float kLoudPoint = 0.17782794f;   // -15 dB

// Chroma A..G#, four octaves from 110 Hz; rhythm; low, mid, high; one band nobody reads.
struct BandTable {
    float frequency[kBands], width[kBands];
    constexpr BandTable() : frequency(), width() {
        constexpr float chroma[48] = {
            110.0f,  116.54f, 123.47f, 130.81f, 138.59f, 146.83f, 155.56f, 164.81f, 174.61f, 185.0f,
            196.0f,  207.65f, 220.0f,  233.08f, 246.94f, 261.63f, 277.18f, 293.66f, 311.13f, 329.63f,
            349.23f, 369.99f, 392.0f,  415.3f,  440.0f,  466.16f, 493.88f, 523.25f, 554.37f, 587.33f,
            622.25f, 659.26f, 698.46f, 739.99f, 783.99f, 830.61f, 880.0f,  932.33f, 987.77f, 1046.5f,
            1108.73f, 1174.66f, 1244.51f, 1318.51f, 1396.91f, 1479.98f, 1567.98f, 1661.22f};
        for (int k = 0; k < 48; ++k) frequency[k] = chroma[k], width[k] = 0.027777778f;
        const float f[8] = {45.0f, 135.0f, 2000.0f, 9000.0f, 70.0f, 565.0f, 4550.0f, 1000.0f};
        const float w[8] = {0.5f, 0.5f, 0.020833334f, 0.020833334f, 3.0f, 3.0f, 3.0f, 1.0f};
        for (int k = 0; k < 8; ++k) frequency[48 + k] = f[k], width[48 + k] = w[k];
    }
};
constexpr BandTable kBandTable;

// Key profiles over scale degrees from the root: four sets of (major, minor).
constexpr float kProfiles[4][2][12] = {
    {{0.1345756f, 0.008281573f, 0.1345756f, 0.008281573f, 0.1428571f, 0.1138716f, 0.0289855f, 0.1345756f,
      0.008281573f, 0.1428571f, 0.0f, 0.1428571f},
     {0.1369863f, 0.0f, 0.135398f, 0.1330157f, 0.007941235f, 0.1250744f, 0.01786778f, 0.1369863f, 0.1091919f,
      0.02779432f, 0.1072067f, 0.06253722f}},
    {{0.1259239f, 0.05635146f, 0.08755302f, 0.05672601f, 0.1050456f, 0.08904774f, 0.0628817f, 0.1242479f,
      0.05939637f, 0.08755302f, 0.05525557f, 0.07732244f},
     {0.1300375f, 0.05976836f, 0.08285388f, 0.1134349f, 0.06356494f, 0.07758231f, 0.06039353f, 0.1126827f,
      0.08338787f, 0.06423243f, 0.08063975f, 0.07142183f}},
    {{0.1259239f, 0.05635146f, 0.08755302f, 0.05672601f, 0.1050456f, 0.08904774f, 0.0628817f, 0.1242479f,
      0.05939637f, 0.08755302f, 0.05525557f, 0.07732244f},
     {0.1301034f, 0.0576169f, 0.08409762f, 0.1131806f, 0.06154791f, 0.07729144f, 0.05865001f, 0.1203571f,
      0.0827916f, 0.0624803f, 0.08034203f, 0.07154112f}},
    {{0.1215886f, 0.05420666f, 0.09166197f, 0.05495954f, 0.1138716f, 0.09147374f, 0.06173537f, 0.1150009f,
      0.05571241f, 0.09166197f, 0.04159609f, 0.1065312f},
     {0.1238472f, 0.05194806f, 0.09166197f, 0.1123659f, 0.05646528f, 0.09147374f, 0.06173537f, 0.1187653f,
      0.08300395f, 0.06060606f, 0.05100697f, 0.09712027f}}};

// Key index to pitch class (C = 0).
constexpr uint8_t kPitchClass[24] = {9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Best key of one normalised chroma (index 0 = A) under one profile set; -1 when none scores.
int detectKey(const float* c, int set) {
    // Each root r is scored by how close the rotated chroma lies to the profile, as (1 - distance)
    // squared, plus extra weight on its triad: root, fifth, and the third at 4 semitones for major
    // or 3 for minor.
    const float* P = kProfiles[set][0];
    const float* Q = kProfiles[set][1];
    float S[24];
    for (int r = 0; r < 12; ++r) {
        float dp = 0.0f, dq = 0.0f;
        for (int j = 0; j < 12; ++j) {
            const float x = c[(r + j) % 12];
            dp += (x - P[j]) * (x - P[j]);
            dq += (x - Q[j]) * (x - Q[j]);
        }
        const float sp = 1.0f - std::sqrt(dp), sq = 1.0f - std::sqrt(dq);
        S[r] = sp * sp + 0.75f * c[r] + 0.5f * c[(r + 4) % 12] + 0.5f * c[(r + 7) % 12];
        S[12 + r] = sq * sq + 0.75f * c[r] + 0.5f * c[(r + 3) % 12] + 0.5f * c[(r + 7) % 12];
    }
    float M[24];
    float majorSum = 0.0f, minorSum = 0.0f;
    for (int r = 0; r < 12; ++r) {
        // Each key borrows a little from its neighbours, a fifth up (7), a fourth up (5) and the
        // relative key; the weights add up to 1. For C major (r = 3) the relative is (3 + 9) % 12
        // = 0, A minor; for A minor it is index 3, C major.
        M[r] = 0.8f * S[r] + 0.08f * S[(r + 7) % 12] + 0.08f * S[(r + 5) % 12] + 0.04f * S[12 + (r + 9) % 12];
        M[12 + r] = 0.8f * S[12 + r] + 0.08f * S[12 + (r + 7) % 12] + 0.08f * S[12 + (r + 5) % 12] +
                    0.04f * S[(r + 3) % 12];
        majorSum += M[r];
        minorSum += M[12 + r];
    }
    for (int r = 0; r < 12; ++r) {
        // Major and minor scores are each scaled to a sum of 1, so the modes compete by share and
        // not by the size of their raw scores.
        if (majorSum > 0.0f) M[r] /= majorSum;
        if (minorSum > 0.0f) M[12 + r] /= minorSum;
    }
    int best = -1;
    // NaN scores fail every comparison, so a NaN chroma leaves -1 and casts no vote.
    float bestScore = FLT_MIN;
    for (int k = 0; k < 24; ++k)
        if (M[k] > bestScore) bestScore = M[k], best = k;
    return best;
}

// Four votes of three each; the key with most votes, the first on ties.
int voteKey(const float* chroma) {
    int votes[24] = {};
    for (int set = 0; set < 4; ++set) {
        const int k = detectKey(chroma, set);
        if (k >= 0) votes[k] += 3;
    }
    // Starting at 0 means that a chroma without a single vote still returns index 0, not a
    // negative value; callers use the result as an array index.
    int best = 0;
    for (int k = 1; k < 24; ++k)
        if (votes[k] > votes[best]) best = k;
    return best;
}

// Truncation toward zero, saturated to +-2^31 (NaN gives 0): band sums of non-finite input stay
// defined.
int64_t truncateSaturated(float x) {
    if (!(std::fabs(x) < 2147483648.0f)) return std::isnan(x) ? 0 : (x > 0 ? 2147483648LL : -2147483648LL);
    return int64_t(x);
}

// Once taken, the slot is null, so the destructor leaves the array alone, a second call returns
// null, and the caller must release it with std::free. Without taking, the pointer is valid only
// as long as the Analyzer owns the array.
unsigned char* takeArray(unsigned char*& slot, bool takeOwnership) {
    unsigned char* p = slot;
    if (takeOwnership) slot = nullptr;
    return p;
}

// Result arrays come from calloc because they are released with std::free, unlike the aligned
// working arrays. At least one byte is requested, so an empty track still gets a valid pointer.
unsigned char* allocResult(size_t bytes) {
    auto* p = static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!p) std::abort();
    return p;
}

// Grows an array from oldRoom to newRoom elements (nothing when it is large enough), keeping the
// first `keep` elements.
template <typename T>
void growArray(T*& array, size_t oldRoom, size_t newRoom, size_t keep) {
    // A null array is allocated even for zero elements. Elements beyond the kept ones are left
    // unset, so only entries below pointsMade or secondsMade may be read.
    if (newRoom <= oldRoom && array) return;
    T* grown = static_cast<T*>(allocOrDie(sizeof(T) * std::max<size_t>(newRoom, 1)));
    if (array && keep) std::memcpy(grown, array, sizeof(T) * std::min(keep, oldRoom));
    alignedFree(array);
    array = grown;
}

}  // namespace

// The accumulators have two lifetimes: 0 to 47 add up over the whole track and feed the final key,
// while 48 to 54 are cleared at each point. The length, capacity and made counters decide how much
// audio is still accepted.
struct Analyzer::analyzerInternals {
    unsigned char* results[6] = {};  // peak, average, low, mid, high, notes
    unsigned char* overview = nullptr;

    unsigned int lengths[kPointsPerSecond];
    float halfFactor[kPointsPerSecond], tenthFactor[kPointsPerSecond], shortFactor[kPointsPerSecond];
    float pointsPerSecond;

    float accumulators[kBands] = {};
    float previousLow[8] = {};
    float previousRhythm[4] = {};
    float previousRising[20] = {};
    float bassChroma[12] = {}, upperChroma[12] = {};
    int32_t lowMax = 0, midMax = 0, highMax = 0;

    BandpassFilterbank* bank = nullptr;

    // Per point (room for pointsAllocated) and per second (room for secondsAllocated).
    float* onset = nullptr;
    float* averageVolume = nullptr;
    float* peakVolume = nullptr;
    float* rhythm = nullptr;
    uint8_t* notes = nullptr;
    int16_t* lowMidHigh = nullptr;  // three per point
    float* loudness = nullptr;
    size_t pointsAllocated = 0, secondsAllocated = 0;

    float averageMax = 0.0f, peakMax = 0.0f, loudnessMax = 0.0f, onsetMax = 0.0f;
    float secondSum = 0.0f;

    int64_t capacityPoints = 0, capacitySeconds = 0;
    int64_t pointsMade = 0, secondsMade = 0;
    unsigned int framesMissing = 0;
    int pointsInSecond = 0;
    int lengthIndex = 0;
    int lengthSeconds = -1;
    bool resultsMade = false;

    // A new length sets the capacity to lengthSeconds + 1 seconds, never below what was made;
    // the arrays grow (keeping every made point) when the capacity passes their room.
    void setLength(int seconds) {
        // A shorter length only lowers the capacity, which makes process stop earlier; the arrays
        // never shrink. Capacity stays at or above what was made, so recorded points remain
        // covered.
        lengthSeconds = seconds;
        capacitySeconds = std::max<int64_t>(int64_t(seconds) + 1, secondsMade);
        capacityPoints = std::max<int64_t>(capacitySeconds * kPointsPerSecond, pointsMade);
        const size_t points = size_t(capacityPoints), keep = size_t(pointsMade);
        if (points > pointsAllocated || !onset) {
            growArray(onset, pointsAllocated, points, keep);
            growArray(averageVolume, pointsAllocated, points, keep);
            growArray(peakVolume, pointsAllocated, points, keep);
            growArray(rhythm, pointsAllocated, points, keep);
            growArray(notes, pointsAllocated, points, keep);
            growArray(lowMidHigh, pointsAllocated * 3, points * 3, keep * 3);
            pointsAllocated = std::max(pointsAllocated, points);
        }
        const size_t secondsRoom = size_t(capacitySeconds);
        if (secondsRoom > secondsAllocated || !loudness) {
            growArray(loudness, secondsAllocated, secondsRoom, size_t(secondsMade));
            secondsAllocated = std::max(secondsAllocated, secondsRoom);
        }
    }

    void finishPoint();
};

// Runs when framesMissing reaches 0 and writes entry pointsMade, so the caller must have checked
// that it is below capacityPoints. The bank's bands, sum and peak are read first and reset
// afterwards, leaving the next point to start from nothing.
void Analyzer::analyzerInternals::finishPoint() {
    lengthIndex = lengthIndex == kPointsPerSecond - 1 ? 0 : lengthIndex + 1;
    framesMissing = lengths[lengthIndex];
    const int li = lengthIndex;
    const size_t i = size_t(pointsMade);

    const float* bands = bank->getBands();
    // Counts how many of the 20 bands from 36 up grew by more than 3 dB since the last point: a
    // band at 1.0 must now exceed about 1.41. Seven or more mark a broad hit, which raises the
    // onset and the high waveform below. At the first point any positive band counts, as the
    // stored levels are 0.
    int rising = 0;
    for (int b = 36; b < kBands; ++b) {
        if (bands[b] > previousRising[b - 36]) ++rising;
        previousRising[b - 36] = bands[b] * kRise;
    }
    for (int b = 0; b < kBands; ++b) accumulators[b] += bands[b];
    for (int k = 0; k < 12; ++k) {
        // The lowest octave alone gives the bass note; the three octaves above it are folded
        // together for the upper one.
        bassChroma[k] = bands[k];
        upperChroma[k] = bands[12 + k] + bands[24 + k] + bands[36 + k];
    }
    bank->resetBands();

    uint8_t pitch[2];
    float* chromas[2] = {bassChroma, upperChroma};
    for (int c = 0; c < 2; ++c) {
        float* x = chromas[c];
        float s = 0.0f;
        for (int k = 0; k < 12; ++k) s += x[k];
        if (s > 0.0f)
            for (int k = 0; k < 12; ++k) x[k] /= s;
        // Points whose band sum is 3 or less are too quiet for a note and get 12, a value outside
        // the pitch classes 0 to 11.
        pitch[c] = s > 3.0f ? kPitchClass[voteKey(x)] : 12;
    }
    // Bass in the high four bits, upper in the low four: bass A (9) with upper C (0) gives 144,
    // and no note in either gives 204.
    notes[i] = uint8_t(pitch[0] * 16 + pitch[1]);

    rhythm[i] = accumulators[48] + accumulators[49] + accumulators[50] + accumulators[51];
    // Only the two upper rhythm bands count here, as the change from the previous point, so a
    // steady level adds nothing and a falling one subtracts.
    const float d = (accumulators[50] - previousRhythm[2]) + (accumulators[51] - previousRhythm[3]);
    for (int k = 0; k < 4; ++k) {
        previousRhythm[k] = accumulators[48 + k];
        accumulators[48 + k] = 0.0f;
    }

    const float average = bank->getSumVolume() * halfFactor[li];
    const float peak = bank->getPeakVolume();
    averageMax = std::max(averageMax, average);
    peakMax = std::max(peakMax, peak);

    float lowRise = 0.0f;
    for (int k = 0; k < 8; ++k) {
        // The low accumulators are never cleared, so this difference is what the eight lowest
        // bands gathered during this point, not a change between points.
        lowRise += accumulators[k] - previousLow[k];
        previousLow[k] = accumulators[k];
    }
    float onsetValue = (d + lowRise) * tenthFactor[li];
    if (rising >= 7) onsetValue *= 2.0f;
    onsetMax = std::max(onsetMax, onsetValue);

    onset[i] = onsetValue;
    averageVolume[i] = average;
    peakVolume[i] = peak;

    const float f = shortFactor[li];
    auto saturate = [](int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); };
    const int64_t low = truncateSaturated(accumulators[52] * f);
    const int64_t mid = truncateSaturated(accumulators[53] * f);
    int64_t high = std::min<int64_t>(32767, truncateSaturated(accumulators[54] * f));
    // Tripling 10922 gives 32766, the last product that fits 16 bits, so from there on the value
    // is set to full scale.
    if (rising >= 7) high = high >= 10922 ? 32767 : 3 * high;
    lowMax = int32_t(std::min<int64_t>(std::max<int64_t>(lowMax, low), 65535));
    midMax = std::max<int32_t>(midMax, saturate(mid));
    highMax = std::max<int32_t>(highMax, int32_t(high));
    lowMidHigh[3 * i] = saturate(low);
    lowMidHigh[3 * i + 1] = saturate(mid);
    lowMidHigh[3 * i + 2] = int16_t(high);
    accumulators[52] = accumulators[53] = accumulators[54] = 0.0f;

    bank->resetPeakVolume();
    bank->resetSumAndAverageVolume();
    ++pointsMade;

    secondSum += average;
    if (++pointsInSecond == kPointsPerSecond) {
        // The factor is 1/150, turning the sum of the second's point averages into their mean. An
        // unfinished last second never gets a loudness entry.
        const float l = secondSum * 0.006666667f;
        loudnessMax = std::max(loudnessMax, l);
        if (secondsMade < int64_t(secondsAllocated)) loudness[secondsMade++] = l;
        secondSum = 0.0f;
        pointsInSecond = 0;
    }
}

// The -1000 dB figures and the key index of -1 stand until makeResults replaces them. With a
// negative length no arrays are made and the capacity is 0, so process takes no audio until a call
// brings a length.
Analyzer::Analyzer(unsigned int samplerate, int lengthSeconds)
    : peakDb(-1000.0f), averageDb(-1000.0f), loudpartsAverageDb(-1000.0f), bpm(0.0f), beatgridStartMs(0.0f),
      keyIndex(-1), waveformSize(0), overviewSize(0) {
    internals = createRecord<analyzerInternals>();
    auto& s = *internals;
    makePointLengths(samplerate, s.lengths);
    for (int k = 0; k < kPointsPerSecond; ++k) {
        const float len = float(s.lengths[k]);
        // The factors are worked out once per point length: 1 / (2 * len) averages over both
        // channels' samples, and 32767 / len brings a band sum to the 16-bit range.
        s.halfFactor[k] = 1.0f / (2.0f * len);
        s.tenthFactor[k] = 1.0f / (10.0f * len);
        s.shortFactor[k] = 32767.0f / len;
    }
    s.pointsPerSecond = float(samplerate) / float(s.lengths[0]);
    s.framesMissing = s.lengths[0];
    s.bank = new BandpassFilterbank(kBands, kBandTable.frequency, kBandTable.width, samplerate, 1);
    if (lengthSeconds >= 0) s.setLength(lengthSeconds);
}

// Two allocators are in play: results and overview go to std::free, working arrays to alignedFree.
// Arrays the caller has taken are null here and are skipped by free.
Analyzer::~Analyzer() {
    auto& s = *internals;
    delete s.bank;
    for (unsigned char* p : s.results) std::free(p);
    std::free(s.overview);
    for (void* p : {static_cast<void*>(s.onset), static_cast<void*>(s.averageVolume),
                    static_cast<void*>(s.peakVolume), static_cast<void*>(s.rhythm), static_cast<void*>(s.notes),
                    static_cast<void*>(s.lowMidHigh), static_cast<void*>(s.loudness)})
        alignedFree(p);
    destroyRecord(internals);
}

void Analyzer::process(const float* input, unsigned int numberOfFrames, int lengthSeconds) {
    auto& s = *internals;
    if (s.resultsMade) return;
    // The length may change while audio is coming in, for instance when a better estimate is
    // known; points already made are kept.
    if (lengthSeconds >= 0 && lengthSeconds != s.lengthSeconds) s.setLength(lengthSeconds);
    while (numberOfFrames > 0 && s.pointsMade < s.capacityPoints) {
        // No piece crosses a point boundary, so the bank's sums belong to exactly one point. Input
        // is interleaved stereo, hence two floats per frame, and frames beyond the capacity are
        // dropped.
        const unsigned int n = std::min(numberOfFrames, s.framesMissing);
        s.bank->process(input, n, 0);
        input += 2 * size_t(n);
        numberOfFrames -= n;
        s.framesMissing -= n;
        if (s.framesMissing == 0) s.finishPoint();
    }
}

void Analyzer::makeResults(float minimumBpm, float maximumBpm, float knownBpm, float aroundBpm,
                           bool getBeatgridStartMs, float beatHintMs, bool makeOverviewWaveform,
                           bool makeLowMidHighWaveforms, bool getKeyIndex) {
    auto& s = *internals;
    if (s.resultsMade) return;
    // Set before any work: the arrays are rescaled in place below, so a second pass would scale
    // them twice.
    s.resultsMade = true;
    const size_t n = size_t(s.pointsMade);

    minimumBpm = std::clamp(minimumBpm, 10.0f, 300.0f);
    maximumBpm = std::clamp(maximumBpm, 10.0f, 500.0f);
    // A reversed range becomes ten BPM wide from the minimum: 200 to 100 turns into 200 to 210.
    if (maximumBpm < minimumBpm) maximumBpm = minimumBpm + 10.0f;

    if (knownBpm > 0.0f) {
        bpm = knownBpm;
    } else {
        const float estimate =
            bpmDetector::estimate(s.rhythm, nullptr, s.pointsPerSecond, unsigned(n), minimumBpm, maximumBpm);
        const float spread = s.lengthSeconds < 60 ? 5.0f : s.lengthSeconds < 120 ? 4.0f : 2.0f;
        // Refines the estimate on the raw peaks, so it must come before the loop below scales
        // peakVolume. The spread narrows with length: 5 for a 45 s track, 4 for 90 s, 2 from 120
        // s.
        bpm = bpmDetector::process2(s.peakVolume, unsigned(n), estimate, minimumBpm, maximumBpm, spread);
        // A hint more than 1 BPM away gets its own search, kept only if it lands within 2 BPM of
        // the hint: with 174 hinted, 173.4 replaces 87. A hint of 0 is skipped, as the minimum is
        // at least 10.
        if (aroundBpm >= minimumBpm && std::fabs(aroundBpm - bpm) > 1.0f) {
            const float near =
                bpmDetector::process2(s.peakVolume, unsigned(n), aroundBpm, minimumBpm, maximumBpm, spread);
            if (std::fabs(near - aroundBpm) <= 2.0f) bpm = near;
        }
    }

    // Peaks over full scale are limited to 1, so peakDb is at most 0; a silent track gives minus
    // infinity.
    s.peakMax = std::min(s.peakMax, 1.0f);
    peakDb = 20.0f * std::log10(s.peakMax);

    auto factorOf = [](float maximum) { return (maximum > 0.0f && std::isfinite(maximum)) ? 1.0f / maximum : 0.0f; };
    const float onsetFactor = factorOf(s.onsetMax), averageFactor = factorOf(s.averageMax),
                peakFactor = factorOf(s.peakMax);
    unsigned char* averageBytes = allocResult(n);
    unsigned char* peakBytes = allocResult(n);
    double sum = 0.0, loudSum = 0.0;
    int64_t loudPoints = 0;
    for (size_t i = 0; i < n; ++i) {
        float o = s.onset[i] * onsetFactor;
        // Strong onsets are lifted clear of the weak ones: 0.6 becomes 0.8 and 1 stays 1, while
        // 0.5 and below are unchanged.
        if (o > 0.5f) o = 0.5f + 0.5f * o;
        s.onset[i] = o;
        sum += s.averageVolume[i];
        const float a = s.averageVolume[i] * averageFactor;
        if (a > kLoudPoint) {
            loudSum += s.averageVolume[i];
            ++loudPoints;
        }
        averageBytes[i] = uint8_t(std::min(255.0f, 255.0f * a));
        peakBytes[i] = peakFactor > 0.0f ? uint8_t(std::min(255.0f, 255.0f * s.peakVolume[i] / s.peakMax)) : 0;
        // The sums and bytes above need the raw volumes, so the scaled ones are stored last. The
        // beat grid step later reads these scaled arrays.
        s.averageVolume[i] = a;
        s.peakVolume[i] = s.peakVolume[i] * peakFactor;
    }
    const double mean = n ? sum / double(n) : 0.0;
    averageDb = float(20.0 * std::log10(mean));
    // The loud-part level is used only when more than an eighth of the points are loud, such as
    // 126 of 1000; otherwise it equals the overall average.
    if (loudPoints > (s.pointsMade >> 3) && loudSum > 0.0)
        loudpartsAverageDb = float(20.0 * std::log10(loudSum / double(loudPoints)));
    else
        loudpartsAverageDb = averageDb;

    if (makeOverviewWaveform) {
        s.overview = allocResult(size_t(s.capacitySeconds));
        // 0x80 is -128 as a signed byte and marks a second without a value. Measured seconds hold
        // whole dB from -127 to 0 relative to the loudest second; silent ones give minus infinity
        // or NaN and keep the mark.
        std::memset(s.overview, 0x80, size_t(s.capacitySeconds));
        for (int64_t k = 0; k < s.secondsMade; ++k) {
            const float v = 20.0f * std::log10(s.loudness[k] / s.loudnessMax);
            if (std::isfinite(v) && v >= -127.0f && v <= 0.0f) s.overview[k] = uint8_t(int8_t(v));
        }
    }

    if (getBeatgridStartMs) {
        AlignedBuffer<float> curve(n ? n : 1);
        // The first loop reads up to onset[149 + 151], so 301 points are the least it can work
        // with.
        if (n >= 301) {
            double window = 0.0;  // sum of onset[i + 1 .. i + 150] for i < 150, then of onset[i - 150 .. i - 1]
            for (size_t j = 1; j <= 150; ++j) window += s.onset[j];
            for (size_t i = 0; i < 150; ++i) {
                // 0.01 times a sum of 150 is 1.5 times their mean, so only onsets standing well
                // above their surroundings stay positive. The first 150 points compare with what
                // follows them, the later ones with what came before.
                curve[i] = std::max(0.0f, s.onset[i] - 0.01f * float(window));
                window += s.onset[i + 151] - s.onset[i + 1];
            }
            window = 0.0;
            for (size_t j = 0; j < 150; ++j) window += s.onset[j];
            for (size_t i = 150; i < n; ++i) {
                curve[i] = std::max(0.0f, s.onset[i] - 0.01f * float(window));
                window += s.onset[i] - s.onset[i - 150];
            }
            // Runs of positive values: the first of each gets +10; runs of 1..4 or 21 or more are
            // cleared (a run still open at the end stays).
            size_t i = 0;
            while (i < n) {
                if (!(curve[i] > 0.0f)) {
                    ++i;
                    continue;
                }
                const size_t start = i;
                curve[i] += 10.0f;
                while (i < n && curve[i] > 0.0f) ++i;
                const size_t run = i - start;
                if (i < n && (run <= 4 || run >= 21))
                    for (size_t j = start; j < i; ++j) curve[j] = 0.0f;
            }
        }
        beatgridStartMs = float(beatgrid::process(bpm, unsigned(n), curve.data(), s.averageVolume, s.peakVolume,
                                                  double(beatHintMs)));
    }

    s.results[0] = peakBytes;
    s.results[1] = averageBytes;
    waveformSize = int(n);
    // Set even when no overview was requested; getOverviewWaveform then returns null.
    overviewSize = int(s.capacitySeconds);

    if (makeLowMidHighWaveforms) {
        // One scale serves all three bands, so their relative heights survive. With a maximum of
        // 1024 the scale is 1048576, and 1024 maps to 256, which the limit brings down to 255; 512
        // maps to 128.
        const int64_t c = std::max({s.lowMax, s.midMax, s.highMax});
        const int64_t scale = c ? (int64_t(1) << 30) / c : 0;
        for (int band = 0; band < 3; ++band) {
            unsigned char* bytes = allocResult(n);
            for (size_t i = 0; i < n; ++i)
                bytes[i] = uint8_t(std::min<int64_t>(255, (int64_t(s.lowMidHigh[3 * i + band]) * scale) >> 22));
            s.results[2 + band] = bytes;
        }
    }

    s.results[5] = allocResult(n);
    // Copied rather than handed out, because the working array is aligned memory that the caller
    // could not release with std::free.
    if (n) std::memcpy(s.results[5], s.notes, n);

    if (getKeyIndex) {
        float chroma[12];
        float total = 0.0f;
        for (int k = 0; k < 12; ++k) {
            // Folds the four octaves of the whole track into twelve pitch sums, which are scaled
            // to a total of 1 as the key profiles expect.
            chroma[k] = s.accumulators[k] + s.accumulators[k + 12] + s.accumulators[k + 24] + s.accumulators[k + 36];
            total += chroma[k];
        }
        if (total > 0.0f)
            for (float& x : chroma) x /= total;
        keyIndex = voteKey(chroma);
    }
}

// These return null before makeResults has run, and the low, mid and high ones also when those
// waveforms were not requested.
unsigned char* Analyzer::getPeakWaveform(bool t) { return takeArray(internals->results[0], t); }
unsigned char* Analyzer::getAverageWaveform(bool t) { return takeArray(internals->results[1], t); }
unsigned char* Analyzer::getLowWaveform(bool t) { return takeArray(internals->results[2], t); }
unsigned char* Analyzer::getMidWaveform(bool t) { return takeArray(internals->results[3], t); }
unsigned char* Analyzer::getHighWaveform(bool t) { return takeArray(internals->results[4], t); }
unsigned char* Analyzer::getNotes(bool t) { return takeArray(internals->results[5], t); }
char* Analyzer::getOverviewWaveform(bool t) {
    return reinterpret_cast<char*>(takeArray(internals->overview, t));
}

}  // namespace Orvane
