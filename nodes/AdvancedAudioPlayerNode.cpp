/*
 * Puts one Orvane::AdvancedAudioPlayer behind a host node: a registration table exposes fields and
 * actions, most members forward straight to the player, and produce renders it to stereo. Partner
 * sync rests on a process-wide list of live nodes under a mutex: setNodeToSyncWith accepts only
 * listed nodes, and a destructor delists its node, clears it from the others and waits for blocks
 * that may still use it. The audio thread stays out of that lock and announces itself through
 * inBlock instead. The constructor's order matters: temporary folder, player, table, list entry,
 * and the creation path last.
 */
#include "nodes/AdvancedAudioPlayerNode.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OrvaneSharedFields.h"
#include "nodes/EffectNode.h"
#include "nodes/NodeTable.h"
#include "vorlax/Conversion.h"

namespace vorlax::extensions::orvane {

namespace {

using Orvane::AdvancedAudioPlayer;
using Orvane::sharedLoad;
using Orvane::sharedStore;

// Indexes into the constructor's slots array, which must keep this order. Accessors cast the void
// pointer without a check, so a row with the wrong slot would read one object as another type.
enum Slot : uint8_t { kPlayer, kMasterFlag, kNode };

// Every live player node, for partner look-ups and for forgetting a partner that goes. Control
// threads only; the audio thread never takes the lock.
struct LiveNodes {
    // Held for the whole check-and-store in setNodeToSyncWith and the whole clean-up in the
    // destructor, so a node cannot become a partner while it is leaving.
    std::mutex mutex;
    std::vector<AdvancedAudioPlayerNode*> nodes;
};
LiveNodes& liveNodes() {
    static LiveNodes* live = new LiveNodes;  // never destroyed: nodes may outlive static destruction
    return *live;
}

// Valid for kNode rows only. The constructor stores `this` with exactly this type, and the cast
// back from void* relies on that.
AdvancedAudioPlayerNode& nodeOf(void* o) { return *static_cast<AdvancedAudioPlayerNode*>(o); }

// Used with the kPlayer slot, so `o` is the player and not the node.
VXAny isPlayingValue(void* o) { return VXAny(static_cast<AdvancedAudioPlayer*>(o)->isPlaying()); }

// With Bounds::None the zeros in the range columns are no limits. isMaster is bound to the node's
// own atomic flag, the other rows to the player. isPlaying and syncMode are read-only: transport
// changes through the actions, and the mode through setBeatGridInformation or
// setSyncModeTempoAndBeat.
constexpr PropertySpec kProperties[] = {
    {"playbackRate", PropertyType::Float, CallableForm::Result, Bounds::None, 0, 0, 1.0,
     "The playback rate. 1.0 is the original speed.", field<&AdvancedAudioPlayer::playbackRate>(), false, true,
     RecordNumbers::Double, kPlayer},
    {"isLoopingEnabled", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0,
     "Whether the player loops at the end of the file.", field<&AdvancedAudioPlayer::isLoopingEnabled>(), false, true,
     RecordNumbers::OfType, kPlayer},
    {"isMaster", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0,
     "Whether this player dictates the tempo and beat for players synced to it.", atomicMember<bool>(), false, true,
     RecordNumbers::OfType, kMasterFlag},
    {"isPlaying", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0,
     "Whether the player is currently playing.", readOnlyAccess(&isPlayingValue), true, false, RecordNumbers::OfType,
     kPlayer},
    {"syncMode", PropertyType::Int, CallableForm::Result, Bounds::None, 0, 0, 0,
     "The tempo/beat synchronization mode: 0 = off, 1 = tempo, 2 = tempo and beat.",
     readOnlyAccess(field<&AdvancedAudioPlayer::syncMode>().get), true, false, RecordNumbers::OfType, kPlayer},
};

Result<VXAny> done() { return Result<VXAny>::success(VXAny()); }

// A missing or non-string path becomes a failure Result instead of an exception. Success means
// only that the path was handed to the player; whether the file opens is not reported here.
Result<VXAny> openAction(void* o, const VXAnyMap& parameters) {
    if (!parameters.hasKey("path")) return Result<VXAny>::failure("'path' parameter is missing.");
    std::string path;
    try {
        path = parameters.at("path").convert<std::string>();
    } catch (const VXAnyCastError&) {
        return Result<VXAny>::failure("Could not cast 'path' parameter to string.");
    }
    nodeOf(o).load(path);
    return done();
}

Result<VXAny> playAction(void* o, const VXAnyMap&) {
    // Goes through the node and not the player, because play is virtual and a subclass may
    // override it.
    nodeOf(o).play();
    return done();
}

Result<VXAny> pauseAction(void* o, const VXAnyMap&) {
    nodeOf(o).pause(0.0f, 0);
    return done();
}

Result<VXAny> playSynchronizedAction(void* o, const VXAnyMap&) {
    nodeOf(o).playSynchronized();
    return done();
}

// Stores the beat grid and, when it is usable, starts beat sync from it. 120 and 350 seek to 350
// ms and set mode 2; 0 and 350 are stored but neither move the player nor change its mode.
Result<VXAny> beatGridAction(void* o, const VXAnyMap& parameters) {
    if (!parameters.hasKey("originalBPM") || !parameters.hasKey("firstBeatMs"))
        return Result<VXAny>::failure("'originalBPM' and 'firstBeatMs' parameters are required.");
    double bpm = 0.0, firstBeatMs = 0.0;
    try {
        // Both numbers are converted before either is stored, so one bad parameter leaves the old
        // grid whole.
        bpm = parameters.at("originalBPM").convert<double>();
        firstBeatMs = parameters.at("firstBeatMs").convert<double>();
    } catch (const VXAnyCastError&) {
        return Result<VXAny>::failure("Could not cast beat grid parameters to numbers.");
    }
    AdvancedAudioPlayer& p = nodeOf(o).player();
    sharedStore(p.originalBPM, bpm);
    sharedStore(p.firstBeatMs, firstBeatMs);
    if (bpm > 0.0 && firstBeatMs >= 0.0) {
        // All flags are false: the jump neither stops playback nor asks for a synchronised start.
        p.setPosition(firstBeatMs, false, false, false, false);
        sharedStore(p.syncMode, 2);
    }
    return done();
}

Result<VXAny> syncWithAction(void* o, const VXAnyMap& parameters) {
    if (!parameters.hasKey("nodeId")) return Result<VXAny>::failure("'nodeId' parameter is missing.");
    std::string id;
    try {
        id = parameters.at("nodeId").convert<std::string>();
    } catch (const VXAnyCastError&) {
        return Result<VXAny>::failure("Could not cast 'nodeId' parameter to string.");
    }
    // The cast gives null for an object of another type as well as for a null look-up. Both cases,
    // and a refusal by setNodeToSyncWith, end in the same failure text.
    auto* partner = dynamic_cast<AdvancedAudioPlayerNode*>(VorlaxObjectResolver::getInstance().getObject(id));
    if (partner == nullptr || !nodeOf(o).setNodeToSyncWith(partner))
        return Result<VXAny>::failure("No AdvancedAudioPlayer node found with id: " + id);
    return done();
}

constexpr ActionParameter kOpenParameters[] = {
    {"path", ACTION_PARAMETER_TYPE_STRING, "The path of the audio file or URL."},
};
constexpr ActionParameter kBeatGridParameters[] = {
    {"originalBPM", ACTION_PARAMETER_TYPE_FLOAT, "The original BPM of the track."},
    {"firstBeatMs", ACTION_PARAMETER_TYPE_FLOAT, "The position of the first beat in milliseconds."},
};
constexpr ActionParameter kSyncWithParameters[] = {
    {"nodeId", ACTION_PARAMETER_TYPE_STRING, "The object id of the AdvancedAudioPlayer node to sync with."},
};

// Every action takes the kNode slot, since the handlers start with nodeOf. kRegistration refers to
// these rows by position.
constexpr ActionSpec kActions[] = {
    {"open", "Opens an audio file or URL.", kOpenParameters, &openAction, nullptr, nullptr, kNode},
    {"play", "Starts audio playback.", {}, &playAction, nullptr, nullptr, kNode},
    {"pause", "Pauses audio playback.", {}, &pauseAction, nullptr, nullptr, kNode},
    {"playSynchronized", "Starts playback synchronized to the master player.", {}, &playSynchronizedAction, nullptr,
     nullptr, kNode},
    {"setBeatGridInformation", "Sets the beat grid information used for tempo synchronization.", kBeatGridParameters,
     &beatGridAction, nullptr, nullptr, kNode},
    {"setNodeToSyncWith",
     "Synchronizes this player's tempo and beat grid with another AdvancedAudioPlayer node in the same graph.",
     kSyncWithParameters, &syncWithAction, nullptr, nullptr, kNode},
};

constexpr ConfigurationSpec kConfiguration[] = {
    {"path", ConfigurationType::String, "The path of audio file or URL.", 0.0, ""},
};

using S = RegistrationStep;
// The order in which rows are registered; each number indexes the array its step names. It runs
// path, open, play, pause, the five properties, then playSynchronized, setBeatGridInformation and
// setNodeToSyncWith. Adding or moving a row in those arrays means updating the indexes here.
constexpr RegistrationStep kRegistration[] = {
    {S::Configuration, 0}, {S::Action, 0},   {S::Action, 1},   {S::Action, 2}, {S::Property, 0},
    {S::Property, 1},      {S::Property, 2}, {S::Property, 3}, {S::Property, 4}, {S::Action, 3},
    {S::Action, 4},        {S::Action, 5},
};

constexpr const char* kCategories[] = {NODE_CATEGORY_MUSIC};

// Built by a function because two fields are set after the aggregate: the explicit registration
// order, and zero input buses, as a source node has none.
NodeTable table() {
    NodeTable t{"AdvancedAudioPlayer", "Advanced Audio Player",
                "Audio playback node with advanced features like time-stretching, pitch-shifting, scratching, and "
                "synchronization.",
                kCategories, kConfiguration, kProperties, kActions, {}};
    t.registration = kRegistration;
    t.inputBuses = 0;
    return t;
}

// The host's temporary folder path; throws without one.
std::string tempDirPath() {
    Result<VXAny> r = Vorlax::getValue("vorlax", "tempDirPath");
    if (r.hasError())
        throw std::runtime_error(
            "AdvancedAudioPlayerNode initialization failed: could not get temporary directory path from Vorlax SDK");
    return r.value().convert<std::string>();  // valueless: the Result's own "no value" error
}

}  // namespace

AdvancedAudioPlayerNode::AdvancedAudioPlayerNode(const VXAnyMap& creation)
    : SingleBusAudioSourceNode(), interleavedBuffer(2, kMaxBlockFrames) {
    // Comes first so that a host without a folder makes the constructor throw before there is a
    // player or a list entry.
    AdvancedAudioPlayer::setTempFolder(tempDirPath().c_str());
    // The bus rate is not known yet; produce stores it in outputSamplerate before each render.
    player_ = std::make_unique<AdvancedAudioPlayer>(0, 0, 2, 0, 0.501f, 2.0f, false);
    sharedStore(player_->hlsBufferingSeconds, 2);
    // Bypasses setDefaultQuantum. maxQuantumValue already starts at 4, which is 16 * 0.25, so the
    // two initial values must change together.
    sharedStore(player_->defaultQuantum, 16.0);
    // Read ahead of registration and listing, so a path of the wrong type throws while the node is
    // still unknown to others.
    const std::string path = creation.get<std::string>("path", std::string());
    // Same order as Slot. The pointers stay good for the node's life because player_ is not
    // replaced after this.
    void* const slots[] = {player_.get(), &isMaster, this};
    registerTable(*this, table(), slots, creation);
    {
        LiveNodes& live = liveNodes();
        std::lock_guard<std::mutex> lock(live.mutex);
        // Listed only after registration has succeeded: a constructor that throws never runs the
        // destructor, and the entry would be left dangling.
        live.nodes.push_back(this);
    }
    // No wait between the two calls: play is requested while the file may still be opening. Inside
    // a constructor the call reaches this class's play, not a subclass's override.
    if (!path.empty()) {
        load(path);
        play();
    }
}

AdvancedAudioPlayerNode::~AdvancedAudioPlayerNode() {
    // Nodes that named this one as partner; only their blocks can be using this player, so only
    // they are waited for.
    std::vector<AdvancedAudioPlayerNode*> named;
    {
        LiveNodes& live = liveNodes();
        std::lock_guard<std::mutex> lock(live.mutex);
        // Delisted first, so from here on setNodeToSyncWith refuses this node and no new reference
        // can appear once the lock is free.
        live.nodes.erase(std::remove(live.nodes.begin(), live.nodes.end(), this), live.nodes.end());
        for (AdvancedAudioPlayerNode* n : live.nodes) {
            AdvancedAudioPlayerNode* expected = this;
            // Clears the pointer only where it still names this node; other partners stay.
            // `expected` is set afresh on each turn because a failed exchange overwrites it with
            // the value found.
            if (n->nodeToSyncWith.compare_exchange_strong(expected, nullptr)) named.push_back(n);
        }
        // A block of a node that loaded this pointer before it was cleared ends before we go on
        // (its inBlock was set before the load; both sides are sequentially consistent). The
        // nodes stay alive meanwhile: their destructors wait for this lock.
        for (AdvancedAudioPlayerNode* n : named)
            while (n->inBlock.load()) std::this_thread::yield();
    }
}

NodeTypeInfo AdvancedAudioPlayerNode::getNodeTypeInfo() { return buildNodeTypeInfo(table()); }

// Judges the channel count alone. A new sample rate needs no handling here, as produce passes the
// bus's rate to the player in every block.
bool AdvancedAudioPlayerNode::setBusFormat(AudioBusFormat& format) {
    if (format.numberOfChannels == numberOfChannels) return true;
    Logger::error("[AdvancedAudioPlayerNode] Could not set bus formats. Requested number of channels (" +
                  std::to_string(format.numberOfChannels) + ") does not match node's number of channels (" +
                  std::to_string(numberOfChannels) + ").");
    return false;
}

bool AdvancedAudioPlayerNode::produce(AudioBus& bus) {
    const uint32_t frames = bus.getNumberOfFrames();
    AdvancedAudioPlayer& p = *player_;
    sharedStore(p.outputSamplerate, bus.getSampleRate());
    // Raised before the partner pointer is loaded, both sequentially consistent. Either the
    // destructor's exchange came first and null is loaded, or the destructor sees the flag and
    // waits. Weaker ordering or swapped steps would let this block use a player that is being
    // destroyed.
    inBlock.store(true);
    handleSyncMode(nodeToSyncWith.load());
    // Lowered before rendering, so a departing partner waits for the sync step alone. Release
    // order keeps all use of the partner ahead of the cleared flag.
    inBlock.store(false, std::memory_order_release);
    float* scratch = interleavedBuffer.getBuffer();
    // The host sends only formats setBusFormat accepted; a bus of another shape stays silent.
    float* const* channels = bus.getBuffer()->getWritePointer();
    // The tests run left to right with the render last, so a block longer than the scratch buffer
    // never reaches processStereo. When that returns false the scratch is not read and the bus is
    // silenced.
    if (bus.getNumberOfChannels() != 2 || channels == nullptr || frames > kMaxBlockFrames ||
        !p.processStereo(scratch, false, frames, 1.0f)) {
        bus.clear();
        return true;
    }
    conversion::deinterleave(scratch, channels, 2, frames);
    return true;
}

// Runs while inBlock is set, which is what keeps the partner's player alive. An override must not
// keep the pointer past its return.
void AdvancedAudioPlayerNode::handleSyncMode(AdvancedAudioPlayerNode* partner) {
    if (!partner) return;
    AdvancedAudioPlayer& mine = *player_;
    AdvancedAudioPlayer& theirs = *partner->player_;
    // With this node as master at 120 and the partner at 100, both get 120. Without the flag both
    // get 100, whatever the partner's own flag says.
    const double bpm = (isMaster.load(std::memory_order_relaxed) ? mine : theirs).getCurrentBpm();
    sharedStore(mine.syncToBpm, bpm);
    sharedStore(theirs.syncToBpm, bpm);
    // The beat positions cross over while the bpm is one shared value. All four stores happen
    // whatever syncMode is.
    sharedStore(mine.syncToMsElapsedSinceLastBeat, theirs.getMsElapsedSinceLastBeat());
    sharedStore(theirs.syncToMsElapsedSinceLastBeat, mine.getMsElapsedSinceLastBeat());
}

bool AdvancedAudioPlayerNode::setNodeToSyncWith(AdvancedAudioPlayerNode* partner) {
    LiveNodes& live = liveNodes();
    std::lock_guard<std::mutex> lock(live.mutex);
    // std::find compares addresses and does not dereference them, so a pointer to a node already
    // gone can be tested. Null skips the search and clears the partner.
    if (partner != nullptr && std::find(live.nodes.begin(), live.nodes.end(), partner) == live.nodes.end())
        return false;
    // Stored under the same lock as the check; otherwise the partner could go in between, and its
    // destructor would miss this node.
    nodeToSyncWith.store(partner);
    return true;
}
// A snapshot without ownership: the node it names can be destroyed by another thread after the
// call.
AdvancedAudioPlayerNode* AdvancedAudioPlayerNode::getNodeToSyncWith() const { return nodeToSyncWith.load(); }

// What open returns is dropped, so a caller learns about the outcome from the player's events or
// state.
void AdvancedAudioPlayerNode::load(const std::string& path) { player_->open(path.c_str(), nullptr, false, false); }
void AdvancedAudioPlayerNode::load(const std::string& path, int offset, int length) {
    player_->open(path.c_str(), offset, length, nullptr, false, false);
}
void AdvancedAudioPlayerNode::play() { player_->play(); }
void AdvancedAudioPlayerNode::pause(float decelerateSeconds, unsigned int slipMs) {
    player_->pause(decelerateSeconds, slipMs);
}
void AdvancedAudioPlayerNode::togglePlayback() { player_->togglePlayback(); }
void AdvancedAudioPlayerNode::playSynchronized() { player_->playSynchronized(); }
bool AdvancedAudioPlayerNode::isPlaying() { return player_->isPlaying(); }
bool AdvancedAudioPlayerNode::isLoopingEnabled() const { return sharedLoad(player_->isLoopingEnabled); }
void AdvancedAudioPlayerNode::setLoopingEnabled(bool value) { sharedStore(player_->isLoopingEnabled, value); }
double AdvancedAudioPlayerNode::getPlaybackRate() const { return sharedLoad(player_->playbackRate); }
void AdvancedAudioPlayerNode::setPlaybackRate(double value) { sharedStore(player_->playbackRate, value); }
double AdvancedAudioPlayerNode::getDisplayPositionMs() { return player_->getDisplayPositionMs(); }
double AdvancedAudioPlayerNode::getDurationMs() { return player_->getDurationMs(); }
double AdvancedAudioPlayerNode::getCurrentBpm() { return player_->getCurrentBpm(); }
bool AdvancedAudioPlayerNode::eofRecently() { return player_->eofRecently(); }
double AdvancedAudioPlayerNode::getMsElapsedSinceLastBeat() { return player_->getMsElapsedSinceLastBeat(); }
double AdvancedAudioPlayerNode::getPhase() { return player_->getPhase(); }
double AdvancedAudioPlayerNode::getQuantum() { return player_->getQuantum(); }
double AdvancedAudioPlayerNode::getMsRemainingToSyncEvent() { return player_->getMsRemainingToSyncEvent(); }
double AdvancedAudioPlayerNode::getMsDifference(double phase, double quantum) {
    return player_->getMsDifference(phase, quantum);
}
void AdvancedAudioPlayerNode::openHLS(const std::string& url) { player_->openHLS(url.c_str(), nullptr); }
void AdvancedAudioPlayerNode::loop(double startMs, double lengthMs, bool jumpToStartMs, uint8_t pointId,
                                   bool synchronisedStart, unsigned int numLoops, bool forceDefaultQuantum,
                                   bool preferWaitingForSynchronisedStart) {
    player_->loop(startMs, lengthMs, jumpToStartMs, pointId, synchronisedStart, numLoops, forceDefaultQuantum,
                  preferWaitingForSynchronisedStart);
}
void AdvancedAudioPlayerNode::loopBetween(double startMs, double endMs, bool jumpToStartMs, bool synchronisedStart) {
    player_->loopBetween(startMs, endMs, jumpToStartMs, 255, synchronisedStart, 0, false, false);
}
void AdvancedAudioPlayerNode::exitLoop(bool synchronisedStart) { player_->exitLoop(synchronisedStart); }
void AdvancedAudioPlayerNode::setReverse(bool reverse, unsigned int slipMs) { player_->setReverse(reverse, slipMs); }
// Lasts only while no partner is set: handleSyncMode writes this field, and the one for the
// elapsed beat time, again in each block.
void AdvancedAudioPlayerNode::syncToBpm(double value) { sharedStore(player_->syncToBpm, value); }
void AdvancedAudioPlayerNode::syncToMsElapsedSinceLastBeat(double value) {
    sharedStore(player_->syncToMsElapsedSinceLastBeat, value);
}
void AdvancedAudioPlayerNode::syncToQuantum(double value) { sharedStore(player_->syncToQuantum, value); }
void AdvancedAudioPlayerNode::setSyncModeTempoAndBeat() { sharedStore(player_->syncMode, 2); }
// Passed on as it is, with no division by 100.
void AdvancedAudioPlayerNode::seekToPercentage(double fraction) { player_->seek(fraction); }
void AdvancedAudioPlayerNode::setPosition(double ms, bool andStop, bool synchronisedStart, bool forceDefaultQuantum,
                                          bool preferWaitingforSynchronisedStart) {
    player_->setPosition(ms, andStop, synchronisedStart, forceDefaultQuantum, preferWaitingforSynchronisedStart);
}
unsigned int AdvancedAudioPlayerNode::getLatestEvent() {
    // Read once into a local, since a second call could return a different event from the one
    // tested.
    const unsigned int e = player_->getLatestEvent();
    return (e == 1 || e == 2 || e == 3 || e == 10 || e == 11) ? e : 0;
}
void AdvancedAudioPlayerNode::setOriginalBpm(double value) { sharedStore(player_->originalBPM, value); }
void AdvancedAudioPlayerNode::setFirstBeatMs(double value) { sharedStore(player_->firstBeatMs, value); }
void AdvancedAudioPlayerNode::setDefaultQuantum(double q) {
    sharedStore(player_->defaultQuantum, q);
    // A quantum of 16 gives 4, and 6 gives 1.5, kept as 1. The quarter has to fit an int, because
    // converting a larger double is undefined.
    maxQuantumValue.store(static_cast<int>(q * 0.25), std::memory_order_relaxed);
}
int AdvancedAudioPlayerNode::getMaxQuantumValue() const { return maxQuantumValue.load(std::memory_order_relaxed); }
bool AdvancedAudioPlayerNode::getIsMaster() const { return isMaster.load(); }
// The same flag as the isMaster property. handleSyncMode reads it at its next run; the partner's
// flag is not cleared here.
void AdvancedAudioPlayerNode::setMaster(bool value) { isMaster.exchange(value); }

}  // namespace vorlax::extensions::orvane
