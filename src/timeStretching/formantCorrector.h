#pragma once
// Formant correction for a pitch shift by bin mapping: reshapes a frame's magnitude spectrum so
// that, after its bins are moved by the pitch ratio, the spectral envelope stays where the
// unshifted one was. Per bin the gain is the magnitude found at the bin scaled by the ratio over
// the magnitude at the bin (at most 500), smoothed upwards across frequency by a one-pole
// low-pass, and applied with the total magnitude kept.
//
// One thread at a time (the owner's). adjust and correct never allocate.

class formantCorrector {
public:
    // fftSize: the frame size N; the corrector works on N/2 bins. Disabled at construction.
    explicit formantCorrector(int fftSize);
    ~formantCorrector();
    formantCorrector(const formantCorrector&) = delete;
    formantCorrector& operator=(const formantCorrector&) = delete;

    // cents: the pitch shift (|cents| < 50 counts as none); amount: 0 .. 1 correction strength
    // (NaN counts as 0). Enabled when both are non-zero; the ratio used is 2^(cents/1200·amount),
    // so 1 corrects fully and 0.5 half-way in log frequency.
    void adjust(int cents, float amount);
    // Corrects both magnitude arrays (N/2 bins each) in place when enabled; nothing otherwise.
    void correct(float* magnitudeL, float* magnitudeR);

    bool isEnabled() const { return enabled; }
    int getBinLimit() const { return binLimit; }  // bins at and above it get gain 0
    int getStep() const { return step; }          // ratio × 65536 (16.16 fixed point)

private:
    float coefficients[20];  // 4×4 input contributions (row per output), then h, h², h³, h⁴
    float* gains;            // N/2 per-bin gains, 16-byte aligned
    int numberOfBins;
    int binLimit;
    int step;
    bool enabled;
};
