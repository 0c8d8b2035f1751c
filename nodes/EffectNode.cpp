#include "nodes/EffectNode.h"

#include <algorithm>

namespace vorlax::extensions::orvane {

namespace {

const char* typeWord(PropertyType type) {
    switch (type) {
        case PropertyType::Boolean: return PROPERTY_TYPE_BOOLEAN;
        case PropertyType::Int: return PROPERTY_TYPE_INT;
        case PropertyType::Float: return PROPERTY_TYPE_FLOAT;
    }
    return PROPERTY_TYPE_FLOAT;
}

// A schema number as a value of the property's type.
VXAny typedValue(PropertyType type, double v) {
    switch (type) {
        case PropertyType::Boolean: return VXAny(v != 0.0);
        case PropertyType::Int: return VXAny(int(v));
        case PropertyType::Float: return VXAny(float(v));
    }
    return VXAny(float(v));
}

// Records with bounds list description, type, readOnly, min, [max], default; the others type,
// readOnly, description, default.
VXAnyMap propertyRecord(const PropertySpec& p) {
    VXAnyMap record;
    if (p.bounds != Bounds::None) {
        record.set(PROPERTY_FIELD_DESCRIPTION, p.description)
            .set(PROPERTY_FIELD_TYPE, typeWord(p.type))
            .set(PROPERTY_FIELD_READ_ONLY, false)
            .set(PROPERTY_FIELD_MIN_VALUE, typedValue(p.type, p.minValue));
        if (p.bounds == Bounds::MinMax) record.set(PROPERTY_FIELD_MAX_VALUE, typedValue(p.type, p.maxValue));
    } else {
        record.set(PROPERTY_FIELD_TYPE, typeWord(p.type))
            .set(PROPERTY_FIELD_READ_ONLY, false)
            .set(PROPERTY_FIELD_DESCRIPTION, p.description);
    }
    record.set(PROPERTY_FIELD_DEFAULT_VALUE, typedValue(p.type, p.defaultValue));
    return record;
}

// Planar (stride 1) or interleaved (stride = channel count) bus channels <-> interleaved stereo.
void gather(float* const pair[2], uint32_t stride, uint32_t offset, uint32_t frames, float* scratch) {
    if (stride == 1) {
        const float* const chunk[2] = {pair[0] + offset, pair[1] + offset};
        conversion::interleave<float>(chunk, scratch, 2, frames);
        return;
    }
    const float* l = pair[0] + size_t(offset) * stride;
    const float* r = pair[1] + size_t(offset) * stride;
    for (uint32_t i = 0; i < frames; ++i) {
        scratch[2 * size_t(i)] = l[size_t(i) * stride];
        scratch[2 * size_t(i) + 1] = r[size_t(i) * stride];
    }
}

void scatter(const float* scratch, float* const pair[2], uint32_t stride, uint32_t offset, uint32_t frames) {
    if (stride == 1) {
        float* const chunk[2] = {pair[0] + offset, pair[1] + offset};
        conversion::deinterleave<float>(scratch, chunk, 2, frames);
        return;
    }
    float* l = pair[0] + size_t(offset) * stride;
    float* r = pair[1] + size_t(offset) * stride;
    for (uint32_t i = 0; i < frames; ++i) {
        l[size_t(i) * stride] = scratch[2 * size_t(i)];
        r[size_t(i) * stride] = scratch[2 * size_t(i) + 1];
    }
}

}  // namespace

NodeTypeInfo buildNodeTypeInfo(const NodeSpec& table) {
    NodeTypeInfo info;
    info.nodeNamespace = "Orvane";
    info.typeName = table.typeName;
    info.displayName = table.displayName;
    info.description = table.description;
    info.categories = {NODE_CATEGORY_EFFECTS};
    const std::span<const PropertySpec> all = table.properties;
    auto add = [&info](const PropertySpec& p) { info.properties.set(p.name, VXAny(propertyRecord(p))); };
    switch (table.recordOrder) {
        case RecordOrder::Registration:
            for (const PropertySpec& p : all) add(p);
            break;
        case RecordOrder::Reverse:
            for (size_t i = all.size(); i-- > 0;) add(all[i]);
            break;
        case RecordOrder::EnabledThenReverse:
            if (!all.empty()) add(all[0]);
            for (size_t i = all.size(); i-- > 1;) add(all[i]);
            break;
    }
    return info;
}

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
    if (table.enabledBeforeRegistration) Orvane::fxWrite(fx.enabled, true);

    // All registrations first, then every creation key, in the table's order.
    const NodeTypeInfo info = buildNodeTypeInfo(table);
    for (const PropertySpec& p : table.properties) {
        const PropertySpec* property = &p;
        VXAny getter, setter;
        if (p.form == CallableForm::Result) {
            getter = ResultGetter([this, property] { return Result<VXAny>::success(property->field.get(*effect_)); });
            setter = ResultSetter([this, property](const VXAny& value) {
                property->field.set(*effect_, value);
                return Result<void>::success();
            });
        } else {
            getter = PlainGetter([this, property] { return property->field.get(*effect_); });
            setter = PlainSetter([this, property](const VXAny& value) { property->field.set(*effect_, value); });
        }
        registerProperty(p.name, info.getProperty(p.name), getter, setter);
    }
    for (const PropertySpec& p : table.properties) p.field.create(fx, creation, p.name);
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
    output.copyFrom(input);
    if (table_.rate == RateSource::OutputBus) Orvane::fxWrite(fx.samplerate, output.getSampleRate());

    const AudioBuffer& out = *output.getBuffer();
    const uint32_t channels = out.getNumberOfChannels();
    const uint32_t frames = out.getNumberOfFrames();
    float* scratch = interleavedBuffer.getBuffer();
    // A block with no samples still reaches the effect, with no frames: the effects take up
    // changed fields (limiting them and writing them back) and a switch of `enabled` at every
    // call, whatever its length. They write nothing for no frames, so the copy stands.
    if (channels == 0 || frames == 0) {
        (void)fx.process(scratch, scratch, 0);
        return true;
    }
    // A mono bus is both halves of the stereo pair; both halves go back through the same pointer.
    channelPointers[0] = out.getWritePointer(0u);
    channelPointers[1] = out.getWritePointer(channels == 1 ? 0u : 1u);
    if (!channelPointers[0] || !channelPointers[1]) {
        (void)fx.process(scratch, scratch, 0);
        return true;
    }
    const uint32_t stride = out.getStride();

    // The scratch buffer holds kMaxBlockFrames frames: a longer block runs in chunks, each a
    // complete effect call.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxBlockFrames);
        gather(channelPointers, stride, done, n, scratch);
        // An effect that wrote nothing left the copy of the input: nothing to write back.
        if (fx.process(scratch, scratch, n)) scatter(scratch, channelPointers, stride, done, n);
        done += n;
    }
    return true;
}

}  // namespace vorlax::extensions::orvane
