#pragma once
// The engine's stems mastering state (playerprocess.cpp): the compressor and limiter that a
// stems player runs over the mix of its four stems. Audio thread, except where said.
namespace Orvane {

class Compressor;
class Limiter;

struct stemsMasteringState {
    Compressor* compressor;  // null for a player built without stems
    Limiter* limiter;
    float* flushFrames;      // 64 stereo frames, cleared before each flush
    float lastMasterVolume;  // -1000 after a hand-over, so that the first call applies
    float compressorThresholdDb, limiterThresholdDb, limiterCeilingDb;  // from the stems description
    // Set by open (control thread, open lock held) when the previous source was a stems source;
    // taken at the next hand-over (audio thread), so a superseded open keeps it.
    bool flushPending;
};

}  // namespace Orvane
