// The media library over files: a registry of item URLs, MPEG audio framed here (every frame
// listed, an Xing or Info frame too), other containers through the audio-file service.
#include "MediaLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace platformaudio {

namespace {

// Guards the map that registry() returns: registering, clearing and opening take it.
// mediaAssetOpen holds it just long enough to copy the path, so reading a large file never blocks
// a registration.
std::mutex registryLock;
// The map is a function-local static, built on first use, so an item registered during static
// initialisation already finds it built. Callers hold registryLock.
std::map<std::string, std::string>& registry() {
    static std::map<std::string, std::string> items;
    return items;
}

// The first character lands in the high byte: "lpcm" gives 0x6C70636D. The cast through uint8_t
// keeps characters above 0x7F from sign-extending over the others.
constexpr uint32_t fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// Stream-description flags of linear PCM.
constexpr uint32_t kFlagFloat = 1, kFlagBigEndian = 2, kFlagSignedInteger = 4, kFlagPacked = 8;

// One stored packet. offset counts into the owning track's bytes, not into the file, and
// startFrame is the sum of the frames of the packets before it.
struct packet {
    int64_t offset;
    uint32_t size;
    uint32_t frames;
    int64_t startFrame;
};

// One parsed track. Sample buffers point straight into bytes, so nothing may change it once
// mediaAssetOpen has returned.
struct track {
    std::vector<unsigned char> bytes;  // the packets (or PCM) back to back
    std::vector<packet> packets;       // empty for PCM
    std::vector<unsigned char> cookie;
    MediaTrackInfo info{};
    bool pcm = false;
};

// What the void* of an asset points to. Readers keep pointers to elements of tracks, so the vector
// must not grow or shrink after the asset is handed out.
struct asset {
    std::vector<track> tracks;
    std::string stems;  // the stems description of a stems item
};

// A cursor over one track. owner is borrowed, so the asset has to outlive any reading;
// descriptions is refilled by mediaReaderNext, which is why a buffer's descriptions last only
// until the next call.
struct reader {
    track* owner = nullptr;
    size_t nextPacket = 0;  // PCM: next frame
    std::vector<PacketDescription> descriptions;
};

// False only when the file cannot be opened. An empty file gives true with no bytes, and frameMpeg
// then refuses it for lack of frames.
bool readWhole(const std::string& path, std::vector<unsigned char>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// MPEG audio Layer III frames from the start (after an ID3v2 tag) to the first non-frame.
bool frameMpeg(const std::vector<unsigned char>& file, track& a) {
    size_t at = 0;
    // The tag states its size in four bytes of 7 bits, not counting its own 10-byte header. Size
    // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at 267.
    if (file.size() >= 10 && !std::memcmp(file.data(), "ID3", 3))
        at = 10 + (size_t(file[6] & 0x7F) << 21 | size_t(file[7] & 0x7F) << 14 | size_t(file[8] & 0x7F) << 7 | (file[9] & 0x7F));
    static const int rates[3] = {44100, 48000, 32000};
    static const int kbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    int rate = 0, channels = 0, fpp = 0;
    int64_t frame = 0;
    while (at + 4 <= file.size()) {
        const unsigned char* h = file.data() + at;
        // Eleven set bits are the sync pattern, and layer bits of 01 mean Layer III. Anything
        // else, such as a trailing tag, ends the list.
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) break;
        int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        int bi = h[2] >> 4, si = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
        // These must go before the table lookups and the size: index 3 is past the end of rates,
        // and bit rate entries 0 and 15 hold no rate to compute a frame length from.
        if (version == 1 || bi == 0 || bi == 15 || si == 3) break;
        // The table holds MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
        // becomes 22050 or 11025.
        int r = rates[si] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        // Frame length in bytes is frames / 8 * bit rate / rate, hence 144000 for 1152 frames and
        // 72000 for 576. At 128 kbps and 44100 Hz: 18432000 / 44100 = 417, or 418 with the padding
        // byte.
        int size = version == 3 ? 144000 * kbps1[bi] / r + pad : 72000 * kbps2[bi] / r + pad;
        // A last frame cut short by the end of the file is left out.
        if (at + size_t(size) > file.size()) break;
        if (!rate) {
            rate = r;
            channels = (h[3] >> 6) == 3 ? 1 : 2;
            fpp = version == 3 ? 1152 : 576;
        }
        // The offset is the size of bytes before the frame is appended, so this has to precede the
        // insert.
        a.packets.push_back(packet{int64_t(a.bytes.size()), uint32_t(size), uint32_t(fpp), frame});
        a.bytes.insert(a.bytes.end(), h, h + size);
        frame += fpp;
        at += size_t(size);
    }
    // Two frames in a row are asked for because a chance sync pattern in another container seldom
    // leads to a second header at the computed distance. The track may hold one packet by now;
    // mediaAssetOpen resets it.
    if (a.packets.size() < 2) return false;
    StreamDescription& d = a.info.format;
    d.sampleRate = rate;
    d.formatID = fourcc(".mp3");
    d.framesPerPacket = uint32_t(fpp);
    d.channelsPerFrame = uint32_t(channels);
    d.reserved = AV_CODEC_ID_MP3;
    // MPEG audio tracks keep their times on a scale finer than the sample rate.
    a.info.timeScale = 14112000;
    return true;
}

// A borrowed view of the file's bytes. It lives on demux's stack, which suffices because
// fileOpenTrack does its reading before it returns.
struct memorySource {
    const std::vector<unsigned char>* bytes;
};

// Reads that start inside the data return 0, with fewer bytes than asked near the end: 100 bytes,
// position 90 and count 32 give 10. A start at or past the end, or below zero, gives kEndOfFile
// and no bytes.
int memoryRead(void* user, int64_t position, uint32_t count, void* buffer, uint32_t* actual) {
    const auto& b = *static_cast<memorySource*>(user)->bytes;
    *actual = 0;
    if (position < 0 || uint64_t(position) >= b.size()) return kEndOfFile;
    uint32_t n = uint32_t(std::min<uint64_t>(count, b.size() - uint64_t(position)));
    std::memcpy(buffer, b.data() + position, n);
    *actual = n;
    return 0;
}

int64_t memorySize(void* user) { return int64_t(static_cast<memorySource*>(user)->bytes->size()); }

// Linear PCM flags and sample size of a PCM codec, false for anything else.
bool pcmFormat(uint32_t codec, uint32_t* flags, uint32_t* bits) {
    // Codecs not listed, unsigned 8-bit PCM for one, leave the outputs untouched, and demux then
    // keeps them as packets instead of plain frames.
    switch (codec) {
        case AV_CODEC_ID_PCM_S16LE: *flags = kFlagSignedInteger | kFlagPacked; *bits = 16; return true;
        case AV_CODEC_ID_PCM_S16BE: *flags = kFlagSignedInteger | kFlagPacked | kFlagBigEndian; *bits = 16; return true;
        case AV_CODEC_ID_PCM_S24LE: *flags = kFlagSignedInteger | kFlagPacked; *bits = 24; return true;
        case AV_CODEC_ID_PCM_S24BE: *flags = kFlagSignedInteger | kFlagPacked | kFlagBigEndian; *bits = 24; return true;
        case AV_CODEC_ID_PCM_S32LE: *flags = kFlagSignedInteger | kFlagPacked; *bits = 32; return true;
        case AV_CODEC_ID_PCM_F32LE: *flags = kFlagFloat | kFlagPacked; *bits = 32; return true;
        default: return false;
    }
}

// Any other container through the audio-file service.
bool demux(const std::vector<unsigned char>& file, int audioTrack, track& a, int* tracks) {
    memorySource source{&file};
    void* f = nullptr;
    // A nonzero result also covers a track number the file does not have. The numbers passed here
    // start at 0, so the service's own choice of a best stream is not used.
    if (fileOpenTrack(&source, memoryRead, memorySize, audioTrack, &f)) return false;
    FileInfo info{};
    fileGetInfo(f, &info);
    *tracks = info.audioTracks;
    const void* cookie = nullptr;
    uint32_t cookieSize = 0;
    fileGetMagicCookie(f, &cookie, &cookieSize);
    // The cookie pointer belongs to the open file, so its bytes are copied before fileClose.
    if (cookieSize) a.cookie.assign(static_cast<const unsigned char*>(cookie), static_cast<const unsigned char*>(cookie) + cookieSize);
    a.info.format = info.format;
    // With the sample rate as the scale, one time unit is one frame, and the conversions in
    // finishTrack and the readers leave values unchanged.
    a.info.timeScale = int64_t(info.format.sampleRate);
    uint32_t flags = 0, bits = 0;
    a.pcm = pcmFormat(info.format.reserved, &flags, &bits);
    if (a.pcm) {
        StreamDescription& d = a.info.format;
        d.formatID = fourcc("lpcm");
        d.formatFlags = flags;
        d.bitsPerChannel = bits;
        // Stereo 24-bit gives 2 * 24 / 8 = 6 bytes per frame. mediaReaderNext divides by this to
        // count frames.
        d.bytesPerFrame = d.channelsPerFrame * bits / 8;
        d.bytesPerPacket = d.bytesPerFrame;
        d.framesPerPacket = 1;
    }
    // Sized for the largest packet, so each one-packet read below fits.
    std::vector<unsigned char> chunk(std::max<uint32_t>(info.maximumPacketSize, 1));
    int64_t frame = 0;
    for (int64_t i = 0; i < info.packetCount; i++) {
        uint32_t bytes = uint32_t(chunk.size()), count = 1;
        PacketDescription d{};
        // A failed read ends the copying and the packets gathered so far stay. The byte and packet
        // counts are in-out arguments, which is why they are set again on each pass.
        if (fileReadPackets(f, i, &bytes, &d, &count, chunk.data()) || count != 1) break;
        // PCM needs no packet list: a frame's place is its number times bytesPerFrame.
        if (!a.pcm) a.packets.push_back(packet{int64_t(a.bytes.size()), d.dataByteSize, d.variableFramesInPacket, frame});
        a.bytes.insert(a.bytes.end(), chunk.begin(), chunk.begin() + bytes);
        frame += d.variableFramesInPacket;
    }
    fileClose(f);
    // PCM frames are counted from the bytes gathered, whatever the packet durations said: 600
    // bytes at 6 per frame are 100 frames.
    if (a.pcm && a.info.format.bytesPerFrame) frame = int64_t(a.bytes.size() / a.info.format.bytesPerFrame);
    // This is the final duration for PCM, since finishTrack recomputes it just for tracks that
    // have packets.
    a.info.durationTime = frame;
    return !a.bytes.empty();
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The body of the box `path` names ("moov/udta/stem": four-character types, one per level)
// among the boxes in [begin, end), or false.
bool findBox(const std::vector<unsigned char>& file, size_t begin, size_t end, const char* path, size_t* body, size_t* size) {
    for (size_t at = begin; at + 8 <= end;) {
        size_t length = be32(&file[at]);
        // A length includes its own 8-byte header. A smaller one could stall the loop and one past
        // end would leave the parent box, so both stop the search.
        if (length < 8 || at + length > end) return false;
        if (!std::memcmp(&file[at + 4], path, 4)) {
            // After four characters the path has either a slash, meaning a level below, or its
            // terminator, meaning this box is the one wanted. path + 5 steps over the name and the
            // slash.
            if (path[4] != '/') {
                *body = at + 8;
                *size = length - 8;
                return true;
            }
            // Several boxes may share the type (ffmpeg writes a udta of its own): each is looked in.
            if (findBox(file, at + 8, at + length, path + 5, body, size)) return true;
        }
        at += length;
    }
    return false;
}

// Tracks and times of one parsed track, as the readers give them.
void finishTrack(track& t) {
    for (const packet& p : t.packets) t.info.maximumPacketSize = std::max(t.info.maximumPacketSize, p.size);
    if (!t.packets.empty()) {
        const packet& last = t.packets.back();
        // Multiplying before dividing keeps the fraction. Two MPEG frames at 44100 Hz: (1152 +
        // 1152) * 14112000 / 44100 = 737280 units, 320 for each frame.
        t.info.durationTime = (last.startFrame + last.frames) * t.info.timeScale / int64_t(t.info.format.sampleRate);
    }
    t.info.startTime = 0;
}

}  // namespace

// A null path removes the item just as an empty one does, and removing an unknown URL does
// nothing. url itself must not be null, as it becomes a std::string key.
void mediaRegisterItem(const char* url, const char* path) {
    std::lock_guard<std::mutex> hold(registryLock);
    if (!path || !*path)
        registry().erase(url);
    else
        registry()[url] = path;
}

// Assets already open are unaffected, because they hold their own copy of the file's contents.
void mediaClearItems() {
    std::lock_guard<std::mutex> hold(registryLock);
    registry().clear();
}

// Looks the path up, loads the file, tries it as bare MPEG audio and then as a container. The
// second argument is unused. On success the caller owns the asset and releases it with
// mediaAssetClose.
int mediaAssetOpen(const char* url, bool, void** out) {
    *out = nullptr;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(registryLock);
        auto it = url ? registry().find(url) : registry().end();
        if (it == registry().end()) return kError;
        path = it->second;
    }
    std::vector<unsigned char> file;
    if (!readWhole(path, file)) return kError;
    auto* a = new asset;
    a->tracks.emplace_back();
    if (!frameMpeg(file, a->tracks[0])) {
        // frameMpeg may have stored a lone frame before giving up, so demux starts from an empty
        // track.
        a->tracks[0] = track{};
        int tracks = 0;
        if (!demux(file, 0, a->tracks[0], &tracks)) {
            delete a;
            return kError;
        }
        // The first track must parse, the others are optional. One that fails is dropped and later
        // ones move down: if track 1 fails, the file's track 2 gets index 1.
        for (int k = 1; k < tracks; k++) {
            a->tracks.emplace_back();
            int ignored = 0;
            if (!demux(file, k, a->tracks.back(), &ignored)) a->tracks.pop_back();
        }
        size_t body = 0, size = 0;
        if (findBox(file, 0, file.size(), "moov/udta/stem", &body, &size))
            a->stems.assign(reinterpret_cast<const char*>(file.data() + body), size);
    }
    for (track& t : a->tracks) finishTrack(t);
    *out = a;
    return 0;
}

