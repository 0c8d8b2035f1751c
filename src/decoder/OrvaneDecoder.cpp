// The decoder front: source choice, container detection with fallbacks, decoding with silence
// before the start, seeking, edge-silence scans, reconnects and whole-file decoding into memory.
#include "decoder/OrvaneDecoder.h"

#include "OrvaneHome.h"
#include "OrvaneMemory.h"
#include "decoder/OrvaneAppleCodec.h"
#include "decoder/OrvaneDecoderAAC.h"
#include "decoder/OrvaneDecoderInternals.h"
#include "decoder/OrvaneDecoderMP3.h"
#include "decoder/OrvaneDecoderWave.h"
#include "decoder/OrvaneMediaLibraryReader.h"
#include "decoder/progressiveaudiofilereader.h"
#include "decoder/hlsreader.h"
#include "net/OrvaneHTTP.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Orvane {

// ---------------------------------------------------------------------------------------------
// Where the readers that are not built yet plug in.

// Tag reading (ID3, QuickTime metadata): OrvaneDecoderMetadata.cpp.

namespace {

// Candidates in detection order; the index is the hint block's formatHint.
enum candidate : int { candidateMP3 = 0, candidateAAC = 1, candidateWAV = 2, candidateAIFF = 3 };

// The container reader for a candidate, or null while that reader is not built.
musicCodec* makeCandidate(int which, int stemsIndex) {
    // The caller owns the returned reader and must delete it, and must be ready for null.
    // stemsIndex matters to the AAC reader alone.
    switch (which) {
        case candidateMP3: return new mp3File();
        case candidateAAC: return new aacFile(stemsIndex);
        case candidateWAV: return new waveFile();
        case candidateAIFF: return new aiffFile();
        default: return nullptr;
    }
}

// The codec of a `format` code, for reconnects.
musicCodec* makeCodecOfFormat(int format, int stemsIndex) {
    // HLS has no entry here, because openHLS keeps its reader in hlsReader and
    // reconnectToMediaserver returns before asking for a codec in that case.
    switch (format) {
        case decoderFormatWAV: return makeCandidate(candidateWAV, stemsIndex);
        case decoderFormatAIFF: return makeCandidate(candidateAIFF, stemsIndex);
        case decoderFormatMP3: return makeCandidate(candidateMP3, stemsIndex);
        case decoderFormatAAC: return makeCandidate(candidateAAC, stemsIndex);
        case decoderFormatPlatform: return makePlatformCodec();
        default: return nullptr;
    }
}

int formatOfCandidate(int which) {
    // The order must match the candidate enum, since the candidate is the index: candidateWAV is 2
    // and gives decoderFormatWAV. There is no range check, so pass only 0 to 3.
    static const int formats[4] = {decoderFormatMP3, decoderFormatAAC, decoderFormatWAV, decoderFormatAIFF};
    return formats[which];
}

bool hasPrefix(const char* path, const char* prefix) { return strncasecmp(path, prefix, std::strlen(prefix)) == 0; }

// Ends an open attempt: the working hint block's items are freed and its pointers cleared.
int endOpen(decoderInternals* in, int status) {
    freeFormatHelpItems(&in->hint);
    return status;
}

void resetHint(audioFormatHelp* h, int stemsIndex) {
    // The items are freed before the memset, which would otherwise wipe the pointers to them.
    freeFormatHelpItems(h);
    std::memset(h, 0, sizeof *h);
    // 100 lies outside 0 to 3 and is not 4, so unless the source overwrites it, no candidate gets
    // the hint's weight and the magic bytes alone set the order.
    h->formatHint = 100;
    h->pcmDecodeType = pcmDecodeNotSet;
    h->littleEndian = 1;
    h->stemsIndex = stemsIndex;
}

// The progressive reader's hand-over: the finished file's path, owned by the reader.
void storeDownloadPath(void* userData, const char* path) { static_cast<decoderInternals*>(userData)->downloadPath = path; }

}  // namespace

// ---------------------------------------------------------------------------------------------

Decoder::Decoder() : internals(new decoderInternals) {
    // The memory and progressive readers receive addresses of fields inside internals, so
    // internals must outlive them. That is why the destructor deletes it last.
    internals->memoryReader = new memoryFileReader(&internals->bufferedEndPercent);
    internals->localReader = new localAudioFileReader();
    internals->mediaLibraryReader = new iPodReader();
    internals->progressiveReader = new progressiveAudioFileReader(
        &internals->bufferedStartPercent, &internals->bufferedEndPercent, internals->localReader, storeDownloadPath, internals);
    resetHint(&internals->hint, 0);
}

