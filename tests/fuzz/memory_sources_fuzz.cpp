// libFuzzer entry for audio held in memory: the input's bytes become an AudioInMemory chain of
// random node sizes (encoded or raw 16-bit PCM; announced size exact, 0, smaller or larger;
// appended and completed before or while it is read; or self-contained, or borrowing), read
// through memoryFileReader, bufferList and the decoder front (memory paths, raw PCM reads,
// seeks, reconnects), with every byte and frame served checked against the input. The
// "memory://" address parser is checked on text from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/audiofilereader.h"

namespace {

using Orvane::AudioInMemory;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// parseAddress against the rule: the prefix without case, then an unsigned integer in decimal,
// 0x hex or 0 octal; 0 and numbers out of range refused.
void checkParse(const std::string& text) {
    static const char* prefixes[] = {"memory://audiofile.", "memory://raw_pcm_16."};
    for (const char* prefix : prefixes) {
        const uintptr_t v = AudioInMemory::parseAddress(text.c_str(), prefix);
        if (!v) continue;
        const size_t n = std::strlen(prefix);
        check(text.size() > n && strncasecmp(text.c_str(), prefix, n) == 0);
        const char* digits = text.c_str() + n;
        check(std::isdigit(static_cast<unsigned char>(digits[0])) != 0);
        check(std::strtoull(digits, nullptr, 0) == v);
    }
}

struct Chain {
    void* chain = nullptr;
    std::vector<uint8_t> bytes;   // what the chain holds once everything is appended
    std::vector<size_t> cuts;     // node boundaries
    size_t appended = 0;          // nodes appended so far
    size_t held = 0;              // bytes appended so far
    unsigned unit = 1;            // bytes per size unit: 4 for raw PCM (sizes in frames)

