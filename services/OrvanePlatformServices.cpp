// The library's platform decoder and media-library reader call the platform through tables of
// functions; these fill them with this system's services (platform/audio). The two sides share
// the descriptions' layout.
#include "services/OrvanePlatformServices.h"

#include "MediaLibrary.h"
#include "PlatformAudio.h"
#include "decoder/OrvaneMediaLibraryReader.h"
#include "decoder/OrvanePlatformAudio.h"

#include <cstring>

namespace orvaneservices {

// The casts below hand one side's structures to the other without converting them. Packet
// descriptions also travel as arrays, where a different size would misplace every element after
// the first. Only the size is compared here, so the order and types of the fields have to be kept
// in step by hand.
static_assert(sizeof(platformaudio::StreamDescription) == sizeof(Orvane::platformStreamDescription));
static_assert(sizeof(platformaudio::PacketDescription) == sizeof(Orvane::platformPacketDescription));

const Orvane::platformAudioServices* platformAudioServices() {
    using namespace platformaudio;
    // Filled by position: the entries must follow the order of the members in
    // platformAudioServices. The lambdas capture nothing, which lets them convert to plain
    // function pointers. Being static, the table outlives the call and its address stays the same.
    static const Orvane::platformAudioServices table = {
        [](void* user, Orvane::platformAudioServices::readFunc read, Orvane::platformAudioServices::sizeFunc size,
           void** file) { return fileOpen(user, read, size, file); },
        [](void* file, Orvane::platformFileInfo* out) {
            // Filled locally and copied field by field, as no size check ties the two file info
            // types together. On an error the code is passed on and *out is left untouched.
            FileInfo info{};
            int r = fileGetInfo(file, &info);
            if (r) return r;
            out->fileType = info.fileType;
            std::memcpy(&out->format, &info.format, sizeof out->format);
            out->maximumPacketSize = info.maximumPacketSize;
            out->packetCount = info.packetCount;
            out->encoderDelay = info.encoderDelay;
            out->seekPreRoll = info.seekPreRoll;
            out->estimatedDurationSeconds = info.estimatedDurationSeconds;
            return 0;
        },
        fileGetMagicCookie,
        filePacketForFrame,
        [](void* file, int64_t start, uint32_t* bytes, Orvane::platformPacketDescription* d, uint32_t* packets,
           void* buffer) { return fileReadPackets(file, start, bytes, reinterpret_cast<PacketDescription*>(d), packets, buffer); },
        fileClose,
        [](const Orvane::platformStreamDescription* format, const void* cookie, uint32_t cookieSize,
           Orvane::platformAudioServices::needPacketsFunc need, void* user, void** queue) {
            return queueNew(reinterpret_cast<const StreamDescription*>(format), cookie, cookieSize, need, user, queue);
        },
        [](void* queue, const void* bytes, uint32_t size, const Orvane::platformPacketDescription* d, uint32_t count) {
            // The descriptions are passed on in place, without a copy, and count goes along
            // unchanged.
            return queueEnqueue(queue, bytes, size, reinterpret_cast<const PacketDescription*>(d), count);
        },
        queueRender,
        queueReset,
        queueDispose,
        fileGetInfoEntry,
        fileGetAlbumArtwork,
    };
    return &table;
}

static_assert(sizeof(platformaudio::MediaSampleBuffer) == sizeof(Orvane::mediaSampleBuffer));

const Orvane::mediaLibraryServices* mediaLibraryServices() {
    using namespace platformaudio;
    static const Orvane::mediaLibraryServices table = {
        mediaAssetOpen,
        mediaAssetTrackCount,
        mediaAssetStemsText,
        [](void* asset, int track, Orvane::mediaTrackInfo* out, const void** cookie, uint32_t* cookieSize) {
            // The same pattern as for file info, but cookie and cookieSize go straight to the
            // platform call, so only *out is sure to be unchanged after an error.
            MediaTrackInfo info{};
            int r = mediaTrackGetInfo(asset, track, &info, cookie, cookieSize);
            if (r) return r;
            std::memcpy(&out->format, &info.format, sizeof out->format);
            out->timeScale = info.timeScale;
            out->startTime = info.startTime;
            out->durationTime = info.durationTime;
            out->maximumPacketSize = info.maximumPacketSize;
            return 0;
        },
        mediaAssetClose,
        mediaReaderOpen,
        [](void* reader, Orvane::mediaSampleBuffer* out) {
            // Zeroed first because *out is written whatever the result: fields that the reader
            // leaves alone arrive as null or 0, not as leftovers from the previous buffer.
            MediaSampleBuffer b{};
            int r = mediaReaderNext(reader, &b);
            *out = Orvane::mediaSampleBuffer{b.bytes, b.size, reinterpret_cast<const Orvane::platformPacketDescription*>(b.descriptions),
                                             b.count, b.presentationTime};
            return r;
        },
        mediaReaderClose,
    };
    return &table;
}

void registerPlatformServices() {
    // Both tables are static, so the library may keep these pointers, and a repeated call hands
    // over the same two.
    Orvane::setPlatformAudioServices(platformAudioServices());
    Orvane::setMediaLibraryServices(mediaLibraryServices());
}

}  // namespace orvaneservices