Decoder::~Decoder() {
    decoderInternals* in = internals;
    // The codec goes before the readers, because open gave it one of them as its data source.
    delete in->codec;
    delete in->hlsReader;
    delete in->memoryReader;
    delete in->progressiveReader;  // closes the local reader it handed over to
    delete in->localReader;
    delete in->mediaLibraryReader;
    freeMetadata(in);
    freeFormatHelpItems(&in->hint);
    freeFormatHelpItems(&in->savedHint);
    delete in;
}

const char* Decoder::statusCodeToString(int code) {
    switch (code) {
        case statusSuccess: return "OK";
        case statusDecoderOutOfMemory: return "Out of memory.";
        case statusPathNull: return "Path is NULL.";
        case statusSlowFileRead: return "Slow file read.";
        case statusID3VersionError: return "ID3 version error.";
        case statusID3ReadError: return "ID3 read error.";
        case statusUnknownFormat: return "Unknown file format.";
        case statusFileOpenError: return "File open error.";
        case statusFileLengthError: return "Error while reading the file length.";
        case statusFileTooShort: return "File is too short.";
        case statusAppleFileOpenError: return "Apple file open error.";
        case statusAppleFileNoTracks: return "Apple file has no tracks.";
        case statusAppleFileParseError: return "Apple file parse error.";
        case statusMetadataOnlyOpen:
        case statusWindowReadError:
        case statusReadBufferError: return "Open error.";
        case statusNoTempFolder: return "Call AdvancedAudioPlayer::setTempFolder first.";
        // The namespace qualifier is required: inside this member the bare name would find the
        // one-argument member instead of the two-argument function.
        default: return Orvane::statusCodeToString(code, "Decoder Error");
    }
}