    void appendNext() {
        if (appended >= cuts.size()) return;
        const size_t from = appended ? cuts[appended - 1] : 0, to = cuts[appended];
        void* data = std::malloc(to - from ? to - from : 1);
        check(data != nullptr);
        if (to > from) std::memcpy(data, bytes.data() + from, to - from);
        AudioInMemory::append(chain, data, unsigned((to - from) / unit));
        appended++;
        held = to;
    }
};

std::string pathOf(const char* prefix, void* chain, int base) {
    char text[96];
    if (base == 16) std::snprintf(text, sizeof text, "%s0x%" PRIxPTR, prefix, uintptr_t(chain));
    else if (base == 8) std::snprintf(text, sizeof text, "%s0%" PRIoPTR, prefix, uintptr_t(chain));
    else std::snprintf(text, sizeof text, "%s%" PRIuPTR, prefix, uintptr_t(chain));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    checkParse(in.ConsumeRandomLengthString(48));

    const uint8_t kind = in.ConsumeIntegralInRange<uint8_t>(0, 3);  // 0 nodes, 1 self-contained, 2 borrowing
    const bool raw = in.ConsumeBool();
    const unsigned rate = raw ? in.ConsumeIntegralInRange<unsigned>(4000, 400000) : 0;
    const uint8_t sizeRule = in.ConsumeIntegralInRange<uint8_t>(0, 3);  // exact, 0, smaller, larger
    const uint32_t sizeDelta = in.ConsumeIntegral<uint16_t>();
    const bool completeAtStart = in.ConsumeBool();
    const size_t nodesAtStart = in.ConsumeIntegralInRange<size_t>(0, 6);
    const int base = in.ConsumeBool() ? 16 : in.ConsumeBool() ? 8 : 10;
    const bool sizeLater = in.ConsumeBool();
    std::vector<uint32_t> script(in.ConsumeIntegralInRange<size_t>(1, 40));
    for (auto& s : script) s = in.ConsumeIntegral<uint32_t>();
    std::vector<uint16_t> nodeSizes(in.ConsumeIntegralInRange<size_t>(1, 24));
    for (auto& s : nodeSizes) s = in.ConsumeIntegralInRange<uint16_t>(0, 9000);

    Chain c;
    c.bytes = in.ConsumeRemainingBytes<uint8_t>();
    const unsigned unit = raw ? 4 : 1;
    c.unit = unit;
    c.bytes.resize(c.bytes.size() / unit * unit);
    const unsigned total = unsigned(c.bytes.size() / unit);
    for (size_t at = 0, k = 0; at < c.bytes.size(); k++) {
        size_t step = size_t(nodeSizes[k % nodeSizes.size()]) * unit;
        // A few empty nodes, and at most 2048 in all: append walks the chain from its first node
        // (the header keeps no last node), so each append costs the chain's length.
        if (at + step > c.bytes.size() || (step == 0 && k >= 64) || k >= 2047) step = c.bytes.size() - at;
        at += step;
        c.cuts.push_back(at);
    }
    unsigned announced = total;
    if (sizeRule == 1) announced = 0;
    if (sizeRule == 2) announced = total > sizeDelta ? total - sizeDelta : 0;
    if (sizeRule == 3) announced = total + sizeDelta;

    if (kind == 1) {
        c.chain = AudioInMemory::createSelfContained(1, rate, c.bytes.size());
        check(c.chain != nullptr);
        if (!c.bytes.empty()) std::memcpy(AudioInMemory::selfContainedData(c.chain), c.bytes.data(), c.bytes.size());
        AudioInMemory::setSize(c.chain, total);
        c.appended = c.cuts.size();
        c.held = c.bytes.size();
    } else if (kind == 2 && !c.bytes.empty()) {
        c.chain = AudioInMemory::createBorrowing(rate, c.bytes.data(), total);
        check(c.chain != nullptr);
        AudioInMemory::retain(c.chain);  // ours
        c.appended = c.cuts.size();
        c.held = c.bytes.size();
    } else {
        c.chain = AudioInMemory::create(1, rate, sizeLater ? 0 : announced, false);
        check(c.chain != nullptr);
        for (size_t i = 0; i < nodesAtStart; i++) c.appendNext();
        if (completeAtStart) {
            while (c.appended < c.cuts.size()) c.appendNext();
            AudioInMemory::complete(c.chain);
        }
    }
    auto grow = [&](uint32_t s) {
        if (kind != 0 && kind != 3) return;
        if (s & 1) c.appendNext();
        if ((s & 6) == 6) AudioInMemory::setSize(c.chain, announced);
        if ((s & 0x38) == 0x38) {
            while (c.appended < c.cuts.size()) c.appendNext();
            AudioInMemory::complete(c.chain);
        }
    };

    // The buffer-list view: what it has seen never exceeds what was appended, and its sizes
    // follow the chain.
    {
        Orvane::bufferList view;
        check(view.reset(unit, c.chain));
        for (int i = 0; i < 3; i++) {
            const unsigned got = view.update();
            check(got == AudioInMemory::getSize(c.chain));
            check(view.available * unit == c.held || (kind == 1 && view.available == total));
            check(view.durationFrames == (view.announcedSize > view.available ? view.announcedSize : view.available));
            check(view.bufferedRatio >= 0 && view.bufferedRatio <= 1);
            grow(script[i % script.size()] >> 8);
        }
        check(!view.reset(unit, reinterpret_cast<void*>(uintptr_t(c.chain) + 16)));
    }

    if (!raw) {
        // The encoded-file reader, byte for byte.
        float percent = -1;
        Orvane::memoryFileReader reader(&percent);
        const int status = reader.open(pathOf("memory://audiofile.", c.chain, base).c_str(), true, nullptr, 0, 0, nullptr);
        check(status == 0 || status == 1007);
        if (status == 0) {
            int last = 0;
            for (uint32_t s : script) {
                grow(s >> 16);
                int at = (s & 0x80) ? last : int((s >> 8) % (c.bytes.size() + 64));
                int want = int(s % 20000);
                unsigned char* out = nullptr;
                int n = want, why = 0;
                const int r = reader.readAudioBytesUnaligned(&out, at, &n, &why);
                check(percent >= 0 && percent <= 1);
                if (r == -1) {
                    check(why != 0);
                    continue;
                }
                check(r >= 0 && r <= 2);
                if (r == 0) continue;
                check(n >= 0 && n <= want && (n == 0 || size_t(at) + size_t(n) <= c.held));
                if (r == 1) check(n == want);
                if (n) check(out && std::memcmp(out, c.bytes.data() + at, size_t(n)) == 0);
                last = at + n;
            }
        }
        reader.close();
    }

    // The decoder front over the chain: encoded files through their readers, raw PCM directly.
    {
        Orvane::Decoder d;
        const char* prefix = raw ? "memory://raw_pcm_16." : "memory://audiofile.";
        int status = d.open(pathOf(prefix, c.chain, base).c_str(), (script[0] & 3) == 3);
        for (size_t i = 0; status == 7 && i < script.size(); i++) {
            grow(script[i]);
            status = d.open(pathOf(prefix, c.chain, base).c_str());
        }
        const bool rawOk = raw && rate >= 8192 && rate <= 384000;
        if (raw) check(status == (rawOk ? 0 : 1001));
        if (status == 0) {
            std::vector<short> out(2 * 70000 + 64);
            int position = 0;  // raw PCM: the frame the next read starts at
            for (uint32_t s : script) {
                grow(s >> 20);
                switch (s & 7) {
                    case 0:
                    case 1: {
                        const int want = int((s >> 3) % 40000);
                        const unsigned room = unsigned(want) > d.getFramesPerChunk() ? unsigned(want) : d.getFramesPerChunk();
                        out[size_t(room) * 2] = 0x5A5A;
                        const int r = d.decodeAudio(out.data(), unsigned(want));
                        check(r >= -3 && r <= int(room));
                        check(out[size_t(room) * 2] == 0x5A5A);
                        if (raw && r > 0) {
                            for (int f = 0; f < r; f++) {
                                const int64_t frame = int64_t(position) + f;
                                if (frame < 0) {
                                    check(out[2 * f] == 0 && out[2 * f + 1] == 0);
                                } else {
                                    check(size_t(frame) * 4 + 4 <= c.held);
                                    check(std::memcmp(&out[2 * f], c.bytes.data() + frame * 4, 4) == 0);
                                }
                            }
                            position += r;
                        }
                        break;
                    }
                    case 2:
                    case 3: {
                        const int frame = int(int32_t(s) >> 11);
                        const bool ok = (s & 1) ? d.setPositionQuick(frame) : d.setPositionPrecise(frame);
                        if (raw && ok) position = d.getPositionFrames();
                        break;
                    }
                    case 4:
                    case 5:
                        if (s & 1) (void)d.getAudioEndFrame((s >> 3) % 50000, -int((s >> 20) % 90));
                        else (void)d.getAudioStartFrame((s >> 3) % 50000, -int((s >> 20) % 90));
                        if (raw) position = d.getPositionFrames();
                        break;
                    case 6: d.reconnectToMediaserver(); break;
                    default:
                        check(d.getBufferedEndPercent() >= 0 && d.getBufferedEndPercent() <= 1);
                        (void)d.getDurationFrames();
                        break;
                }
            }
        }
    }
    AudioInMemory::releaseAndFreeIfLast(c.chain);
    return 0;
}
