// The platform decoder: packets read through the platform's audio-file service (or listed by the
// media-library reader) are fed to an offline queue, whose renders are interleaved stereo 16-bit.
#include "decoder/OrvaneAppleCodec.h"

#include "OrvaneMemory.h"
#include "decoder/OrvaneMediaLibraryReader.h"
#include "decoder/OrvanePlatformAudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Orvane {

namespace {

// The release store and the acquire load pair up, so a thread that sees the pointer also sees the
// filled-in table behind it.
std::atomic<const platformAudioServices*> registeredServices{nullptr};

// finishOpen makes a buffer at least 8192 bytes and queues about 64 KiB, so it asks for at most 8
// of these slots.
constexpr int kMaximumQueueBuffers = 32;
// An empty render this close to the duration is the end of the stream, not a stall.
constexpr int64_t kEndTolerance = 220500;
// Counted in a row and across decode calls: the fifth empty render away from the end makes decode
// return an error.
constexpr int kEmptyRendersAllowed = 4;

}  // namespace

// The table must outlive the codecs opened with it: open keeps the pointer and the destructor
// still calls through it.
void setPlatformAudioServices(const platformAudioServices* services) {
    registeredServices.store(services, std::memory_order_release);
}

const platformAudioServices* platformAudio() { return registeredServices.load(std::memory_order_acquire); }

// The address of this record is the user pointer of the file and queue callbacks, so it must not
// move or go away before both are closed.
struct appleCodecInternals {
    const platformAudioServices* services = nullptr;
    platformStreamDescription format{};
    void* audioFile = nullptr;
    void* queue = nullptr;
    // The first bufferCount entries are allocated and are filled in rotation through nextBuffer.
    unsigned char* queueBuffers[kMaximumQueueBuffers] = {};
    short* renderBuffer = nullptr;           // one render of PCM
    platformPacketDescription* packetDescriptions = nullptr;
    audioDataProvider* provider = nullptr;
    iPodReader* library = nullptr;           // the media-library path's source
    // Entry p is the byte offset handed to the provider to read packet p; null when the hint
    // describes PCM.
    uint32_t* packetTable = nullptr;         // taken over from the hint block (media-library path)
    unsigned char* magicCookie = nullptr;
    int magicCookieSize = 0;
    // The caller's variable, kept from open onwards: decode reads it and rewrites it as the true
    // length emerges, so it must live as long as decoding goes on.
    int* durationFrames = nullptr;
    uint32_t bufferBytes = 0;
    uint32_t renderFrames = 0;
    uint32_t packetsPerBuffer = 0;
    uint32_t maximumPacketSize = 0;
    int bufferCount = 0;
    int nextBuffer = 0;                      // queue buffer the next fill uses
    int64_t nextPacket = 0;
    // Counts packets, but on the PCM path of openFromHelp it is the number of whole frames in the
    // data.
    int64_t packetCount = 0;
    int64_t renderPosition = 0;              // frame of the next rendered frame
    // Between steps position equals renderPosition + skipFrames - leftoverFrames. A change to one
    // of the four must keep this sum, or reported positions drift from the audio.
    int64_t position = 0;                    // frame of the next frame handed out
    int64_t estimatedDuration = 0;
    int64_t encoderDelay = 0;
    int64_t seekPreRoll = 0;                 // what the format itself needs decoded before a position
    uint32_t leftoverFirst = 0;              // frames of renderBuffer rendered but not handed out
    uint32_t leftoverFrames = 0;
    // Frames still to be dropped from the coming renders before the sought frame is reached.
    uint32_t skipFrames = 0;
    unsigned int framesPerChunk = 0;
    unsigned int startOffset = 0;
    int emptyRenders = 0;
    bool needsDescriptions = false;
    // Set when the provider answers 0. It separates "come back later" from a real failure: open
    // passes it on as *readError, seek as Decoder_BufferingNeeded.
    bool dataNotReady = false;
    bool fromHelp = false;                   // packets or PCM described by the media-library reader
};