int Decoder::open(const char* path, bool metaOnly, int offset, int length, int stemsIndex, httpRequest* request) {
    // Tested before anything is torn down, so a null path leaves the currently open source as it
    // was.
    if (!path) return statusPathNull;
    decoderInternals* in = internals;
    // The other methods look at rawPcm.active first, then hlsReader, then codec. All three must be
    // cleared here, or a leftover from the previous source would hide the new one.
    in->rawPcm.detach();
    delete in->codec;
    in->codec = nullptr;
    delete in->hlsReader;
    in->hlsReader = nullptr;
    in->metaOnly = metaOnly;
    freeMetadata(in);
    in->endOfFile = false;
    in->reconnectPending = false;
    in->durationFrames = 0;
    in->samplerate = 0;
    in->framesPerChunk = 0;
    // seekTo returns at once when the target equals the position, so a position left from the
    // previous file could make a needed seek do nothing.
    in->positionFrames = kPositionNotKnown;
    in->audioStartOffset = in->audioEndOffset = 0;
    in->stemsIndex = stemsIndex;
    in->downloadPath = nullptr;
    freeFormatHelpItems(&in->savedHint);

    if (hasPrefix(path, "memory://raw_pcm_16.")) {
        // Raw PCM in memory is read directly; a number that names no live chain is refused.
        if (!in->rawPcm.open(path)) return statusPathNull;
        // offset, length, metaOnly and request play no part for raw PCM. From here on the getters
        // answer from rawPcm and its list.
        in->format = decoderFormatWAV;
        return 0;
    }

    in->bufferedStartPercent = 0;
    audioDataProvider* source;
    // The end percentage starts at 1 for the media library and local readers, and at 0 for the two
    // readers that hold its address. A path with no known prefix goes to the local reader.
    if (hasPrefix(path, "ipod-library://")) {
        source = in->mediaLibraryReader;
        in->bufferedEndPercent = 1;
    } else if (hasPrefix(path, "http://") || hasPrefix(path, "https://")) {
        source = in->progressiveReader;
        in->bufferedEndPercent = 0;
    } else if (hasPrefix(path, "memory://audiofile.")) {
        source = in->memoryReader;
        in->bufferedEndPercent = 0;
    } else {
        source = in->localReader;
        in->bufferedEndPercent = 1;
    }
    // Only a different reader is closed. When the same reader serves both files, it gets a second
    // open with no close from here.
    if (in->current && in->current != source) in->current->close();
    in->current = source;
    if (!source) return statusFileOpenError;

    // This has to come before source->open, which receives the block: what the source puts in it
    // steers the detection below.
    resetHint(&in->hint, stemsIndex);
    if constexpr (httpClientAvailable) {
        if (request) request->setURL(path);
    }

    int status = source->open(path, !metaOnly, &in->hint, offset, length, request);
    if (status) return endOpen(in, status);
    // A metadata-only open does not wait for data: the source must already be complete and hold at
    // least one byte, otherwise the caller gets statusSlowFileRead.
    if (metaOnly && !(source->fullyAvailable && source->length >= 1)) return endOpen(in, statusSlowFileRead);

    int start = 0;
    status = getID3Skip(in, &start);
    if (status) return endOpen(in, status);
    // Detection and the readers start at this offset. With a start of 2048 the magic bytes are
    // read from 2048 to 2055, not from the beginning of the file.
    in->audioStartOffset = unsigned(start);

    // A hint of 4 skips the four container readers and leaves the codec null, which leads straight
    // to the platform codec below.
    if (in->hint.formatHint != 4) {
        int weight[4] = {0, 0, 0, 0};
        // The hint outweighs the magic bytes, 10 against 5. A hint of 0 on data starting with
        // "RIFF" gives MP3 10 and WAV 5, so the order is MP3, WAV, AAC, AIFF.
        if (in->hint.formatHint >= 0 && in->hint.formatHint <= 3) weight[in->hint.formatHint] = 10;
        unsigned char magic[8];
        bool notYet = false;
        int readStatus = 0;
        // Data that has not arrived yet is reported as buffering and takes precedence over a read
        // error. With neither of them set, the format counts as unknown.
        if (!source->readStrictCopy(magic, int(in->audioStartOffset), 8, &notYet, &readStatus))
            return endOpen(in, notYet ? statusBuffering : readStatus ? readStatus : statusUnknownFormat);
        // In MP4 files "ftyp" follows a four-byte box size, hence the comparison at magic + 4.
        // Data with none of these marks favours MP3, whose frames carry no such text.
        if (!std::memcmp(magic, "RIFF", 4)) weight[candidateWAV] += 5;
        else if (!std::memcmp(magic, "FORM", 4)) weight[candidateAIFF] += 5;
        else if (!std::memcmp(magic + 4, "ftyp", 4)) weight[candidateAAC] = 5;
        else weight[candidateMP3] += 5;
        int order[4] = {candidateMP3, candidateAAC, candidateWAV, candidateAIFF};
        // The sort must be stable so that equal weights keep the order above. "FORM" without a
        // hint gives AIFF, MP3, AAC, WAV.
        std::stable_sort(order, order + 4, [&](int a, int b) { return weight[a] > weight[b]; });

        // A WAV file whose own reader refused it may hold compressed data (tag 0x55): only the
        // compressed readers start at its data chunk; the others keep the original start.
        unsigned int compressedStart = in->audioStartOffset;
        // The first reader that opens wins. For a RIFF file refused by the WAV reader with its
        // data chunk at 44, MP3 and AAC are then tried from 44, while AIFF still starts at
        // audioStartOffset.
        for (int which : order) {
            musicCodec* codec = makeCandidate(which, stemsIndex);
            if (!codec) continue;
            bool compressed = which == candidateMP3 || which == candidateAAC;
            unsigned int startOffset = compressed ? compressedStart : in->audioStartOffset;
            bool readError = false;
            if (codec->open(codecSource(in, source), startOffset, &in->hint, &in->durationFrames, &in->samplerate,
                            &in->framesPerChunk, &in->audioEndOffset, metaOnly, &readError)) {
                in->codec = codec;
                in->format = formatOfCandidate(which);
                // Stored because reconnectToMediaserver reopens the codec at this offset without
                // running the detection again.
                in->audioStartOffset = startOffset;
                break;
            }
            if (which == candidateWAV) {
                // The offset has to be taken before the codec is deleted. Zero or less means no
                // data chunk was found, and the start stays unchanged.
                int found = static_cast<waveFile*>(codec)->dataChunkOffset;
                if (found >= 1) compressedStart = unsigned(found);
            }
            delete codec;
            // The refused reader had the address of this field and may have written to it, so the
            // next one starts from 0 again.
            in->durationFrames = 0;
            // With a read error or a file that is still growing, a refusal does not prove the
            // format wrong. Buffering is reported instead of moving on to a less likely reader.
            if (readError || source->stillGrowing) return endOpen(in, statusBuffering);
            // The hint was not 4 when the loop began, so a 4 here was set while the readers were
            // opening. It sends the file to the platform codec without trying the rest.
            if (which == candidateAAC && in->hint.formatHint == 4) break;
        }
    }

    if (!in->codec) {
        if (source->length < 1) return endOpen(in, statusUnknownFormat);
        musicCodec* platform = makePlatformCodec();
        if (!platform) return endOpen(in, statusUnknownFormat);
        bool readError = false;
        // The platform codec gets the source itself, whereas the container readers above get the
        // result of codecSource.
        if (!platform->open(source, in->audioStartOffset, &in->hint, &in->durationFrames, &in->samplerate,
                            &in->framesPerChunk, &in->audioEndOffset, metaOnly, &readError)) {
            delete platform;
            in->durationFrames = 0;
            return endOpen(in, readError ? statusBuffering : statusUnknownFormat);
        }
        in->codec = platform;
        in->format = decoderFormatPlatform;
    }

    // decodeAudio watches this flag and reopens the codec once the source has learned its length.
    in->reconnectPending = source->lengthUnknown;
    handleEndID3(in, in->audioEndOffset);
    // The codec is placed at its start and the position it reports is kept. A metadata-only open
    // does no seek and leaves the position at kPositionNotKnown.
    if (!metaOnly) {
        int position = 0;
        (void)in->codec->seek(0, false, &position);
        in->positionFrames = position;
    }
    // Later reconnects reuse what the source told us: keep a private copy.
    duplicateFormatHelp(&in->hint, &in->savedHint);
    // endOpen frees the working block's items, so the copy must already have been made.
    return endOpen(in, 0);
}