int mediaAssetTrackCount(void* a) { return a ? int(static_cast<asset*>(a)->tracks.size()) : 0; }

const char* mediaAssetStemsText(void* a, uint32_t* size) {
    *size = 0;
    if (!a || static_cast<asset*>(a)->stems.empty()) return nullptr;
    *size = uint32_t(static_cast<asset*>(a)->stems.size());
    return static_cast<asset*>(a)->stems.data();
}

// The format and times are copied out, but the cookie points into the asset and lasts until
// mediaAssetClose.
int mediaTrackGetInfo(void* a, int index, MediaTrackInfo* info, const void** cookie, uint32_t* cookieSize) {
    if (!a || index < 0 || size_t(index) >= static_cast<asset*>(a)->tracks.size()) return kError;
    track* as = &static_cast<asset*>(a)->tracks[size_t(index)];
    *info = as->info;
    *cookie = as->cookie.empty() ? nullptr : as->cookie.data();
    *cookieSize = uint32_t(as->cookie.size());
    return 0;
}

// Null is accepted. Readers of this asset must not be read afterwards, since they point at its
// tracks.
void mediaAssetClose(void* a) { delete static_cast<asset*>(a); }

int mediaReaderOpen(void* a, int index, int64_t startTime, void** out) {
    *out = nullptr;
    if (!a || index < 0 || size_t(index) >= static_cast<asset*>(a)->tracks.size()) return kError;
    track* as = &static_cast<asset*>(a)->tracks[size_t(index)];
    auto* r = new reader;
    r->owner = as;
    // Track time to frame number, with times before the start clamped to 0: 368640 * 44100 /
    // 14112000 = frame 1152, the start of the second MPEG-1 packet.
    int64_t frame = std::max<int64_t>(startTime - as->info.startTime, 0) * int64_t(as->info.format.sampleRate) / as->info.timeScale;
    if (as->pcm) {
        r->nextPacket = size_t(frame);
    } else {
        // upper_bound finds the first packet starting after the frame, so the one before it holds
        // the frame. With starts 0, 1152, 2304, frame 2000 gives packet 1; a frame past the end
        // gives the last packet.
        auto it = std::upper_bound(as->packets.begin(), as->packets.end(), frame,
                                   [](int64_t v, const packet& p) { return v < p.startFrame; });
        r->nextPacket = it == as->packets.begin() ? 0 : size_t(it - as->packets.begin()) - 1;
    }
    *out = r;
    return 0;
}