namespace {

// Serves the platform's reads from the provider. Positions count from startOffset, so with an
// offset of 100 a read at 0 fetches provider byte 100. A short read is allowed: *actual tells how
// much arrived.
int fileReadFunc(void* user, int64_t position, uint32_t request, void* buffer, uint32_t* actual) {
    auto* in = static_cast<appleCodecInternals*>(user);
    *actual = 0;
    int64_t offset = position + in->startOffset;
    int64_t length = in->provider->length;
    if (position < 0 || offset >= length) return platformEndOfFile;
    int64_t count = std::min<int64_t>(request, length - offset);
    unsigned char* data = nullptr;
    // The provider takes an int count, so one read is held to 1 GiB.
    int bytes = int(std::min<int64_t>(count, 1 << 30));
    int status = 0;
    int r = in->provider->readAudioBytesUnaligned(&data, int(offset), &bytes, &status);
    if (r == 0) {
        in->dataNotReady = true;
        return platformNotReady;
    }
    if (r < 0) return platformUnspecifiedError;
    if (bytes <= 0 || !data) return platformEndOfFile;
    in->dataNotReady = false;
    uint32_t n = uint32_t(std::min<int64_t>(bytes, count));  // never more than was asked for
    std::memcpy(buffer, data, n);
    *actual = n;
    return 0;
}

// Matches the shift in fileReadFunc: 1000 provider bytes with startOffset 100 are seen as a file
// of 900.
int64_t fileSizeFunc(void* user) {
    auto* in = static_cast<appleCodecInternals*>(user);
    return int64_t(in->provider->length) - in->startOffset;
}

// Media-library path: the packets from nextPacket the reader holds in one sample buffer (or whole
// PCM packets), into the next queue buffer.
bool fillFromLibrary(appleCodecInternals* in) {
    unsigned char* buffer = in->queueBuffers[in->nextBuffer];
    int64_t count = std::min<int64_t>(in->packetsPerBuffer, in->packetCount - in->nextPacket);
    unsigned char* data = nullptr;
    int status = 0;
    uint32_t used = 0;
    platformPacketDescription* descriptions = nullptr;
    if (in->packetTable) {
        int bytes = 32768;
        // Asks for 32768 bytes from the packet's offset; `bytes` comes back as what the provider
        // really holds there, and the limit below is taken from that.
        int r = in->provider->readAudioBytesUnaligned(&data, int(in->packetTable[in->nextPacket]), &bytes, &status);
        if (r == 0) in->dataNotReady = true;
        if (r != 1 && r != 2) return false;
        int listed = 0;
        const platformPacketDescription* d = in->library ? in->library->getPacketDescriptions(int(in->nextPacket), &listed) : nullptr;
        // Without the library reader there are no packet sizes, so a packet table alone cannot be
        // played.
        if (!d) return false;
        // Descriptions are rebased to the start of this buffer: packets at 5000 (300 bytes) and
        // 5300 (280 bytes) become 0 and 300, with ends at 300 and 580.
        int64_t base = d[0].startOffset;
        uint32_t limit = uint32_t(std::min<int64_t>(bytes, in->bufferBytes));
        int64_t kept = 0;
        for (; kept < std::min<int64_t>(count, listed); kept++) {
            int64_t end = d[kept].startOffset - base + d[kept].dataByteSize;
            // A packet that is not wholly inside both the delivered bytes and the queue buffer is
            // left for the next fill, since nextPacket advances only by the packets kept.
            if (end > int64_t(limit)) break;
            in->packetDescriptions[kept] = platformPacketDescription{d[kept].startOffset - base, d[kept].variableFramesInPacket,
                                                                     d[kept].dataByteSize};
            used = uint32_t(end);
        }
        count = kept;
        descriptions = in->packetDescriptions;
    } else {
        int64_t bpp = std::max<uint32_t>(in->format.bytesPerPacket, 1);
        int bytes = int(std::min<int64_t>(count * bpp, in->bufferBytes));
        int r = in->provider->readAudioBytesUnaligned(&data, int(in->nextPacket * bpp + in->startOffset), &bytes, &status);
        if (r == 0) in->dataNotReady = true;
        if (r != 1 && r != 2) return false;
        // Only whole packets are queued; a partial one at the end of a short read is fetched again
        // next time.
        count = std::min<int64_t>(count, std::min<int64_t>(bytes, in->bufferBytes) / bpp);
        used = uint32_t(count * bpp);
    }
    if (count <= 0) return false;
    std::memcpy(buffer, data, used);
    // nextBuffer and nextPacket move only after a successful enqueue, so after a failure the next
    // fill starts at the same packet.
    if (in->services->queueEnqueue(in->queue, buffer, used, descriptions, descriptions ? uint32_t(count) : 0)) return false;
    in->nextBuffer = (in->nextBuffer + 1) % in->bufferCount;
    in->nextPacket += count;
    return true;
}

// Fills the next queue buffer with packets from nextPacket and feeds it; false when nothing was read.
bool fillQueueBuffer(appleCodecInternals* in) {
    if (in->nextPacket >= in->packetCount) return false;
    if (in->fromHelp) return fillFromLibrary(in);
    unsigned char* buffer = in->queueBuffers[in->nextBuffer];
    uint32_t bytes = in->bufferBytes, packets = in->packetsPerBuffer;
    // bytes and packets go in as the room available and come back as what was read; the enqueue
    // below relies on the returned values.
    if (in->services->fileReadPackets(in->audioFile, in->nextPacket, &bytes, in->packetDescriptions, &packets, buffer) ||
        packets == 0)
        return false;
    if (in->services->queueEnqueue(in->queue, buffer, bytes, in->packetDescriptions, packets)) return false;
    in->nextBuffer = (in->nextBuffer + 1) % in->bufferCount;
    in->nextPacket += packets;
    return true;
}

// Called by queueSeek to prime the queue and registered with it as its callback for more data. One
// call makes at most bufferCount fills, so it writes no buffer twice, and it stops at the first
// fill that yields nothing.
void needPackets(void* user, void*) {
    auto* in = static_cast<appleCodecInternals*>(user);
    for (int i = 0; i < in->bufferCount; i++)
        if (!fillQueueBuffer(in)) break;
}

// Repositions the queue so that the next frame handed out is `frame` (precise) or the start of
// the packet run the pre-roll leads into. kPositionNotKnown when the source could not deliver.
int64_t queueSeek(appleCodecInternals* in, int64_t frame, bool precise) {
    // Queued packets and rendered leftovers belong to the old position; both must go before
    // nextPacket changes.
    in->services->queueReset(in->queue);
    in->leftoverFirst = in->leftoverFrames = 0;
    in->skipFrames = 0;
    in->emptyRenders = 0;
    // The pre-roll is a render, or what the format needs when that is more; near the start the
    // decoding starts at the first packet instead.
    int64_t back = std::min<int64_t>(std::max<int64_t>(in->renderFrames, in->seekPreRoll), frame);
    // Example for the listed path with 1024-frame packets and renders, frame 10000 and no format
    // pre-roll: back is 1024, packet is 8976 / 1024 = 8 and packetStart is 8192. The pre-roll
    // drops 1024 frames, which leaves renderPosition at 9216. A precise seek then skips 784 more;
    // otherwise the position becomes 9216.
    int64_t packet = 0, packetStart = 0;
    if (in->fromHelp) {
        int64_t fpp = std::max<uint32_t>(in->format.framesPerPacket, 1);
        packet = std::min<int64_t>((frame - back) / fpp, std::max<int64_t>(in->packetCount - 1, 0));
        packetStart = packet * fpp;
    } else if (in->services->filePacketForFrame(in->audioFile, frame - back, &packet, &packetStart)) {
        return kPositionNotKnown;
    }
    in->nextPacket = packet;
    in->renderPosition = packetStart;
    // Cleared just before priming, so that the test below reflects this seek and not an earlier
    // read.
    in->dataNotReady = false;
    needPackets(in, in->queue);
    if (in->dataNotReady) {
        // Some packets may already be queued; they are thrown away so that a later attempt starts
        // from an empty queue.
        in->services->queueReset(in->queue);
        return kPositionNotKnown;
    }
    // Pre-roll: what the decoder needs before the frame, rendered and dropped.
    for (int64_t left = std::min<int64_t>(back, frame - packetStart); left > 0;) {
        uint32_t got = 0;
        // A failed or empty render ends the pre-roll early without an error; the precise branch
        // below then makes up the difference through skipFrames.
        if (in->services->queueRender(in->queue, uint32_t(std::min<int64_t>(left, in->renderFrames)), in->renderBuffer, &got) ||
            got == 0)
            break;
        in->renderPosition += got;
        left -= got;
    }
    if (precise && frame > in->renderPosition) {
        // Nothing is dropped here: decode discards these frames as they are rendered, while
        // position already names the target.
        in->skipFrames = uint32_t(frame - in->renderPosition);
        in->position = frame;
    } else {
        in->position = in->renderPosition;
    }
    return in->position;
}

}  // namespace

