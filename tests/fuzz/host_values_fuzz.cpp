// libFuzzer entry for the values a host hands the extension: VXAny conversions between every
// stored and asked type, checked against the conversion rules of VXAny.h worked out in wider
// arithmetic; and nodes of every type created from creation maps as a host would send them
// (known and unknown keys, values of any type), then driven with property writes and reads,
// bus formats and blocks. A value of the wrong type may throw VXAnyCastError and store nothing;
// no other exception, no write past a bus, and a property read answers what the node holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "vorlax/VorlaxSDK.h"

namespace {

using namespace vorlax;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A value of one of the types a host may store.
VXAny makeValue(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 17)) {
        case 0: return VXAny(in.ConsumeBool());
        case 1: return VXAny(in.ConsumeIntegral<signed char>());
        case 2: return VXAny(in.ConsumeIntegral<unsigned char>());
        case 3: return VXAny(in.ConsumeIntegral<short>());
        case 4: return VXAny(in.ConsumeIntegral<unsigned short>());
        case 5: return VXAny(in.ConsumeIntegral<int>());
        case 6: return VXAny(in.ConsumeIntegral<unsigned int>());
        case 7: return VXAny(in.ConsumeIntegral<long>());
        case 8: return VXAny(in.ConsumeIntegral<unsigned long>());
        case 9: return VXAny(in.ConsumeIntegral<long long>());
        case 10: return VXAny(in.ConsumeIntegral<unsigned long long>());
        case 11: {
            uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float f;
            std::memcpy(&f, &bits, 4);
            return VXAny(f);
        }
        case 12: {
            uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, 8);
            return VXAny(d);
        }
        case 13: return VXAny(in.ConsumeFloatingPointInRange<double>(-4.0, 4.0));
        case 14: return VXAny(in.ConsumeRandomLengthString(12));
        case 15: return VXAny(VXAnyMap{{"value", VXAny(in.ConsumeIntegral<int>())}});
        case 16: return VXAny(char(in.ConsumeIntegral<char>()));
        default: return VXAny();
    }
}

// The rules: exact type as is; numbers between number types when the value fits; else throws.
struct Expected {
    bool throws;
    long double value;  // for numbers
};

template <typename T>
Expected expectedNumber(const VXAny& v) {
    long double x;
    bool isFloating = false;
    bool isDouble = false;
    if (auto p = v.tryGet<signed char>()) x = *p;
    else if (auto p = v.tryGet<unsigned char>()) x = *p;
    else if (auto p = v.tryGet<short>()) x = *p;
    else if (auto p = v.tryGet<unsigned short>()) x = *p;
    else if (auto p = v.tryGet<int>()) x = *p;
    else if (auto p = v.tryGet<unsigned int>()) x = *p;
    else if (auto p = v.tryGet<long>()) x = *p;
    else if (auto p = v.tryGet<unsigned long>()) x = *p;
    else if (auto p = v.tryGet<long long>()) x = *p;
    else if (auto p = v.tryGet<unsigned long long>()) x = *p;
    else if (auto p = v.tryGet<float>()) x = *p, isFloating = true;
    else if (auto p = v.tryGet<double>()) x = *p, isFloating = true, isDouble = true;
    else return {true, 0};
    if (v.holds<T>()) return {false, x};
    if constexpr (std::is_integral_v<T>) {
        if (isFloating) {
            if (!std::isfinite(x)) return {true, 0};
            x = std::trunc(x);
        }
        // long double holds every 64-bit integer exactly.
        if (x < (long double)std::numeric_limits<T>::min() || x > (long double)std::numeric_limits<T>::max())
            return {true, 0};
        return {false, x};
    } else if constexpr (std::is_same_v<T, float>) {
        if (isDouble && std::isfinite(x) && std::fabs(x) > (long double)std::numeric_limits<float>::max()) {
            // Beyond the float range; a value that rounds to FLT_MAX may go either way.
            return {true, x};
        }
        return {false, x};
    } else {
        return {false, x};
    }
}

