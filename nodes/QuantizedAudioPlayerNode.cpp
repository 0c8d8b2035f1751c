/*
 * Extends the advanced player with starts timed to a sync partner. The timing decision lives in
 * the trigger member: property calls and accessors set its atomics, and playQuantized queues a
 * start in it. On each handleSyncMode call the partner's state is read into one snapshot, the
 * trigger judges it, and the outcome is applied to this node's player. Schema and registration
 * both build on the base class's items and add the rows of the table here.
 */
#include "nodes/QuantizedAudioPlayerNode.h"

#include "OrvaneSharedFields.h"
#include "nodes/NodeTable.h"

namespace vorlax::extensions::orvane {

namespace {

// Indexes into the constructor's slots array, in the same order. The first five point at atomics
// inside the trigger, the last at the node itself.
enum Slot : uint8_t { kQuantization, kCooldown, kQueued, kProgress, kRemaining, kNode };

// The two read-only doubles answer 32-bit floats.
constexpr FieldAccess readOnlyFloat() { return readOnlyAccess(&fields::AtomicMember<double, float>::get); }

// Registration order; the schema lists them in reverse.
constexpr PropertySpec kProperties[] = {
    {"quantization", PropertyType::Float, CallableForm::Plain, Bounds::MinMax, -1.0, 4.0, 1.0,
     "Quantization note for synced playback (e.g. 0.25 for quarter note). Set to 0 to disable, -1 to trigger on sync "
     "node loop.",
     atomicMember<double>(), false, true, RecordNumbers::Double, kQuantization, RecordLayout::DefaultBeforeBounds},
    {"cooldown", PropertyType::Float, CallableForm::Plain, Bounds::MinMax, -1.0, 4.0, 0.0,
     "Cooldown quantization after a trigger before the next quantized playback can occur. Set to 0 to disable.",
     atomicMember<double>(), false, true, RecordNumbers::Double, kCooldown, RecordLayout::DefaultBeforeBounds},
    {"isPlaybackQueued", PropertyType::Boolean, CallableForm::Result, Bounds::None, 0, 0, 0,
     "True if a quantized playback trigger is queued.", readOnlyAccess(&fields::AtomicMember<bool>::get), true, false,
     RecordNumbers::Double, kQueued, RecordLayout::DefaultBeforeBounds},
    {"quantizationProgress", PropertyType::Float, CallableForm::Result, Bounds::None, 0, 0, 0,
     "Progress toward the next quantized trigger. 0.0 after trigger, 1.0 at trigger.", readOnlyFloat(), true, false,
     RecordNumbers::Double, kProgress, RecordLayout::DefaultBeforeBounds},
    {"remainingMsUntilTrigger", PropertyType::Float, CallableForm::Result, Bounds::None, 0, 0, 0,
     "Time remaining in milliseconds until the next quantized trigger.", readOnlyFloat(), true, false,
     RecordNumbers::Double, kRemaining, RecordLayout::DefaultBeforeBounds},
};

// The cast is valid because the kNode slot holds `this` as passed by this class's constructor. A
// play that was already pending is a successful result holding false, not an error.
Result<VXAny> playQuantizedAction(void* o, const VXAnyMap&) {
    return Result<VXAny>::success(VXAny(static_cast<QuantizedAudioPlayerNode*>(o)->playQuantized()));
}

constexpr ActionSpec kActions[] = {
    {"playQuantized", "Queues a quantized playback trigger at the next quantization note.", {}, &playQuantizedAction,
     ACTION_RETURN_TYPE_BOOLEAN, "`true` if this call queued a new play, `false` if one was already pending.", kNode},
};

using S = RegistrationStep;
// The numbers are positions in kProperties and kActions, so reordering or inserting rows means
// updating them here. Rows 2 to 4 get no CreationKey step because their read-only access has no
// create function. The keys come last, after the items are registered.
constexpr RegistrationStep kRegistration[] = {
    {S::Property, 0}, {S::Property, 1},    {S::Property, 2},    {S::Property, 3},
    {S::Property, 4}, {S::Action, 0},      {S::CreationKey, 0}, {S::CreationKey, 1},
};

constexpr const char* kCategories[] = {NODE_CATEGORY_MUSIC};

// This type's own items (the advanced player's are registered by the base).
NodeTable ownTable() {
    NodeTable t{"QuantizedAudioPlayer", "Quantized Audio Player", "Audio playback node with quantized playback features.",
                kCategories, {}, kProperties, kActions, {}};
    t.recordOrder = RecordOrder::Reverse;
    t.registration = kRegistration;
    t.inputBuses = 0;
    return t;
}

void append(VXAnyMap& to, const VXAnyMap& from) {
    for (const auto& [name, record] : from) to.set(name, record);
}

}  // namespace

QuantizedAudioPlayerNode::QuantizedAudioPlayerNode(const VXAnyMap& creation) : AdvancedAudioPlayerNode(creation) {
    void* const slots[] = {&trigger.quantization,         &trigger.cooldown,
                           &trigger.playbackQueued,       &trigger.quantizationProgress,
                           &trigger.remainingMsUntilTrigger, this};
    // The base constructor has already registered the advanced player's items. A missing
    // "quantization" or "cooldown" keeps the value the trigger was constructed with; the defaults
    // in the table rows only describe. The registered callables keep these pointers, which stay
    // valid because the trigger is a member of the node.
    registerTable(*this, ownTable(), slots, creation);
}

QuantizedAudioPlayerNode::~QuantizedAudioPlayerNode() = default;

NodeTypeInfo QuantizedAudioPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info = AdvancedAudioPlayerNode::getNodeTypeInfo();
    const NodeTypeInfo own = buildNodeTypeInfo(ownTable());
    // Identity and categories are replaced, while properties, actions and events are added to the
    // base's. Whatever is not assigned here stays as the base described it.
    info.typeName = own.typeName;
    info.displayName = own.displayName;
    info.description = own.description;
    info.categories = own.categories;
    append(info.properties, own.properties);
    append(info.actions, own.actions);
    append(info.events, own.events);
    return info;
}

