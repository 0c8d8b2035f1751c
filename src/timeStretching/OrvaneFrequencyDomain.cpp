#include "timeStretching/OrvaneFrequencyDomain.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FFT/OrvaneFFT.h"
#include "OrvaneHome.h"
#include "OrvaneMemory.h"

namespace Orvane {

namespace {

constexpr int kMaxPairs = 4;
constexpr int kMaxOverlap = 64;
constexpr int kFrontMarker = -1995;  // firstFrame of an element that goes to the front of the list

// Periodic Hann window of size n: w[i] = 0.5·(1 − cos(2πi/n)) in double precision for the first
// half, w[n/2] = 1, mirrored above. The buffer has 4096 spare bytes after the n floats so that
// vector loops may read past the end.
float* buildHannWindow(int n, double* halfSum) {
    float* w = static_cast<float*>(alignedAllocZeroed(size_t(n) * sizeof(float) + 4096, 16));
    if (!w) std::abort();
    const double twoPi = 6.283185307179586476925286766559;
    double sum = 0.0;
    for (int i = 0; i < n / 2; i++) {
        w[i] = float(0.5 * (1.0 - std::cos(twoPi * double(i) / double(n))));
        sum += double(w[i]);
    }
    w[n / 2] = 1.0f;
    for (int j = 1; j < n / 2; j++) w[n - j] = w[j];
    *halfSum = sum;
    return w;
}

// One window per FFT size per process, in OrvaneCommonData; the library teardown frees it.
// The gain is stored (release) before the pointer is published by compare-and-swap, and read
// (acquire) after it, so a thread that sees either sees a complete window.
const float* sharedWindow(int logSize) {
    std::atomic<float*>& slot = OrvaneCommonData.fftWindows[logSize];
    std::atomic<float>& gain = OrvaneCommonData.fftWindowGains[logSize];
    if (!slot.load(std::memory_order_acquire)) {
        const int n = 1 << logSize;
        double halfSum = 0.0;
        float* own = buildHannWindow(n, &halfSum);
        gain.store(float((3.0 * halfSum + 1.5) / double(n)), std::memory_order_release);
        float* expected = nullptr;
        if (!slot.compare_exchange_strong(expected, own, std::memory_order_acq_rel, std::memory_order_acquire))
            alignedFree(own);
    }
    while (gain.load(std::memory_order_acquire) == 0.0f) {
    }
    return slot.load(std::memory_order_acquire);
}

}  // namespace

struct FrequencyDomain::Internals {
    int slotPositions[kMaxPairs * kMaxOverlap];  // pair-major; −1 = free
    float* overlapBuffers[kMaxPairs * kMaxOverlap];  // N stereo frames + 512 zero bytes each
    const float* window;        // shared, not owned
    float* gathered;            // N stereo frames: the current slice, contiguous
    double synthesisScaleBase;  // 1 / (3·N²)
    int fftLogSize;
    int fftSize;
    int numberOfPairs;
    int currentSlot;
    int maxOverlap;
    int slotsInUse;
    int framesNeeded;
    int slotsAllocated;
    bool stereoMode;
};

FrequencyDomain::FrequencyDomain(int fftLogSize, int maxOverlap) {
    AudiobufferPool::initialize();
    if (fftLogSize < 8 || fftLogSize > 13) fftLogSize = 11;
    if (maxOverlap > kMaxOverlap) maxOverlap = kMaxOverlap;
    if (maxOverlap < 1) maxOverlap = 1;

    internals = static_cast<Internals*>(allocOrDie(sizeof(Internals)));
    Internals& d = *internals;
    for (int& p : d.slotPositions) p = -1;
    for (float*& b : d.overlapBuffers) b = nullptr;
    d.fftLogSize = fftLogSize;
    d.fftSize = 1 << fftLogSize;
    d.maxOverlap = maxOverlap;
    d.synthesisScaleBase = 1.0 / (3.0 * double(d.fftSize) * double(d.fftSize));
    d.framesNeeded = d.fftSize;
    d.numberOfPairs = 0;
    d.slotsInUse = 0;
    d.slotsAllocated = 0;
    d.currentSlot = 0;
    d.stereoMode = false;
    d.gathered = static_cast<float*>(allocOrDie(size_t(d.fftSize) * 8 + 512, 128));
    d.window = sharedWindow(fftLogSize);

    inputList = new AudiopointerList(8, 256);
    setStereoPairs(1, false);
}

FrequencyDomain::~FrequencyDomain() {
    delete inputList;
    for (float* b : internals->overlapBuffers) alignedFree(b);
    alignedFree(internals->gathered);
    alignedFree(internals);
}

void FrequencyDomain::setStereoPairs(unsigned int numberOfPairs, bool dontShrink) {
    Internals& d = *internals;
    int pairs = numberOfPairs == 0 ? 1 : (numberOfPairs > unsigned(kMaxPairs) ? kMaxPairs : int(numberOfPairs));
    if (pairs == d.numberOfPairs) return;
    const int previousInUse = d.slotsInUse;
    d.numberOfPairs = pairs;
    d.slotsInUse = pairs * d.maxOverlap;
    if (dontShrink && previousInUse > d.slotsInUse) return;

    const size_t bufferBytes = size_t(d.fftSize) * 8 + 512;
    for (int i = 0; i < d.slotsInUse; i++) {
        if (!d.overlapBuffers[i]) {
            d.overlapBuffers[i] = static_cast<float*>(allocOrDie(bufferBytes, 128));
            d.slotPositions[i] = -1;
        }
    }
    for (int i = d.slotsInUse; i < kMaxPairs * kMaxOverlap; i++) {
        alignedFree(d.overlapBuffers[i]);
        d.overlapBuffers[i] = nullptr;
        d.slotPositions[i] = -1;
    }
    d.slotsAllocated = d.slotsInUse;
}

int FrequencyDomain::getNumberOfInputFramesNeeded() { return internals->framesNeeded; }

static void updateFramesNeeded(FrequencyDomain::Internals& d, AudiopointerList* list) {
    int length = list->getLengthFrames();
    if (!d.stereoMode) length *= 2;
    d.framesNeeded = length >= d.fftSize ? 0 : d.fftSize - length;
}

void FrequencyDomain::reset() {
    Internals& d = *internals;
    inputList->clear();
    d.framesNeeded = d.fftSize;
    for (int i = 0; i < d.slotsInUse; i++) d.slotPositions[i] = -1;
}

void FrequencyDomain::addInput(float* input, int numberOfFrames) {
    if (!input || numberOfFrames <= 0 || unsigned(numberOfFrames) > AudiobufferPool::maximumBufferBytes / 8) return;
    void* buffer = AudiobufferPool::getBuffer(unsigned(numberOfFrames) * 8u);
    if (!buffer) return;
    std::memcpy(buffer, input, size_t(numberOfFrames) * 8);
    AudiopointerlistElement element = {{buffer, nullptr, nullptr, nullptr}, 0, numberOfFrames, 0, 0.0f};
    inputList->append(&element);
    AudiobufferPool::releaseBuffer(buffer);
    updateFramesNeeded(*internals, inputList);
}

void FrequencyDomain::addAudiopointerlistElement(AudiopointerlistElement* element) {
    if (!element) return;
    if (element->firstFrame == kFrontMarker) {
        AudiopointerlistElement front = *element;
        front.firstFrame = 0;
        inputList->insert(&front);
    } else {
        inputList->append(element);
    }
    for (void* b : element->buffers) AudiobufferPool::releaseBuffer(b);
    updateFramesNeeded(*internals, inputList);
}

int FrequencyDomain::advance(int numberOfFrames) {
    Internals& d = *internals;
    if (numberOfFrames <= 0) numberOfFrames = d.fftSize / 4;
    inputList->removeFromStart(d.stereoMode ? numberOfFrames : numberOfFrames / 2);
    updateFramesNeeded(d, inputList);
    const int length = inputList->getLengthFrames();
    return d.stereoMode ? length : length * 2;
}

// Copies `frames` list frames of the current slice (stereo pair `pair`) into d.gathered; a null
// piece with a length is silence. Pair 0 makes the slice, the others rewind it.
static bool gatherSlice(FrequencyDomain::Internals& d, AudiopointerList* list, int frames, int pair) {
    if (list->getLengthFrames() < frames) return false;
    if (pair == 0) {
        if (!list->makeSlice(0, frames)) return false;
    } else {
        list->rewindSlice();
    }
    float* out = d.gathered;
    int done = 0;
    while (done < frames) {
        int length = 0;
        const float* piece = static_cast<const float*>(list->nextSliceItem(&length, nullptr, pair));
        if (length <= 0) break;
        if (length > frames - done) length = frames - done;
        if (piece)
            std::memcpy(out + 2 * done, piece, size_t(length) * 8);
        else
            std::memset(out + 2 * done, 0, size_t(length) * 8);
        done += length;
    }
    if (done < frames) std::memset(out + 2 * done, 0, size_t(frames - done) * 8);
    return true;
}

bool FrequencyDomain::timeDomainToFrequencyDomain(float* magnitudeL, float* magnitudeR, float* phaseL, float* phaseR,
                                                  float valueOfPi, bool complexMode, int stereoPairIndex) {
    Internals& d = *internals;
    d.stereoMode = true;
    if (stereoPairIndex < 0 || stereoPairIndex >= kMaxPairs) return false;
    const int n = d.fftSize;
    if (!gatherSlice(d, inputList, n, stereoPairIndex)) return false;

    // Window, then rotate by half a frame (frame j goes to time (j + N/2) mod N) into the real
    // packing (even times in the first array, odd in the second). Since N/2 is even, frame
    // parity decides the array: frames 2i, 2i+1 of the first half land at index N/4 + i, those of
    // the second half at index i.
    const float* s = d.gathered;
    const float* w = d.window;
    const int quarter = n / 4;
    for (int i = 0; i < quarter; i++) {
        const int a = 2 * i, b = 2 * i + 1;
        magnitudeL[quarter + i] = s[2 * a] * w[a];
        magnitudeR[quarter + i] = s[2 * a + 1] * w[a];
        phaseL[quarter + i] = s[2 * b] * w[b];
        phaseR[quarter + i] = s[2 * b + 1] * w[b];
    }
    const float* s2 = s + n;  // frame N/2
    const float* w2 = w + n / 2;
    for (int i = 0; i < quarter; i++) {
        const int a = 2 * i, b = 2 * i + 1;
        magnitudeL[i] = s2[2 * a] * w2[a];
        magnitudeR[i] = s2[2 * a + 1] * w2[a];
        phaseL[i] = s2[2 * b] * w2[b];
        phaseR[i] = s2[2 * b + 1] * w2[b];
    }
    if (complexMode) {
        FFTReal(magnitudeL, phaseL, d.fftLogSize, true);
        FFTReal(magnitudeR, phaseR, d.fftLogSize, true);
    } else {
        PolarFFT(magnitudeL, phaseL, d.fftLogSize, true, valueOfPi);
        PolarFFT(magnitudeR, phaseR, d.fftLogSize, true, valueOfPi);
    }
    return true;
}

bool FrequencyDomain::timeDomainToFrequencyDomainMono(float* magnitudes, float* phases, float valueOfPi,
                                                      bool complexMode) {
    Internals& d = *internals;
    d.stereoMode = false;
    const int n = d.fftSize;
    if (!gatherSlice(d, inputList, n / 2, 0)) return false;
    const float* s = d.gathered;
    const float* w = d.window;
    for (int i = 0; i < n / 2; i++) {
        magnitudes[i] = s[2 * i] * w[2 * i];
        phases[i] = s[2 * i + 1] * w[2 * i + 1];
    }
    if (complexMode)
        FFTReal(magnitudes, phases, d.fftLogSize, true);
    else
        PolarFFT(magnitudes, phases, d.fftLogSize, true, valueOfPi);
    return true;
}

void FrequencyDomain::frequencyDomainToTimeDomain(float* magnitudeL, float* magnitudeR, float* phaseL, float* phaseR,
                                                  float* output, float valueOfPi, int incrementFrames,
                                                  bool complexMode, int stereoPairIndex) {
    Internals& d = *internals;
    const int n = d.fftSize;
    if (stereoPairIndex < 0 || stereoPairIndex >= d.numberOfPairs) return;
    int hop = incrementFrames <= 0 ? n / 4 : incrementFrames;
    if (hop > n) hop = n;
    const int base = stereoPairIndex * d.maxOverlap;

    if (stereoPairIndex == 0) {
        // First free slot, else the one furthest on (its unplayed tail is lost).
        int chosen = -1, furthest = -1;
        for (int s = 0; s < d.maxOverlap; s++) {
            const int p = d.slotPositions[s];
            if (p < 0) {
                chosen = s;
                break;
            }
            if (p > furthest) {
                furthest = p;
                chosen = s;
            }
        }
        d.currentSlot = chosen;
        for (int pair = 0; pair < d.numberOfPairs; pair++) d.slotPositions[pair * d.maxOverlap + chosen] = hop;
    }

    magnitudeL[0] = magnitudeR[0] = phaseL[0] = phaseR[0] = 0.0f;  // DC and Nyquist silent
    if (complexMode) {
        FFTReal(magnitudeL, phaseL, d.fftLogSize, false);
        FFTReal(magnitudeR, phaseR, d.fftLogSize, false);
    } else {
        PolarFFT(magnitudeL, phaseL, d.fftLogSize, false, valueOfPi);
        PolarFFT(magnitudeR, phaseR, d.fftLogSize, false, valueOfPi);
    }

    // Undo the rotation and window again. d = 4H/(3N²): with the Hann window applied twice and
    // the inverse returning 2N times the input, a constant-hop overlap-add is unity gain.
    float* slot = d.overlapBuffers[base + d.currentSlot];
    const float scale = float(4.0 * double(hop) * d.synthesisScaleBase);
    const float* w = d.window;
    const int quarter = n / 4;
    for (int i = 0; i < quarter; i++) {  // frames 0 .. N/2-1 come from times N/2 .. N-1
        const int a = 2 * i, b = 2 * i + 1;
        const float wa = w[a] * scale, wb = w[b] * scale;
        slot[2 * a] = wa * magnitudeL[quarter + i];
        slot[2 * a + 1] = wa * magnitudeR[quarter + i];
        slot[2 * b] = wb * phaseL[quarter + i];
        slot[2 * b + 1] = wb * phaseR[quarter + i];
    }
    float* slot2 = slot + n;
    const float* w2 = w + n / 2;
    for (int i = 0; i < quarter; i++) {  // frames N/2 .. N-1 come from times 0 .. N/2-1
        const int a = 2 * i, b = 2 * i + 1;
        const float wa = w2[a] * scale, wb = w2[b] * scale;
        slot2[2 * a] = wa * magnitudeL[i];
        slot2[2 * a + 1] = wa * magnitudeR[i];
        slot2[2 * b] = wb * phaseL[i];
        slot2[2 * b + 1] = wb * phaseR[i];
    }

    std::memcpy(output, slot, size_t(hop) * 8);
    for (int s = 0; s < d.maxOverlap; s++) {
        if (s == d.currentSlot) continue;
        int& position = d.slotPositions[base + s];
        const int p = position;
        if (p < 0) continue;
        const int count = (n - p < hop ? n - p : hop) * 2;
        const float* tail = d.overlapBuffers[base + s] + 2 * p;
        for (int i = 0; i < count; i++) output[i] += tail[i];
        position = p + count / 2 >= n ? -1 : p + count / 2;
    }
}

}  // namespace Orvane
