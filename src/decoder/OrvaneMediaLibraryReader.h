#pragma once
// The media-library reader: the byte source of "ipod-library://" items. It serves one track's
// stored packets (compressed: as if laid end to end, the packet table giving each one's offset)
// or its PCM bytes, read
// through the platform's asset-reader services, and lists a compressed track's packets once per
// item in a process-wide cache shared by every reader of that item. The services are not linked
// by the library: the program building the product registers them (setMediaLibraryServices).
#include "decoder/OrvaneDecoderInterfaces.h"
#include "decoder/OrvanePlatformAudio.h"

#include <cstdint>

namespace Orvane {

struct mediaTrackInfo {
    platformStreamDescription format;
    int64_t timeScale;     // units per second of the track's times
    int64_t startTime;     // presentation time of the first packet
    int64_t durationTime;  // the track's duration
    uint32_t maximumPacketSize;
};

struct mediaSampleBuffer {
    const unsigned char* bytes;  // valid until the next call on its reader
    uint32_t size;
    const platformPacketDescription* descriptions;  // null for PCM
    uint32_t count;
    int64_t presentationTime;
};

struct mediaLibraryServices {
    int (*assetOpen)(const char* url, bool precise, void** asset);
    int (*assetTrackCount)(void* asset);
    const char* (*assetStemsText)(void* asset, uint32_t* size);
    int (*trackGetInfo)(void* asset, int track, mediaTrackInfo* info, const void** cookie, uint32_t* cookieSize);
    void (*assetClose)(void* asset);
    int (*readerOpen)(void* asset, int track, int64_t startTime, void** reader);
    int (*readerNext)(void* reader, mediaSampleBuffer* buffer);  // size 0: the end
    void (*readerClose)(void* reader);
};

// Registers the services (null: none). The table must outlive every reader. Any thread.
void setMediaLibraryServices(const mediaLibraryServices* services);

struct iPodReaderInternals;

class iPodReader final : public audioDataProvider {
public:
    iPodReader();
    ~iPodReader() override;
    iPodReader(const iPodReader&) = delete;
    iPodReader& operator=(const iPodReader&) = delete;

    // 0; 1000 out of memory; 1009 the item cannot be opened (or no services); 1010 no tracks;
    // 1011 nothing readable. Only the path and the hint block (stems index in, the track's
    // description, packet table and codec bytes out) are used.
    [[nodiscard]] int open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    // Compressed: `offset` lies in the packets laid end to end (the packet table's offsets); the
    // bytes served run from there to the end of the sample buffer holding it, at most the request.
    // 1, 2 at or past the last packet, -1 (status 1011).
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) override;
    // Descriptions from `packet` to the end of the current sample buffer, offsets relative to the
    // buffer; null (count 0) when the packet is not in it.
    const platformPacketDescription* getPacketDescriptions(int packet, int* count);

    // Cache entries alive (for tests and diagnostics).
    static int cachedEntries();

private:
    iPodReaderInternals* internals;
};

}  // namespace Orvane