appleCodec::appleCodec() : internals(new appleCodecInternals) {}

// The queue goes first, because it was fed from queueBuffers and calls back into this record, as
// does the audio file. Only after both are gone may the memory be freed. services is null when
// open was never called or found none.
appleCodec::~appleCodec() {
    appleCodecInternals* in = internals;
    if (in->services) {
        if (in->queue) in->services->queueDispose(in->queue);
        if (in->audioFile) in->services->fileClose(in->audioFile);
    }
    for (unsigned char* b : in->queueBuffers) alignedFree(b);
    std::free(in->packetTable);
    std::free(in->magicCookie);
    alignedFree(in->renderBuffer);
    alignedFree(in->packetDescriptions);
    delete in;
}

int appleCodec::encoderDelay() const { return int(internals->encoderDelay); }

namespace {

// Longer texts are ignored rather than cut, and the previous text stays.
constexpr size_t kMaxMetaText = 16384;

// Length of the UTF-8 sequence starting at p (n bytes left), 0 when it is not valid.
size_t utf8Sequence(const unsigned char* p, size_t n) {
    // Needs n of at least 1, since the first byte is read before the length is tested; the callers
    // loop only while bytes are left.
    const unsigned c = p[0];
    // The lead byte gives the length: 0xE2 announces three bytes, so with only two left the result
    // is 0. Leads 0xC0 and 0xC1 are refused because they could only encode ASCII in two bytes, and
    // leads above 0xF4 because they lie beyond the Unicode range.
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
    if (!len || len > n) return 0;
    for (size_t i = 1; i < len; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

bool validUtf8(const char* text, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const size_t len = utf8Sequence(p + i, n - i);
        if (!len) return false;
        i += len;
    }
    return true;
}

void replaceMeta(char** slot, const char* value) {
    const size_t n = std::strlen(value);
    if (n < 1 || n > kMaxMetaText || !validUtf8(value, n)) return;
    // The copy is made before the old text is freed, so running out of memory leaves the slot as
    // it was.
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, value, n + 1);
    std::free(*slot);
    *slot = copy;
}

}  // namespace

