#pragma once
// "QuantizedAudioPlayer": an advanced audio player node that starts its track from the beginning
// in time with its sync partner. "playQuantized" queues a start, which fires on the next grid
// line of the partner's beat phase ("quantization" 1 spans a quarter of the partner's quantum,
// 0.25 a sixteenth, 0 starts at once), or with -1 when the partner's position jumps back (its
// loop or the start of its track); after each start the "cooldown" step, when not 0, takes the
// grid's place until a grid line passes with nothing queued.
//
// Everything of "AdvancedAudioPlayer" stays (creation key "path", its actions, properties and
// member functions, listed first in this type's schema); the per-block hand-over is replaced:
// the player follows the partner's tempo (grid mode) and runs the trigger (nodes/QuantizedTrigger.h).
// Creation keys: "path", then "quantization" and "cooldown" (doubles).
//
// Threads. `produce` on the audio thread; property, action and member calls on any thread.
#include "nodes/AdvancedAudioPlayerNode.h"
#include "nodes/QuantizedTrigger.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API QuantizedAudioPlayerNode : public AdvancedAudioPlayerNode {
public:
    // Throws what AdvancedAudioPlayerNode's constructor throws, and the host's conversion error
    // for a "quantization" or "cooldown" that is not a number.
    explicit QuantizedAudioPlayerNode(const VXAnyMap& creation);
    ~QuantizedAudioPlayerNode() override;
    // The advanced player's items, then this type's own.
    static NodeTypeInfo getNodeTypeInfo();

    void setQuantization(double value);
    double getQuantization() const;
    void setCooldown(double value);
    double getCooldown() const;
    // Queues a start: true when this call queued it, false when one was pending.
    bool playQuantized();
    bool isQuantizedPlaybackQueued() const;
    double getQuantizationProgress() const;
    double getRemainingMsUntilTrigger() const;
    // Starts the track from its beginning now and enters the cooldown.
    void executeTrigger();
    // The grid step in the partner's phase: the step in force divided by the partner's
    // maxQuantumValue; 0 without a partner.
    double getCurrentQuantization() const;

protected:
    // Audio thread: follows the partner's tempo and runs the trigger.
    void handleSyncMode(AdvancedAudioPlayerNode* partner) override;

private:
    QuantizedTrigger trigger;
};

}  // namespace vorlax::extensions::orvane
