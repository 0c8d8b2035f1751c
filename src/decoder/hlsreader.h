#pragma once
// The HTTP Live Streaming reader (RFC 8216): fetches the master and variant playlists, chooses a
// variant, and runs one "HLS downloader" thread that reloads live playlists and fetches, decrypts
// and prepares segments into the temporary folder; on the caller's thread it decodes the prepared
// segments frame by frame (MPEG-1 Layer III, AAC) into interleaved stereo 16-bit at 48000 Hz.
//
// Threads: every call below comes from one thread, the decoder's owner (the player's read
// thread). The downloader owns the reader's state once it runs: the destructor only asks it to
// stop, and it frees the state, the playlists and every file it made when it ends.
#include <cstdint>

namespace Orvane {

class httpRequest;
struct hlsVariant;
struct hlsreaderInternals;

class hlsreader {
public:
    // The settings are the owning decoder's fields, read at every open, decode and seek:
    // autoSwitch (switch down when the measured rate falls below the variant's bandwidth),
    // maxDownloadAttempts (consecutive failed downloads before decoding answers -2), and
    // bufferingSeconds (seconds fetched ahead of the position; 86400 the rest of the stream,
    // 86401 everything). `request` (may be null) is copied: every request is a copy of it.
    hlsreader(bool& autoSwitch, int& maxDownloadAttempts, int& bufferingSeconds, httpRequest* request);
    ~hlsreader();
    hlsreader(const hlsreader&) = delete;
    hlsreader& operator=(const hlsreader&) = delete;

    // 0, or the master playlist's HTTP or library status, 1000 out of memory, 1015 no temporary
    // folder, 2001 variant playlists disagree about being live, 2002 no variant playlist loaded.
    // liveLatencySeconds: how far behind a live window's end to start (negative: at its start).
    [[nodiscard]] int open(const char* url, signed char liveLatencySeconds);
    // Writes at most numberOfFrames frames; frames written (> 0), 0 end of stream, -1 not ready
    // yet (buffering), -2 downloads failed too often (failureText says why).
    int decodeAudio(short* output, int numberOfFrames);
    // The new position in frames, or 2147483647 for a live stream or a position outside the
    // known segments. precise: exactly on `frame`; else the start of the chunk holding it.
    int seek(int frame, bool precise);
    // Plays the variant with that index from the next segment on; nothing for an index that has
    // no loaded playlist.
    void switchToAlternative(int index);

    int getDurationFrames();  // 2147483647 for a live stream
    double getDurationSeconds();
    int getCurrentBps();  // measured download rate, bits per second
    unsigned int getSamplerate() { return 48000; }
    unsigned int getFramesPerChunk();
    int getPositionFrames();  // saturated at 2147483646
    float getBufferedStartPercent();
    float getBufferedEndPercent();
    // The master playlist's variants (count in *count), valid while the reader lives.
    const hlsVariant* getAlternatives(int* count);
    int getCurrentAlternative();
    // Why decoding answers -2, or an empty text.
    const char* failureText();

private:
    hlsreaderInternals* internals;
};

}  // namespace Orvane