int Decoder::openHLS(const char* url, signed char liveLatencySeconds, httpRequest* request) {
    decoderInternals* in = internals;
    in->rawPcm.detach();
    delete in->codec;
    in->codec = nullptr;
    delete in->hlsReader;
    in->hlsReader = nullptr;
    // Unlike in open, this test comes after the old codec and HLS reader are gone, so a null URL
    // still closes them.
    if (!url) return statusPathNull;
    in->endOfFile = false;
    in->metaOnly = false;
    auto* reader = new hlsreader(hlsAutoSwitch, hlsMaxDownloadAttempts, hlsBufferingSeconds, request);
    int status = reader->open(url, liveLatencySeconds);
    if (status) {
        delete reader;
        return status;
    }
    // The reader is stored only after its open succeeded, so the other methods never see one that
    // failed.
    in->hlsReader = reader;
    in->format = decoderFormatHLS;
    return 0;
}

int Decoder::openMemory(void* chain, bool metaOnly) {
    unsigned int rate = 0;
    if (!AudioInMemory::registeredSamplerate(chain, &rate)) return statusPathNull;
    // The longest result is 20 prefix characters, 20 digits and the terminator, 41 bytes in all.
    char path[96];
    std::snprintf(path, sizeof path, "memory://%s.%llu", rate > 0 ? "raw_pcm_16" : "audiofile",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(chain)));
    return open(path, metaOnly, 0, 0, 0, nullptr);
}

int Decoder::openAudioFileInMemory(void* data, unsigned int sizeBytes, bool metaOnly) {
    if (!data) return statusPathNull;
    // Rate 0 marks the chain as an encoded file. The bytes are not copied, so the caller must keep
    // them alive while this decoder reads from them.
    void* chain = AudioInMemory::createBorrowing(0, data, sizeBytes);
    if (!chain) return statusDecoderOutOfMemory;
    int status = openMemory(chain, metaOnly);
    if (status) {
        // Nobody attached it for good: take the one reference and let it go.
        if (AudioInMemory::retainIfRegistered(chain)) AudioInMemory::releaseAndFreeIfLast(chain);
    }
    return status;
}

