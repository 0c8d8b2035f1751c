#pragma once
// Shared helpers of the MP3 tests: a frame walker over a whole stream, stream facts read from the
// side information, and the reference streams.
#include <cstdint>
#include <string>
#include <vector>

namespace mp3test {

// Byte offset and size of each MPEG-1 Layer III frame, walked from the first sync word
// (ID3v2 tags and LAME/Xing info frames are frames too: the decoder sees them as silent frames).
struct FrameSpan {
    size_t offset;
    int bytes;
};
std::vector<FrameSpan> walkFrames(const std::vector<uint8_t>& stream);

// Facts of a frame's header and side information, read independently of the decoder.
struct FrameFacts {
    int channels;
    int modeExtension;
    int mainDataBegin;
    bool shortBlocks;  // some granule has block_type 2
    bool mixedBlocks;
};
FrameFacts readFacts(const uint8_t* frame);

// Makes NAME.mp3 and NAME.raw (mpg123's output) in dir; false when a tool failed.
bool makeStream(const std::string& dir, const std::string& name, const std::string& signal, int channels,
                const std::string& lameOptions);

std::vector<int16_t> readPcm(const std::string& path);

}  // namespace mp3test
