#pragma once
// The platform's audio-file and audio-queue services on this system, backed by FFmpeg's
// libavformat, libavcodec and libswresample: an audio file opened through read callbacks that
// serves its properties and its packets by index, and an offline queue that decodes the packets
// it is fed into interleaved stereo 16-bit PCM. Plain C types only, so that a program can hand
// these functions to any decoder that calls such services. One thread per handle.
#include <cstdint>

namespace platformaudio {

// Results: 0 success, else one of these.
inline constexpr int kEndOfFile = -39;
inline constexpr int kNotReady = -40;
inline constexpr int kError = -50;

// A stream description, 40 bytes (the layout every caller of these services uses).
struct StreamDescription {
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

// Where one packet lies in a buffer of packets, 16 bytes.
struct PacketDescription {
    int64_t startOffset;
    uint32_t variableFramesInPacket;
    uint32_t dataByteSize;
};

// What an open audio file tells about itself.
struct FileInfo {
    uint32_t fileType;             // four-character code of the container ('flac', 'Oggs', 'MPG3', 'caff', ...)
    StreamDescription format;      // formatID: '.mp3', 'flac', 'vorb', 'opus', 'alac', 'lpcm', ...
    uint32_t maximumPacketSize;    // bytes of the largest packet
    int64_t packetCount;
    int64_t encoderDelay;          // frames of priming at the start that decoding renders
    int64_t seekPreRoll;           // frames to decode before a position after a jump for exact output
    int32_t audioTracks;           // audio streams in the container
    double estimatedDurationSeconds;
};

// Read callback: up to `requestCount` bytes at `position` into `buffer`; 0, kEndOfFile,
// kNotReady or another error. Size callback: total bytes.
using ReadFunc = int (*)(void* userData, int64_t position, uint32_t requestCount, void* buffer, uint32_t* actualCount);
using SizeFunc = int64_t (*)(void* userData);

// Opens the file behind the callbacks (the whole container is demuxed here). 0 or an error.
int fileOpen(void* userData, ReadFunc read, SizeFunc size, void** file);
// The same for the container's audio stream number `audioTrack` (0 the first).
int fileOpenTrack(void* userData, ReadFunc read, SizeFunc size, int audioTrack, void** file);
int fileGetInfo(void* file, FileInfo* info);
// The codec configuration bytes (owned by the file) and their size; size 0 when none.
int fileGetMagicCookie(void* file, const void** bytes, uint32_t* size);
// The packet that holds `frame` and the frame its first sample is.
int filePacketForFrame(void* file, int64_t frame, int64_t* packet, int64_t* packetStartFrame);
// Reads up to *ioPackets packets from `startPacket` into `buffer` (room *ioBytes), with a
// description each. Writes the packets and bytes read; kEndOfFile past the last packet.
int fileReadPackets(void* file, int64_t startPacket, uint32_t* ioBytes, PacketDescription* descriptions,
                    uint32_t* ioPackets, void* buffer);
// Entry `index` of the file's info dictionary (keys "title", "artist", "album", "comments",
// "tempo", "genre", "track number", ...; values UTF-8, owned by the file); kEndOfFile past the last.
int fileGetInfoEntry(void* file, uint32_t index, const char** key, const char** value);
// The embedded picture (owned by the file) and its size; size 0 when there is none.
int fileGetAlbumArtwork(void* file, const void** bytes, uint32_t* size);
void fileClose(void* file);

// Called inside queueRender when every packet fed has been decoded: the owner may feed more.
using NeedPacketsFunc = void (*)(void* userData, void* queue);

// An offline queue decoding `format` (with its codec configuration bytes).
int queueNew(const StreamDescription* format, const void* cookie, uint32_t cookieSize, NeedPacketsFunc needPackets,
             void* userData, void** queue);
// Feeds packets: `count` descriptions into `bytes` (count 0 with a constant packet size: the
// bytes are whole packets of that size).
int queueEnqueue(void* queue, const void* bytes, uint32_t size, const PacketDescription* descriptions, uint32_t count);
// Renders up to `frames` frames of interleaved stereo 16-bit from what was fed (mono on both
// channels at full level, more channels mixed down); *rendered 0 when nothing is left.
int queueRender(void* queue, uint32_t frames, int16_t* output, uint32_t* rendered);
// Drops everything fed and decoded, as before the first packet.
void queueReset(void* queue);
void queueDispose(void* queue);

}  // namespace platformaudio
