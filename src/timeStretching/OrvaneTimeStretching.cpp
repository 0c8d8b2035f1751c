// Time stretcher: parameter take-over, modes (bypass, start-up, processing, fade back) and the
// frame loop around the framer. The spectral step itself is in OrvaneTimeStretchingFrame.cpp.
#include "timeStretching/OrvaneTimeStretching.h"

#include <cmath>
#include <cstring>

#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"
#include "OrvaneSharedFields.h"
#include "mixer/OrvaneMixer.h"
#include "timeStretching/OrvaneTimeStretchingInternals.h"

namespace Orvane {

namespace {

// Marks the silence that startupCapture puts in front of the input: it fills the field where other
// elements carry their first frame, 0 for a block from addInput.
constexpr int kFrontMarker = -1995;
// Overlap slots per pair. The shortest synthesis hop over every allowed rate is N/16 (half the
// nominal N/8 at rates 0.25, 0.5, 2 and 4), and a slot is busy for N frames, so 16 slots never
// reuse one with an unplayed tail.
constexpr int kOverlapSlots = 16;
// Ordinary rates above 4 are cut to 4, but a rate field of 1000 or more is no speed at all and
// selects frequency compression instead, so 900 plays at 4 and 12000 compresses.
constexpr float kMaximumRate = 4.0f;
constexpr double kDefaultSampleRate = 44100.0;

// Ties go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int roundHalfEven(double x) { return int(std::nearbyint(x)); }

// After a failed allocation the callers pass the number of buffers obtained so far, so the slots
// that were not filled stay out of it.
void releaseAll(void* const* buffers, int count) {
    for (int i = 0; i < count; i++) AudiobufferPool::releaseBuffer(buffers[i]);
}

// Frequency compression map: bins below d = N/2·R/S stay, bins d .. N/2 − 1 are squeezed into
// d .. e with e = N·R/S. R is bounded by S/2, so e stays within the spectrum and d below N/2.
void buildCompressionMap(stretchInternals& d, int value) {
    const int half = d.fftSize / 2;
    // Example with N = 2048, S = 48000, R = 12000: cutoff is 1024 · 0.25 = 256 and upper is 2048 ·
    // 0.25 = 512, so 768 source bins are squeezed into 256 targets.
    const int cutoff = int(double(half) * double(value) / d.sampleRate);
    const int upper = int(double(d.fftSize) * double(value) / d.sampleRate);
    uint16_t* map = d.ownMap;
    // With the short frame of 512 only the first 256 entries are filled below; the rest must not
    // keep values from before.
    std::memset(map, 0, 1024 * sizeof(uint16_t));
    for (int i = 0; i < cutoff; i++) map[i] = uint16_t(i);
    // The divisor cannot reach 0: value is at most S/2, which puts cutoff at N/4 or lower while
    // half is N/2. At exactly S/2 the increment is 1 and bins keep their places.
    const double increment = double(upper - cutoff) / double(half - cutoff);
    double accumulator = 0.0;
    int target = cutoff;
    for (int i = cutoff; i < half; i++) {
        map[i] = uint16_t(target);
        // The fraction is carried from bin to bin, so the targets rise evenly and without gaps.
        // With an increment of 1/3, as in the example above, three neighbouring source bins share
        // a target before it moves on.
        accumulator += increment;
        if (accumulator >= 1.0) {
            target++;
            accumulator -= 1.0;
        }
    }
    d.mappedBins = upper;
    d.pitchRatio = float(increment);
    d.binMap = map;
}

// The comparison is made in double before the conversion, so a huge rate does not reach the
// integer cast. At 44100 Hz a request of 30000 becomes 22050, and 12000.7 becomes 12000.
int compressionValueFor(float rate, double sampleRate) {
    const double bound = std::floor(sampleRate * 0.5);
    return double(rate) >= bound ? int(bound) : int(rate);
}

}  // namespace

// Derives the hops from effectiveRate and inverseRate, so both must be set before the call. In
// compression both are 1, which gives an analysis hop of N/4.
static void setIncrement(stretchInternals& d) {
    const int n = d.fftSize;
    const float r = d.effectiveRate;
    // The analysis hop changes with the rate to keep the nominal synthesis hop, ha / rate, between
    // N/8 and N/3 for rates above 0.25. With N = 2048 and rate 0.6, ha is 256 and the nominal hop
    // 426.7, which allows hops from 213 to 853.
    int ha;
    if (r < 1.0f)
        ha = r <= 0.25f ? n / 32 : (r <= 0.5f ? n / 16 : (r < 0.75f ? n / 8 : n / 4));
    else
        ha = r > 2.0f ? n / 2 : n / 4;
    d.analysisHop = ha;
    // As a part of the frame length this is the number of turns by which the phase of bin 1 moves
    // in one analysis hop; bin k moves k times as far.
    d.expectedAdvance = float(ha) / float(n);
    // The length of one hop measured against 30 ms: 512 frames at 44100 Hz give 512 / 1323 =
    // 0.387. It depends on the sample rate, so advancedProcess computes it again when that
    // changes.
    d.feedbackGain = double(ha) / (d.sampleRate * 0.03);
    d.hopError = 0.0;
    d.nominalHop = double(d.inverseRate) * double(ha);
    d.hopMax = roundHalfEven(2.0 * d.nominalHop);
    // The upper limit is cut first and the lower one then follows it. At rate 0.02 with N = 2048
    // the nominal hop is 3200, hopMax drops from 6400 to 1024, and hopMin from 1600 to 1024 as
    // well.
    if (d.hopMax > n / 2) d.hopMax = n / 2;
    d.hopMin = roundHalfEven(0.5 * d.nominalHop);
    if (d.hopMin > d.hopMax) d.hopMin = d.hopMax;
    if (d.hopMin < 1) d.hopMin = 1;
}

static void capMappedBins(stretchInternals& d) {
    // The maps have 1024 entries; a frame has N/2 bins. Map no source bin past the frame and
    // stop at the first whose target leaves it (upward shifts reach N/2 long before 1024).
    const int bins = d.fftSize / 2;
    int mapped = d.mappedBins < bins ? d.mappedBins : bins;
    // Stopping at the first target outside the frame relies on targets that do not come back down
    // later in the map. With 256 bins and a map that doubles the bin number, bin 128 is the first
    // to reach 256, so 128 bins stay mapped.
    for (int i = 0; i < mapped; i++)
        if (d.binMap[i] >= bins) {
            mapped = i;
            break;
        }
    d.mappedBins = mapped;
}

// The public fields a call takes over, each read once at its start (a control thread may write
// them at any time); clamped values go back by compare-and-exchange from the value read.
struct ParameterFields {
    // The loads happen here, so the object is built once per call; the comparison and the
    // take-over then work on the same values even if the owner writes in between.
    explicit ParameterFields(TimeStretching& s) : rate(s.rate), cents(s.pitchShiftCents), formant(s.formantCorrection) {}
    // Compares with the clamped values in force, not with the last raw ones. An unchanged set
    // skips the take-over, which would otherwise rebuild maps and could change the mode.
    bool differFrom(const stretchInternals& d) const {
        return rate.differsFrom(d.effectiveRate) || cents.differsFrom(d.effectiveCents) ||
               formant.differsFrom(d.formantAmount);
    }
    const SharedTake<float> rate;
    const SharedTake<int> cents;
    const SharedTake<float> formant;
};

// Turns the fields into working state in a fixed order: rate and pitch with their bin map first,
// then the hops that depend on the rate, then the mode, which depends on both. Needs the framer,
// ownMap, the formant corrector and sampleRate to exist already.
static void takeOverParameters(const ParameterFields& f, stretchInternals& d) {
    // A non-finite rate would reach integer conversions and the pool.
    const float rate = std::isfinite(f.rate.seen) ? f.rate.seen : 1.0f;
    // From 1000 up the rate field is read as the frequency R in Hz of the compression map, and the
    // playing rate becomes 1.
    if (rate >= 1000.0f) {
        const int value = compressionValueFor(rate, d.sampleRate);
        d.effectiveRate = 1.0f;
        f.rate.writeBack(1.0f);
        d.compressionWithCents = f.cents.seen != 0;
        // The request moves into the cents field: a rate of 12000 leaves rate 1 and -120000 cents
        // behind. The next call finds both equal to the effective values, so compression stays on
        // until a field changes.
        f.cents.writeBack(-10 * value);
        d.effectiveCents = -10 * value;
        d.compression = value;
        buildCompressionMap(d, value);
        capMappedBins(d);
    } else {
        d.compression = 0;
        int cents = f.cents.seen;
        if (cents > 2400) cents = 2400;
        if (cents < -2400) cents = -2400;
        d.effectiveCents = f.cents.writeBack(cents);
        float r = rate;
        if (!(r >= d.minimumRate)) r = d.minimumRate;  // 0 and negative rates clamp to the minimum
        if (r > kMaximumRate) r = kMaximumRate;
        d.effectiveRate = f.rate.writeBack(r);
    }
    d.inverseRate = d.compression ? 1.0f : 1.0f / d.effectiveRate;

    if (d.compression == 0) {
        const int cents = d.effectiveCents;
        // Division truncates towards zero, so -150 cents gives q = -1 and m = -50; m is 0 for
        // whole semitones of either sign.
        const int q = cents / 100, m = cents % 100;
        // The ratio is computed for whole semitones too: the table's ratios run up to 1.06 ppm
        // sharp (+3 semitones: 1.1892079 for 1.1892071), and as the scale of the phase advance
        // that puts a 10.7 kHz partial 0.007 Hz off, 31.6 dB of SNR over four seconds. The
        // table's bin maps stay.
        const int positive = cents >= 0 ? cents : cents + 2400;
        // Downward shifts start two octaves below and climb, so the loops only multiply upwards.
        // For -700 cents that is 0.25 times 17 semitones, 0.25 · 2.6697 = 0.6674. The clamp to
        // -2400 keeps the climb from going negative.
        double ratio = cents >= 0 ? 1.0 : 0.25;
        for (int i = 0; i < positive / 100; i++) ratio *= 1.05946309436;
        for (int i = 0; i < positive % 100; i++) ratio *= 1.00057778951;
        d.pitchRatio = float(ratio);
        // Whole semitones within an octave use a ready-made map; 50 or 1300 cents, for instance,
        // get one built in ownMap. binMap may therefore point into the shared tables and must be
        // neither written through nor freed.
        if (m == 0 && q >= -12 && q <= 12) {
            const int row = q < 0 ? q + 12 : q + 11;
            d.binMap = stretchPitchTables.stretchPitchShiftIndexes[row];
            d.mappedBins = stretchPitchTables.stretchMaxPitchShiftBin[row];
            if (q == 0) d.pitchRatio = stretchPitchShiftRates[row];
        } else {
            d.mappedBins = stretchBuildPitchMap(ratio, d.ownMap);
            d.binMap = d.ownMap;
        }
        capMappedBins(d);
    }

    setIncrement(d);

    // Compression does not count as neutral although its rate is 1, because its effectiveCents is
    // -10 times the frequency.
    const bool neutral = d.effectiveRate == 1.0f && d.effectiveCents == 0;
    switch (d.mode) {
        case stretchBypass: {
            // Leaving bypass does not depend on the new values: a take-over here starts the
            // stretcher even if they are neutral. The constructor puts the mode back after its own
            // take-over for this reason.
            d.mode = stretchStarting;
            d.startupCounter = 0;
            // Lets startupCapture run once, as soon as a whole frame of input has gathered.
            d.capturePending = true;
            const int missing = d.fftSize - d.framer->inputList->getLengthFrames();
            d.framesNeeded = missing > 0 ? missing : 0;
            break;
        }
        case stretchFadingBack:
            // A new rate or pitch during the fade back cancels it; the countdown is set afresh
            // when the values become neutral again.
            if (!neutral) d.mode = stretchProcessing;
            break;
        case stretchStarting:
            if (neutral) {
                // Input already waiting in the framer is not lost: the bypass branch of
                // advancedProcess, reached in the same call, hands it out before the new element.
                d.mode = stretchBypass;
                d.framesNeeded = 0;
            }
            break;
        case stretchProcessing:
            if (neutral) {
                d.mode = stretchFadingBack;
                // Counted down by the synthesis hop of each frame. With N = 2048 and hops of 512
                // it goes 1024, 512, 0, so the second frame carries the cross-fade to the dry
                // signal.
                d.fadeCountdown = d.fftSize / 2;
            }
            break;
        default:
            break;
    }

    float amount = f.formant.seen;
    // NaN would pass both comparisons below unchanged, so it is replaced first.
    if (std::isnan(amount)) amount = 0.0f;
    if (amount < 0.0f) amount = 0.0f;
    if (amount > 1.0f) amount = 1.0f;
    d.formantAmount = f.formant.writeBack(amount);
    d.formant->adjust(d.effectiveCents, amount);
}

static void takeOverQuality(uint8_t quality, stretchInternals& d) {
    // The raw value is kept, not the corrected one, so an unknown quality such as 7 works as 0
    // without being taken over again on each call.
    d.lastQuality = quality;
    const int q = quality <= 2 ? quality : 0;
    d.midSide = q == 1 || q == 2;
    d.adaptiveSingle = q == 1;
    // For quality 2 this is 960 with the 2048 frame and 192 with the 512 frame.
    d.singleBins = q == 2 ? d.fftSize / 2 - 64 : 64;
}

static void internalReset(TimeStretching& s, stretchInternals& d) {
    // Reads the public fields, not the effective values: a change stored since the last take-over
    // already selects start-up here, and the next advancedProcess takes the values themselves
    // over.
    if (sharedLoad(s.rate) != 1.0f || sharedLoad(s.pitchShiftCents) != 0) {
        d.mode = stretchStarting;
        d.startupCounter = 0;
        d.capturePending = true;
        d.framesNeeded = d.fftSize;
    } else {
        d.mode = stretchBypass;
        d.framesNeeded = 0;
    }
    d.silentFrames = 0;
    d.previousHop = 0;
    if (!d.curve->isFirstCall()) d.curve->reset();
    d.previousCurve = 0.0f;
    d.resetFrames = 0;
    d.gapFrames = 0;
    d.hopError = 0.0;
    d.framer->reset();
    d.firstFrame = true;
}

// Hands the framer's whole input to the output (back from mid/side first).
static void giveAllInput(TimeStretching& s, stretchInternals& d) {
    AudiopointerList* list = d.framer->inputList;
    const int length = list->getLengthFrames();
    if (length <= 0) return;
    // The conversion works in place on the framer's own input, which is then no longer mid/side.
    // Callers must reset the framer right after this, or later frames would mix the two forms.
    if (d.midSide && list->makeSlice(0, length)) {
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            list->rewindSlice();
            int frames = 0;
            while (true) {
                float* piece = static_cast<float*>(list->nextSliceItem(&frames, nullptr, pair));
                // The end of the slice shows in the frame count, not in the pointer: a null piece
                // with a positive count is a stretch without a buffer and counts as silence.
                if (frames <= 0) break;
                if (piece) MidSideToStereo(piece, piece, unsigned(frames));
            }
        }
    }
    list->copyAllBuffersTo(s.outputList);
}

