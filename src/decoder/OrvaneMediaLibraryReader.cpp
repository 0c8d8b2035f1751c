// The media-library reader: packet tables built once per item and stems index, shared through a
// process-wide cache; reads served from the last sample buffer of a platform asset reader.
#include "decoder/OrvaneMediaLibraryReader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

namespace Orvane {

namespace {

// Holds the caller's pointer, not a copy. Each reader keeps it from open until cleanup and calls
// through it to close its handles, so the table must outlive every reader opened with it.
std::atomic<const mediaLibraryServices*> registeredServices{nullptr};

constexpr uint32_t kFormatMP3 = 0x2E6D7033;   // '.mp3'
constexpr uint32_t kFormatAAC = 0x61616320;   // 'aac '
constexpr uint32_t kFormatALAC = 0x616C6163;  // 'alac'
constexpr uint32_t kFormatPCM = 0x6C70636D;   // 'lpcm'
constexpr uint32_t kFlagFloat = 1, kFlagBigEndian = 2;
constexpr int kTableStep = 4096;

// One item and stems index: its packet table and what a codec needs to read it. While `ready` is
// false the entry's walk is running (outside the lock) and other opens of the item wait for it.
struct packetTableEntry {
    audioFormatHelp help{};  // owns table, cookie and stems text
    std::string itemUrl;
    // Presentation time of the first sample buffer for compressed tracks, 0 for PCM. Window
    // positions and seeks are computed relative to it.
    int64_t startTime = 0;
    int64_t timeScale = 1;
    // Counts finished opens and opens still waiting for the walk. Changed only with cacheLock
    // held.
    int readerCount = 0;
    // For compressed tracks the sum of the sample buffer sizes, for PCM the duration in frames
    // times bytesPerFrame. Kept within 1..INT32_MAX.
    int lengthBytes = 0;
    int framesPerPacket = 0;
    int bytesPerFrame = 0;
    int sampleRate = 0;
    int stemsIndex = 0;
    // Result of the walk, 0 on success. It has meaning only once `ready` is true.
    int status = 0;
    bool preciseTiming = true;
    bool ready = false;
};

// Guards the list, the reader counts, `status`, `ready` and help.offsetCount, which a read may
// still lower after the walk.
std::mutex cacheLock;
std::condition_variable cacheReady;
std::list<packetTableEntry*>& cache() {
    static std::list<packetTableEntry*> entries;
    return entries;
}

// Track time <-> frames, by the track's time scale.
int64_t framesOfTime(const packetTableEntry& e, int64_t time) { return time * e.sampleRate / e.timeScale; }
// Both conversions multiply before dividing, so only the final quotient is truncated. At 44100 Hz
// and a time scale of 600, time 300 gives 300 * 44100 / 600 = 22050 frames, and 22050 * 600 /
// 44100 gives 300 again.
int64_t timeOfFrames(const packetTableEntry& e, int64_t frames) { return frames * e.timeScale / e.sampleRate; }

// Drops one reader's hold on an entry (cache lock held); the last frees it.
void releaseEntry(packetTableEntry* e) {
    if (--e->readerCount > 0) return;
    cache().remove(e);
    freeFormatHelpItems(&e->help);
    delete e;
}

}  // namespace

// The release store pairs with the acquire load in open, so a thread that sees the pointer also
// sees the table filled in before this call.
void setMediaLibraryServices(const mediaLibraryServices* services) {
    registeredServices.store(services, std::memory_order_release);
}

struct iPodReaderInternals {
    const mediaLibraryServices* services = nullptr;
    // Holds a copy of one sample buffer. Reads hand out pointers into it, so they go stale at the
    // next read that refills it, and at close.
    unsigned char* windowBuffer = nullptr;
    void* asset = nullptr;
    void* reader = nullptr;
    platformPacketDescription* windowPackets = nullptr;
    packetTableEntry* cacheEntry = nullptr;
    int windowPacketsCapacity = 0;
    int windowBufferCapacity = 0;
    int windowBytes = 0;
    // windowFirst and windowEnd form a half-open range, of packets for compressed tracks and of
    // frames for PCM. Both are -1 while the window is empty, which no requested packet can match.
    int windowFirst = -1;
    int windowEnd = -1;
    int trackIndex = 0;
};

namespace {

void closeReader(iPodReaderInternals* in) {
    if (in->reader) in->services->readerClose(in->reader);
    in->reader = nullptr;
}

// Shared by open, close and the destructor. Every handle is cleared after release, so repeated
// calls are harmless, and the sample reader is closed before the asset it was opened on.
void cleanup(iPodReaderInternals* in) {
    if (in->cacheEntry) {
        std::lock_guard<std::mutex> hold(cacheLock);
        releaseEntry(in->cacheEntry);
        in->cacheEntry = nullptr;
    }
    if (in->services) {
        closeReader(in);
        if (in->asset) in->services->assetClose(in->asset);
    }
    in->asset = nullptr;
    std::free(in->windowBuffer);
    std::free(in->windowPackets);
    in->windowBuffer = nullptr;
    in->windowPackets = nullptr;
    in->trackIndex = 0;
    in->windowPacketsCapacity = in->windowBufferCapacity = in->windowBytes = 0;
    in->windowFirst = in->windowEnd = -1;
}

// Capacity never shrinks: the first 65536 bytes come in one step, and a larger need gets 8192
// spare bytes, so 70000 becomes 78192. When realloc fails the old buffer and capacity stay valid.
bool growWindow(iPodReaderInternals* in, int bytes) {
    if (bytes <= in->windowBufferCapacity) return true;
    int capacity = bytes <= 65536 ? 65536 : bytes + 8192;
    auto* b = static_cast<unsigned char*>(std::realloc(in->windowBuffer, size_t(capacity)));
    if (!b) return false;
    in->windowBuffer = b;
    in->windowBufferCapacity = capacity;
    return true;
}

// Walks the whole track of a new entry (no lock held): the packet table, or the PCM length.
int buildEntry(const mediaLibraryServices& s, packetTableEntry* e, void** assetOut, int requestedStems) {
    void* asset = nullptr;
    // Precise timing is tried first, then an open without it. The mode that worked is recorded, so
    // opens that share the entry go straight to it.
    if (s.assetOpen(e->itemUrl.c_str(), true, &asset)) {
        if (s.assetOpen(e->itemUrl.c_str(), false, &asset)) return statusAppleFileOpenError;
        e->preciseTiming = false;
    }
    // Closes only the asset. Whatever was already stored in e->help stays with the entry and is
    // freed when its last holder releases it.
    auto fail = [&](int status) {
        s.assetClose(asset);
        return status;
    };
    int tracks = s.assetTrackCount(asset);
    if (tracks <= 0) return fail(statusAppleFileNoTracks);
    int track = 0;
    if (tracks == 5) {
        uint32_t size = 0;
        const char* text = s.assetStemsText(asset, &size);
        if (text && size) {
            e->help.stemsJSON = static_cast<char*>(std::malloc(size + 1));
            if (!e->help.stemsJSON) return fail(statusDecoderOutOfMemory);
            std::memcpy(e->help.stemsJSON, text, size);
            e->help.stemsJSON[size] = 0;
            // The stored length counts the terminating zero: a text of 100 bytes gives 101.
            e->help.stemsJSONLength = int(size + 1);
            if (requestedStems >= 0 && requestedStems <= 4) track = e->stemsIndex = requestedStems;
        }
    }
    mediaTrackInfo info{};
    const void* cookie = nullptr;
    uint32_t cookieSize = 0;
    if (s.trackGetInfo(asset, track, &info, &cookie, &cookieSize) || info.format.sampleRate <= 0 || info.timeScale <= 0)
        return fail(statusAppleFileParseError);
    if (cookie && cookieSize) {
        e->help.magicCookie = static_cast<unsigned char*>(std::malloc(cookieSize));
        if (!e->help.magicCookie) return fail(statusDecoderOutOfMemory);
        std::memcpy(e->help.magicCookie, cookie, cookieSize);
        e->help.magicCookieSize = int(cookieSize);
    }
    e->sampleRate = int(info.format.sampleRate);
    e->timeScale = info.timeScale;
    e->framesPerPacket = int(info.format.framesPerPacket);
    e->bytesPerFrame = int(info.format.bytesPerFrame);
    audioFormatHelp& h = e->help;
    std::memcpy(h.streamDescription, &info.format, sizeof info.format);
    h.samplerate = e->sampleRate;
    h.channels = int(info.format.channelsPerFrame);
    h.stemsIndex = e->stemsIndex;
    int64_t length = 0;
    const uint32_t id = info.format.formatID;
    if (id == kFormatMP3 || id == kFormatAAC || id == kFormatALAC) {
        h.formatHint = id == kFormatMP3 ? 0 : id == kFormatAAC ? 1 : 4;
        void* reader = nullptr;
        if (s.readerOpen(asset, track, info.startTime, &reader)) return fail(statusAppleFileParseError);
        int count = 0, capacity = 0;
        int64_t tableBytes = 0;
        uint32_t* table = nullptr;
        bool first = true;
        for (;;) {
            mediaSampleBuffer b{};
            if (s.readerNext(reader, &b) || b.size == 0 || !b.descriptions) break;
            // Taken from the first buffer actually delivered rather than from the track info, so
            // that this buffer's first packet counts as packet 0.
            if (first) e->startTime = b.presentationTime;
            first = false;
            length += b.size;
            int64_t previous = -1;
            for (uint32_t i = 0; i < b.count; i++) {
                const platformPacketDescription& d = b.descriptions[i];
                // A packet that does not start after the previous one, or that runs past the
                // buffer, ends this buffer's list. The walk then goes on with the next buffer.
                if (d.startOffset <= previous || d.startOffset + int64_t(d.dataByteSize) > int64_t(b.size)) break;
                previous = d.startOffset;
                // The + 1 keeps a slot free for the closing entry written after the loop, so the
                // first block of 4096 holds 4095 packets and the end.
                if (count + 1 >= capacity) {
                    auto* grown = static_cast<uint32_t*>(std::realloc(table, sizeof(uint32_t) * size_t(capacity + kTableStep)));
                    if (!grown) {
                        // Zero marks the failure: the check after this loop ends the walk, and the
                        // length check at the end rejects the entry. The old table is still valid
                        // and is handed to `help`, which owns it.
                        length = 0;
                        break;
                    }
                    table = grown;
                    capacity += kTableStep;
                }
                // The packets as if laid end to end: each one's offset there.
                table[count] = uint32_t(tableBytes);
                tableBytes += d.dataByteSize;
                count++;
                h.maximumPacketSize = std::max(h.maximumPacketSize, int32_t(d.dataByteSize));
            }
            if (length == 0 || length > INT32_MAX) break;
        }
        s.readerClose(reader);
        // The closing entry is the end of the last packet, so packet i spans table[i] to table[i +
        // 1]. Packets of 400, 500 and 300 bytes give 0, 400, 900, 1200 with a count of 3.
        if (table) table[count] = uint32_t(tableBytes);
        h.offsetTable = table;
        h.offsetCount = count;
        h.pcmDecodeType = pcmDecodeNotSet;
        if (count == 0) length = 0;
    } else if (id == kFormatPCM && (h.channels == 1 || h.channels == 2) && e->bytesPerFrame > 0) {
        h.formatHint = 3;
        uint32_t bits = info.format.bitsPerChannel;
        h.pcmDecodeType = bits == 16 ? pcmDecodeShort
                          : bits == 24 ? pcmDecode24
                          : bits == 32 ? ((info.format.formatFlags & kFlagFloat) ? pcmDecodeFloat : pcmDecode32)
                                       : pcmDecodeNotSet;
        h.littleEndian = (info.format.formatFlags & kFlagBigEndian) ? 0 : 1;
        h.maximumPacketSize = e->bytesPerFrame;
        // The track's duration is in its time scale: frames first, then bytes.
        length = framesOfTime(*e, info.durationTime) * e->bytesPerFrame;
        // PCM positions count from time 0, so a buffer's presentation time converts directly into
        // its frame number.
        e->startTime = 0;
        // A bit depth other than 16, 24 or 32 has no decode type; zero length makes the check
        // below refuse the track.
        if (h.pcmDecodeType == pcmDecodeNotSet) length = 0;
    } else {
        return fail(statusAppleFileParseError);
    }
    // Lengths and read offsets are plain ints, so a longer track is refused rather than wrapped.
    if (length <= 0 || length > INT32_MAX) return fail(statusAppleFileParseError);
    e->lengthBytes = int(length);
    *assetOut = asset;
    return 0;
}

}  // namespace

iPodReader::iPodReader() : internals(new iPodReaderInternals) { fullyAvailable = true; }

iPodReader::~iPodReader() {
    cleanup(internals);
    delete internals;
}

int iPodReader::cachedEntries() {
    std::lock_guard<std::mutex> hold(cacheLock);
    return int(cache().size());
}

// Opens of the same path and stems index share one entry, and the walk runs once while the others
// wait. Every reader still opens an asset of its own. On success `hint` receives its own copy of
// the format data.
int iPodReader::open(const char* path, bool, audioFormatHelp* hint, int, int, httpRequest*) {
    iPodReaderInternals* in = internals;
    // Must run before `services` is replaced, because the old handles have to be closed through
    // the table that opened them.
    cleanup(in);
    length = 0;
    fullyAvailable = true;
    in->services = registeredServices.load(std::memory_order_acquire);
    if (!in->services || !path || !hint) return statusAppleFileOpenError;
    const mediaLibraryServices& s = *in->services;
    const int wanted = hint->stemsIndex;

    // Every exit below leaves the lock through the guard.
    std::unique_lock<std::mutex> hold(cacheLock);
    packetTableEntry* entry = nullptr;
    for (packetTableEntry* e : cache())
        if (e->stemsIndex == wanted && e->itemUrl == path) entry = e;
    if (entry) {
        // A hit, or a walk in progress that this open shares.
        entry->readerCount++;
        // The wait gives up the lock while the other open walks. The count raised just before
        // keeps the entry alive even if that walk fails and its opener lets go first.
        cacheReady.wait(hold, [&] { return entry->ready; });
        if (entry->status) {
            int status = entry->status;
            // Each waiter drops its own hold on a failed entry. Once the last one has, the entry
            // leaves the list, and a later open walks the track afresh.
            releaseEntry(entry);
            return status;
        }
        hold.unlock();
        if (s.assetOpen(path, entry->preciseTiming, &in->asset)) {
            in->asset = nullptr;
            hold.lock();
            releaseEntry(entry);
            return statusAppleFileOpenError;
        }
    } else {
        // A miss: the entry is listed before its walk, which runs unlocked.
        entry = new (std::nothrow) packetTableEntry;
        if (!entry) return statusDecoderOutOfMemory;
        entry->itemUrl = path;
        entry->stemsIndex = wanted;
        entry->help.formatHint = 100;
        entry->help.pcmDecodeType = pcmDecodeNotSet;
        entry->help.littleEndian = 1;
        entry->readerCount = 1;
        // Listed before the lock is released, so a concurrent open of the same item finds it and
        // waits instead of starting a second walk.
        cache().push_back(entry);
        hold.unlock();
        int status = buildEntry(s, entry, &in->asset, wanted);
        hold.lock();
        // Set together under the lock, so a waiter that sees `ready` also sees the final status
        // and the finished table.
        entry->status = status;
        entry->ready = true;
        cacheReady.notify_all();
        if (status) {
            in->asset = nullptr;
            releaseEntry(entry);
            return status;
        }
        hold.unlock();
    }
    in->cacheEntry = entry;
    in->trackIndex = entry->stemsIndex;
    length = entry->lengthBytes;
    // What the caller's hint owned is freed first, since the copy that follows fills the same
    // record.
    freeFormatHelpItems(hint);
    duplicateFormatHelp(&entry->help, hint);
    hint->stemsIndex = entry->help.stemsIndex;
    return 0;
}

void iPodReader::close() {
    cleanup(internals);
    length = 0;
}

// Returns the descriptions from `packet` to the end of the window, with their number in *count.
// Null with a count of 0 for a packet outside the window, or when no compressed window was ever
// loaded. Nothing is loaded here, so a read has to come first.
const platformPacketDescription* iPodReader::getPacketDescriptions(int packet, int* count) {
    iPodReaderInternals* in = internals;
    *count = 0;
    if (!in->windowPackets || packet < in->windowFirst || packet >= in->windowEnd) return nullptr;
    *count = in->windowEnd - packet;
    return in->windowPackets + (packet - in->windowFirst);
}

// Returns 1 when data was delivered, 2 when it starts in the last packet, and -1 with *status set
// on failure. A positive *bytes is an upper limit, otherwise the rest of the window is offered; on
// success it becomes the number of bytes available at *data.
int iPodReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) {
    iPodReaderInternals* in = internals;
    packetTableEntry* e = in->cacheEntry;
    if (!e || offset < 0) {
        *status = statusAppleFileParseError;
        return -1;
    }
    const bool compressed = e->help.offsetTable != nullptr;
    int packetCount;
    {
        // Another reader of the same entry may lower the count, so it is copied once under the
        // lock and that copy serves the whole call.
        std::lock_guard<std::mutex> hold(cacheLock);
        packetCount = e->help.offsetCount;
    }
    // For PCM a "packet" is one frame: with 4 bytes per frame, offset 10 is frame 2 with 2 bytes
    // into it.
    int packet = offset / std::max(e->bytesPerFrame, 1);
    int within = offset - packet * std::max(e->bytesPerFrame, 1);
    if (compressed) {
        // The packet whose bytes hold the offset, and how far into it.
        const uint32_t* table = e->help.offsetTable;
        // The search includes the closing entry. With table 0, 400, 900, 1200, offset 950 gives
        // packet 2 and 50 bytes into it, while offset 1200 or more gives packet 3, the count,
        // which is past the last packet.
        packet = int(std::upper_bound(table, table + packetCount + 1, uint32_t(offset)) - table) - 1;
        if (packet >= packetCount) packet = packetCount;
        within = packet >= 0 && packet < packetCount ? int(uint32_t(offset) - table[packet]) : 0;
    }
    const int last = compressed ? packetCount - 1 : length;
    const int at = compressed ? packet : offset;
    const mediaLibraryServices& s = *in->services;
    if (packet < in->windowFirst || packet >= in->windowEnd) {
        mediaSampleBuffer b{};
        bool have = false;
        if (packet == in->windowEnd && in->reader) {
            have = !s.readerNext(in->reader, &b) && b.size > 0;  // sequential: the running reader goes on
        }
        if (!have) {
            // The window is emptied before the seek, so a failed seek cannot leave old data to be
            // served for the new position.
            in->windowFirst = in->windowEnd = -1;
            closeReader(in);
            // A seek is made by time: packet 100 at 1024 frames per packet is frame 102400,
            // converted to track time and added to the start time.
            int64_t frames = compressed ? int64_t(packet) * e->framesPerPacket : packet;
            if (!s.readerOpen(in->asset, in->trackIndex, e->startTime + timeOfFrames(*e, frames), &in->reader)) {
                have = !s.readerNext(in->reader, &b) && b.size > 0;
            } else {
                in->reader = nullptr;
            }
            // Applies only beyond nine tenths of the track: of 1000 packets, 901 and later
            // qualify. The lowered count is seen by all readers of the entry; this call continues
            // with its old copy.
            if (!have && compressed && packet < packetCount && packet > packetCount * 9 / 10) {
                std::lock_guard<std::mutex> hold(cacheLock);
                e->help.offsetCount = packet;  // the track's last packets cannot be read
            }
        }
        if (have) {
            // The window is placed by the time of the buffer that arrived, not by the packet asked
            // for, because a buffer may begin before that packet.
            int64_t firstFrame = framesOfTime(*e, b.presentationTime - e->startTime);
            if (compressed) {
                int first = e->framesPerPacket > 0 ? int(firstFrame / e->framesPerPacket) : packet;
                if (int(b.count) > in->windowPacketsCapacity) {
                    int capacity = std::max<int>(256, int(b.count) + 128);
                    auto* p = static_cast<platformPacketDescription*>(
                        std::realloc(in->windowPackets, sizeof(platformPacketDescription) * size_t(capacity)));
                    if (p) {
                        in->windowPackets = p;
                        in->windowPacketsCapacity = capacity;
                    }
                }
                if (int(b.count) <= in->windowPacketsCapacity && growWindow(in, int(b.size))) {
                    std::memcpy(in->windowBuffer, b.bytes, b.size);
                    int kept = 0;
                    int64_t previous = -1;
                    for (uint32_t i = 0; i < b.count; i++) {
                        const platformPacketDescription& d = b.descriptions[i];
                        // Only the descriptions before the first inconsistent one are kept, and
                        // the window's end shrinks to match.
                        if (d.startOffset < previous || d.startOffset + int64_t(d.dataByteSize) > int64_t(b.size)) break;
                        previous = d.startOffset;
                        in->windowPackets[kept++] = d;
                    }
                    if (kept) {
                        in->windowFirst = first;
                        in->windowEnd = first + kept;
                        in->windowBytes = int(b.size);
                    }
                }
            } else if (growWindow(in, int(b.size))) {
                std::memcpy(in->windowBuffer, b.bytes, b.size);
                in->windowFirst = int(firstFrame);
                // Only whole frames count towards the window's end.
                in->windowEnd = int(firstFrame + b.size / uint32_t(e->bytesPerFrame));
                in->windowBytes = int(b.size);
            }
        }
    }
    if (packet >= in->windowFirst && packet < in->windowEnd) {
        // `within` is added to the packet's place inside this buffer, since table offsets describe
        // the packets laid end to end and not the buffer's layout.
        int position = compressed ? int(in->windowPackets[packet - in->windowFirst].startOffset) + within
                                  : (packet - in->windowFirst) * e->bytesPerFrame + within;
        int available = in->windowBytes - position;
        if (available < 0) {
            *status = statusAppleFileParseError;
            return -1;
        }
        if (*bytes > 0) available = std::min(available, *bytes);  // never more than was asked for
        *bytes = available;
        *data = in->windowBuffer + position;
        lastReadOffset = packet;
        return at < last ? 1 : 2;
    }
    // An emptied window has windowFirst -1 and passes this test too. Only the first ten packets
    // (or PCM frames) get silence; a failure further in is reported as an error.
    if (packet <= 9 && in->windowFirst <= 9) {
        // The very start of a track that cannot be read there plays as silence.
        int want = std::max(*bytes, 1);
        if (!growWindow(in, want)) {
            *status = statusDecoderOutOfMemory;
            return -1;
        }
        std::memset(in->windowBuffer, 0, size_t(want));
        // The buffer now holds zeros instead of track data, so the window is marked empty and the
        // next read tries the track again.
        in->windowFirst = in->windowEnd = -1;
        *data = in->windowBuffer;
        *bytes = want;
        return 1;
    }
    *status = statusAppleFileParseError;
    return -1;
}

}  // namespace Orvane