template <typename T>
void checkConversion(const VXAny& v) {
    const Expected e = expectedNumber<T>(v);
    bool threw = false;
    T got{};
    try {
        got = v.convert<T>();
    } catch (const VXAnyCastError&) {
        threw = true;
    }
    if constexpr (std::is_same_v<T, float>) {
        if (e.throws && !threw && e.value != 0) {
            // Allowed only within rounding of FLT_MAX.
            check(std::fabs(got) == std::numeric_limits<float>::max() &&
                  std::fabs(e.value) < (long double)std::numeric_limits<float>::max() * (1 + 0x1p-24L));
            return;
        }
    }
    check(threw == e.throws);
    if (threw) return;
    if constexpr (std::is_integral_v<T>) {
        check((long double)got == e.value);
    } else {
        // Rounded to the nearest representable value (NaN stays NaN).
        const T nearest = static_cast<T>(e.value);
        if (std::isnan(nearest)) check(std::isnan(got));
        else check(got == nearest || (std::isnan(e.value) && std::isnan(got)));
    }
}

void checkConversions(const VXAny& v) {
    checkConversion<signed char>(v);
    checkConversion<unsigned char>(v);
    checkConversion<short>(v);
    checkConversion<unsigned short>(v);
    checkConversion<int>(v);
    checkConversion<unsigned int>(v);
    checkConversion<long>(v);
    checkConversion<unsigned long>(v);
    checkConversion<long long>(v);
    checkConversion<unsigned long long>(v);
    checkConversion<float>(v);
    checkConversion<double>(v);
    // Not numbers: only the exact type answers.
    bool threw = false;
    try {
        (void)v.convert<bool>();
    } catch (const VXAnyCastError&) {
        threw = true;
    }
    check(threw == !v.holds<bool>());
    threw = false;
    try {
        (void)v.convert<std::string>();
    } catch (const VXAnyCastError&) {
        threw = true;
    }
    check(threw == !v.holds<std::string>());
}

struct LoadedExtension {
    std::shared_ptr<NodeFactory> factory;
    std::vector<NodeTypeInfo> types;
    LoadedExtension() {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        check(n > 0);
        exe[n] = 0;
        std::string dir(exe);
        dir.resize(dir.rfind('/'));
        Result<size_t> loaded = ExtensionManager::getInstance().loadExtension(dir + "/libOrvaneExtension.so");
        check(bool(loaded));
        std::shared_ptr<vorlax::Extension> ext = ExtensionManager::getInstance().findExtension("Orvane");
        check(ext != nullptr);
        factory = ext->getNodeFactory();
        check(factory != nullptr);
        // The processor types: player nodes are sources that start reader threads and open the
        // paths they are given; this entry drives processors block by block.
        for (const NodeTypeInfo& t : factory->getNodeTypes())
            if (t.typeName.find("AudioPlayer") == std::string::npos) types.push_back(t);
        check(!types.empty());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LoadedExtension extension;
    FuzzedDataProvider in(data, size);
    for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; i--) checkConversions(makeValue(in));