void* appleCodec::readmeta(unsigned int* imageSize, char** artist, char** title, char** album, char* comment,
                           float* bpm) {
    appleCodecInternals* in = internals;
    const platformAudioServices* s = in->services;
    if (!s || !in->audioFile) return nullptr;
    const char* key = nullptr;
    const char* value = nullptr;
    // The entry function is optional in the table; entries are numbered from 0 and the first
    // non-zero status ends the list.
    for (uint32_t i = 0; s->fileGetInfoEntry && s->fileGetInfoEntry(in->audioFile, i, &key, &value) == 0; i++) {
        if (!key || !value) continue;
        if (!std::strcmp(key, "artist")) replaceMeta(artist, value);
        else if (!std::strcmp(key, "title")) replaceMeta(title, value);
        else if (!std::strcmp(key, "album")) replaceMeta(album, value);
        else if (!std::strcmp(key, "comments")) {
            const size_t n = std::strlen(value);
            if (!validUtf8(value, n)) continue;
            size_t kept = 0;
            // Whole characters only: after 29 ASCII bytes a two-byte character would make 31, so
            // the text stops at 29.
            while (kept < n) {
                const size_t len = utf8Sequence(reinterpret_cast<const unsigned char*>(value) + kept, n - kept);
                if (kept + len > 30) break;
                kept += len;
            }
            // Clearing all 31 bytes supplies the terminator, as at most 30 are copied. An empty
            // value therefore clears the comment.
            std::memset(comment, 0, 31);
            std::memcpy(comment, value, kept);
        } else if (!std::strcmp(key, "tempo")) {
            *bpm = float(std::strtod(value, nullptr));
        }
    }
    const void* art = nullptr;
    uint32_t artSize = 0;
    // Returning null here does not undo the texts and tempo already stored above.
    if (!s->fileGetAlbumArtwork || s->fileGetAlbumArtwork(in->audioFile, &art, &artSize) || !art || artSize < 11)
        return nullptr;
    void* copy = std::malloc(artSize);
    if (!copy) return nullptr;
    std::memcpy(copy, art, artSize);
    *imageSize = artSize;
    return copy;
}

