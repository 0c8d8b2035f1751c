#pragma once
// The decoder front: one object through which the playback engine reads any audio. It opens a
// source named by a path, picks the byte source and the container reader, and hands out
// interleaved stereo 16-bit PCM chunk by chunk with seeking, duration, buffering progress and
// silence detection at the edges. One thread at a time (the reader thread that owns it).
#include "decoder/OrvaneAudioInMemory.h"
#include "decoder/OrvaneDecoderInterfaces.h"

namespace Orvane {

struct decoderInternals;

class Decoder {
public:
    // HLS settings, read by the HLS reader through references.
    bool hlsAutoSwitch = true;
    int hlsMaxDownloadAttempts = 100;
    int hlsBufferingSeconds = 86400;

    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens a local path, "memory://audiofile.<address>" or "memory://raw_pcm_16.<address>" (chains
    // of this process only). offset and length (both at least 1) expose a byte window of a local
    // file. 0 or a status: 1001 null path (or a memory path that names no live chain), 1002,
    // 1005 unknown format, 1006-1008 file errors, 7 not enough data yet (retry).
    [[nodiscard]] int open(const char* path, bool metaOnly = false, int offset = 0, int length = 0,
                           int stemsIndex = 0, httpRequest* request = nullptr);
    // Opens an HLS stream (a playlist URL without "hls://"); liveLatencySeconds negative: a live
    // stream starts at its window's start. 0 or the HLS reader's open status (hlsreader.h).
    [[nodiscard]] int openHLS(const char* url, signed char liveLatencySeconds, httpRequest* request);
    // Opens an AudioInMemory chain (null, or not a live chain of this process: 1001).
    [[nodiscard]] int openMemory(void* chain, bool metaOnly = false);
    // Opens encoded bytes held by the caller, which must keep them alive while they are open here.
    [[nodiscard]] int openAudioFileInMemory(void* data, unsigned int sizeBytes, bool metaOnly = false);

    // Interleaved stereo 16-bit into output, which has room for max(frames, getFramesPerChunk())
    // frames. Frames written (> 0), 0 at the end, -1 buffering, -2 network error, -3 decode error
    // or nothing open.
    int decodeAudio(short* output, unsigned int frames);
    bool setPositionPrecise(int frame);
    bool setPositionQuick(int frame);
    // First audible frame within min(limit, duration) (limit 0: all), 0 when none; a negative
    // decodeAudio result passes through.
    int getAudioStartFrame(unsigned int limitFrames = 0, int thresholdDb = 0);
    // One past the last audible frame, scanning back at most limit frames (0: all); the lower
    // bound when none.
    int getAudioEndFrame(unsigned int limitFrames = 0, int thresholdDb = 0);
    // Rebuilds the codec when a source's length became known after open.
    void reconnectToMediaserver();

    // Decodes a whole encoded file into a new registered, self-contained raw PCM chain with one
    // reference owned by the caller, or null. The caller keeps `data`.
    static void* decodeToAudioInMemory(void* data, unsigned int sizeBytes);
    // Text of a decoder status code.
    static const char* statusCodeToString(int code);

    unsigned int getFramesPerChunk();
    int getDurationFrames();
    double getDurationSeconds();
    unsigned int getSamplerate();
    int getPositionFrames();
    float getBufferedStartPercent();
    float getBufferedEndPercent();
    int getFormat();  // 0 MP3, 1 AAC, 2 AIFF, 3 WAV or raw PCM, 4 platform decoder, 5 HLS
    const char* getFullyDownloadedPath();
    // The stems description (JSON) of an open stems file (an M4A with five tracks and a "stem"
    // atom), else null. The text stays the container reader's, valid until the next open.
    const char* getStemsJSONString();
    int getCurrentBps();

    // Metadata of the open file (none while an HLS stream or raw PCM in memory is open: 0 or
    // null). Parsing starts once per open: ID3v2 frames are then walked one per readNextID3Frame,
    // which answers the current frame's data length (0: no more frames) and hands over every
    // frame the walk does not use itself (artist, title, album, track, tempo, pictures); frames
    // of a source that is not fully at hand are handed over only up to maxFrameBytes. An ID3v1
    // comment comes as one frame "COMM". Frame data stays valid until the next call that reads.
    void startParsingID3Frames(bool skipImages, unsigned int maxFrameBytes);
    int readNextID3Frame();
    int getID3FrameName();  // the frame ID's 3 or 4 characters as the int's bytes in memory order
    int getID3FrameDataLengthBytes();
    void* getID3FrameData();
    // The current frame's text from byte `offset` of its data (ID3 encoding byte first) as new
    // UTF-8 (caller frees), or null.
    char* getID3FrameAsString(int offset);
    void parseAllID3Frames(bool skipImages, unsigned int maxFrameBytes);
    // With takeOwnership the caller frees the result and the decoder forgets it.
    char* getArtist(bool takeOwnership);
    char* getTitle(bool takeOwnership);
    char* getAlbum(bool takeOwnership);
    void* getImage(bool takeOwnership);
    int getImageSizeBytes();
    float getBPM();
    int getTrackIndex();

private:
    bool seekTo(int frame, bool precise);
    decoderInternals* internals;
};

}  // namespace Orvane
