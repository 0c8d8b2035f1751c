#pragma once
// Preparation of one downloaded HLS media segment for the reader's decode path: AES-128-CBC
// decryption (RFC 8216, 4.3.2.4), demultiplexing of an MPEG transport stream (ISO/IEC 13818-1)
// down to its audio elementary stream, and the frame scan that finds every ADTS AAC or MPEG-1
// Layer III frame. Derived files are created in the temporary folder; only files made there by
// the downloader or by these calls are ever deleted. The downloader thread calls these, one
// segment at a time; nothing here is shared.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {

class musicFlowDecoder;

struct hlsPreparedSegment {
    std::string filePath;               // file holding only audio frames after audioOffset
    std::vector<int32_t> frameOffsets;  // frameCount offsets relative to audioOffset, then audioBytes
    int32_t audioOffset = 0;            // bytes before the first frame (a leading ID3 tag)
    int32_t audioBytes = 0;             // bytes from audioOffset to the end of the last whole frame
    int32_t frameCount = 0;
    int32_t codec = 1;                  // hlsCodec
    int32_t sampleRate = 0;             // rate the frame decoder produces
    int32_t framesPerChunk = 0;         // 48 kHz output frames of one compressed frame
};

// The IV of a segment: the hexadecimal number after "0x" (at most 32 digits, right-aligned, most
// significant byte first), or, with no IV text, the sequence number as a 128-bit big-endian
// integer. False for an IV text of any other form.
bool hlsSegmentIV(std::string_view ivText, int64_t sequenceNumber, unsigned char iv[16]);

// A new file in `tempFolder` (with or without its trailing slash) named "hls" + six random
// characters + suffix; its path goes to *path. Null when it cannot be created.
std::FILE* hlsCreateTempFile(const char* tempFolder, const char* suffix, std::string* path);

// Replaces *path (a file this code owns) by its AES-128-CBC decryption in a new "d" file in
// tempFolder; a final partial block is dropped and the padding of the last block stays. The input
// is deleted either way; false (and *path empty) when the output could not be made.
bool hlsDecryptSegment(std::string* path, const char* tempFolder, const unsigned char key[16],
                       const unsigned char iv[16]);

// Keeps only bytes [offset, offset + length) of *path (a server that ignored a Range header, or a
// local file): the cut goes to a new file in tempFolder and the input is deleted. A file that
// already has `length` bytes is kept as it is. False (every file deleted) when the range is not
// inside the file.
bool hlsCutRange(std::string* path, const char* tempFolder, int64_t offset, int64_t length);

// Turns the downloaded (and decrypted) file `path`, which this code owns, into `out`: a transport
// stream is demultiplexed into a new "a" file in tempFolder (the input deleted), packed audio is
// used in place. `probe`, an AAC decoder built for probing, and its SBR-seen flag `sbrSeen` (both
// null: no SBR detection), with `probeBuffer` (4096 bytes), detect spectral band replication.
// False when no frames were found; every file is deleted then.
bool hlsPrepareSegment(const std::string& path, const char* tempFolder, musicFlowDecoder* probe, bool* sbrSeen,
                       unsigned char* probeBuffer, hlsPreparedSegment* out);

// The demultiplexer alone, over a whole transport stream in memory: the audio elementary stream
// bytes are appended to `audio`; *codec becomes 0 for MPEG-1 audio, else stays 1. False when no
// audio stream was found.
bool hlsDemuxTransportStream(const unsigned char* data, size_t bytes, std::vector<unsigned char>* audio,
                             int32_t* codec);

// The frame scan over audio bytes (after any ID3 tag): frame offsets (plus the final entry),
// codec and core sample rate. False when no frames were found.
bool hlsScanFrames(const unsigned char* audio, size_t bytes, std::vector<int32_t>* offsets, int32_t* codec,
                   int32_t* coreRate);

}  // namespace Orvane
