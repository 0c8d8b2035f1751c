#pragma once
// The start logic of the quantised player node: a queued start fires on the next grid line of
// the partner's phase (the step a fraction of the partner's quantum), or, in loop-trigger mode,
// when the partner's position jumps back; after a start a cooldown step can apply.
//
// The node reads its partner once per block into a PartnerReading and hands it to runBlock, so
// the logic runs against real partners in the node and against made-up ones in tests.
//
// Threads. runBlock on the audio thread only; the atomics are read and written by the node's
// property callables and member functions on any thread (stores by exchange).
#include <atomic>
#include <cstdint>

namespace vorlax::extensions::orvane {

// What the trigger reads of its partner in one block.
struct PartnerReading {
    const void* identity;   // the partner node: compared with the previous block's, never used
    double bpm;             // getCurrentBpm
    double phase;           // getPhase: 0..1 of the partner's quantum, -1 without a beat grid
    double quantum;         // getQuantum: beats, 0 without a beat grid
    double defaultQuantum;  // the partner player's defaultQuantum
    double positionMs;      // getDisplayPositionMs
    double durationMs;      // getDurationMs
    int maxQuantumValue;    // the partner node's maxQuantumValue (a quarter of its quantum)
};

struct QuantizedTrigger {
    // What a block asks of the node.
    struct Outcome {
        bool start = false;        // start the track now (then call started())
        bool followTempo = false;  // the node's player takes the partner's bpm (grid mode)
    };

    std::atomic<double> remainingMsUntilTrigger{0.0};  // ms to the next grid line (loop trigger: to the partner's end)
    std::atomic<double> quantizationProgress{0.0};     // 0..1 of the current step (loop trigger: of the partner's track)
    std::atomic<bool> inCooldown{false};               // set by every start: selects the cooldown step
    std::atomic<bool> playbackQueued{false};           // a start is pending
    std::atomic<double> cooldown{0.0};                 // grid step after a start; 0: none; -1: loop trigger
    std::atomic<double> quantization{1.0};             // grid step; 0: at once; -1: loop trigger

    // Audio thread, once per block; null: no partner (a queued start waits).
    //
    // quantization 0, or a partner whose maxQuantumValue is 0: a queued start fires at once.
    // Otherwise the chosen step is `cooldown` while in cooldown and it is not 0 (a NaN counts as
    // not 0), else `quantization`. Chosen -1: loop-trigger mode. Any other step, divided by the
    // partner's maxQuantumValue, is the grid step in the partner's phase, counted from the grid
    // offset: a block whose phase crossed a grid line fires a queued start (the first start of a
    // cooldown anchors the offset at that line) or, with nothing queued, ends the cooldown. A
    // non-finite grid position crosses nothing. The first block with a new partner, or after a
    // change of mode, takes the partner's phase (position) as the previous one and fires nothing.
    Outcome runBlock(const PartnerReading* partner);
    // After the node started the track: nothing queued, in cooldown.
    void started();
    // Queues a start; true when none was pending.
    bool queue() { return !playbackQueued.exchange(true); }

private:
    enum class Mode : uint8_t { None, AtOnce, Grid, LoopTrigger };
    // Audio thread only.
    double lastSyncPhase = 0.0;  // grid mode: the partner's phase; loop trigger: its position, ms
    double gridOffset = 0.0;     // phase at which the grid starts
    const void* lastPartner = nullptr;
    Mode lastMode = Mode::None;
    bool enter(Mode mode, const void* partner);  // true when the previous phase must be seeded
};

}  // namespace vorlax::extensions::orvane