    const NodeTypeInfo& type = extension.types[in.ConsumeIntegralInRange<size_t>(0, extension.types.size() - 1)];
    const std::vector<std::string> names = type.properties.keys();
    auto pickName = [&]() -> std::string {
        if (names.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeRandomLengthString(10);
        return names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    };
    VXAnyMap creation;
    for (int i = in.ConsumeIntegralInRange<int>(0, 6); i > 0; i--) {
        std::string key = pickName();
        creation.set(key, makeValue(in));
    }
    std::unique_ptr<Node> node;
    try {
        node = extension.factory->createNode(in.ConsumeBool() ? type.getFQTypeName() : type.typeName, creation);
    } catch (const VXAnyCastError&) {
        return 0;  // a creation value of another type
    }
    check(node != nullptr);
    // Processors on one bus pair, or on a node's own bus counts (the echo canceller's two inputs).
    auto* single = dynamic_cast<SingleBusAudioProcessorNode*>(node.get());
    auto* multi = dynamic_cast<AudioProcessorNode*>(node.get());
    check(single != nullptr || multi != nullptr);
    const uint32_t inputs = single ? 1u : multi->getNumberOfInputBuses();
    auto setFormats = [&](AudioBusFormatList& i, AudioBusFormatList& o) {
        return single ? single->setBusFormats(i, o) : multi->setBusFormats(i, o);
    };
    // What a block answers: true, but false from a switched-off pitch corrector and from the echo
    // canceller given more than two channels.
    auto expectedAnswer = [&](uint32_t channels) {
        if (type.typeName == "AutomaticVocalPitchCorrection") return node->getValue("enabled").value().convert<bool>();
        if (type.typeName == "AEC") return channels <= 2;
        return true;
    };

    uint32_t channels = 2, maxFrames = 512, rate = 44100;
    bool formatSet = false;
    std::vector<float> inData, outData;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
            case 1: {
                const std::string name = pickName();
                const VXAny value = makeValue(in);
                Result<VXAny> before = node->getValue(name);
                bool threw = false;
                Result<void> r = Result<void>::success();
                try {
                    r = node->setValue(name, value);
                } catch (const VXAnyCastError&) {
                    threw = true;
                }
                Result<VXAny> after = node->getValue(name);
                check(bool(before) == bool(after));
                if (!type.properties.hasKey(name)) check(!r && !after);
                if (threw && before && after) {
                    // Nothing stored: the property reads as it did.
                    const VXAny& a = before.value();
                    const VXAny& b = after.value();
                    check(a.type() == b.type());
                    if (auto x = a.tryGet<float>()) check(std::memcmp(x, b.tryGet<float>(), sizeof(float)) == 0);
                    if (auto x = a.tryGet<int>()) check(*x == *b.tryGet<int>());
                    if (auto x = a.tryGet<bool>()) check(*x == *b.tryGet<bool>());
                }
                break;
            }
            case 2: {
                const std::string name = pickName();
                Result<VXAny> r = node->getValue(name);
                if (type.properties.hasKey(name)) check(bool(r) && r.value().hasValue());
                break;
            }
            case 3: {
                const uint32_t c = in.ConsumeIntegralInRange<uint32_t>(0, 5);
                const uint32_t m = in.ConsumeIntegralInRange<uint32_t>(0, 5000);
                const uint32_t sr = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 44100;
                AudioBusFormatList ins, outs{AudioBusFormat{sr, c, m}};
                for (uint32_t b = 0; b < inputs; b++) ins.push_back(AudioBusFormat{sr, c, m});
                if (setFormats(ins, outs)) {
                    channels = c;
                    maxFrames = m;
                    rate = sr;
                    formatSet = true;
                }
                break;
            }
            default: {
                if (!formatSet || channels == 0) break;
                const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, maxFrames);
                constexpr float guard = 12345.0f;
                const uint32_t inChannels = channels * inputs;
                inData.assign(size_t(inChannels) * (frames + 1), 0.0f);
                outData.assign(size_t(channels) * (frames + 1), 0.0f);
                std::vector<float*> inTable(inChannels), outTable(channels);
                for (uint32_t ch = 0; ch < inChannels; ch++) {
                    inTable[ch] = inData.data() + size_t(ch) * (frames + 1);
                    for (uint32_t i = 0; i < frames; i++) inTable[ch][i] = float(int(i % 97) - 48) / 64.0f;
                    inTable[ch][frames] = guard;
                }
                for (uint32_t ch = 0; ch < channels; ch++) {
                    outTable[ch] = outData.data() + size_t(ch) * (frames + 1);
                    outTable[ch][frames] = guard;
                }
                std::vector<std::unique_ptr<AudioBuffer>> inBuffers;
                AudioBusList ins;
                for (uint32_t b = 0; b < inputs; b++) {
                    inBuffers.push_back(std::make_unique<AudioBuffer>(channels, frames, false, rate,
                                                                      inTable.data() + size_t(b) * channels));
                    ins.push_back(AudioBus(inBuffers.back().get()));
                }
                AudioBuffer outBuffer(channels, frames, false, rate, outTable.data());
                AudioBusList outs{AudioBus(&outBuffer)};
                const bool expected = expectedAnswer(channels);
                check((single ? single->process(ins, outs) : multi->process(ins, outs)) == expected);
                for (uint32_t ch = 0; ch < inChannels; ch++) check(inTable[ch][frames] == guard);
                for (uint32_t ch = 0; ch < channels; ch++) check(outTable[ch][frames] == guard);
                break;
            }
        }
    }
    return 0;
}
