/*
 * Turns a NodeSpec into a working audio node: the constructor registers the spec's properties on
 * the owned effect, setBusFormat decides which formats may run, and process passes the audio
 * through the effect. The spec's rate source selects the one place that writes the effect's sample
 * rate. The spec is held by reference, so it must outlive the node.
 */
#include "nodes/EffectNode.h"

#include "nodes/StereoBlock.h"

namespace vorlax::extensions::orvane {

NodeTable effectNodeTable(const NodeSpec& table) {
    static constexpr const char* kCategories[] = {NODE_CATEGORY_EFFECTS};
    NodeTable t{table.typeName, table.displayName, table.description, kCategories, {}, table.properties, {}, {}};
    t.recordOrder = table.recordOrder;
    return t;
}

NodeTypeInfo buildNodeTypeInfo(const NodeSpec& table) { return buildNodeTypeInfo(effectNodeTable(table)); }

// Matching comes first under every rule. A matching stereo pair with a largest block of 32 frames
// passes AtMostStereo but fails StrictStereo, since 32 < 64.
bool acceptsFormat(FormatRule rule, const AudioBusFormat& in, const AudioBusFormat& out) {
    if (!AudioBusFormat::matchBusFormats(in, out)) return false;
    switch (rule) {
        case FormatRule::AtMostStereo: return in.numberOfChannels < 3;
        case FormatRule::StrictStereo: return in.numberOfChannels == 2 && in.maxNumberOfFrames >= 64;
        case FormatRule::MatchingFormat: return true;
    }
    return false;
}

EffectNode::EffectNode(std::unique_ptr<Orvane::FX> effect, const NodeSpec& table, const VXAnyMap& creation)
    : table_(table), effect_(std::move(effect)), interleavedBuffer(2, kMaxBlockFrames) {
    Orvane::FX& fx = *effect_;
    // Must precede registerTable: a missing "enabled" creation key falls back on the field's
    // present value, so this true survives unless the key overrides it.
    if (table.enabledBeforeRegistration) Orvane::fxWrite(fx.enabled, true);

    // All registrations first, then every creation key, in the table's order; the effect is slot 0.
    void* const slots[] = {effect_.get()};
    registerTable(*this, effectNodeTable(table), slots, creation);
}

EffectNode::~EffectNode() = default;

bool EffectNode::setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) {
    if (!acceptsFormat(table_.rule, inputFormat, outputFormat)) return false;
    if (table_.rate == RateSource::BusFormat) Orvane::fxWrite(effect_->samplerate, inputFormat.sampleRate);
    return true;
}

bool EffectNode::process(AudioBus& input, AudioBus& output) {
    Orvane::FX& fx = *effect_;
    if (table_.rate == RateSource::InputBus) Orvane::fxWrite(fx.samplerate, input.getSampleRate());
    if (table_.rate == RateSource::OutputBus) Orvane::fxWrite(fx.samplerate, output.getSampleRate());
    // The effect works in place on the scratch buffer.
    runStereoPair(input, output, interleavedBuffer.getBuffer(), channelPointers,
                  [&fx](float* scratch, uint32_t frames) { return fx.process(scratch, scratch, frames); });
    return true;
}

}  // namespace vorlax::extensions::orvane
