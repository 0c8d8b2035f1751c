#pragma once
// Audio files of the vxrun commands, read through libsndfile (the tool only, never the library).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxrun {

struct Audio {
    uint32_t rate = 0, channels = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads the whole file in blocks until libsndfile reports the end: the frame count of the header
// is not taken on trust (a streamed FLAC gives 0, a damaged one far more than its data holds).
// False with a message in `error` for a file it cannot open or read, or one without a usable
// format (1..1024 channels, a positive rate).
bool readAudio(const std::string& path, Audio& audio, std::string& error);

}  // namespace vxrun
