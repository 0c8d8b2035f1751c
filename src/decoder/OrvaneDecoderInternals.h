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

// What the leading-tag check stores in the hint's channel field for a file stored masked.
inline constexpr int32_t maskedFileMarker = 0x4D53414B;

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
};

// Leading-tag check: moves *startOffset past a leading tag. 0 to go on, else a status (after
// freeing the hint items). Until the tag reader is built it answers 0 with the offset unchanged.
int getID3Skip(decoderInternals* internals, int* startOffset);
// Looks for a tag at the codec's audio end offset. Until the tag reader is built: nothing.
void handleEndID3(decoderInternals* internals, unsigned int audioEndOffset);
// Frees the metadata texts of the last open.
void freeMetadata(decoderInternals* internals);

}  // namespace Orvane
