#pragma once
// The platform's media library on this system: items registered under "ipod-library://" URLs and
// served from files, through asset-reader operations: an asset per item, its tracks' stored
// format, and readers that hand out the stored packets (or PCM) in sample buffers with
// presentation times in the track's time scale. Lookup is by the exact URL registered; nothing
// is ever derived from the URL's text. Plain C types only.
#include <cstdint>

#include "PlatformAudio.h"

namespace platformaudio {

// Registers (or replaces) the file behind a URL; an empty path removes it. Any thread.
void mediaRegisterItem(const char* url, const char* path);
void mediaClearItems();

struct MediaTrackInfo {
    StreamDescription format;
    int64_t timeScale;      // units per second of the track's times
    int64_t startTime;      // presentation time of the first packet
    int64_t durationTime;   // the track's duration
    uint32_t maximumPacketSize;
};

struct MediaSampleBuffer {
    const unsigned char* bytes;  // valid until the next call on the reader
    uint32_t size;
    const PacketDescription* descriptions;  // null for PCM
    uint32_t count;
    int64_t presentationTime;    // in the track's time scale
};

// 0, or kError for a URL nothing is registered under / a file that cannot be read.
int mediaAssetOpen(const char* url, bool precise, void** asset);
int mediaAssetTrackCount(void* asset);
// The stems description of a stems item (its bytes, not terminated), or null.
const char* mediaAssetStemsText(void* asset, uint32_t* size);
int mediaTrackGetInfo(void* asset, int track, MediaTrackInfo* info, const void** cookie, uint32_t* cookieSize);
void mediaAssetClose(void* asset);

// A reader of one track from `startTime` (track time scale; the buffer holding it comes first).
int mediaReaderOpen(void* asset, int track, int64_t startTime, void** reader);
// The next sample buffer; size 0 at the end.
int mediaReaderNext(void* reader, MediaSampleBuffer* buffer);
void mediaReaderClose(void* reader);

}  // namespace platformaudio
