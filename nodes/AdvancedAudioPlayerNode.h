#pragma once
// "AdvancedAudioPlayer": the graph's source of file audio. Owns one Orvane::AdvancedAudioPlayer,
// hands it paths, shows its transport, loop flag and beat grid to the host and renders it into
// its one stereo output bus every block.
//
// Construction asks the host for "vorlax"/"tempDirPath" (the player's process-wide temporary
// folder; the first path ever set stays) and throws without it. "path" is the only creation key:
// a node created with a path opens it and plays from the first block the file is ready.
//
// A sync partner (another player node, named by "setNodeToSyncWith" or setNodeToSyncWith) is
// held without ownership and forgotten when it goes: a node's destruction clears it in every node
// that names it and waits for a block of those nodes in flight (never call it on the audio thread).
//
// Threads. `produce` on the audio thread; property, action and member calls on any thread. The
// player's public fields are reached only through Orvane::sharedLoad / sharedStore; the player's
// control calls post commands without waiting (open may wait for the player's open lock).
#include <atomic>
#include <memory>
#include <string>

#include "nodes/OrvaneExport.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "vorlax/AudioData.h"
#include "vorlax/VorlaxSDK.h"

namespace vorlax::extensions::orvane {

class ORVANE_NODE_API AdvancedAudioPlayerNode : public SingleBusAudioSourceNode {
public:
    // Throws std::runtime_error when the host has no temporary folder path (an error Result or a
    // valueless one), the host's conversion error for a "tempDirPath" or "path" of another type.
    explicit AdvancedAudioPlayerNode(const VXAnyMap& creation);
    ~AdvancedAudioPlayerNode() override;
    static NodeTypeInfo getNodeTypeInfo();

    // True exactly for two channels; otherwise logs the refusal and answers false.
    bool setBusFormat(AudioBusFormat& format) override;
    // Renders the player into the bus; a silent bus when it rendered nothing (or the bus is not
    // stereo). Always true. Audio thread: no allocation, lock or system call.
    bool produce(AudioBus& bus) override;
    using SingleBusAudioSourceNode::produce;
    using SingleBusAudioSourceNode::setBusFormats;

    // Direct calls of the player, no check; any thread.
    void load(const std::string& path);
    void load(const std::string& path, int offset, int length);
    virtual void play();
    void pause(float decelerateSeconds = 0.0f, unsigned int slipMs = 0);
    void togglePlayback();
    void playSynchronized();
    bool isPlaying();
    bool isLoopingEnabled() const;
    void setLoopingEnabled(bool value);
    double getPlaybackRate() const;
    void setPlaybackRate(double value);
    double getDisplayPositionMs();
    double getDurationMs();
    double getCurrentBpm();
    bool eofRecently();
    double getMsElapsedSinceLastBeat();
    double getPhase();
    double getQuantum();
    double getMsRemainingToSyncEvent();
    double getMsDifference(double phase, double quantum);
    void openHLS(const std::string& url);
    void loop(double startMs, double lengthMs, bool jumpToStartMs, uint8_t pointId, bool synchronisedStart,
              unsigned int numLoops, bool forceDefaultQuantum, bool preferWaitingForSynchronisedStart);
    // The player's loopBetween with cache point 255, no loop count and no forced quantum.
    void loopBetween(double startMs, double endMs, bool jumpToStartMs, bool synchronisedStart);
    void exitLoop(bool synchronisedStart);
    void setReverse(bool reverse, unsigned int slipMs);
    void syncToBpm(double value);
    void syncToMsElapsedSinceLastBeat(double value);
    void syncToQuantum(double value);
    void setSyncModeTempoAndBeat();
    void seekToPercentage(double fraction);
    void setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum, bool preferWaitingforSynchronisedStart);
    // The player's latest event when it is 1, 2, 3, 10 or 11; 0 for any other code.
    unsigned int getLatestEvent();
    void setOriginalBpm(double value);
    void setFirstBeatMs(double value);
    // The player's defaultQuantum; getMaxQuantumValue() is a quarter of it, truncated toward zero.
    void setDefaultQuantum(double q);
    int getMaxQuantumValue() const;
    bool getIsMaster() const;
    void setMaster(bool value);

    // The partner (null: none). A pointer to a node already destroyed or being destroyed is not
    // stored (answers false). Any thread but the audio thread.
    bool setNodeToSyncWith(AdvancedAudioPlayerNode* partner);
    AdvancedAudioPlayerNode* getNodeToSyncWith() const;

    Orvane::AdvancedAudioPlayer& player() { return *player_; }

protected:
    // Per block (partner null: none): both players take the leading node's bpm (this node's when
    // it is the master, else the partner's), and each takes the other's ms since its last beat.
    virtual void handleSyncMode(AdvancedAudioPlayerNode* partner);

private:
    std::unique_ptr<Orvane::AdvancedAudioPlayer> player_;  // destroyed after the scratch buffer
    uint32_t numberOfChannels = 2;
    buffer::AudioData<float> interleavedBuffer;  // 2 x kMaxBlockFrames: interleaved stereo render target
    std::atomic<bool> isMaster{false};
    std::atomic<int> maxQuantumValue{4};
    std::atomic<AdvancedAudioPlayerNode*> nodeToSyncWith{nullptr};
    std::atomic<bool> inBlock{false};  // set while produce may use the partner
};

}  // namespace vorlax::extensions::orvane
