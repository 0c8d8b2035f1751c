#pragma once
// The decoder front's private state, shared by the units of the decoder (the front, and the tag
// and metadata reading that plugs into it).
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoderInterfaces.h"
#include "decoder/audiofilereader.h"

namespace Orvane {

class hlsreader;

// Codes of Decoder::getFormat.
enum decoderFormat : int {
    decoderFormatMP3 = 0,
    decoderFormatAAC = 1,
    decoderFormatAIFF = 2,
    decoderFormatWAV = 3,
    decoderFormatPlatform = 4,
    decoderFormatHLS = 5,
};

// Tag texts and the state of the ID3v2 frame walk (OrvaneDecoderMetadata.cpp). Texts and the
// picture are owned (C allocator) until a getter hands them over.
struct decoderMetadata {
    unsigned char commentBuffer[31] = {};
    char* artist = nullptr;
    char* title = nullptr;
    char* album = nullptr;
    unsigned char* image = nullptr;
    int imageSize = 0;
    float bpm = 0;
    int trackIndex = 0;
    char* qtArtist = nullptr;  // QuickTime values, the fallbacks
    char* qtTitle = nullptr;
    char* qtAlbum = nullptr;
    bool skipImages = true;
    unsigned int maxFrameBytes = 0;
    int savedReadOffset = 0;
    bool parsingStarted = false;
    unsigned char frameState = 2;  // 0 walking ID3v2 frames, 1 comment pending, 2 no more frames
    int framePosition = 0;
    int framesEnd = 0;
    int frameHeaderLength = 10;
    int frameIdLength = 4;
    int digitIndex = 3;
    unsigned char artistPriority = 0xFF;
    unsigned char titlePriority = 0xFF;
    int frameName = 0;
    const unsigned char* frameData = nullptr;
    int frameDataLength = 0;
};

// A byte source seen up to the end of a QuickTime file's media data (a plain MP3 or ADTS stream):
// the container readers stop there, before the metadata that follows, while the source itself
// keeps its length. Bound by the leading-tag check; unbound (source null) otherwise.
class mediaDataView final : public audioDataProvider {
public:
    audioDataProvider* source = nullptr;
    int32_t end = 0;
    void bind(audioDataProvider* whole, int32_t mediaEnd);
    [[nodiscard]] int open(const char*, bool, audioFormatHelp*, int, int, httpRequest*) override;
    void close() override {}
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) override;

private:
    void follow();
};

struct decoderInternals {
    pcm16 rawPcm{nullptr};
    hlsreader* hlsReader = nullptr;     // the HLS reader of an open HLS stream
    const char* downloadPath = nullptr; // finished progressive download, not owned
    audioFormatHelp hint{};             // working block of the current open
    audioFormatHelp savedHint{};        // private copy kept for reconnects (owns its items)
    memoryFileReader* memoryReader = nullptr;
    localAudioFileReader* localReader = nullptr;
    audioDataProvider* mediaLibraryReader = nullptr;  // built with the media-library reader
    audioDataProvider* progressiveReader = nullptr;   // built with the progressive download
    audioDataProvider* current = nullptr;
    musicCodec* codec = nullptr;
    unsigned int samplerate = 0;
    unsigned int framesPerChunk = 0;
    float bufferedStartPercent = 0;
    float bufferedEndPercent = 0;
    unsigned int audioStartOffset = 0;
    unsigned int audioEndOffset = 0;
    int durationFrames = 0;
    int positionFrames = kPositionNotKnown;
    int format = 0;
    int stemsIndex = 0;
    bool metaOnly = false;
    bool reconnectPending = false;
    bool endOfFile = false;
    // Tag state, filled by the tag reader.
    unsigned char tagVersion = 0;
    int tagOffset = 0;
    int tagSize = 0;
    decoderMetadata meta;
    mediaDataView mediaView;
};

// The source a container reader reads: the media-data view when the leading-tag check bound it to
// `source`, else `source`.
inline audioDataProvider* codecSource(decoderInternals* in, audioDataProvider* source) {
    return in->mediaView.source == source ? &in->mediaView : source;
}

// Leading-tag check: moves *startOffset past a leading tag (ID3v2, ID3v1 or its extended form).
// 0 to go on, else a status (after freeing the hint items).
int getID3Skip(decoderInternals* internals, int* startOffset);
// Looks for a tag at the codec's audio end offset.
void handleEndID3(decoderInternals* internals, unsigned int audioEndOffset);
// Frees the metadata of the last open and clears the tag and parsing state.
void freeMetadata(decoderInternals* internals);

// A tag's packed size: ID3v2.3 frame sizes big-endian, ID3v2.4 sizes synchsafe unless a byte has
// its top bit set, ID3v2.2 frame sizes 24-bit big-endian, tag headers synchsafe; all but the
// 24-bit ones capped at 0x10000000.
int id3PackedLength(unsigned char version, const unsigned char* bytes, bool tagHeader);

}  // namespace Orvane
