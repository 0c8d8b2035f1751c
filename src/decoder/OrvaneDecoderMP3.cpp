// The MPEG-1 Layer III container reader: frame walk and table, duration from the Xing/Info tag,
// an average frame length or the frame count, frame-exact seeking with a pre-roll.
#include "decoder/OrvaneDecoderMP3.h"

#include "decoder/OrvaneMP3Decoder.h"
#include "decoder/OrvaneFrameSkip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Orvane {

namespace {

constexpr int kFramesPerChunk = mp3FramesPerMPEGFrame;
constexpr int kHeaderBytes = 6;           // bytes the header test looks at
constexpr int kTableStep = 4096;          // frame table growth, entries
constexpr int kFrameReadBytes = 2048;     // longest frame (1441 bytes) with room to spare
constexpr int kMetaWindow = 1024;         // candidate positions per metadata-only window
constexpr int kMetaWindowRead = kMetaWindow + 64;  // so that a Xing tag behind a candidate is in
constexpr int kMetaSearchBytes = 256 * 1024;
constexpr int kMetaAverageFrames = 20;
constexpr int kAtHandFirstRegion = 1024 * 1024;
constexpr int kGrowingLookahead = 64 * 1024;
constexpr int kGrowingOpenFrames = 5;
constexpr int kGrowingXingRead = 64;
constexpr int kMinimumFrames = 3;
constexpr int kExtendedTagBytes = 355;    // "TAG+" extended block followed by the 128-byte tag
constexpr int kTagBytes = 128;

constexpr unsigned int kRates[3] = {44100, 48000, 32000};
constexpr int kBitratesKbps[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// Frame lengths without padding, by bitrate index - 1 and rate index (ISO/IEC 11172-3, 2.4.3.1).
struct SizeTable {
    int bytes[14][3];
};
constexpr SizeTable makeSizes() {
    SizeTable t{};
    for (int b = 0; b < 14; ++b)
        for (int r = 0; r < 3; ++r) t.bytes[b][r] = int(144u * unsigned(kBitratesKbps[b]) * 1000u / kRates[r]);
    return t;
}
constexpr SizeTable mp3Sizes = makeSizes();
static_assert(mp3Sizes.bytes[0][0] == 104 && mp3Sizes.bytes[13][2] == 1440);

int rateIndex(const unsigned char* h) { return (h[2] >> 2) & 3; }

// The average frame length of `sum` bytes over `count` frames, in single precision and truncated,
// as the estimate has always been made; at least 1.
int averageFrameBytes(int64_t sum, int count) {
    const int average = int(float(sum) / float(count));
    return std::max(average, 1);
}

}  // namespace

int mp3FrameBytes(const unsigned char* h, int available) {
    if (available < kHeaderBytes || h[0] != 0xFF || (h[1] != 0xFA && h[1] != 0xFB)) return 0;
    const int bitrate = h[2] >> 4, rate = rateIndex(h);
    if (rate == 3 || bitrate == 0 || bitrate == 15) return 0;
    return mp3Sizes.bytes[bitrate - 1][rate] + ((h[2] >> 1) & 1);
}

unsigned int mp3HeaderRate(const unsigned char* h) { return kRates[rateIndex(h)]; }

int mp3XingFrames(const unsigned char* frame, int available) {
    // The side information is 17 bytes for one channel, 32 for two, after the 4-byte header.
    const int tag = (frame[3] >= 0xC0) ? 21 : 36;
    if (available < tag + 12) return 0;
    const unsigned char* t = frame + tag;
    if (std::memcmp(t, "Xing", 4) != 0 && std::memcmp(t, "Info", 4) != 0) return 0;
    if (!(t[7] & 1)) return 0;
    const uint32_t count = uint32_t(t[8]) << 24 | uint32_t(t[9]) << 16 | uint32_t(t[10]) << 8 | t[11];
    // Counts that would overflow the duration in frames are not a duration.
    if (count > uint32_t(INT32_MAX / kFramesPerChunk)) return 0;
    return int(count) * kFramesPerChunk;
}

unsigned int mp3MajorityRate(const unsigned int v[3]) {
    if (v[0] > v[1] && v[0] > v[2]) return 44100;
    if (v[1] > v[0] && v[1] > v[2]) return 48000;
    if (v[2] > v[0] && v[2] > v[1]) return 32000;
    return 44100;
}

mp3File::mp3File() : decoder(new mp3Decoder()) {}

mp3File::~mp3File() {
    std::free(frameTable);
    delete decoder;
}

bool mp3File::append(uint32_t offset) {
    if (frameCount >= unsigned(tableCapacity)) {
        const unsigned int capacity = frameCount + kTableStep;
        void* grown = std::realloc(frameTable, size_t(capacity) * sizeof(uint32_t));
        if (!grown) return false;
        frameTable = static_cast<uint32_t*>(grown);
        tableCapacity = int(capacity);
    }
    frameTable[frameCount++] = offset;
    return true;
}

// Where a trailing tag starts ("TAG+" extended block, else "TAG"), -1 none, -2 not yet.
int mp3File::trailingTagOffset(bool* notYet) {
    const int length = provider->length;
    unsigned char tag[4];
    int status = 0;
    *notYet = false;
    if (length >= kExtendedTagBytes + 4) {
        if (provider->readStrictCopy(tag, length - kExtendedTagBytes, 4, notYet, &status) &&
            !std::memcmp(tag, "TAG+", 4))
            return length - kExtendedTagBytes;
        if (*notYet) return -2;
    }
    if (length >= kTagBytes + 4) {
        if (provider->readStrictCopy(tag, length - kTagBytes, 4, notYet, &status) && !std::memcmp(tag, "TAG", 3))
            return length - kTagBytes;
        if (*notYet) return -2;
    }
    return -1;
}

bool mp3File::openFromHint(audioFormatHelp* hint, unsigned int* samplerate, unsigned int* audioEndOffset) {
    frameTable = hint->offsetTable;
    hint->offsetTable = nullptr;
    frameCount = unsigned(hint->offsetCount);
    tableCapacity = hint->offsetCount;
    tableComplete = true;
    *durationFrames = int(std::min<int64_t>(int64_t(frameCount) * kFramesPerChunk, INT32_MAX));
    *samplerate = unsigned(hint->samplerate);
    *audioEndOffset = unsigned(provider->length);
    return true;
}

namespace {

// How a frame walk ended.
enum class walkEnd { range, readFailed, notYet, tooMuchJunk, stopped };

// One walk over the candidate positions from *pos to `end`: `read`(position, &bytes, &available)
// answers 1 served, 0 not available yet, -1 failed; a valid header calls `onFrame`(position, bytes,
// available, frame length) and moves on by the frame's length, stopping there when it returned false;
// anything else moves on by one byte. With skipLimit at least 0, the bytes skipped before a frame
// (summed over the walk in *skipped) may not exceed it. With `findStart`, the walk's first frame
// is one followed back to back by kMinimumFrames - 1 more headers (noise holds a valid-looking
// header every few ten thousand bytes, next to never three in a row); a header that is not is
// skipped like junk.
template <class Read, class OnFrame>
walkEnd walkFrames(int64_t* pos, int64_t end, int64_t* skipped, int64_t skipLimit, Read read, OnFrame onFrame,
                   bool findStart = false) {
    while (*pos < end) {
        const unsigned char* bytes = nullptr;
        int available = 0;
        int answer = read(*pos, &bytes, &available);
        if (answer == 0) return walkEnd::notYet;
        if (answer < 0) return walkEnd::readFailed;
        const int n = mp3FrameBytes(bytes, available);
        if (n && findStart) {
            int64_t next = *pos + n;
            int found = 1;
            while (found < kMinimumFrames) {
                answer = read(next, &bytes, &available);
                if (answer == 0) return walkEnd::notYet;
                const int m = answer > 0 ? mp3FrameBytes(bytes, available) : 0;
                if (!m) break;
                next += m;
                ++found;
            }
            // The reads above moved the source: the header is read again.
            if (found == kMinimumFrames) answer = read(*pos, &bytes, &available);
            if (answer == 0) return walkEnd::notYet;
            if (answer < 0 && found == kMinimumFrames) return walkEnd::readFailed;
            if (found == kMinimumFrames) findStart = false;
        }
        if (!n || findStart) {
            ++*pos;
            ++*skipped;
            continue;
        }
        if (skipLimit >= 0 && *skipped > skipLimit) return walkEnd::tooMuchJunk;
        const bool more = onFrame(*pos, bytes, available, n);
        *pos += n;
        if (!more) return walkEnd::stopped;
    }
    return walkEnd::range;
}

}  // namespace

// Duration estimate of a metadata-only open: finds the first header, then takes its Xing/Info
// count, an average over the next frames, or (at offset 0 without a trailing tag) the frame count.
bool mp3File::openMetaOnly(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset,
                           bool* readError) {
    const int64_t length = provider->length;
    const int64_t limit = std::min<int64_t>(int64_t(startOffset) + kMetaSearchBytes, length - 4);
    if (limit <= int64_t(startOffset)) return false;

    int status = 0;
    bool notYet = false;
    // 1 when kMinimumFrames - 1 headers follow the frame of n bytes at `at` back to back,
    // 0 when the bytes are not there yet, -1 otherwise.
    auto startsStream = [&](int64_t at, int n) {
        for (int found = 1; found < kMinimumFrames; ++found) {
            at += n;
            if (at + kHeaderBytes > length) return -1;
            bool later = false;
            const unsigned char* h = provider->readStrictUnaligned(int(at), kHeaderBytes, &later, &status);
            if (!h) return later ? 0 : -1;
            n = mp3FrameBytes(h, kHeaderBytes);
            if (!n) return -1;
        }
        return 1;
    };
    int64_t first = -1, windowEnd = 0;
    int firstBytes = 0, x = 0;
    for (int64_t w = startOffset; w < limit && first < 0; w += kMetaWindow) {
        // The last window of a short source holds fewer bytes: the read, the header test and the
        // Xing read are all bounded by the source's end.
        const int want = int(std::min<int64_t>(kMetaWindowRead, length - w));
        const unsigned char* bytes = provider->readStrictUnaligned(int(w), want, &notYet, &status);
        if (!bytes) {
            if (notYet) *readError = true;
            return false;
        }
        for (int i = 0; i < kMetaWindow && i + kHeaderBytes <= want; ++i) {
            const int n = mp3FrameBytes(bytes + i, want - i);
            if (!n) continue;
            // The stream starts at a header that the next ones follow (the check reads the source,
            // so the window is read again).
            const int started = startsStream(w + i, n);
            bytes = provider->readStrictUnaligned(int(w), want, &notYet, &status);
            if (started == 0 || !bytes) {
                if (started == 0 || notYet) *readError = true;
                return false;
            }
            if (started < 0) continue;
            first = w + i;
            firstBytes = n;
            *samplerate = mp3HeaderRate(bytes + i);
            x = mp3XingFrames(bytes + i, want - i);
            windowEnd = w + kMetaWindow;
            break;
        }
    }
    if (first < 0) return false;

    auto headerRead = [&](int64_t pos, const unsigned char** bytes, int* available) {
        bool later = false;
        *bytes = provider->readStrictUnaligned(int(pos), kHeaderBytes, &later, &status);
        *available = kHeaderBytes;
        return *bytes ? 1 : later ? 0 : -1;
    };
    // From the end of the first header's window, the average length of up to 20 frames (the
    // first one included; at least 3) estimates the duration of `audioBytes`.
    auto estimate = [&](int64_t audioBytes) -> bool {
        int64_t sum = firstBytes, pos = windowEnd, skipped = 0;
        int count = 1;
        const walkEnd how = walkFrames(&pos, length - 4, &skipped, -1, headerRead,
                                       [&](int64_t, const unsigned char*, int, int n) {
                                           sum += n;
                                           return ++count < kMetaAverageFrames;
                                       });
        if (how == walkEnd::notYet) *readError = true;
        if (how == walkEnd::notYet || count < kMinimumFrames) return false;
        *durationFrames =
            int(std::min<int64_t>(audioBytes / averageFrameBytes(sum, count) * kFramesPerChunk, INT32_MAX));
        return true;
    };

    frameCount = 1;
    if (startOffset != 0) {
        if (x) {
            *durationFrames = x;
            return true;
        }
        return estimate(length - startOffset);
    }

    const int tag = trailingTagOffset(&notYet);
    if (tag == -2) {
        *readError = true;
        return false;
    }
    if (tag >= 0) {
        *audioEndOffset = unsigned(tag);
        if (x) {
            *durationFrames = x;
            return true;
        }
        return estimate(tag);
    }

    // Count every frame from the start; the bytes between frames may not exceed half the source.
    unsigned int count = 0;
    int64_t pos = 0, skipped = 0, end = 0;
    std::memset(votes, 0, sizeof votes);
    const walkEnd how = walkFrames(&pos, length - 4, &skipped, (length - 4) / 2, headerRead,
                                   [&](int64_t at, const unsigned char* h, int, int n) {
                                       ++count;
                                       ++votes[rateIndex(h)];
                                       end = at + n;
                                       return true;
                                   },
                                   true);
    if (how == walkEnd::notYet) *readError = true;
    if (how == walkEnd::notYet || how == walkEnd::tooMuchJunk || count < unsigned(kMinimumFrames)) return false;
    frameCount = count;
    *audioEndOffset = unsigned(end);
    *samplerate = mp3MajorityRate(votes);
    *durationFrames = int(std::min<int64_t>(int64_t(count) * kFramesPerChunk, INT32_MAX));
    return true;
}

// Every byte is at hand: the whole stream is indexed now.
bool mp3File::openAtHand(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset) {
    const int64_t length = provider->length;
    int64_t pos = startOffset, skipped = 0;
    bool grown = true;
    auto read = [&](int64_t at, const unsigned char** bytes, int* available) {
        unsigned char* data = nullptr;
        int n = kHeaderBytes, status = 0;
        const int answer = provider->readAudioBytesUnaligned(&data, int(at), &n, &status);
        *bytes = data;
        *available = n;
        return (answer == 1 || answer == 2) && n >= kHeaderBytes ? 1 : -1;
    };
    auto index = [&](int64_t at, const unsigned char* h, int, int) {
        grown = append(uint32_t(at));
        ++votes[rateIndex(h)];
        return grown;
    };
    const int64_t firstEnd = std::min<int64_t>(int64_t(startOffset) + kAtHandFirstRegion, length - 4);
    if (walkFrames(&pos, firstEnd, &skipped, (firstEnd - int64_t(startOffset)) / 2, read, index, true) ==
            walkEnd::tooMuchJunk ||
        !grown || frameCount < unsigned(kMinimumFrames))
        return false;
    (void)walkFrames(&pos, length - 4, &skipped, -1, read, index);
    if (!grown) return false;

    tableComplete = true;
    *durationFrames = int(std::min<int64_t>(int64_t(frameCount) * kFramesPerChunk, INT32_MAX));
    const uint32_t last = frameTable[frameCount - 1];
    const unsigned char* bytes = nullptr;
    int n = 0;
    *audioEndOffset = last + unsigned(read(last, &bytes, &n) == 1 ? mp3FrameBytes(bytes, n) : 0);
    if (startOffset == 0) {
        bool notYet = false;
        const int tag = trailingTagOffset(&notYet);
        if (tag >= 0) *audioEndOffset = unsigned(tag);
    }
    *samplerate = mp3MajorityRate(votes);
    return true;
}

// A source that is still arriving: the first frames are indexed now, the rest by checkDuration.
bool mp3File::openGrowing(unsigned int startOffset, unsigned int* samplerate, unsigned int* audioEndOffset,
                          bool* readError) {
    *audioEndOffset = 0;
    const int64_t limit = int64_t(provider->lastReadOffset) + kGrowingLookahead;
    if (limit <= int64_t(startOffset)) return false;
    int64_t pos = startOffset, skipped = 0, sum = 0;
    int x = 0;
    bool grown = true;
    // 64 bytes at each position until a Xing/Info count is found, so that the tag is in the read.
    auto read = [&](int64_t at, const unsigned char** bytes, int* available) {
        bool later = false;
        int status = 0;
        *available = x ? kHeaderBytes : kGrowingXingRead;
        *bytes = provider->readStrictUnaligned(int(at), *available, &later, &status);
        return *bytes ? 1 : later ? 0 : -1;
    };
    const walkEnd how = walkFrames(&pos, limit, &skipped, (limit - int64_t(startOffset)) / 2, read,
                                   [&](int64_t at, const unsigned char* h, int available, int n) {
                                       if (!x) x = mp3XingFrames(h, available);
                                       grown = append(uint32_t(at));
                                       ++votes[rateIndex(h)];
                                       sum += n;
                                       return grown && frameCount < unsigned(kGrowingOpenFrames);
                                   },
                                   true);
    if (how == walkEnd::notYet) {
        *readError = true;
        return false;
    }
    if (how == walkEnd::tooMuchJunk || !grown) return false;
    if (frameCount < unsigned(kMinimumFrames)) return false;
    scanOffset = int(pos);
    if (x) {
        *durationFrames = x;
    } else if (provider->length > 0) {
        const int avg = averageFrameBytes(sum, int(frameCount));
        *durationFrames =
            int(std::min<int64_t>((int64_t(provider->length) - startOffset) / avg * kFramesPerChunk, INT32_MAX));
    } else {
        // No length to estimate from: the frames indexed so far, raised as the table grows.
        *durationFrames = int(frameCount) * kFramesPerChunk;
    }
    *samplerate = mp3MajorityRate(votes);
    return true;
}

bool mp3File::open(audioDataProvider* source, unsigned int startOffset, audioFormatHelp* hint, int* duration,
                   unsigned int* samplerate, unsigned int* framesPerChunk, unsigned int* audioEndOffset, bool metaOnly,
                   bool* readError) {
    *framesPerChunk = kFramesPerChunk;
    provider = source;
    durationFrames = duration;
    if (startOffset > unsigned(INT32_MAX)) return false;

    if (source->length > 0 && hint && hint->formatHint == 0 &&
        (hint->samplerate == 32000 || hint->samplerate == 44100 || hint->samplerate == 48000) &&
        hint->offsetCount > 0 && hint->offsetTable)
        return openFromHint(hint, samplerate, audioEndOffset);

    if (metaOnly) return openMetaOnly(startOffset, samplerate, audioEndOffset, readError);

    frameTable = static_cast<uint32_t*>(std::malloc(kTableStep * sizeof(uint32_t)));
    if (!frameTable) return false;
    tableCapacity = kTableStep;
    if (source->fullyAvailable && source->length > 0) return openAtHand(startOffset, samplerate, audioEndOffset);
    return openGrowing(startOffset, samplerate, audioEndOffset, readError);
}

int mp3File::checkDuration(int result) {
    // A metadata-only open builds no table: there is nothing to extend.
    if (tableComplete || !frameTable) return result;
    const unsigned int before = frameCount;
    int answer = 0;
    for (;;) {
        unsigned char* bytes = nullptr;
        int n = kHeaderBytes, status = 0;
        answer = provider->readAudioBytesUnaligned(&bytes, scanOffset, &n, &status);
        if ((answer != 1 && answer != 2) || n < kHeaderBytes) break;
        const int frame = mp3FrameBytes(bytes, n);
        if (frame) {
            // A table that cannot grow stops the indexing here; the next call tries again.
            if (!append(uint32_t(scanOffset))) break;
            ++votes[rateIndex(bytes)];
            scanOffset += frame;
        } else {
            ++scanOffset;
        }
        if (answer == 2) break;
    }
    if (frameCount > before && int64_t(frameCount) * kFramesPerChunk > *durationFrames)
        *durationFrames = int(std::min<int64_t>(int64_t(frameCount) * kFramesPerChunk, INT32_MAX));
    if (int64_t(currentFrame) * kFramesPerChunk > *durationFrames)
        *durationFrames = int(std::min<int64_t>(int64_t(currentFrame) * kFramesPerChunk, INT32_MAX));
    if (provider->fullyAvailable && answer == 2) tableComplete = true;
    return result;
}

int mp3File::seek(int frame, bool precise, int* newPosition) {
    if (frame < 0) frame = 0;
    const int target = frame / kFramesPerChunk;
    if (!tableComplete && unsigned(target) >= frameCount) {
        checkDuration(0);
        if (unsigned(target) >= frameCount) {
            if (provider->stillGrowing) {
                *newPosition = kPositionNotKnown;
                return checkDuration(Decoder_BufferingNeeded);
            }
            *newPosition = *durationFrames;
            return checkDuration(Decoder_EndOfFile);
        }
    }
    if (target != currentFrame) {
        currentFrame = target;
        needsPreroll = true;
    }
    if (!provider->fullyAvailable && frameCount > 0) {
        const unsigned int probe = std::min(unsigned(std::max(target - mp3PrerollMPEGFrames, 0)), frameCount - 1);
        unsigned char* bytes = nullptr;
        int n = 0, status = 0;
        const int answer = provider->readAudioBytesUnaligned(&bytes, int(frameTable[probe]), &n, &status);
        if (answer != 1 && answer != 2) {
            *newPosition = kPositionNotKnown;
            return checkDuration(answer == 0 ? Decoder_BufferingNeeded : Decoder_Error);
        }
        checkDuration(0);
    }
    if (precise) {
        skipFrames = frame - currentFrame * kFramesPerChunk;
        *newPosition = frame;
    } else {
        skipFrames = 0;
        *newPosition = currentFrame * kFramesPerChunk;
    }
    return checkDuration(Decoder_OK);
}

bool mp3File::decodeFrame(short* output, int index, bool* endOfStream, bool* notYet) {
    *endOfStream = *notYet = false;
    if (!frameTable) {
        // Opened for metadata only: decoding finds the end at once.
        *endOfStream = true;
        return false;
    }
    if (index < 0 || unsigned(index) >= frameCount) {
        if (tableComplete) *endOfStream = true;
        else *notYet = true;
        return false;
    }
    unsigned char* bytes = nullptr;
    int n = kFrameReadBytes, status = 0;
    const int answer = provider->readAudioBytesUnaligned(&bytes, int(frameTable[index]), &n, &status);
    if (answer == 0) {
        *notYet = true;
        return false;
    }
    if (answer != 1 && answer != 2) return false;
    const int result = decoder->decodeFrame(nullptr, &bytes, n, output);
    if (result == musicFlowFrameDecoded) return true;
    if (result == musicFlowNeedMoreBytes && provider->stillGrowing) *notYet = true;
    return false;
}

int mp3File::decode(short* output, unsigned int* frames) {
    if (unsigned(currentFrame) >= frameCount) {
        if (tableComplete) {
            *frames = 0;
            return Decoder_EndOfFile;
        }
        checkDuration(0);
        if (unsigned(currentFrame) >= frameCount) {
            *frames = 0;
            return provider->stillGrowing ? Decoder_BufferingNeeded : Decoder_EndOfFile;
        }
    }

    bool endOfStream = false, notYet = false;
    if (needsPreroll) {
        needsPreroll = false;
        decoder->reset();
        for (int i = std::max(currentFrame - mp3PrerollMPEGFrames, 0); i < currentFrame; ++i) {
            // The pre-roll only rebuilds the decoder's state: its output is scratch and its failures
            // are the frames' own.
            (void)decodeFrame(output, i, &endOfStream, &notYet);
            if (notYet) {
                *frames = 0;
                needsPreroll = true;
                return checkDuration(Decoder_BufferingNeeded);
            }
            if (endOfStream) {
                *frames = 0;
                return checkDuration(Decoder_EndOfFile);
            }
        }
    }

    int want = int(*frames / kFramesPerChunk);
    *frames = 0;
    const int entryFrame = currentFrame, entrySkip = skipFrames;
    int failures = 0;
    short* out = output;
    do {
        if (decodeFrame(out, currentFrame, &endOfStream, &notYet)) {
            // The stream's first 576 frames are the encoder's and decoder's delay: silence.
            if (currentFrame == 0) std::memset(out, 0, size_t(kFramesPerChunk / 2) * 2 * sizeof(short));
            const int kept = keepAfterSkip(out, kFramesPerChunk, &skipFrames);
            if (kept >= 0) {
                out += size_t(kept) * 2;
                *frames += unsigned(kept);
                --want;
            }
            ++currentFrame;
            continue;
        }
        if (notYet) {
            if (*frames == 0) {
                // Frames decoded and dropped in this call moved the decoder on: the position is
                // rebuilt by a pre-roll when it comes back.
                if (currentFrame != entryFrame) needsPreroll = true;
                currentFrame = entryFrame;
                skipFrames = entrySkip;
                return checkDuration(Decoder_BufferingNeeded);
            }
            return checkDuration(Decoder_OK);
        }
        if (endOfStream) {
            ++currentFrame;
            if (tableComplete) {
                if (int64_t(currentFrame) * kFramesPerChunk < *durationFrames)
                    *durationFrames = currentFrame * kFramesPerChunk;
                return Decoder_EndOfFile;
            }
            return checkDuration(Decoder_EndOfFile);
        }
        ++currentFrame;
        if (++failures >= mp3FailuresPerCallMaximum) {
            currentFrame = entryFrame;
            skipFrames = entrySkip;
            needsPreroll = true;
            *frames = 0;
            return checkDuration(Decoder_Error);
        }
    } while (want > 0);
    return checkDuration(Decoder_OK);
}

}  // namespace Orvane
