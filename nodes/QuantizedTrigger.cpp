/*
 * Decides, block by block, whether a queued start fires, by comparing the partner's current phase
 * or position with the one kept from the previous block. runBlock picks a mode from the two step
 * settings, and enter tells it when that kept value belongs to another mode or partner and must be
 * replaced first. The caller reports a performed start through started; until then the start stays
 * queued and can fire again.
 */
#include "nodes/QuantizedTrigger.h"

#include <cmath>

namespace vorlax::extensions::orvane {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}  // namespace

bool QuantizedTrigger::enter(Mode mode, const void* partner) {
    const bool seed = mode != lastMode || partner != lastPartner;
    lastMode = mode;
    lastPartner = partner;
    return seed;
}

QuantizedTrigger::Outcome QuantizedTrigger::runBlock(const PartnerReading* partner) {
    Outcome out;
    // Forgetting the partner makes its return count as new, so its phase is not compared with one
    // from before the gap.
    if (!partner) {
        lastPartner = nullptr;
        return out;
    }
    const bool queued = playbackQueued.load();
    const double q = quantization.load(relaxed);
    if (q == 0.0) {
        enter(Mode::AtOnce, partner->identity);
        out.start = queued;
        return out;
    }
    const double c = cooldown.load(relaxed);
    // Reached only with a nonzero quantization, so a quantization of 0 starts at once even during
    // a cooldown.
    const double chosen = inCooldown.load() && c != 0.0 ? c : q;

    if (chosen == -1.0) {
        const double pos = partner->positionMs;
        if (enter(Mode::LoopTrigger, partner->identity)) lastSyncPhase = pos;
        // A freshly seeded value equals pos, so only a real backward move gets in here.
        if (lastSyncPhase > pos) {
            inCooldown.exchange(false);
            out.start = queued;
        }
        quantizationProgress.exchange(pos / partner->durationMs);
        remainingMsUntilTrigger.exchange(partner->durationMs - pos);
        lastSyncPhase = pos;
        return out;
    }

    // A quantum under four beats leaves no grid step (the step would be infinite).
    if (partner->maxQuantumValue == 0) {
        enter(Mode::AtOnce, partner->identity);
        out.start = queued;
        return out;
    }

    // With a step of 1 and a maxQuantumValue of 4, a is 0.25: four grid steps per quantum.
    const double a = chosen / double(partner->maxQuantumValue);
    out.followTempo = true;
    const double ph = partner->phase;
    if (enter(Mode::Grid, partner->identity)) lastSyncPhase = ph;
    // With a at 0.25 and no offset, going from 0.95 to 0.05 gives cur 1.05, e1 3.8 and e0 4.2; the
    // floors 3 and 4 differ, so the line at the wrap is seen.
    const double cur = ph < lastSyncPhase ? ph + 1.0 : ph;  // the phase wrapped into the next quantum
    const double e0 = (cur - gridOffset) / a, e1 = (lastSyncPhase - gridOffset) / a;
    const double f0 = std::floor(e0), f1 = std::floor(e1);
    const double g = (f0 + 1.0) - e0;  // the part of the current step still to go
    quantizationProgress.exchange(1.0 - g);
    const double beats = partner->quantum > 0 ? partner->quantum
                         : partner->defaultQuantum > 0 ? partner->defaultQuantum
                                                       : 1.0;
    // Milliseconds per beat times the beats left: at 120 bpm, a 0.25, g 0.8 and 4 beats this is
    // 500 * 0.2 * 4 = 400 ms.
    remainingMsUntilTrigger.exchange(60000.0 / partner->bpm * (a * g) * beats);
    if (std::isfinite(e0) && std::isfinite(e1) && f0 != f1) {
        if (queued) {
            out.start = true;
            if (gridOffset == 0.0) gridOffset = a * f0;  // a cooldown grid counts from this line
        } else {
            inCooldown.exchange(false);
            gridOffset = 0.0;
        }
    }
    // Keeps the unwrapped phase, not cur, or the next block would take an ordinary advance for
    // another wrap.
    lastSyncPhase = ph;
    return out;
}

// The cooldown set here ends in runBlock, at a grid crossing with nothing queued or at a backward
// jump in loop-trigger mode.
void QuantizedTrigger::started() {
    playbackQueued.exchange(false);
    inCooldown.exchange(true);
}

}  // namespace vorlax::extensions::orvane