// Output = output·wet + dry·dryGain over the framer's current slice, gains moving by `step`
// per frame. With mid/side the dry frames are converted back on the fly.
static void crossFade(stretchInternals& d, float* const* outputs, float step, float dryStart, float wetStart) {
    AudiopointerList* list = d.framer->inputList;
    // A positive step fades from dry to wet (start-up), a negative one from wet to dry (fade
    // back). The caller must have made the slice, no longer than the output buffers.
    float dryStep = step;
    // The sum and difference of mid and side come out at twice the level of left and right, so the
    // half is folded into the dry gain and its step instead of costing a multiplication per
    // sample.
    if (d.midSide) {
        dryStart *= 0.5f;
        dryStep *= 0.5f;
    }
    for (int pair = 0; pair < d.numberOfPairs; pair++) {
        float* out = outputs[pair];
        float wet = wetStart, dry = dryStart;
        // The read position belongs to the list, not to the pair, so each pair has to start again
        // from the front of the slice.
        list->rewindSlice();
        int frames = 0, done = 0;
        while (true) {
            const float* piece = static_cast<const float*>(list->nextSliceItem(&frames, nullptr, pair));
            if (frames <= 0) break;
            for (int j = 0; j < frames; j++, done++) {
                float l = 0.0f, r = 0.0f;
                if (piece) {
                    l = piece[2 * j];
                    r = piece[2 * j + 1];
                    if (d.midSide) {
                        const float m = l, sd = r;
                        l = m + sd;
                        r = m - sd;
                    }
                }
                out[2 * done] = out[2 * done] * wet + l * dry;
                out[2 * done + 1] = out[2 * done + 1] * wet + r * dry;
                wet += step;
                dry -= dryStep;
            }
        }
    }
}