int Decoder::decodeAudio(short* output, unsigned int frames) {
    decoderInternals* in = internals;
    if (in->rawPcm.active) return in->rawPcm.read(output, frames);
    if (in->hlsReader) return in->hlsReader->decodeAudio(output, int(std::min<unsigned>(frames, INT_MAX)));
    if (in->endOfFile) return 0;
    // This runs before the codec test because a reconnect that fails leaves the codec null.
    if (!in->metaOnly && in->reconnectPending && in->current && !in->current->lengthUnknown) reconnectToMediaserver();
    if (!in->codec) return -3;
    // The request is raised to a whole chunk, so output must have room for framesPerChunk frames
    // even when fewer are asked for. With 512 asked and a chunk of 1152, up to 1152 frames (4608
    // bytes) may be written.
    int64_t n = std::max<int64_t>(frames, in->framesPerChunk);
    if (n > INT_MAX) n = INT_MAX;
    int64_t count = 0;
    // A negative position is silence still to be played. At -1000 with n = 1152, 1000 zero frames
    // are written, the position becomes 0, and the codec is asked for the other 152 in the same
    // call.
    if (in->positionFrames < 0) {
        int64_t silent = std::min<int64_t>(n, -int64_t(in->positionFrames));
        std::memset(output, 0, size_t(silent) * 4);
        in->positionFrames += int(silent);
        count = silent;
        if (count >= n) return int(count);
    }
    int64_t ask = n - count;
    // At position 9500 of 10000 only 500 frames are requested. A duration of 0 sets no limit.
    if (in->durationFrames > 0) ask = std::min<int64_t>(ask, int64_t(in->durationFrames) - in->positionFrames);
    if (ask < 0) ask = 0;
    // The codec was given the address of durationFrames when it opened. The copy shows whether it
    // changed the value during this call, in which case its own value stands.
    int durationBefore = in->durationFrames;
    unsigned int got = unsigned(ask);
    int r = in->codec->decode(output + count * 2, &got);
    in->positionFrames += int(got);
    count += got;
    switch (r) {
        case Decoder_EndOfFile:
            // An end slightly off the announced duration corrects it. With a chunk of 1152, ending
            // at 97000 of 100000 is 3000 short, under 4608, so the duration becomes 97000. A
            // larger gap keeps the announced value.
            if (in->durationFrames == durationBefore &&
                int64_t(in->durationFrames) - in->positionFrames < 4 * int64_t(in->framesPerChunk))
                in->durationFrames = in->positionFrames;
            in->endOfFile = true;
            return int(count);
        case Decoder_OK:
            if (count) return int(count);
            // A successful decode with no frames counts as the end, so later calls return 0
            // without asking the codec until a seek clears the flag.
            in->endOfFile = true;
            return 0;
        // Frames already gathered are delivered first. The wait is reported as -1 only when there
        // are none.
        case Decoder_BufferingNeeded: return count ? int(count) : -1;
        case Decoder_NetworkError: return -2;
        default: return in->current && in->current->disconnected ? -2 : -3;  // the download broke
    }
}

bool Decoder::seekTo(int frame, bool precise) {
    decoderInternals* in = internals;
    if (in->rawPcm.active) return in->rawPcm.seek(frame);
    if (in->hlsReader) return in->hlsReader->seek(frame, precise) != kPositionNotKnown;
    if (frame == in->positionFrames) return true;
    // A target at or past a known duration is accepted, but nothing moves and the position stays
    // as it is.
    if (in->durationFrames >= 1 && frame >= in->durationFrames) return true;
    if (!in->codec) return false;
    int r;
    if (frame < 0) {
        r = Decoder_OK;
        // During leading silence the codec has not been read yet, so it needs no rewind. Otherwise
        // it goes back to 0, ready for when the silence has run out.
        if (in->positionFrames > 0) {
            int position = 0;
            r = in->codec->seek(0, true, &position);
        }
        if (r == Decoder_OK || r == Decoder_EndOfFile) in->positionFrames = frame;
        r = r == Decoder_EndOfFile ? Decoder_OK : r;  // silence comes first; the end is not reached
    } else {
        // The codec writes the position it reached, so read positionFrames afterwards instead of
        // assuming the requested frame.
        r = in->codec->seek(frame, precise, &in->positionFrames);
    }
    // Any other result clears the flag, which lets decoding resume after the end had been reached.
    in->endOfFile = r == Decoder_EndOfFile;
    return r == Decoder_OK || r == Decoder_EndOfFile;
}

bool Decoder::setPositionPrecise(int frame) { return seekTo(frame, true); }
bool Decoder::setPositionQuick(int frame) { return seekTo(frame, false); }