bool appleCodec::open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint, int* durationFrames,
                      unsigned int* samplerate, unsigned int* framesPerChunk, unsigned int* audioEndOffset,
                      bool metaOnly, bool* readError) {
    appleCodecInternals* in = internals;
    in->services = platformAudio();
    // A codec whose audio file is open cannot be opened again, which also keeps that file's handle
    // from being overwritten. The provider must have its data fully available.
    if (!in->services || !provider || !provider->fullyAvailable || provider->length <= 0 || in->audioFile) return false;
    *audioEndOffset = 0;
    *readError = false;
    in->provider = provider;
    in->durationFrames = durationFrames;
    // A download stored masked is unmasked by the readers themselves: every byte here is plain.
    in->startOffset = startOffset;

    const platformAudioServices& s = *in->services;
    // Failure paths go through here so that the caller can tell data that has not arrived from a
    // format that cannot be played. What was acquired so far stays in the record for the
    // destructor.
    auto fail = [&]() {
        *readError = in->dataNotReady;
        return false;
    };
    // With packets or PCM already described by the hint there is no container to parse, and the
    // platform's file service is bypassed.
    if (hint && (hint->offsetTable || hint->pcmDecodeType != pcmDecodeNotSet)) {
        if (!openFromHelp(hint)) return fail();
        return finishOpen(durationFrames, samplerate, framesPerChunk, metaOnly) || fail();
    }
    if (s.fileOpen(in, fileReadFunc, fileSizeFunc, &in->audioFile)) {
        // The destructor closes any non-null handle, so a failed open must not leave one behind.
        in->audioFile = nullptr;
        return fail();
    }
    platformFileInfo info{};
    if (s.fileGetInfo(in->audioFile, &info) || info.format.sampleRate <= 0) return fail();
    in->format = info.format;
    in->packetCount = info.packetCount;
    in->encoderDelay = info.encoderDelay;
    in->seekPreRoll = std::max<int64_t>(info.seekPreRoll, 0);
    uint32_t fpp = info.format.framesPerPacket;
    // The chunk is normally one packet. Formats with short packets use 1024 instead, so PCM with 1
    // frame per packet gets 1024, while an MP3 with 576 keeps 576. A packet length of 0 (not
    // fixed) also becomes 1024.
    in->framesPerChunk = fpp;
    if (fpp < 1024 && info.fileType != platformFileTypeMP3 && info.fileType != platformFileTypeM4A) in->framesPerChunk = 1024;
    if (in->framesPerChunk == 0) in->framesPerChunk = 1024;
    in->maximumPacketSize = info.maximumPacketSize;
    // Whole frames only: 2.5 s at 44100 Hz gives 110250. The upper bound stays one below
    // kPositionNotKnown so that a real length is never taken for that marker.
    double estimate = std::floor(info.estimatedDurationSeconds * info.format.sampleRate);
    in->estimatedDuration = int64_t(std::clamp(estimate, 0.0, double(kPositionNotKnown - 1)));
    const void* cookie = nullptr;
    uint32_t cookieSize = 0;
    if (s.fileGetMagicCookie(in->audioFile, &cookie, &cookieSize)) return fail();
    // The cookie is copied because finishOpen needs it for the queue and the destructor frees it
    // with std::free.
    if (cookieSize) {
        in->magicCookie = static_cast<unsigned char*>(std::malloc(cookieSize));
        if (!in->magicCookie) return fail();
        std::memcpy(in->magicCookie, cookie, cookieSize);
        in->magicCookieSize = int(cookieSize);
    }
    return finishOpen(durationFrames, samplerate, framesPerChunk, metaOnly) || fail();
}

