#pragma once
// Shared helpers of the MP3 tests: a frame walker over a whole stream, stream facts read from the
// side information, the reference streams and the SNR of ours against a reference.
#include <algorithm>
#include <cmath>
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

// SNR of ours against the reference at the better of two alignments (the reference may drop
// the encoder's leading info frame).
inline double snrDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int samplesPerFrame,
                    double* rms = nullptr) {
    double best = -1e9;
    for (size_t lag : {size_t(0), size_t(samplesPerFrame)}) {
        if (lag >= ours.size()) continue;
        const size_t n = std::min(ours.size() - lag, ref.size());
        double sig = 0, err = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = double(ours[lag + i]) - ref[i];
            sig += double(ref[i]) * ref[i];
            err += d * d;
        }
        const double snr = 10 * std::log10(sig / std::max(err, 1e-9));
        if (snr > best) {
            best = snr;
            if (rms) *rms = std::sqrt(err / double(n));
        }
    }
    return best;
}

}  // namespace mp3test