namespace {
inline bool audibleFrame(const short* f, int threshold) {
    // One loud channel is enough, and a sample equal to the threshold is still silent. At -20 dB
    // the threshold is 3276, so -3277 is audible. Widening to int keeps the magnitude of -32768
    // representable.
    return std::abs(int(f[0])) > threshold || std::abs(int(f[1])) > threshold;
}
}  // namespace

int Decoder::getAudioStartFrame(unsigned int limitFrames, int thresholdDb) {
    decoderInternals* in = internals;
    if (in->rawPcm.active) return in->rawPcm.getAudioStartFrame(int(std::min<unsigned>(limitFrames, INT_MAX)), thresholdDb);
    // 0 means "start at the beginning" and is also the answer when the whole range is silent. A
    // negative result is a decodeAudio code, so callers must check the sign.
    if (in->hlsReader || in->durationFrames <= 0 || !in->codec) return 0;
    unsigned int chunk = std::max(in->framesPerChunk, 1u);
    short* buffer = static_cast<short*>(alignedAllocZeroed(size_t(chunk) * 4 + 16384));
    if (!buffer) return -3;
    int threshold = silenceThreshold(thresholdDb);
    // A limit of 0 scans the whole file.
    int64_t end = limitFrames == 0 ? in->durationFrames : std::min<int64_t>(limitFrames, in->durationFrames);
    int result = 0;
    // The scan moves the decoder and does not restore its position, so a caller that wants to go
    // on playing must seek afterwards.
    setPositionQuick(0);
    for (int64_t index = 0; index < end;) {
        int r = decodeAudio(buffer, chunk);
        if (r < 0) {
            result = r;
            break;
        }
        if (r == 0) break;
        bool found = false;
        // The last block can reach past the limit: with a limit of 1000 and a chunk of 1152,
        // frames 1000 to 1151 are decoded but not examined.
        for (int i = 0; i < r && index + i < end; i++) {
            if (audibleFrame(buffer + size_t(i) * 2, threshold)) {
                result = int(index + i);
                found = true;
                break;
            }
        }
        if (found) break;
        index += r;
    }
    alignedFree(buffer);
    return result;
}

int Decoder::getAudioEndFrame(unsigned int limitFrames, int thresholdDb) {
    decoderInternals* in = internals;
    if (in->rawPcm.active) return in->rawPcm.getAudioEndFrame(int(std::min<unsigned>(limitFrames, INT_MAX)), thresholdDb);
    if (in->hlsReader || in->durationFrames <= 0 || !in->codec) return 0;
    int64_t duration = in->durationFrames;
    // With a duration of 441000 and a limit of 44100, nothing before 396900 is examined, and that
    // is the result if everything after it is silent.
    int64_t lowest = limitFrames == 0 || int64_t(limitFrames) > duration ? 0 : duration - limitFrames;
    unsigned int chunk = std::max(in->framesPerChunk, 1u);
    // About five seconds, rounded down to whole chunks: at 44100 Hz with a chunk of 1152, 220500
    // frames become 191 chunks or 220032 frames.
    int64_t window = (int64_t(5) * in->samplerate / chunk) * chunk;
    if (window < chunk) window = chunk;
    short* buffer = static_cast<short*>(alignedAllocZeroed(size_t(chunk) * 4 + 16384));
    if (!buffer) return -3;
    int threshold = silenceThreshold(thresholdDb);
    int64_t result = lowest;
    // Windows are taken from the end backwards, but each is decoded forwards. For 500000 frames
    // and the window above they start at 279968, 59936 and 0.
    for (int64_t end = duration; end > lowest;) {
        int64_t start = std::max(lowest, end - window);
        // The seek must be precise because index counts from start. An inexact landing would shift
        // every frame number found in the window.
        if (!setPositionPrecise(int(start))) break;
        int64_t last = -1;
        int64_t index = start;
        bool failed = false;
        while (index < end) {
            int r = decodeAudio(buffer, chunk);
            if (r < 0) {
                result = r;
                failed = true;
                break;
            }
            if (r == 0) break;
            // There is no early exit as in the start scan, since a later frame in the window may
            // be audible too.
            for (int i = 0; i < r && index + i < end; i++)
                if (audibleFrame(buffer + size_t(i) * 2, threshold)) last = index + i;
            index += r;
        }
        if (failed) break;
        if (last >= 0) {
            // The result is one past the last audible frame: if frame 999 is the last, 1000 is
            // returned.
            result = last + 1;
            break;
        }
        end = start;
    }
    alignedFree(buffer);
    return int(result);
}