// Copies `frames` frames of the current slice (pair) into `out`, converted from mid/side.
static void copyDrySlice(stretchInternals& d, int pair, float* out) {
    AudiopointerList* list = d.framer->inputList;
    list->rewindSlice();
    int frames = 0, done = 0;
    while (true) {
        const float* piece = static_cast<const float*>(list->nextSliceItem(&frames, nullptr, pair));
        if (frames <= 0) break;
        if (piece)
            std::memcpy(out + 2 * done, piece, size_t(frames) * 8);
        else
            std::memset(out + 2 * done, 0, size_t(frames) * 8);
        // Converted after copying, in the output only; the framer's input must stay mid/side
        // because later frames still analyse it.
        if (d.midSide) MidSideToStereo(out + 2 * done, out + 2 * done, unsigned(frames));
        done += frames;
    }
}

// Start-up with precise start: saves the first N frames (the dry signal the output begins
// with) and aligns the processed signal with it by silence in front (rates below 1) or by
// dropping input (above 1). False when the pool could not supply the silence.
static bool startupCapture(TimeStretching& s, stretchInternals& d) {
    // Cleared before anything can fail, so a pool shortage below does not lead to a second attempt
    // on the next call.
    d.capturePending = false;
    AudiopointerList* list = d.framer->inputList;
    const int n = d.fftSize;
    // Without a readable slice there is no dry signal to begin with, so the output starts directly
    // with the processed one.
    if (!list->makeSlice(0, n)) {
        d.mode = stretchProcessing;
        return true;
    }
    for (int pair = 0; pair < d.numberOfPairs; pair++) {
        list->rewindSlice();
        // Buffer 12 holds exactly N stereo frames. They are stored as they lie in the framer,
        // mid/side included; the start-up branch of advancedProcess converts them when it plays
        // them.
        float* saved = d.sets[pair].buffer[12];
        int frames = 0, done = 0;
        while (done < n) {
            const float* piece = static_cast<const float*>(list->nextSliceItem(&frames, nullptr, pair));
            if (frames <= 0) break;
            if (piece)
                std::memcpy(saved + 2 * done, piece, size_t(frames) * 8);
            else
                std::memset(saved + 2 * done, 0, size_t(frames) * 8);
            done += frames;
        }
    }
    const float x = d.effectiveRate <= 1.0f ? d.effectiveRate : 1.0f / d.effectiveRate;
    // The shift is proportional to x · (1 − x)², with rates above 1 folded to their inverse. Rates
    // 0.5 and 2 both give 6879.6 · 0.5 · 0.25, cut to 859 frames; at rate 1 the result is 0 and
    // nothing is moved.
    const int count = int(6879.6f * x * (x * x - 2.0f * x + 1.0f));
    if (count <= 0) return true;
    if (d.effectiveRate <= 1.0f) {
        void* silence[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            silence[pair] = AudiobufferPool::getBuffer(unsigned(count) * 8u);
            if (!silence[pair]) {
                releaseAll(silence, pair);
                return false;
            }
            std::memset(silence[pair], 0, size_t(count) * 8);
        }
        AudiopointerlistElement element = {{silence[0], silence[1], silence[2], silence[3]},
                                           kFrontMarker,
                                           count,
                                           list->getLengthFrames() > 0 ? list->getPositionFrames() : 0,
                                           0.1f};
        // The silence buffers are not released here: they pass to the framer with the element,
        // unlike after outputList->append, where the caller gives back its own hold.
        d.framer->addAudiopointerlistElement(&element);
    } else {
        list->removeFromStart(count);
    }
    return true;
}

