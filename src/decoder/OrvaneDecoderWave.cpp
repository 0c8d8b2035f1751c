// WAV and AIFF/AIFF-C readers and the PCM sample converters.
//
// Chunk walks use 64-bit positions and stop unless the next position advances inside the source,
// so a chunk size near 2^32 can neither wrap nor loop. Sample rates outside 8000..384000 Hz (the
// player's range) are refused.
#include "decoder/OrvaneDecoderWave.h"

#include "OrvaneMemory.h"

#include <cmath>
#include <cstring>

namespace Orvane {

namespace {

constexpr int64_t sampleRateMinimum = 8000;
constexpr int64_t sampleRateMaximum = 384000;
// Larger than pcmReadBytesMaximum (262144 against 229376), so the biggest read that pcmDecode
// stages with memcpy fits.
constexpr size_t conversionBufferBytes = 262144;

inline uint32_t le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
inline uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Copies the bit pattern with memcpy, since reading a uint32_t through a float pointer would break
// the aliasing rules.
inline float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The 32-bit integer and float types share the final 4, and so would an unknown type, so callers
// must settle that the type is valid first.
int bytesPerSample(int type) { return type == pcmDecodeShort ? 2 : type == pcmDecode24 ? 3 : 4; }

// Frames per converter call: at most 32768 and never more bytes than every source serves at once.
unsigned int framesPerCall(int bytesPerFrame) {
    // The byte limit matters for 32-bit stereo alone: 229376 / 8 gives 28672 frames. With 6 bytes
    // per frame it gives 38229, so the frame limit of 32768 applies instead.
    unsigned int byBytes = unsigned(pcmReadBytesMaximum / bytesPerFrame);
    return byBytes < pcmFramesPerCallMaximum ? byBytes : pcmFramesPerCallMaximum;
}

// Decodes sample by sample with the byte order fixed at compile time. Output always holds two
// shorts per frame, so `out` needs room for frames * 2 values even when the input is mono.
template <bool Little>
void convertBlock(const unsigned char* in, short* out, unsigned int frames, int type, bool mono) {
    unsigned int samples = mono ? frames : frames * 2;
    for (unsigned int i = 0; i < samples; i++) {
        short s;
        switch (type) {
            case pcmDecodeShort: {
                const unsigned char* p = in + size_t(i) * 2;
                s = short(uint16_t(Little ? le16(p) : be16(p)));
                break;
            }
            case pcmDecode24: {
                const unsigned char* p = in + size_t(i) * 3;
                // The three bytes go into bits 8..31, so the sample's sign bit lands on bit 31 and
                // the cast to int32_t gives the right sign without a separate extension step.
                uint32_t v = Little ? (uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)
                                    : (uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
                s = pcmConvert24(int32_t(v));
                break;
            }
            case pcmDecode32: {
                const unsigned char* p = in + size_t(i) * 4;
                s = pcmConvert32(int32_t(Little ? le32(p) : be32(p)));
                break;
            }
            default: {
                const unsigned char* p = in + size_t(i) * 4;
                s = pcmConvertFloat(bitsToFloat(Little ? le32(p) : be32(p)));
                break;
            }
        }
        // One mono sample fills both channels of its frame: sample 5 goes to out[10] and out[11].
        if (mono) {
            out[size_t(i) * 2] = s;
            out[size_t(i) * 2 + 1] = s;
        } else {
            out[i] = s;
        }
    }
}

// Makes one read of the source and converts the whole frames it returned. The source answers 0 for
// not yet, 1 for data and 2 for data up to its end; anything else is an error. Only whole
// converted frames move *readOffset.
template <bool Little>
int pcmDecode(short* output, unsigned int* frames, audioDataProvider* provider, int* readOffset, int type, bool mono,
              void* conversionBuffer) {
    if (type < 0 || type > 3) {
        *frames = 0;
        return Decoder_Error;
    }
    int bpf = bytesPerSample(type) * (mono ? 1 : 2);
    unsigned int limit = framesPerCall(bpf);
    // The clamp comes before the multiplication, which keeps `wanted` at or below 229376 and
    // inside an int whatever count the caller passed.
    if (*frames > limit) *frames = limit;
    int wanted = int(*frames) * bpf;
    unsigned char* data = nullptr;
    int got = wanted;
    int status = 0;
    int r = provider->readAudioBytesUnaligned(&data, *readOffset, &got, &status);
    if (r == 0) {
        *frames = 0;
        return Decoder_BufferingNeeded;
    }
    if (r != 1 && r != 2) {
        *frames = 0;
        return Decoder_Error;
    }
    // The source may return less than was asked for, and a count above `wanted` is cut back so
    // that `output` cannot be overrun.
    int bytes = got < wanted ? got : wanted;
    if (bytes < 0) bytes = 0;
    // A trailing partial frame is left unread: 10 bytes at 4 bytes per frame give 2 frames, the
    // offset moves by 8, and the last 2 bytes are fetched again by the next call.
    unsigned int n = unsigned(bytes / bpf);
    if (n && data) {
        const unsigned char* in = data;
        if (conversionBuffer) {
            std::memcpy(conversionBuffer, data, size_t(n) * size_t(bpf));
            in = static_cast<const unsigned char*>(conversionBuffer);
        }
        convertBlock<Little>(in, output, n, type, mono);
    } else {
        n = 0;
    }
    *frames = n;
    *readOffset += int(n) * bpf;
    return r == 1 ? Decoder_OK : Decoder_EndOfFile;
}

// The state both readers share for seek and decode.
struct pcmReaderState {
    audioDataProvider* provider;
    int* durationFrames;
    int sampleType;
    // The reference members write straight through to the reader, so the read position and the
    // length check outlast this object, which is built anew for each seek or decode.
    int& dataStartOffset;
    int bytesPerFrame;
    int& readOffset;
    bool mono;
    bool littleEndian;
    bool& lengthChecked;
    void* conversionBuffer;

    // Lowers the duration once the source's length becomes known, and does so a single time. With
    // data at 44, a length of 1044 and 4 bytes per frame, a declared 300 frames become 250. A
    // duration already shorter is kept. The callers have made sure that bytesPerFrame is above 0.
    void durationCheck() {
        int64_t len = provider->length;
        if (lengthChecked || len <= 0 || len <= dataStartOffset) return;
        lengthChecked = true;
        int64_t frames = (len - dataStartOffset) / bytesPerFrame;
        if (*durationFrames > frames) *durationFrames = int(frames);
    }

    int convert(short* out, unsigned int* frames) {
        return littleEndian ? pcmDecode<true>(out, frames, provider, &readOffset, sampleType, mono, conversionBuffer)
                            : pcmDecode<false>(out, frames, provider, &readOffset, sampleType, mono, conversionBuffer);
    }

    // Computed in 64 bits because frames times bytes per frame can pass the int range; the caller
    // clamps the result.
    int64_t endOffset() const { return int64_t(dataStartOffset) + int64_t(*durationFrames) * bytesPerFrame; }

    // Fills the request with as many converter calls as it takes, starting at the frame that
    // readOffset stands for. Returned frames come with Decoder_OK or Decoder_EndOfFile; any other
    // result leaves *frames at 0 and readOffset where it was on entry.
    int decode(short* output, unsigned int* frames) {
        if (!provider || bytesPerFrame <= 0) {
            *frames = 0;
            return Decoder_Error;
        }
        int64_t pos = (int64_t(readOffset) - dataStartOffset) / bytesPerFrame;
        int64_t request = *frames;
        // The duration bounds the request, so chunks that follow the sample data are not played as
        // sound. At frame 900 of 1000, a request for 512 becomes 100.
        if (pos + request > *durationFrames) request = *durationFrames - pos;
        if (request <= 0) {
            *frames = 0;
            return Decoder_EndOfFile;
        }
        int saved = readOffset;
        int64_t total = 0;
        int r;
        for (;;) {
            unsigned int n = unsigned(request - total);
            r = convert(output + total * 2, &n);
            // Runs after each read because a source may learn its length while it is being read,
            // which can shorten the duration in the middle of this loop.
            durationCheck();
            if (r == Decoder_OK || r == Decoder_EndOfFile) total += n;
            // A converter call may return fewer frames than asked, so the loop goes on while
            // results are OK. The n == 0 test ends it when a read succeeds without yielding one
            // whole frame, which would otherwise repeat forever.
            if (r != Decoder_OK || total >= request || n == 0) break;
        }
        // Frames already converted are handed out as a success. The shortage is met again by the
        // next call, which then starts with nothing converted.
        if (r == Decoder_BufferingNeeded && total > 0) r = Decoder_OK;
        if (r != Decoder_OK && r != Decoder_EndOfFile) {
            *frames = 0;
            // After an error part way through, the frames converted so far are dropped and the
            // offset goes back, so a later call can decode the same span again.
            readOffset = saved;
            return r;
        }
        *frames = unsigned(total);
        // The end is reported together with the last frames, not by an extra empty call.
        if (r == Decoder_OK && pos + total >= *durationFrames) r = Decoder_EndOfFile;
        if (r == Decoder_EndOfFile) {
            // Parks the offset at the end of the declared duration, even if the source ran out
            // earlier, so the next decode computes no remaining frames and returns the end again.
            int64_t end = endOffset();
            readOffset = int(end > INT32_MAX ? INT32_MAX : end);
        }
        return r;
    }

    // Turns the frame into a byte offset and probes it with a zero-byte read. Frame 100 at 4 bytes
    // per frame with data at 44 gives offset 444. readOffset keeps the target even when the result
    // is buffering or an error; *newPosition tells whether the position was reached.
    int seek(int frame, int* newPosition) {
        if (!provider || bytesPerFrame <= 0) {
            *newPosition = kPositionNotKnown;
            return Decoder_Error;
        }
        if (frame < 0) frame = 0;
        int64_t offset = int64_t(frame) * bytesPerFrame + dataStartOffset;
        readOffset = int(offset > INT32_MAX ? INT32_MAX : offset);
        unsigned char* data = nullptr;
        int bytes = 0, status = 0;
        int r = provider->readAudioBytesUnaligned(&data, readOffset, &bytes, &status);
        switch (r) {
            case 0:
                *newPosition = kPositionNotKnown;
                durationCheck();
                return Decoder_BufferingNeeded;
            case 1:
                *newPosition = frame;
                durationCheck();
                return Decoder_OK;
            case 2:
                *newPosition = frame;
                durationCheck();
                // Reaching the end of a source that is still growing means the bytes may yet
                // arrive, so it counts as buffering.
                return provider->stillGrowing ? Decoder_BufferingNeeded : Decoder_EndOfFile;
            default:
                *newPosition = kPositionNotKnown;
                return Decoder_Error;
        }
    }
};

// Reads an 8-byte chunk header at `position`; false when the source cannot give it.
bool readChunkHeader(audioDataProvider* provider, int64_t position, unsigned char* header, bool* notYet) {
    // Keeps position + 8 within an int, the offset type the source takes. It also means a chunk
    // body offset computed after a successful read fits an int.
    if (position < 0 || position > INT32_MAX - 8) return false;
    int status = 0;
    return provider->readStrictCopy(header, int(position), 8, notYet, &status);
}

// The next chunk position, or -1 when the walk must stop: it must advance and stay inside the
// source (or inside 32-bit offsets while the length is unknown).
int64_t nextChunk(audioDataProvider* provider, int64_t position, int64_t body, uint32_t size) {
    // Chunks are padded to an even size, and the pad byte is not counted in `size`. A chunk at 12
    // with size 17 has its body at 20 and the next header at 38.
    int64_t next = body + int64_t(size) + int64_t(size & 1);
    if (next <= position) return -1;
    int64_t len = provider->length;
    if (len > 0 ? next >= len : next > INT32_MAX - 8) return -1;
    return next;
}

// A rate of 0, which convertExtended returns for values it cannot represent, is refused here too.
inline bool rateAccepted(int64_t rate) { return rate >= sampleRateMinimum && rate <= sampleRateMaximum; }

// Must agree with the frame size pcmDecode works out for itself: decode turns readOffset into a
// frame number with this value, while pcmDecode advances the offset with its own.
int frameBytes(int type, bool mono) { return bytesPerSample(type) * (mono ? 1 : 2); }

// Helpers over the fields both readers keep, each class in its own order: the seek and decode
// view, the sample format, the data size and the end of open.

template <typename Reader>
pcmReaderState pcmFields(Reader& r, bool littleEndian) {
    // The initializers follow the member order of pcmReaderState. The result refers to fields of
    // `r`, so it must not outlive the reader.
    return {r.provider,  r.durationFrames, r.sampleType,    r.dataStartOffset, r.bytesPerFrame,
            r.readOffset, r.mono,          littleEndian,    r.lengthChecked,   r.conversionBuffer};
}

// Setting bytesPerFrame here also marks the format as known, since both open methods refuse a file
// while it is still 0.
template <typename Reader>
void takeFormat(Reader& r, int type, bool mono) {
    r.mono = mono;
    r.sampleType = type;
    r.bytesPerFrame = frameBytes(type, mono);
}

// The sample data's bytes from `start`, clipped to the source when its length is known (the
// reader has then checked the length).
template <typename Reader>
int64_t clipToSource(Reader& r, int64_t start, int64_t bytes) {
    int64_t len = r.provider->length;
    if (len > 0) {
        // With data at 44 and a length of 1044, a declared 4000 bytes become 1000; a start beyond
        // the end gives 0. While the length is unknown the declared size stands and durationCheck
        // corrects the duration later.
        if (bytes > len - start) bytes = len - start > 0 ? len - start : 0;
        r.lengthChecked = true;
    }
    return bytes;
}

// The duration in frames (at most 2^31 - 1) and the conversion buffer; false without memory.
template <typename Reader>
bool finishOpen(Reader& r, int64_t frames) {
    *r.durationFrames = int(frames > INT32_MAX ? INT32_MAX : frames);
    // The reader owns this buffer and its destructor frees it, also when open fails.
    r.conversionBuffer = alignedAllocZeroed(conversionBufferBytes);
    return r.conversionBuffer != nullptr;
}

}  // namespace

// The scale is slightly larger than the one for 32 bits because the largest 24-bit value,
// 0x7FFFFF00 here, is not rounded up to 2^31 as a float. With it full scale reaches 32767; the
// smaller factor would truncate to 32766.
short pcmConvert24(int32_t topAligned) {
    float f = float(topAligned) * bitsToFloat(0x377FFE02u);
    return short(int(f));
}

// INT32_MAX becomes 2^31 as a float and scales to exactly 32767, and INT32_MIN gives -32767, so
// the cast to short cannot overflow. Fractions are cut towards zero.
short pcmConvert32(int32_t value) {
    float f = float(value) * bitsToFloat(0x377FFE00u);
    return short(int(f));
}

short pcmConvertFloat(float value) {
    // NaN has to be caught first: it fails both clamp comparisons, and converting it to int is
    // undefined.
    if (std::isnan(value)) return 0;
    // Scales, clamps, then truncates towards zero: 0.5 becomes 16383.5 and then 16383. The clamp
    // also brings infinities into range before the cast.
    float f = value * 32767.0f;
    if (f > 32767.0f) f = 32767.0f;
    if (f < -32767.0f) f = -32767.0f;
    return short(int(f));
}

int pcmDecodeLittleEndian(short* output, unsigned int* frames, audioDataProvider* provider, int* readOffset, int type,
                          bool mono, void* conversionBuffer) {
    return pcmDecode<true>(output, frames, provider, readOffset, type, mono, conversionBuffer);
}

int pcmDecodeBigEndian(short* output, unsigned int* frames, audioDataProvider* provider, int* readOffset, int type,
                       bool mono, void* conversionBuffer) {
    return pcmDecode<false>(output, frames, provider, readOffset, type, mono, conversionBuffer);
}

// ---------------------------------------------------------------------------------------------
// WAV

waveFile::~waveFile() { alignedFree(conversionBuffer); }

namespace {
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag in the first two bytes, then this fixed tail.
constexpr unsigned char guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}  // namespace

// Walks the chunks in file order and collects format and sample data independently, so either may
// come first. It succeeds when both were found and the conversion buffer could be allocated.
// *readError is raised only if a read reported notYet, which separates missing bytes from a file
// of another kind.
bool waveFile::open(audioDataProvider* source, unsigned int startOffset, audioFormatHelp*, int* duration,
                    unsigned int* samplerate, unsigned int* framesPerChunk, unsigned int* audioEndOffset, bool,
                    bool* readError) {
    provider = source;
    durationFrames = duration;
    *framesPerChunk = 1024;
    bool notYet = false;
    int status = 0;
    unsigned char h[40];
    if (startOffset > unsigned(INT32_MAX - 12) || !provider->readStrictCopy(h, int(startOffset), 12, &notYet, &status) ||
        std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
        if (notYet && readError) *readError = true;
        return false;
    }
    *audioEndOffset = 0;
    bool fmtSeen = false, dataSeen = false, id3Seen = false;
    int64_t dataBytes = 0;
    for (int64_t pos = int64_t(startOffset) + 12; pos >= 0;) {
        // Once format and data are known, the walk goes on only to look for an ID3 chunk, and only
        // in a fully available source; otherwise it would need bytes beyond the sample data that
        // may not have arrived.
        if (fmtSeen && dataSeen && (id3Seen || !provider->fullyAvailable)) break;
        unsigned char ch[8];
        if (!readChunkHeader(provider, pos, ch, &notYet)) break;
        uint32_t size = le32(ch + 4);
        int64_t body = pos + 8;
        if (!std::memcmp(ch, "ID3 ", 4)) {
            *audioEndOffset = unsigned(body);
            id3Seen = true;
        } else if (!std::memcmp(ch, "data", 4)) {
            dataChunkOffset = dataStartOffset = readOffset = int(body);
            // The first data chunk sets the audio end unless an ID3 chunk came before it. An ID3
            // chunk met later replaces the value with its own body offset.
            if (*audioEndOffset == 0) {
                int64_t end = body + size;
                *audioEndOffset = unsigned(end > 0xFFFFFFFFll ? 0xFFFFFFFFll : end);
            }
            dataBytes = clipToSource(*this, body, size);
            dataSeen = true;
        } else if (!std::memcmp(ch, "fmt ", 4)) {
            // Too short for the sample fields, but the tag alone is enough to recognise 0x55. Such
            // a chunk does not set fmtSeen, so the walk continues and a data chunk after it
            // records its offset in dataChunkOffset.
            if (size < 16) {
                if (size >= 2 && provider->readStrictCopy(h, int(body), 2, &notYet, &status) && le16(h) == 0x55)
                    dataChunkOffset = 0;
            } else {
                // The sample fields end at byte 16 and the extensible sub-format fills bytes
                // 24..39, so at most 40 bytes are read, the size of `h`.
                int want = size < 40 ? int(size) : 40;
                if (body <= INT32_MAX - want && provider->readStrictCopy(h, int(body), want, &notYet, &status)) {
                    uint32_t tag = le16(h), channels = le16(h + 2), rate = le32(h + 4), bits = le16(h + 14);
                    int type = -1;
                    if (tag == 0xFFFE) {
                        // Extensible: the sub-format decides; a block without it is left to others.
                        if (want >= 40 && !std::memcmp(h + 26, guidTail, 14)) tag = le16(h + 24);
                        else tag = 0;
                    }
                    // The numbers 0..3 are the sample types pcmDecode accepts: 16, 24 and 32-bit
                    // integer, then 32-bit float. -1 leaves the format unaccepted.
                    if (tag == 1) type = bits == 16 ? 0 : bits == 24 ? 1 : bits == 32 ? 2 : -1;
                    else if (tag == 3) type = bits == 32 ? 3 : -1;
                    else if (tag == 0x55) dataChunkOffset = 0;
                    if (type >= 0 && (channels == 1 || channels == 2) && rateAccepted(rate)) {
                        takeFormat(*this, type, channels == 1);
                        *samplerate = rate;
                        fmtSeen = true;
                    }
                }
            }
        }
        pos = nextChunk(provider, pos, body, size);
    }
    if (notYet && readError) *readError = true;
    if (bytesPerFrame == 0 || !dataSeen || !fmtSeen) return false;
    // The division waits until the walk is over because the format chunk may follow the data.
    // 176400 bytes of 16-bit stereo give 44100 frames.
    return finishOpen(*this, dataBytes / bytesPerFrame);
}

// RIFF samples are little-endian, hence the constant true. The precise flag is ignored, since
// every PCM frame has an exact byte offset.
int waveFile::seek(int frame, bool, int* newPosition) { return pcmFields(*this, true).seek(frame, newPosition); }

int waveFile::decode(short* output, unsigned int* frames) { return pcmFields(*this, true).decode(output, frames); }

// ---------------------------------------------------------------------------------------------
// AIFF

aiffFile::~aiffFile() { alignedFree(conversionBuffer); }

// Shifts the top 32 mantissa bits down by what the low exponent byte asks for. 44100 Hz is stored
// with b[1] = 14 and mantissa 0xAC440000; a shift of 16 gives 0xAC44, which is 44100.
unsigned int aiffFile::convertExtended(const unsigned char* b) {
    int e = b[1];
    uint32_t m = be32(b + 2);
    if (e > 30) return 0;  // 2^32 and above
    if (e == 30) return m;
    int shift = 30 - e;
    if (shift > 32) return 0;
    uint64_t wide = m;
    // The highest bit shifted out is added back to round halves up: mantissa 0xAC448000 with the
    // same exponent is 44100.5 and gives 44101. Here `shift` is at least 1, so shift - 1 is valid.
    uint64_t rate = (wide >> shift) + ((wide >> (shift - 1)) & 1);
    return rate > 0xFFFFFFFFull ? 0 : unsigned(rate);
}

// Either takes the format from the hint, or walks the FORM chunks for COMM and SSND in whichever
// order they come. Both routes end in finishOpen, and readError follows the same rule as in the
// WAV reader.
bool aiffFile::open(audioDataProvider* source, unsigned int startOffset, audioFormatHelp* hint, int* duration,
                    unsigned int* samplerate, unsigned int* framesPerChunk, unsigned int* audioEndOffset, bool,
                    bool* readError) {
    provider = source;
    durationFrames = duration;
    *framesPerChunk = 1024;
    // A known length is required because nothing else tells the duration of a headerless stream:
    // 176400 bytes of 16-bit stereo are 44100 frames. The hint's type, rate and channels pass the
    // same limits as a file's.
    if (provider->length > 0 && hint && hint->formatHint == 3 && hint->pcmDecodeType >= 0 && hint->pcmDecodeType <= 3 &&
        rateAccepted(hint->samplerate) && (hint->channels == 1 || hint->channels == 2)) {
        // A raw PCM stream described by its source: no header.
        takeFormat(*this, hint->pcmDecodeType, hint->channels == 1);
        littleEndian = hint->littleEndian != 0;
        // The duration below comes from the length itself, so durationCheck has nothing left to
        // correct.
        lengthChecked = true;
        dataStartOffset = readOffset = 0;
        *samplerate = unsigned(hint->samplerate);
        *audioEndOffset = unsigned(provider->length);
        return finishOpen(*this, provider->length / bytesPerFrame);
    }

    bool notYet = false;
    int status = 0;
    unsigned char h[16];
    if (startOffset > unsigned(INT32_MAX - 12) || !provider->readStrictCopy(h, int(startOffset), 12, &notYet, &status) ||
        std::memcmp(h, "FORM", 4) != 0) {
        if (notYet && readError) *readError = true;
        return false;
    }
    // The FORM size does not count its own 8-byte header, so that is added. This is the audio end
    // unless an ID3 chunk is found.
    int64_t formEnd = int64_t(startOffset) + int64_t(be32(h + 4)) + 8;
    *audioEndOffset = unsigned(formEnd > 0xFFFFFFFFll ? 0xFFFFFFFFll : formEnd);
    bool aifc;
    if (!std::memcmp(h + 8, "AIFF", 4)) aifc = false;
    else if (!std::memcmp(h + 8, "AIFC", 4)) aifc = true;
    else return false;
    // COMM holds channels (2 bytes), frames (4), bits (2) and the rate (10), 18 in all; AIFF-C
    // adds a 4-byte compression type.
    uint32_t commMinimum = aifc ? 22 : 18;

    bool commSeen = false, ssndSeen = false, id3Seen = false;
    int64_t dataBytes = 0;
    int64_t commFrames = 0;
    for (int64_t pos = int64_t(startOffset) + 12; pos >= 0;) {
        if (commSeen && ssndSeen && (id3Seen || !provider->fullyAvailable)) break;
        unsigned char ch[8];
        if (!readChunkHeader(provider, pos, ch, &notYet)) break;
        uint32_t size = be32(ch + 4);
        int64_t body = pos + 8;
        if (!std::memcmp(ch, "ID3 ", 4)) {
            *audioEndOffset = unsigned(body);
            id3Seen = true;
        } else if (!std::memcmp(ch, "SSND", 4) && size >= 513) {
            // The SSND body opens with a 4-byte offset and a 4-byte block size. Only a block size
            // of 0 is accepted, and the samples start after these 8 bytes plus the offset.
            unsigned char b[8];
            if (body <= INT32_MAX - 8 && provider->readStrictCopy(b, int(body), 8, &notYet, &status) && be32(b + 4) == 0) {
                uint32_t offset = be32(b);
                int64_t start = body + 8 + offset;
                // The sample data is what follows the offset inside the chunk.
                if (offset <= size - 8 && start <= INT32_MAX) {
                    dataStartOffset = readOffset = int(start);
                    // Of a 4008-byte chunk with offset 0, 4000 bytes are samples. The subtraction
                    // cannot go negative, since the test above keeps the offset within size - 8.
                    dataBytes = clipToSource(*this, start, int64_t(size) - 8 - offset);
                    ssndSeen = true;
                }
            }
        } else if (!std::memcmp(ch, "COMM", 4) && size >= commMinimum) {
            unsigned char b[16];
            // After the first 8 bytes: the 80-bit rate, and for AIFF-C the compression type.
            const int rest = aifc ? 14 : 10;
            if (body <= INT32_MAX - 8 - rest && provider->readStrictCopy(b, int(body), 8, &notYet, &status)) {
                // These fields are copied into locals before the second read, which reuses `b` for
                // the rate and the compression type.
                uint32_t channels = be16(b), frames = be32(b + 2), bits = be16(b + 6);
                int type = bits == 16 ? 0 : bits == 24 ? 1 : bits == 32 ? 2 : -1;
                if ((channels == 1 || channels == 2) && type >= 0 &&
                    provider->readStrictCopy(b, int(body) + 8, rest, &notYet, &status)) {
                    unsigned int rate = convertExtended(b);
                    bool usable = rateAccepted(rate);
                    bool little = false;
                    if (usable && aifc) {
                        // The compression type follows the 10-byte rate. It decides the byte
                        // order, and the names that carry a bit depth must match the COMM bits.
                        // Plain AIFF skips this block and stays big-endian.
                        const unsigned char* c = b + 10;
                        if (!std::memcmp(c, "NONE", 4) || !std::memcmp(c, "twos", 4)) little = false;
                        else if (!std::memcmp(c, "sowt", 4)) little = true;
                        else if (!std::memcmp(c, "in16", 4) && bits == 16) little = false;
                        else if (!std::memcmp(c, "in24", 4) && bits == 24) little = false;
                        else if (!std::memcmp(c, "in32", 4) && bits == 32) little = false;
                        else if (!std::memcmp(c, "61ni", 4) && bits == 16) little = true;
                        else if (!std::memcmp(c, "42ni", 4) && bits == 24) little = true;
                        else if (!std::memcmp(c, "23ni", 4) && bits == 32) little = true;
                        else usable = false;
                    }
                    // Fields are stored only once the whole chunk has been accepted, so a refused
                    // COMM chunk changes nothing in the reader.
                    if (usable) {
                        takeFormat(*this, type, channels == 1);
                        littleEndian = little;
                        commFrames = frames;
                        *samplerate = rate;
                        commSeen = true;
                    }
                }
            }
        }
        pos = nextChunk(provider, pos, body, size);
    }
    if (notYet && readError) *readError = true;
    if (!commSeen || !ssndSeen || bytesPerFrame == 0) return false;
    int64_t frames = commFrames;
    // The shorter of the two counts wins: COMM claiming 1000 frames over 3200 bytes of 16-bit
    // stereo gives 800.
    if (dataBytes > 0 && dataBytes / bytesPerFrame < frames) frames = dataBytes / bytesPerFrame;
    return finishOpen(*this, frames);
}

// The byte order is the one open stored, because AIFF-C and hinted streams can hold either; decode
// uses the same field.
int aiffFile::seek(int frame, bool, int* newPosition) {
    return pcmFields(*this, littleEndian).seek(frame, newPosition);
}

int aiffFile::decode(short* output, unsigned int* frames) { return pcmFields(*this, littleEndian).decode(output, frames); }

}  // namespace Orvane