void Decoder::reconnectToMediaserver() {
    decoderInternals* in = internals;
    if (in->rawPcm.active || in->hlsReader || !in->current) return;
    // The platform decoder is also reopened after the platform's media services were reset.
    const bool lengthNowKnown = !in->metaOnly && in->reconnectPending && !in->current->lengthUnknown;
    if (!lengthNowKnown && !(in->format == decoderFormatPlatform && in->codec && !in->metaOnly)) return;
    // Cleared before the attempt, so decodeAudio does not try again on every call if it fails.
    in->reconnectPending = false;
    int oldPosition = in->positionFrames;
    delete in->codec;
    // Each early return below leaves the codec null, and decodeAudio has nothing to decode until
    // the next open.
    in->codec = nullptr;
    int start = 0;
    if (getID3Skip(in, &start) != 0) return;
    musicCodec* codec = makeCodecOfFormat(in->format, in->stemsIndex);
    if (!codec) return;
    freeFormatHelpItems(&in->hint);
    // The codec works on a copy, so savedHint stays intact for another reconnect.
    duplicateFormatHelp(&in->savedHint, &in->hint);
    bool readError = false;
    unsigned int startOffset = in->audioStartOffset;
    bool ok = codec->open(codecSource(in, in->current), startOffset, &in->hint, &in->durationFrames, &in->samplerate,
                          &in->framesPerChunk, &in->audioEndOffset, false, &readError);
    freeFormatHelpItems(&in->hint);
    if (!ok) {
        delete codec;
        return;
    }
    in->codec = codec;
    handleEndID3(in, in->audioEndOffset);
    // Without this, seekTo would find the target equal to the old position and return at once,
    // with the new codec still at its start.
    in->positionFrames = kPositionNotKnown;
    in->endOfFile = false;
    // Back to the old position itself: a negative one keeps the silence still to play before
    // frame 0 (the seek puts the codec at 0 and the position at the negative frame).
    setPositionPrecise(oldPosition == kPositionNotKnown ? 0 : oldPosition);
}

// The caller receives a chain holding one reference, or null on failure. Failures break out of the
// single-pass loop so that the cleanup at the end runs for them as well.
void* Decoder::decodeToAudioInMemory(void* data, unsigned int sizeBytes) {
    Decoder* decoder = new Decoder();
    void* chain = nullptr;
    short* probe = nullptr;
    do {
        if (decoder->openAudioFileInMemory(data, sizeBytes, false) != 0) break;
        int64_t duration = decoder->getDurationFrames();
        int64_t chunk = std::max(decoder->getFramesPerChunk(), 1u);
        int64_t b = 3 * chunk;
        // A clean end must be reached from three chunks before the announced duration.
        probe = static_cast<short*>(alignedAllocZeroed(size_t(b) * 4 + 16384));
        if (!probe) break;
        if (!decoder->setPositionPrecise(int(std::max<int64_t>(0, duration - b)))) break;
        int r;
        // Running to the end also lets decodeAudio correct the duration. With a chunk of 1152 and
        // 100000 frames the probe starts at 96544, close enough for the four-chunk rule to apply.
        while ((r = decoder->decodeAudio(probe, unsigned(b))) > 0) {}
        if (r != 0) break;
        if (!decoder->setPositionPrecise(0)) break;
        // Read again because the probe may have changed it, and the allocation is sized from this
        // value.
        duration = decoder->getDurationFrames();
        // 64-bit sizing, capped so that the byte count fits the chain's 32-bit size field.
        int64_t slack = std::max<int64_t>(16384, chunk * 4);
        int64_t capacityFrames = duration;
        const int64_t capBytes = int64_t(INT32_MAX);
        // With a slack of 16384 bytes the cap is 536866815 frames, and longer audio is cut there.
        if (capacityFrames * 4 + slack > capBytes) capacityFrames = (capBytes - slack) / 4;
        if (capacityFrames < 0) capacityFrames = 0;
        chain = AudioInMemory::createSelfContained(1, decoder->getSamplerate(), uint64_t(capacityFrames) * 4 + uint64_t(slack));
        if (!chain) break;
        short* out = static_cast<short*>(AudioInMemory::selfContainedData(chain));
        int64_t got = 0;
        while (got < capacityFrames) {
            // Each call may round its request up to a whole chunk: the slack holds that.
            r = decoder->decodeAudio(out + got * 2, unsigned(capacityFrames - got));
            if (r <= 0) break;
            got += r;
        }
        // A negative code discards the partial result, while 0 keeps what was decoded before the
        // end. With a capacity of 0 the loop never runs and r is still the probe's 0.
        if (r < 0) {
            AudioInMemory::releaseAndFreeIfLast(chain);
            chain = nullptr;
            break;
        }
        // When the capacity was capped below the duration, the last call may run past it into the
        // slack. Those frames are not announced.
        if (got > capacityFrames) got = capacityFrames;
        AudioInMemory::setSize(chain, unsigned(got));
    } while (false);
    alignedFree(probe);
    delete decoder;
    return chain;
}

