#include "FX/OrvaneClipper.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FX/OrvaneFX.h"
#include "OrvaneDenormals.h"
#include "OrvaneMemory.h"

namespace Orvane {

struct Clipper::clipperInternals {
    float a = 0.0f;          // slope of the clipping line
    float b = 1.0f;          // offset of the clipping line
    float threshold = 1.0f;  // linear threshold: levels at or below it pass unchanged
    float lastThresholdDb = 0.0f;
    float lastMaximumDb = 6.0f;
    bool active = true;

    void update(Clipper& c, float seenThreshold, float seenMaximum);
};

// Clamps the two fields (written back), remembers them and recomputes the line.
void Clipper::clipperInternals::update(Clipper& c, float seenThreshold, float seenMaximum) {
    float t = seenThreshold;
    if (!std::isfinite(t) || t > 0.0f) t = 0.0f;
    else if (t < -100.0f) t = -100.0f;
    else t = std::round(t);
    fxWriteBack(c.thresholdDb, seenThreshold, t);
    const float maximum = fxClamp(seenMaximum, -48.0f, 48.0f, 6.0f);
    fxWriteBack(c.maximumDb, seenMaximum, maximum);

    lastThresholdDb = t;
    lastMaximumDb = maximum;
    active = maximum > t;
    if (active) {
        const float tl = std::pow(10.0f, t * 0.05f);
        const float ml = std::pow(10.0f, maximum * 0.05f);
        a = (tl - 1.0f) / (tl - ml);
        b = (tl - ml * tl) / (tl - ml);
        threshold = tl;
    }
}

Clipper::Clipper() : thresholdDb(0.0f), maximumDb(6.0f) {
    internals = createRecord<clipperInternals>();
    internals->update(*this, thresholdDb, maximumDb);
}

Clipper::~Clipper() {
    destroyRecord(internals);
}

void Clipper::process(float* input, float* output, unsigned int numberOfFrames) {
    if (numberOfFrames == 0 || !input || !output) return;
    DenormalGuard denormals;
    clipperInternals& s = *internals;
    const float seenThreshold = fxRead(thresholdDb);
    const float seenMaximum = fxRead(maximumDb);
    if (!(seenThreshold == s.lastThresholdDb) || !(seenMaximum == s.lastMaximumDb))
        s.update(*this, seenThreshold, seenMaximum);

    const size_t values = size_t(numberOfFrames) * 2;
    if (!s.active) {
        if (input != output) std::memmove(output, input, values * sizeof(float));
        return;
    }
    // |x| <= threshold passes unchanged; above it min(|x|, a|x| + b) with the sign of x. For a
    // maximum of 0 dB or more this equals min(|x|, a|x| + b) everywhere (the line lies above |x|
    // below the threshold); for a maximum below 0 dB the line would cross zero and invert quiet
    // signals, which the threshold test prevents.
    const float a = s.a, b = s.b, t = s.threshold;
    for (size_t i = 0; i < values; i++) {
        const float x = input[i];
        const float ax = std::fabs(x);
        const float line = a * ax + b;
        float r = ax < line ? ax : line;
        r = ax <= t ? ax : r;
        float y = std::copysign(r, x);
        output[i] = std::isfinite(y) ? y : 0.0f;
    }
}

}  // namespace Orvane
