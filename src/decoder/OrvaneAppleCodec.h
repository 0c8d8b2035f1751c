#pragma once
// The platform decoder: the container decoder of last resort, which reads a file through the
// platform's audio-file service and decodes its packets through an offline audio queue. Also
// decodes the packets the media-library reader lists. Offered only while platform audio
// services are registered (OrvanePlatformAudio.h).
#include "decoder/OrvaneDecoderInterfaces.h"

namespace Orvane {

struct appleCodecInternals;

class appleCodec final : public musicCodec {
public:
    appleCodec();
    ~appleCodec() override;
    appleCodec(const appleCodec&) = delete;
    appleCodec& operator=(const appleCodec&) = delete;

    [[nodiscard]] bool open(audioDataProvider* provider, unsigned int startOffset, audioFormatHelp* hint,
                            int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk,
                            unsigned int* audioEndOffset, bool metaOnly, bool* readError) override;
    [[nodiscard]] int seek(int frame, bool precise, int* newPosition) override;
    [[nodiscard]] int decode(short* output, unsigned int* frames) override;

    // Priming frames the rendered audio starts with (0 when the format has none or is not open).
    int encoderDelay() const;
    // The open file's metadata: "artist", "title", "album" replace their texts (C allocator,
    // the old one freed) when their value is 1 to 16384 bytes of valid UTF-8; "comments" fills
    // the 31-byte `comment` with at most 30 bytes, cut at a character boundary; "tempo" sets
    // *bpm. Returns a copy of the artwork (C allocator, the caller's) of at least 11 bytes, with
    // *imageSize, or null.
    void* readmeta(unsigned int* imageSize, char** artist, char** title, char** album, char* comment, float* bpm);

private:
    bool openFromHelp(audioFormatHelp* hint);
    bool finishOpen(int* durationFrames, unsigned int* samplerate, unsigned int* framesPerChunk, bool metaOnly);
    appleCodecInternals* internals;
};

// A new platform decoder, or null while no platform audio services are registered.
musicCodec* makePlatformCodec();

}  // namespace Orvane
