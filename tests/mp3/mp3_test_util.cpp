/*
 * Walks an MP3 byte stream frame by frame and decodes selected header and side-information fields
 * straight from the bits. walkFrames steps over a leading ID3v2 tag, then lets frameBytes turn
 * each header into a length that leads to the next one. readFacts takes a pointer to the start of
 * one such frame and checks neither sync nor length. The remaining helpers run the stream-making
 * script and load raw 16-bit samples.
 */
#include "mp3_test_util.h"

#include "TestSupport.h"

namespace mp3test {

namespace {
constexpr int kBitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kRates[3] = {44100, 48000, 32000};

int frameBytes(const uint8_t* p) {
    // The mask drops the protection bit, so FF FA (with CRC) and FF FB (without) both pass.
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) return 0;
    const int br = p[2] >> 4, sr = (p[2] >> 2) & 3;
    if (br == 0 || br == 15 || sr == 3) return 0;
    // For 128 kbit/s at 44100 Hz, 144000 * 128 / 44100 truncates to 417, and the padding bit makes
    // it 418.
    return 144000 * kBitrates[br] / kRates[sr] + ((p[2] >> 1) & 1);
}
}  // namespace

std::vector<FrameSpan> walkFrames(const std::vector<uint8_t>& s) {
    std::vector<FrameSpan> frames;
    size_t pos = 0;
    if (s.size() > 10 && s[0] == 'I' && s[1] == 'D' && s[2] == '3')
        pos = 10 + ((size_t(s[6]) << 21) | (size_t(s[7]) << 14) | (size_t(s[8]) << 7) | s[9]);
    while (pos + 4 <= s.size()) {
        const int n = frameBytes(&s[pos]);
        // Stops at the first non-header or at a frame cut off by the end, so every returned span
        // lies inside the buffer.
        if (n == 0 || pos + size_t(n) > s.size()) break;
        frames.push_back({pos, n});
        pos += size_t(n);
    }
    return frames;
}

FrameFacts readFacts(const uint8_t* f) {
    FrameFacts facts{};
    const bool mono = (f[3] >> 6) == 3;
    facts.channels = mono ? 1 : 2;
    facts.modeExtension = (f[3] >> 6) == 1 ? (f[3] >> 4) & 3 : 0;
    // A clear protection bit means two CRC bytes sit between the 4-byte header and the side
    // information.
    const uint8_t* si = f + ((f[1] & 1) ? 4 : 6);
    size_t bit = 0;
    // Reads most significant bit first and advances the shared position, so unused fields must
    // still be read to keep later ones aligned.
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((si[bit >> 3] >> (7 - (bit & 7))) & 1);
        return int(v);
    };
    facts.mainDataBegin = get(9);
    get(mono ? 5 : 3);
    get(4 * facts.channels);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < facts.channels; ++ch) {
            get(12 + 9 + 8 + 4);
            // Both branches consume 22 bits (2 + 1 + 19 or 15 + 7), which keeps the next channel
            // in step.
            if (get(1)) {
                const int type = get(2);
                const int mixed = get(1);
                get(10 + 9);
                facts.shortBlocks |= type == 2;
                facts.mixedBlocks |= type == 2 && mixed;
            } else {
                get(15 + 7);
            }
            get(3);
        }
    return facts;
}

bool makeStream(const std::string& dir, const std::string& name, const std::string& signal, int channels,
                const std::string& lameOptions) {
    const std::string cmd = testsupport::shellQuote(testsupport::sourceDir() + "/tests/mp3/make_mp3_stream.sh") + " " +
                            testsupport::shellQuote(dir) + " " + name + " " + signal + " " +
                            std::to_string(channels) + " " + testsupport::shellQuote(lameOptions);
    return testsupport::run(cmd) == 0;
}

std::vector<int16_t> readPcm(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    // Samples are little-endian: 34 12 becomes 0x1234. An odd last byte is dropped by the halved
    // size.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

}  // namespace mp3test