void QuantizedAudioPlayerNode::handleSyncMode(AdvancedAudioPlayerNode* partner) {
    if (!partner) {
        // The trigger still runs for a block without a partner, but its outcome is dropped, so no
        // tempo is followed and no start is made from here.
        trigger.runBlock(nullptr);
        return;
    }
    Orvane::AdvancedAudioPlayer& theirs = partner->player();
    // Initialised by position, so the order must match PartnerReading's fields. Reading everything
    // once means the trigger's decision and the tempo stored below rest on the same bpm.
    const PartnerReading reading{partner,
                                 theirs.getCurrentBpm(),
                                 theirs.getPhase(),
                                 theirs.getQuantum(),
                                 Orvane::sharedLoad(theirs.defaultQuantum),
                                 theirs.getDisplayPositionMs(),
                                 theirs.getDurationMs(),
                                 partner->getMaxQuantumValue()};
    const QuantizedTrigger::Outcome out = trigger.runBlock(&reading);
    // The tempo goes in before a start, so a track triggered in this block begins with the
    // partner's bpm already set.
    if (out.followTempo) Orvane::sharedStore(player().syncToBpm, reading.bpm);
    if (out.start) executeTrigger();
}

void QuantizedAudioPlayerNode::executeTrigger() {
    // Seeking comes before play so that playback is requested from position 0. The trigger is told
    // last, once the start has been issued; calling this directly needs no queued play.
    player().seek(0.0);
    player().play();
    trigger.started();
}

double QuantizedAudioPlayerNode::getCurrentQuantization() const {
    const AdvancedAudioPlayerNode* partner = getNodeToSyncWith();
    if (!partner) return 0.0;
    // The cooldown is read once, so the test and the result use the same value even if another
    // thread changes it. With a maxQuantumValue of 4, a quantization of 1 gives 0.25, and a
    // cooldown of 2 in force gives 0.5. A cooldown of 0 falls back to the quantization, and a
    // quantization of -1 comes out negative, here -0.25.
    const double c = trigger.cooldown.load(std::memory_order_relaxed);
    const double step = trigger.inCooldown.load() && c != 0.0 ? c : trigger.quantization.load(std::memory_order_relaxed);
    return step / double(partner->getMaxQuantumValue());
}

// No range is checked here or in the property setter; the -1 to 4 bounds appear only in the schema
// record.
void QuantizedAudioPlayerNode::setQuantization(double value) { trigger.quantization.exchange(value); }
double QuantizedAudioPlayerNode::getQuantization() const { return trigger.quantization.load(); }
void QuantizedAudioPlayerNode::setCooldown(double value) { trigger.cooldown.exchange(value); }
double QuantizedAudioPlayerNode::getCooldown() const { return trigger.cooldown.load(); }
bool QuantizedAudioPlayerNode::playQuantized() { return trigger.queue(); }
bool QuantizedAudioPlayerNode::isQuantizedPlaybackQueued() const { return trigger.playbackQueued.load(); }
double QuantizedAudioPlayerNode::getQuantizationProgress() const { return trigger.quantizationProgress.load(); }
double QuantizedAudioPlayerNode::getRemainingMsUntilTrigger() const { return trigger.remainingMsUntilTrigger.load(); }

}  // namespace vorlax::extensions::orvane