int mediaReaderNext(void* rd, MediaSampleBuffer* out) {
    *out = MediaSampleBuffer{};
    if (!rd) return kError;
    auto* r = static_cast<reader*>(rd);
    const track& a = *r->owner;
    const int64_t scale = a.info.timeScale, rate = int64_t(a.info.format.sampleRate);
    if (a.pcm) {
        // PCM in buffers of 8192 frames.
        size_t bpf = a.info.format.bytesPerFrame, frames = a.bytes.size() / bpf;
        // The end is a return of 0 with the cleared buffer, so callers test size, not the result.
        if (r->nextPacket >= frames) return 0;
        size_t n = std::min<size_t>(8192, frames - r->nextPacket);
        out->bytes = a.bytes.data() + r->nextPacket * bpf;
        out->size = uint32_t(n * bpf);
        out->presentationTime = a.info.startTime + int64_t(r->nextPacket) * scale / rate;
        r->nextPacket += n;
        return 0;
    }
    // Compressed packets in buffers of up to 64.
    if (r->nextPacket >= a.packets.size()) return 0;
    size_t n = std::min<size_t>(64, a.packets.size() - r->nextPacket);
    const packet& first = a.packets[r->nextPacket];
    r->descriptions.resize(n);
    uint32_t size = 0;
    for (size_t i = 0; i < n; i++) {
        const packet& p = a.packets[r->nextPacket + i];
        // Offsets are rebased because out->bytes points at the first packet of the batch: packets
        // stored at 4170 and 4587 become 0 and 417.
        r->descriptions[i] = PacketDescription{p.offset - first.offset, p.frames, p.size};
        size += p.size;
    }
    out->bytes = a.bytes.data() + first.offset;
    out->size = size;
    out->descriptions = r->descriptions.data();
    out->count = uint32_t(n);
    out->presentationTime = a.info.startTime + first.startFrame * scale / rate;
    r->nextPacket += n;
    return 0;
}

// Frees the cursor and its descriptions; the packet bytes stay with the asset.
void mediaReaderClose(void* r) { delete static_cast<reader*>(r); }

}  // namespace platformaudio