TimeStretching::TimeStretching(unsigned int samplerate_, float minimumRate) {
    rate = 1.0f;
    pitchShiftCents = 0;
    samplerate = samplerate_;
    quality = 1;
    formantCorrection = 0.0f;
    preciseStart = true;
    outputList = new AudiopointerList(8, 256);

    // The memory is cast to the struct and no constructor runs, so a field that is read before its
    // first write needs its value set by hand below.
    internals = static_cast<stretchInternals*>(allocOrDie(sizeof(stretchInternals), 128));
    stretchInternals& d = *internals;
    // Exactly -1 selects low latency: frames of 512 instead of 2048, with the lowest rate fixed at
    // 0.75. Other negative values count as very low rates and become 0.01.
    const bool lowLatency = minimumRate == -1.0f;
    d.fftLogSize = lowLatency ? 9 : 11;
    d.fftSize = 1 << d.fftLogSize;
    // Written as a negation so that NaN also ends at 0.75. A request of 0.5 is kept, 0.9 becomes
    // 0.75.
    if (lowLatency || !(minimumRate <= 0.75f))
        d.minimumRate = 0.75f;
    else
        d.minimumRate = minimumRate < 0.01f ? 0.01f : minimumRate;
    d.sampleRate = samplerate_ > 0 ? double(samplerate_) : kDefaultSampleRate;
    d.formant = new formantCorrector(d.fftSize);
    d.framer = new FrequencyDomain(d.fftLogSize, kOverlapSlots);
    d.curve = new OrvaneTimeStretchingAudioCurve(d.fftSize);
    d.summedL = static_cast<float*>(allocOrDie(size_t(d.fftSize / 4) * sizeof(float) + 64, 128));
    d.summedR = static_cast<float*>(allocOrDie(size_t(d.fftSize / 4) * sizeof(float) + 64, 128));
    d.ownMap = static_cast<uint16_t*>(allocOrDie(1024 * sizeof(uint16_t), 128));
    d.peakLevels = static_cast<float*>(allocOrDie(size_t(d.fftSize / 2 + 4) * sizeof(float), 128));
    // The empty state that setStereoPairs at the end starts from: a pair count of 0 differs from
    // the requested 1, so the call does not return early and allocates the first set.
    d.sets = nullptr;
    d.numberOfPairs = 0;
    d.setsAllocated = 0;
    d.mode = stretchBypass;
    d.effectiveRate = 1.0f;
    d.firstFrame = true;
    takeOverQuality(quality, d);
    takeOverParameters(ParameterFields(*this), d);
    // The take-over above has just moved the mode from bypass to start-up, so both values are set
    // back.
    d.mode = stretchBypass;
    d.framesNeeded = 0;
    setStereoPairs(1, false);
}