// Fills in from the hint what open otherwise learns from the file service. On success the packet
// table and cookie belong to the codec.
bool appleCodec::openFromHelp(audioFormatHelp* hint) {
    appleCodecInternals* in = internals;
    if (in->provider->length <= int64_t(in->startOffset)) return false;
    std::memcpy(&in->format, hint->streamDescription, sizeof in->format);
    if (in->format.sampleRate <= 0) return false;
    uint32_t fpp = in->format.framesPerPacket;
    // Listed packets keep their own length; PCM with short packets is handed out in chunks of
    // 1024.
    in->framesPerChunk = hint->pcmDecodeType == pcmDecodeNotSet || fpp >= 1024 ? fpp : 1024;
    if (in->framesPerChunk == 0) in->framesPerChunk = 1024;
    // Ownership moves here: the hint's pointers are nulled so that only this codec's destructor
    // frees them. The returns above this point leave them with the hint.
    in->packetTable = hint->offsetTable;
    in->magicCookie = hint->magicCookie;
    in->magicCookieSize = hint->magicCookieSize;
    hint->offsetTable = nullptr;
    hint->magicCookie = nullptr;
    hint->magicCookieSize = 0;
    if (in->packetTable) {
        in->packetCount = hint->offsetCount;
        in->maximumPacketSize = uint32_t(std::max(hint->maximumPacketSize, 0));
        // 100 packets of 1024 frames give an estimate of 102400.
        in->estimatedDuration = in->packetCount * in->framesPerChunk;
    } else {
        // Guards the division below; bytes that do not fill a last frame are not counted.
        if (in->format.bytesPerFrame == 0) return false;
        in->maximumPacketSize = in->format.bytesPerPacket;
        in->packetCount = (int64_t(in->provider->length) - in->startOffset) / in->format.bytesPerFrame;
        in->estimatedDuration = in->packetCount;
    }
    // Null for any other kind of provider; fillFromLibrary tests for that before asking for packet
    // descriptions.
    in->library = dynamic_cast<iPodReader*>(in->provider);
    in->fromHelp = true;
    return true;
}

