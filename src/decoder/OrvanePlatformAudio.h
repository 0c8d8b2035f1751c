#pragma once
// The platform's audio-file and audio-queue services, as the platform decoder calls them. The
// library does not link them: the program that builds the product hands a filled table to
// setPlatformAudioServices at start-up; until then the platform decoder is not offered.
#include <cstdint>

namespace Orvane {

// Stream description, 40 bytes (also the layout of audioFormatHelp::streamDescription).
struct platformStreamDescription {
    double sampleRate;
    uint32_t formatID;
    uint32_t formatFlags;
    uint32_t bytesPerPacket;   // 0: variable
    uint32_t framesPerPacket;  // 0: variable
    uint32_t bytesPerFrame;
    uint32_t channelsPerFrame;
    uint32_t bitsPerChannel;
    uint32_t reserved;
};
static_assert(sizeof(platformStreamDescription) == 40);

// One packet inside a buffer of packets, 16 bytes.
struct platformPacketDescription {
    int64_t startOffset;
    uint32_t variableFramesInPacket;
    uint32_t dataByteSize;
};
static_assert(sizeof(platformPacketDescription) == 16);

struct platformFileInfo {
    uint32_t fileType;  // container code: 'MPG3' MP3, 'm4af' M4A, ...
    platformStreamDescription format;
    uint32_t maximumPacketSize;
    int64_t packetCount;
    int64_t encoderDelay;  // priming frames the rendered audio starts with
    int64_t seekPreRoll;   // frames to decode before a position after a jump for exact output
    double estimatedDurationSeconds;
};

inline constexpr uint32_t platformFileTypeMP3 = 0x4D504733;  // 'MPG3'
inline constexpr uint32_t platformFileTypeM4A = 0x6D346166;  // 'm4af'

// Status codes of the services: 0 success.
inline constexpr int platformEndOfFile = -39;
inline constexpr int platformNotReady = -40;
inline constexpr int platformUnspecifiedError = 0x7768743F;  // 'wht?'

struct platformAudioServices {
    using readFunc = int (*)(void* userData, int64_t position, uint32_t requestCount, void* buffer,
                             uint32_t* actualCount);
    using sizeFunc = int64_t (*)(void* userData);
    using needPacketsFunc = void (*)(void* userData, void* queue);

    int (*fileOpen)(void* userData, readFunc read, sizeFunc size, void** file);
    int (*fileGetInfo)(void* file, platformFileInfo* info);
    int (*fileGetMagicCookie)(void* file, const void** bytes, uint32_t* size);
    // The packet holding `frame` and the frame its first sample is.
    int (*filePacketForFrame)(void* file, int64_t frame, int64_t* packet, int64_t* packetStartFrame);
    int (*fileReadPackets)(void* file, int64_t startPacket, uint32_t* ioBytes, platformPacketDescription* descriptions,
                           uint32_t* ioPackets, void* buffer);
    void (*fileClose)(void* file);

    // An offline queue: packets in, interleaved stereo 16-bit out. needPackets runs inside
    // queueRender whenever every packet fed so far is decoded.
    int (*queueNew)(const platformStreamDescription* format, const void* cookie, uint32_t cookieSize,
                    needPacketsFunc needPackets, void* userData, void** queue);
    int (*queueEnqueue)(void* queue, const void* bytes, uint32_t size, const platformPacketDescription* descriptions,
                        uint32_t count);
    int (*queueRender)(void* queue, uint32_t frames, int16_t* output, uint32_t* rendered);
    void (*queueReset)(void* queue);
    void (*queueDispose)(void* queue);

    // Entry `index` of the file's info dictionary ("title", "artist", "album", "comments",
    // "tempo", ...; UTF-8 values owned by the file), platformEndOfFile past the last; and the
    // embedded picture (owned by the file), size 0 when none. Either may be null: no metadata.
    int (*fileGetInfoEntry)(void* file, uint32_t index, const char** key, const char** value);
    int (*fileGetAlbumArtwork)(void* file, const void** bytes, uint32_t* size);
};

// Registers the services (null: none). The table must outlive every decoder. Any thread.
void setPlatformAudioServices(const platformAudioServices* services);
// The registered table, or null.
const platformAudioServices* platformAudio();

}  // namespace Orvane