TimeStretching::~TimeStretching() {
    stretchInternals& d = *internals;
    delete d.curve;
    delete d.framer;
    alignedFree(d.ownMap);
    alignedFree(d.peakLevels);
    alignedFree(d.summedL);
    alignedFree(d.summedR);
    // Counts the allocated sets, not the pairs in use: after setStereoPairs with dontShrink there
    // can be more of the former.
    for (int i = 0; i < d.setsAllocated; i++)
        for (float* b : d.sets[i].buffer) alignedFree(b);
    alignedFree(d.sets);
    delete d.formant;
    alignedFree(internals);
    delete outputList;
}

void TimeStretching::setStereoPairs(unsigned int numberOfPairs, bool dontShrink) {
    stretchInternals& d = *internals;
    const int pairs = numberOfPairs == 0 ? 1 : (numberOfPairs > 4 ? 4 : int(numberOfPairs));
    if (pairs == d.numberOfPairs) return;
    // Shrinking this way changes only the counts and keeps the memory, so the surplus sets stay
    // allocated until a later full change or the destructor.
    if (dontShrink && pairs < d.numberOfPairs) {
        d.numberOfPairs = pairs;
        d.framer->setStereoPairs(unsigned(pairs), true);
        return;
    }
    const int n = d.fftSize;
    timeStretchingBuffers* sets =
        static_cast<timeStretchingBuffers*>(allocOrDie(sizeof(timeStretchingBuffers) * size_t(pairs), 128));
    // Existing sets move over by pointer with their contents; only missing ones are allocated and
    // surplus ones freed. With 4 allocated, 2 in use and 3 requested, three are kept and the
    // fourth is freed.
    const int keep = d.setsAllocated < pairs ? d.setsAllocated : pairs;
    for (int i = 0; i < keep; i++) sets[i] = d.sets[i];
    for (int i = keep; i < pairs; i++) {
        for (int b = 0; b < 13; b++) {
            // Buffers 0 to 3 hold N floats, the spectrum buffers 4 to 11 get 512 bytes more, and
            // buffer 12 holds N stereo frames for the precise start.
            size_t bytes = size_t(n) * sizeof(float);
            if (b >= 4 && b < 12) bytes += 512;
            if (b == 12) bytes = size_t(n) * 8;
            sets[i].buffer[b] = static_cast<float*>(allocOrDie(bytes, 128));
        }
    }
    for (int i = pairs; i < d.setsAllocated; i++)
        for (float* b : d.sets[i].buffer) alignedFree(b);
    alignedFree(d.sets);
    d.sets = sets;
    d.setsAllocated = pairs;
    d.numberOfPairs = pairs;
    d.framer->setStereoPairs(unsigned(pairs), false);
}