// ---------------------------------------------------------------------------------------------
// Getters

unsigned int Decoder::getFramesPerChunk() {
    decoderInternals* in = internals;
    // Raw PCM has no codec to set a chunk, so a fixed size is given. decodeAudio does not round
    // requests up on that path.
    return in->rawPcm.active ? 4096 : in->hlsReader ? in->hlsReader->getFramesPerChunk() : in->framesPerChunk;
}

int Decoder::getDurationFrames() {
    decoderInternals* in = internals;
    if (in->rawPcm.active) {
        // The chain can grow while it is being read, so its nodes are walked again before the
        // totals are used.
        in->rawPcm.list->update();
        return int(std::min<unsigned>(in->rawPcm.list->durationFrames, INT_MAX));
    }
    if (in->hlsReader) return in->hlsReader->getDurationFrames();
    return in->durationFrames;
}

double Decoder::getDurationSeconds() {
    decoderInternals* in = internals;
    if (in->rawPcm.active) {
        in->rawPcm.list->update();
        return in->rawPcm.list->durationSeconds;
    }
    if (in->hlsReader) return in->hlsReader->getDurationSeconds();
    // An unknown duration gives 0, and the rate test keeps the division valid. 441000 frames at
    // 44100 Hz give 10 seconds.
    if (in->durationFrames <= 0 || in->samplerate == 0) return 0;
    return double(in->durationFrames) / double(in->samplerate);
}

unsigned int Decoder::getSamplerate() {
    decoderInternals* in = internals;
    return in->rawPcm.active ? in->rawPcm.list->samplerate : in->hlsReader ? in->hlsReader->getSamplerate() : in->samplerate;
}

int Decoder::getPositionFrames() {
    decoderInternals* in = internals;
    // The value can be negative while silence before the start is still due: -44100 at 44100 Hz
    // means one second of it remains.
    return in->rawPcm.active ? in->rawPcm.position : in->hlsReader ? in->hlsReader->getPositionFrames() : in->positionFrames;
}

float Decoder::getBufferedStartPercent() {
    decoderInternals* in = internals;
    return in->rawPcm.active ? 0.0f : in->hlsReader ? in->hlsReader->getBufferedStartPercent() : in->bufferedStartPercent;
}

float Decoder::getBufferedEndPercent() {
    decoderInternals* in = internals;
    if (in->rawPcm.active) {
        in->rawPcm.list->update();
        return in->rawPcm.list->bufferedRatio;
    }
    if (in->hlsReader) return in->hlsReader->getBufferedEndPercent();
    return in->bufferedEndPercent;
}

int Decoder::getFormat() {
    decoderInternals* in = internals;
    return in->rawPcm.active ? decoderFormatWAV : in->hlsReader ? decoderFormatHLS : in->format;
}

const char* Decoder::getFullyDownloadedPath() {
    decoderInternals* in = internals;
    // The string belongs to the progressive reader and the field is cleared by the next open, so
    // copy it if it is needed for longer.
    return in->rawPcm.active || in->hlsReader ? nullptr : in->downloadPath;
}

int Decoder::getCurrentBps() {
    decoderInternals* in = internals;
    if (in->rawPcm.active) return 0;
    if (in->hlsReader) return in->hlsReader->getCurrentBps();
    // Download speed applies only to the progressive reader, so the other sources report 0.
    if (in->current && in->current == in->progressiveReader) return in->current->bytesPerSecond;
    return 0;
}

}  // namespace Orvane