// Shared end of both open paths: needs format, maximumPacketSize, framesPerChunk and
// estimatedDuration set. It sizes the buffers, reports the stream's figures, then creates the
// queue and primes it at frame 0.
bool appleCodec::finishOpen(int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk, bool metaOnly) {
    appleCodecInternals* in = internals;
    const platformAudioServices& s = *in->services;

    // Sizing: about 32 KiB per buffer, 64 KiB queued; a packet larger than that gets a buffer of its own size.
    uint32_t maxPacket = std::max<uint32_t>(in->maximumPacketSize, 1);
    // A largest packet of 1536 bytes gives 21 packets, 32256 bytes and 3 buffers. One of 100000
    // rounds to 0 packets, is raised to 2, and gets a single buffer of 100000 bytes.
    uint32_t ppb = uint32_t(std::lround(32768.0 / maxPacket));
    if (ppb < 3) ppb = 2;
    uint64_t bytes = std::max<uint64_t>(8192, std::min<uint64_t>(32768, uint64_t(maxPacket) * ppb));
    bytes = std::max<uint64_t>(bytes, maxPacket);
    bytes = (bytes + 15) & ~uint64_t(15);
    if (bytes > (1u << 30)) return false;
    in->packetsPerBuffer = ppb;
    in->bufferBytes = uint32_t(bytes);
    in->bufferCount = std::clamp(int((65536 + bytes - 1) / bytes), 1, kMaximumQueueBuffers);
    // Descriptions always travel with the packets: the queue splits the bytes by them.
    in->needsDescriptions = in->format.bytesPerPacket == 0 || in->format.framesPerPacket == 0;
    in->packetDescriptions = static_cast<platformPacketDescription*>(
        alignedAllocZeroed(sizeof(platformPacketDescription) * 2 * size_t(ppb)));
    if (!in->packetDescriptions) return false;

    *samplerate = unsigned(std::lround(in->format.sampleRate));
    // The caller's duration is an int and kPositionNotKnown is reserved, so both values stay below
    // it.
    in->estimatedDuration = std::min<int64_t>(in->estimatedDuration, kPositionNotKnown - 1);
    *durationFrames = int(in->estimatedDuration);
    *framesPerChunk = in->framesPerChunk;
    // A metadata-only open ends without a queue, so seek and decode return Decoder_Error, while
    // readmeta still works on a file opened through the service.
    if (metaOnly) return true;

    if (s.queueNew(&in->format, in->magicCookie, uint32_t(in->magicCookieSize), needPackets, in, &in->queue)) {
        in->queue = nullptr;
        return false;
    }
    for (int i = 0; i < in->bufferCount; i++) {
        in->queueBuffers[i] = static_cast<unsigned char*>(alignedAllocZeroed(in->bufferBytes));
        if (!in->queueBuffers[i]) return false;
    }
    // The render buffer holds exactly renderFrames stereo frames of 4 bytes, which is why decode
    // rejects a larger render count.
    in->renderFrames = std::min<uint32_t>(in->bufferBytes / 8, in->framesPerChunk);
    if (in->renderFrames == 0) in->renderFrames = 1;
    in->renderBuffer = static_cast<short*>(alignedAllocZeroed(size_t(in->renderFrames) * 4));
    if (!in->renderBuffer) return false;
    // Priming reads the first packets, so an open can still fail here for data that has not
    // arrived.
    return queueSeek(in, 0, false) != kPositionNotKnown;
}

int appleCodec::seek(int frame, bool precise, int* newPosition) {
    appleCodecInternals* in = internals;
    if (!in->queue) {
        *newPosition = kPositionNotKnown;
        return Decoder_Error;
    }
    // A negative target is treated as 0.
    int64_t reached = queueSeek(in, std::max(frame, 0), precise);
    // The pre-roll renders can also run into missing data after queueSeek's own check, hence the
    // second look at the flag.
    if (reached == kPositionNotKnown || in->dataNotReady) {
        *newPosition = kPositionNotKnown;
        return Decoder_BufferingNeeded;
    }
    *newPosition = int(reached);
    return Decoder_OK;
}