int TimeStretching::getFftSize() const { return internals->fftSize; }
int TimeStretching::getAnalysisHop() const { return internals->analysisHop; }

// Takes over changed settings, then either passes the element straight to outputList (bypass) or
// feeds the framer and produces one output element per analysis frame until the input runs short.
// The element's buffers belong to the stretcher from here on and may be overwritten, so the caller
// must not release or reuse them.
void TimeStretching::advancedProcess(AudiopointerlistElement* element) {
    if (!element) return;
    DenormalGuard denormals;
    stretchInternals& d = *internals;
    const int n = d.fftSize;
    AudiopointerList* input = d.framer->inputList;

    const uint8_t qualityNow = sharedLoad(quality);
    if (qualityNow != d.lastQuality) takeOverQuality(qualityNow, d);
    // Handled before the parameters, because the take-over derives the compression map and the
    // feedback gain from d.sampleRate.
    const unsigned int rateHz = sharedLoad(samplerate);
    if (rateHz != 0 && double(rateHz) != d.sampleRate) {
        d.sampleRate = double(rateHz);
        // The map depends on R/S and has to be rebuilt, and R may have to come down: a compression
        // at 20000 Hz becomes 16000 when the sample rate drops to 32000.
        if (d.compression) {
            const int value = compressionValueFor(float(d.compression), d.sampleRate);
            d.compression = value;
            buildCompressionMap(d, value);
            capMappedBins(d);
        }
        d.feedbackGain = double(d.analysisHop) / (d.sampleRate * 0.03);
    }
    const ParameterFields fields(*this);
    if (fields.differFrom(d)) takeOverParameters(fields, d);
    // Read once, so that the frames of one call cannot switch between the two kinds of start-up.
    const bool precise = sharedLoad(preciseStart);

    if (d.mode == stretchBypass) {
        // Input left over from an abandoned start-up is older than the new element and must reach
        // the output first; only then may the reset drop it.
        if (input->getLengthFrames() > 0) {
            giveAllInput(*this, d);
            internalReset(*this, d);
        }
        d.framesNeeded = 0;
        outputList->append(element);
        // The list keeps what it needs of the buffers at append, so the hold that came with the
        // element is given back.
        releaseAll(element->buffers, 4);
        d.hopError = 0.0;
        d.previousCurve = 0.0f;
        d.resetFrames = 0;
        d.gapFrames = 0;
        d.previousHop = d.analysisHop;
        return;
    }

    // Done before the framer gets the block, so its input is in the same form as the frames that
    // crossFade, copyDrySlice and giveAllInput convert back.
    if (d.midSide && element->lastFrame > element->firstFrame) {
        const unsigned frames = unsigned(element->lastFrame - element->firstFrame);
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            float* b = static_cast<float*>(element->buffers[pair]);
            if (b) StereoToMidSide(b + 2 * element->firstFrame, b + 2 * element->firstFrame, frames);
        }
    }
    d.framer->addAudiopointerlistElement(element);

    if (precise && d.mode == stretchStarting && d.capturePending && input->getLengthFrames() >= n) {
        if (!startupCapture(*this, d)) {
            // The element is already in the framer at this point, so its audio is kept for the
            // next call; only this call produces nothing.
            const int missing = n - input->getLengthFrames();
            d.framesNeeded = missing > 0 ? missing : 0;
            return;
        }
    }

    const bool shifting = d.effectiveCents != 0;
    // Synthesis below reads buffers 4 to 7 in either case. With a shift the analysis goes to 8 to
    // 11, so bins can be moved into 4 to 7 without overwriting ones not yet read.
    const int a = shifting ? 8 : 4;
    while (true) {
        float** b0 = d.sets[0].buffer;
        // Pair 0 decides whether a frame is available; the other pairs are filled from the same
        // input and are not checked again.
        if (!d.framer->timeDomainToFrequencyDomain(b0[a], b0[a + 1], b0[a + 2], b0[a + 3], 0.5f, false, 0)) break;
        for (int pair = 1; pair < d.numberOfPairs; pair++) {
            float** b = d.sets[pair].buffer;
            d.framer->timeDomainToFrequencyDomain(b[a], b[a + 1], b[a + 2], b[a + 3], 0.5f, false, pair);
        }
        const int hop = stretchFrameStep(d);
        // The simple start-up plays the input itself, so the input must move on as far as the
        // output does, at rate 1. Otherwise it advances by the analysis hop, and the ratio of the
        // two hops makes the stretch.
        int advanceBy = d.mode == stretchStarting && !precise ? hop : d.analysisHop;

        void* out[4] = {nullptr, nullptr, nullptr, nullptr};
        bool haveBuffers = true;
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            out[pair] = AudiobufferPool::getBuffer(unsigned(hop) * 8u + 512u);
            if (!out[pair]) {
                releaseAll(out, pair);
                haveBuffers = false;
                break;
            }
        }
        if (!haveBuffers) {  // pool shortage: this frame produces no output
            // The bookkeeping from the end of the loop is repeated here; without the advance the
            // next pass would meet the same frame again and the loop might not end.
            d.firstFrame = false;
            d.previousHop = hop;
            d.framer->advance(advanceBy);
            continue;
        }

        AudiopointerlistElement produced = {{out[0], out[1], out[2], out[3]}, 0, hop, input->getPositionFrames(), 0.0f};
        float* outputs[4] = {static_cast<float*>(out[0]), static_cast<float*>(out[1]), static_cast<float*>(out[2]),
                             static_cast<float*>(out[3])};
        for (int pair = 0; pair < d.numberOfPairs; pair++) {
            float** b = d.sets[pair].buffer;
            d.framer->frequencyDomainToTimeDomain(b[4], b[5], b[6], b[7], outputs[pair], 0.5f, hop, false, pair);
            if (d.midSide) MidSideToStereo(outputs[pair], outputs[pair], unsigned(hop));
        }

        // The switch to bypass waits until this element has been appended, or the remaining input
        // would come out ahead of it.
        bool fadeDone = false;
        if (d.mode == stretchFadingBack) {
            d.fadeCountdown -= hop;
            // If the slice cannot be made the countdown stays at or below 0, so the next frame
            // tries the cross-fade again.
            if (d.fadeCountdown <= 0 && input->makeSlice(0, hop)) {
                crossFade(d, outputs, -1.0f / float(hop), 0.0f, 1.0f);
                fadeDone = true;
            }
        } else if (d.mode == stretchStarting && precise) {
            const int next = d.startupCounter + hop;
            if (next < n) {
                for (int pair = 0; pair < d.numberOfPairs; pair++) {
                    // The processed frames are replaced by the saved dry ones, but the synthesis
                    // above has still run, so the overlap is already built up when the fade
                    // begins.
                    std::memcpy(outputs[pair], d.sets[pair].buffer[12] + 2 * d.startupCounter, size_t(hop) * 8);
                    if (d.midSide) MidSideToStereo(outputs[pair], outputs[pair], unsigned(hop));
                }
                d.startupCounter = next;
            } else {
                d.mode = stretchProcessing;
                // The fade covers just the saved frames that remain, and what follows in this hop
                // is purely processed. With N = 2048 and hops of 600 the counter stands at 1800
                // and the fade takes 248 frames. The counter is below N here, so the length is at
                // least 1.
                const int length = n - d.startupCounter;
                const float inverse = 1.0f / float(length);
                for (int pair = 0; pair < d.numberOfPairs; pair++) {
                    float* o = outputs[pair];
                    const float* dry = d.sets[pair].buffer[12] + 2 * d.startupCounter;
                    // The saved frames are still mid/side while the output is already stereo,
                    // hence the same half as in crossFade.
                    float dryGain = d.midSide ? 0.5f : 1.0f;
                    const float dryStep = dryGain * inverse;
                    for (int j = 0; j < length; j++) {
                        const float wet = float(j) * inverse;
                        float l = dry[2 * j], r = dry[2 * j + 1];
                        if (d.midSide) {
                            const float m = l;
                            l = m + r;
                            r = m - r;
                        }
                        o[2 * j] = o[2 * j] * wet + l * dryGain;
                        o[2 * j + 1] = o[2 * j + 1] * wet + r * dryGain;
                        dryGain -= dryStep;
                    }
                }
            }
        } else if (d.mode == stretchStarting) {
            if (input->makeSlice(0, hop)) {
                const int next = d.startupCounter + hop;
                // Without precise start the dry part is shorter: the first hop that reaches N/2
                // carries the fade. With N = 2048 and hops of 512 the first frame is copied and
                // the second faded.
                if (next < n / 2) {
                    d.startupCounter = next;
                    for (int pair = 0; pair < d.numberOfPairs; pair++) copyDrySlice(d, pair, outputs[pair]);
                } else {
                    d.mode = stretchProcessing;
                    crossFade(d, outputs, 1.0f / float(hop), 1.0f, 0.0f);
                }
            }
        }

        // Source frames this element stands for: those the framer is about to drop.
        float sourceFrames = 0.0f;
        // Must come before the advance, which drops these frames. Pair 0 is enough, since the
        // amount belongs to the piece and not to a pair; without a slice the sum stays 0.
        if (input->makeSlice(0, advanceBy)) {
            int frames = 0;
            while (true) {
                float amount = 0.0f;
                input->nextSliceItem(&frames, &amount, 0);
                if (frames <= 0) break;
                sourceFrames += amount;
            }
        }
        produced.sourceFrames = sourceFrames;
        outputList->append(&produced);
        releaseAll(out, 4);

        if (fadeDone) {
            d.mode = stretchBypass;
            // These frames have just been heard as the dry side of the cross-fade. Removing them
            // lets the remaining input continue exactly after them, and the reset must follow the
            // hand-over because it clears the framer.
            input->removeFromStart(hop);
            giveAllInput(*this, d);
            internalReset(*this, d);
            return;
        }
        d.firstFrame = false;
        d.previousHop = hop;
        d.framer->advance(advanceBy);
    }
    const int missing = n - input->getLengthFrames();
    d.framesNeeded = missing > 0 ? missing : 0;
}

