#pragma once
// Byte sources and container decoders: where encoded bytes come from (audioDataProvider) and how
// a container is read into interleaved stereo 16-bit PCM (musicCodec), with the hint block a
// source uses to tell a codec what it already knows.
#include <cstdint>

#include "OrvaneStatus.h"

namespace Orvane {

class httpRequest;

// A frame position that is not known (yet): the position of a decoder with no source or before
// its first seek, a seek target a growing stream cannot place, the duration of a live stream, a
// read request that continues where the decoder stands.
inline constexpr int kPositionNotKnown = 2147483647;

// Result of musicCodec::seek and musicCodec::decode.
enum Decoder_Return : int {
    Decoder_EndOfFile = -10,
    Decoder_OK = -9,
    Decoder_Error = -8,
    Decoder_BufferingNeeded = -7,
    Decoder_NetworkError = -6,
};

// Sample type of PCM data.
enum pcmDecodeType : int {
    pcmDecodeShort = 0,   // signed 16-bit
    pcmDecode24 = 1,      // signed 24-bit (3 bytes)
    pcmDecode32 = 2,      // signed 32-bit
    pcmDecodeFloat = 3,   // 32-bit IEEE float
    pcmDecodeNotSet = 4,
};

// What a source already knows about its stream. Zeroed by the decoder front before each open and
// owned by it; the three pointer fields own what they point to (C allocator).
struct audioFormatHelp {
    uint32_t* offsetTable;     // byte offsets of frames/packets, offsetCount + 1 entries
    unsigned char* magicCookie;  // codec configuration bytes
    char* stemsJSON;           // stems description text
    unsigned char streamDescription[40];  // the platform's stream description of the track
    unsigned char mediaLibraryFields[64];  // further fields of the media-library path
    int32_t samplerate;
    int32_t offsetCount;
    int32_t channels;
    int32_t magicCookieSize;
    int32_t stemsJSONLength;
    int32_t maximumPacketSize;
    int32_t stemsIndex;        // stem track to read (input)
    int32_t formatHint;        // 0 MP3, 1 AAC, 2 WAV, 3 AIFF or raw PCM, 4 platform, 100 not known
    int32_t pcmDecodeType;     // pcmDecodeType; 4 not set
    int32_t littleEndian;      // start value 1
};

// Copies every field, then gives `destination` its own copies of the offset table, the magic
// cookie and the stems text (a failed copy of the cookie or text sets that size to 0; a failed
// copy of the table sets the count to 0). Any thread.
void duplicateFormatHelp(const audioFormatHelp* source, audioFormatHelp* destination);
// Frees the three owned pointers (null block: nothing) and clears them, so that a block freed
// once can never be freed or read through again.
void freeFormatHelpItems(audioFormatHelp* block);

// A byte source: serves byte ranges of one encoded file. One thread at a time (the reader thread
// that owns the decoder); the download thread of a growing source writes the flags it documents.
class audioDataProvider {
public:
    int32_t length = 0;          // total bytes; 0 while not known
    int32_t lastReadOffset = 0;  // offset of the most recent read
    bool fullyAvailable = false; // all bytes are at hand
    bool stillGrowing = false;   // a download is still adding bytes
    bool lengthUnknown = false;  // the source started without a known length
    bool disconnected = false;   // the download behind the source failed
    int32_t bytesPerSecond = 0;  // measured download rate, 0 for other sources

    virtual ~audioDataProvider() = default;

    // Opens `path` as the source. With offset and length both at least 1 only that window of the
    // file is exposed. fullRead asks for the whole source to be at hand. 0 or a decoder status.
    [[nodiscard]] virtual int open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int length,
                                   httpRequest* request) = 0;
    // Releases what open acquired; length becomes 0.
    virtual void close() = 0;
    // Points *data at `*bytes` bytes from `offset` inside the source's own memory, valid until the
    // next call on this source. Cuts *bytes at the end. Results: 1 served; 2 served and the read
    // reaches the end (0 bytes at or past the end); 0 not available yet; -1 error with the reason
    // in *status (1006, 1013, 1014, an HTTP or library status). Sets lastReadOffset.
    [[nodiscard]] virtual int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) = 0;

    // Reads exactly `bytes` bytes into destination: true only when the source answered 1 or 2
    // with at least that many; an answer 0 sets *notYet (when not null).
    bool readStrictCopy(void* destination, int offset, int bytes, bool* notYet, int* status);
    bool readStrictCopy(void* destination, int offset, int bytes, int* status);
    // The same test, returning the source's own pointer (null on failure).
    unsigned char* readStrictUnaligned(int offset, int bytes, bool* notYet, int* status);
};

// A container decoder: reads a file's structure through a byte source and produces interleaved
// stereo 16-bit PCM. The provider outlives the codec. One thread at a time.
class musicCodec {
public:
    virtual ~musicCodec() = default;
    // Recognises and opens the container at startOffset; writes the duration (frames), output
    // rate, the most frames one decode step yields and where the audio data ends. *readError is
    // set when a read met data not available yet.
    [[nodiscard]] virtual bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                                    int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                                    unsigned int* audioEndOffset, bool metaOnly, bool* readError) = 0;
    // precise: on the exact frame; else the start of its chunk. *newPosition gets the frame
    // reached (kPositionNotKnown while it cannot be known yet).
    [[nodiscard]] virtual int seek(int frame, bool precise, int* newPosition) = 0;
    // Interleaved stereo 16-bit; *frames: room in, written out.
    [[nodiscard]] virtual int decode(short* output, unsigned int* frames) = 0;
    // The stems description (JSON) of a stems file, held by the codec; null for any other.
    virtual const char* stemsDescription() const { return nullptr; }
};

}  // namespace Orvane