// *frames carries the request in and the number delivered out. Delivered frames can come together
// with Decoder_EndOfFile, so the caller must use the count before acting on the result.
int appleCodec::decode(short* output, unsigned int* frames) {
    appleCodecInternals* in = internals;
    unsigned int request = *frames;
    int64_t remaining = request;
    *frames = 0;
    if (!in->queue) return Decoder_Error;
    // One frame is two shorts, or 4 bytes; position moves here and nowhere else in this method.
    auto handOut = [&](const short* from, uint32_t n) {
        std::memcpy(output, from, size_t(n) * 4);
        output += size_t(n) * 2;
        remaining -= n;
        *frames += n;
        in->position += n;
    };
    while (remaining > 0) {
        // Leftover frames are real audio and are handed out before any silence is considered.
        if (in->position >= *in->durationFrames && in->estimatedDuration > in->position && !in->leftoverFrames) {
            // The end came before the estimate: silence up to it, never more than was asked for.
            uint32_t n = uint32_t(std::min<int64_t>(in->estimatedDuration - in->position, remaining));
            std::memset(output, 0, size_t(n) * 4);
            *frames += n;
            return Decoder_EndOfFile;
        }
        if (in->leftoverFrames) {
            uint32_t n = uint32_t(std::min<int64_t>(in->leftoverFrames, remaining));
            handOut(in->renderBuffer + size_t(in->leftoverFirst) * 2, n);
            in->leftoverFirst += n;
            in->leftoverFrames -= n;
            continue;
        }
        uint32_t got = 0;
        // A failed render and one claiming more than the buffer holds are both treated as empty,
        // so they share the end-of-stream test and the retry limit below.
        if (in->services->queueRender(in->queue, in->renderFrames, in->renderBuffer, &got) || got > in->renderFrames) got = 0;
        if (got == 0) {
            int64_t duration = *in->durationFrames;
            // Near the expected end the duration is corrected to the frames actually delivered.
            // Elsewhere the loop tries again, which gives the queue another chance to ask for
            // packets.
            if (std::llabs(duration - in->position) < kEndTolerance) {
                in->emptyRenders = 0;
                *in->durationFrames = int(in->position);
                return Decoder_EndOfFile;
            }
            if (++in->emptyRenders > kEmptyRendersAllowed) return Decoder_Error;
            continue;
        }
        in->emptyRenders = 0;
        in->renderPosition += got;
        // After the precise seek to 10000 above, skipFrames is 784: a render of 1024 leaves 240
        // frames starting at index 784. A render no longer than the skip is dropped whole.
        if (in->skipFrames >= got) {
            in->skipFrames -= got;
            continue;
        }
        in->leftoverFirst = in->skipFrames;
        in->leftoverFrames = got - in->skipFrames;
        in->skipFrames = 0;
        // When a single chunk was asked for and part of it is already delivered, the call returns
        // short and keeps the fresh render as leftover. The next call then starts on a render
        // boundary instead of splitting each render across two calls.
        if (request == in->framesPerChunk && remaining < int64_t(in->framesPerChunk) && *frames > 0) break;
    }
    // Decoding that runs past a short estimate raises the duration by what is already rendered.
    if (in->position >= *in->durationFrames && in->leftoverFrames == 0 && in->skipFrames == 0) {
        uint32_t got = 0;
        if (!in->services->queueRender(in->queue, in->renderFrames, in->renderBuffer, &got) && got > 0 &&
            got <= in->renderFrames) {
            in->renderPosition += got;
            in->leftoverFirst = 0;
            in->leftoverFrames = got;
        }
    }
    // With duration and position both 10000 and 1024 more frames rendered, the duration becomes
    // 11024 and the call returns Decoder_OK. The estimate follows, so the silence branch is not
    // taken for frames already covered.
    if (in->position + in->leftoverFrames > *in->durationFrames) {
        *in->durationFrames = int(std::min<int64_t>(in->position + in->leftoverFrames, kPositionNotKnown - 1));
        in->estimatedDuration = *in->durationFrames;
    }
    return in->position < *in->durationFrames ? Decoder_OK : Decoder_EndOfFile;
}

// open looks the services up again itself, so it can still fail if they are withdrawn after this
// check.
musicCodec* makePlatformCodec() { return platformAudio() ? new appleCodec() : nullptr; }

}  // namespace Orvane