void TimeStretching::addInput(float* input, int numberOfFrames) {
    // Blocks larger than a pool buffer are dropped whole, as are blocks for which the pool has no
    // buffer.
    if (!input || numberOfFrames <= 0 || unsigned(numberOfFrames) > AudiobufferPool::maximumBufferBytes / 8) return;
    void* buffer = AudiobufferPool::getBuffer(unsigned(numberOfFrames) * 8u);
    if (!buffer) return;
    // The stretcher works in place and keeps its buffers beyond the call, so the input is copied
    // and the caller's memory stays unchanged.
    std::memcpy(buffer, input, size_t(numberOfFrames) * 8);
    AudiopointerlistElement element = {{buffer, nullptr, nullptr, nullptr}, 0, numberOfFrames, 0, 0.0f};
    advancedProcess(&element);
}

bool TimeStretching::getOutput(float* output, int numberOfFrames) {
    if (numberOfFrames <= 0) return true;
    // All or nothing: with too few frames ready neither `output` nor the list is touched, and the
    // caller can ask again after more input.
    if (outputList->getLengthFrames() < numberOfFrames || !outputList->makeSlice(0, numberOfFrames)) return false;
    int frames = 0, done = 0;
    while (done < numberOfFrames) {
        const float* piece = static_cast<const float*>(outputList->nextSliceItem(&frames, nullptr, 0));
        if (frames <= 0) break;
        if (piece)
            std::memcpy(output + 2 * done, piece, size_t(frames) * 8);
        else
            std::memset(output + 2 * done, 0, size_t(frames) * 8);
        done += frames;
    }
    // Only after the copy, because the pieces read above lie in the list's own buffers.
    outputList->removeFromStart(numberOfFrames);
    return true;
}

int TimeStretching::getOutputLengthFrames() {
    const int length = outputList->getLengthFrames();
    return length > 0 ? length : 0;
}

int TimeStretching::getNumberOfInputFramesNeeded() {
    return internals->mode == stretchBypass ? 0 : internals->framesNeeded;
}

void TimeStretching::removeFramesFromInputBuffersEnd(int numberOfFrames) {
    internals->framer->inputList->removeFromEnd(numberOfFrames);
}

void TimeStretching::reset() {
    // Settles the mode from the public fields and clears the framer; effective values and maps
    // stay, and the next advancedProcess replaces them if the fields differ.
    internalReset(*this, *internals);
    outputList->clear();
}

}  // namespace Orvane
