// Every WAV, AIFF and AIFF-C file of the corpus decodes to the samples of an independent reader
// (numpy/scipy, same single-precision steps), at ffprobe's rate and frame count, whether read in
// random chunk sizes or decoded whole into memory; the types the readers do not take are handed on.
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneDecoderWave.h"
#include "decoder/audiofilereader.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

// The suite runs a Python script once to fill a temporary folder, then turns each line of its
// manifest into an entry that the first two tests share. SetUp decides before each test whether it
// is skipped, fails at once or runs. Entries marked ok are decoded through the front decoder and
// compared with their .ref files; the others must be refused, both by the front and by the WAV and
// AIFF readers called directly. The last test makes its own files with sox in the same folder and
// compares a direct codec decode with the front's.
struct corpusEntry {
    std::string name;
    bool ok;
    unsigned rate;
    int frames;
    // For WAV entries "65534" counts as extensible and any other text as plain; AIFF entries are
    // counted without looking at it.
    std::string tag;
};

class PcmCorpus : public ::testing::Test {
protected:
    // The script's result is only recorded here, so that SetUp can report it in each test. If
    // there is no manifest, the loop runs zero times and the entries stay empty.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        std::string cmd = testsupport::python() + " " +
                          testsupport::shellQuote(testsupport::sourceDir() + "/tests/decoder/make_pcm_corpus.py") + " " +
                          testsupport::shellQuote(dir_->path());
        made_ = testsupport::run(cmd) == 0;
        std::ifstream in(dir_->file("manifest.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            corpusEntry e;
            std::string expect;
            // Fields are split at white space, so a file name in the manifest must not contain a
            // space.
            s >> e.name >> expect >> e.rate >> e.frames >> e.tag;
            e.ok = expect == "ok";
            entries_.push_back(e);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        entries_.clear();
    }
    // The tool check comes first: without sox or ffmpeg the script may well have failed, and that
    // should skip the test, not fail it.
    void SetUp() override {
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
        ASSERT_TRUE(made_) << "corpus script failed";
        // A short or empty manifest would otherwise let the loops over the entries pass with
        // little or nothing compared.
        ASSERT_GT(entries_.size(), 40u);
    }
    static std::vector<int16_t> reference(const corpusEntry& e) {
        std::vector<uint8_t> bytes = testsupport::readFile(dir_->file(e.name + ".ref"));
        std::vector<int16_t> r(bytes.size() / 2);
        std::memcpy(r.data(), bytes.data(), r.size() * 2);
        return r;
    }
    static testsupport::TempDir* dir_;
    static bool made_;
    static std::vector<corpusEntry> entries_;
};
testsupport::TempDir* PcmCorpus::dir_ = nullptr;
bool PcmCorpus::made_ = false;
std::vector<corpusEntry> PcmCorpus::entries_;

TEST_F(PcmCorpus, EveryFileDecodesExactlyInRandomChunks) {
    // The fixed seed makes the sequence of chunk sizes repeat from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    int wavPlain = 0, wavExtensible = 0, aiff = 0;
    for (const corpusEntry& e : entries_) {
        if (!e.ok) continue;
        SCOPED_TRACE(e.name);
        std::vector<int16_t> ref = reference(e);
        // References hold two interleaved samples per frame, so 1000 frames need 2000 values.
        ASSERT_EQ(ref.size(), size_t(e.frames) * 2);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(dir_->file(e.name).c_str()), 0);
        // The length is checked first because size() - 4 would wrap around for a shorter name.
        bool isWav = e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".wav") == 0;
        EXPECT_EQ(d.getFormat(), isWav ? 3 : 2);
        EXPECT_EQ(d.getSamplerate(), e.rate);
        EXPECT_EQ(d.getDurationFrames(), e.frames);
        EXPECT_DOUBLE_EQ(d.getDurationSeconds(), double(e.frames) / e.rate);
        if (isWav) (e.tag == "65534" ? wavExtensible : wavPlain)++;
        else aiff++;

        std::vector<int16_t> got;
        // Room for the largest request of 40000 frames plus 4096 spare, in stereo samples.
        std::vector<int16_t> buf((40000 + 4096) * 2);
        int r;
        while (true) {
            unsigned ask = std::uniform_int_distribution<unsigned>(1, 40000)(rng);
            r = d.decodeAudio(buf.data(), ask);
            if (r <= 0) break;
            // A call may return more than was asked, up to one chunk: asking for 1 frame can give
            // getFramesPerChunk() frames. The buffer must therefore be sized for the chunk as well
            // as for the request.
            ASSERT_LE(unsigned(r), std::max(ask, d.getFramesPerChunk()));
            got.insert(got.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        }
        // The loop also stops on negative results; only 0 is a proper end.
        EXPECT_EQ(r, 0);
        ASSERT_EQ(got.size(), ref.size());
        // Comparing to a bool keeps a mismatch from printing both sample vectors.
        EXPECT_TRUE(got == ref) << "samples differ";
        EXPECT_EQ(d.getPositionFrames(), e.frames);

        // Whole file into memory gives the same samples.
        std::vector<uint8_t> file = testsupport::readFile(dir_->file(e.name));
        void* chain = Orvane::Decoder::decodeToAudioInMemory(file.data(), unsigned(file.size()));
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Orvane::AudioInMemory::getSamplerate(chain), e.rate);
        ASSERT_EQ(Orvane::AudioInMemory::getSize(chain), unsigned(e.frames));
        EXPECT_EQ(std::memcmp(Orvane::AudioInMemory::selfContainedData(chain), ref.data(), ref.size() * 2), 0);
        // Reading it back through the raw-PCM path gives the same again (that path takes
        // 8192..384000 Hz).
        if (e.rate < 8192) {
            // The chain still belongs to the test after the refusal, so it is released before
            // moving on.
            EXPECT_EQ(d.openMemory(chain), 1001);
            Orvane::AudioInMemory::releaseAndFreeIfLast(chain);
            continue;
        }
        ASSERT_EQ(d.openMemory(chain), 0);
        EXPECT_EQ(d.getDurationFrames(), e.frames);
        // The extra 8192 frames leave room for a decode that writes in whole chunks.
        std::vector<int16_t> back(size_t(e.frames) * 2 + 8192 * 2);
        int n = d.decodeAudio(back.data(), unsigned(e.frames));
        ASSERT_EQ(n, e.frames);
        EXPECT_EQ(std::memcmp(back.data(), ref.data(), ref.size() * 2), 0);
        Orvane::AudioInMemory::releaseAndFreeIfLast(chain);  // the caller's reference
        ASSERT_EQ(d.open(nullptr), 1001);
    }
    EXPECT_GE(wavPlain, 8);
    EXPECT_GE(wavExtensible, 8);
    EXPECT_GE(aiff, 25);
}

TEST_F(PcmCorpus, UnsupportedTypesAreHandedOn) {
    int refused = 0;
    for (const corpusEntry& e : entries_) {
        if (e.ok) continue;
        SCOPED_TRACE(e.name);
        refused++;
        // No platform decoder in this build: what the own readers refuse is an unknown format.
        Orvane::Decoder d;
        EXPECT_EQ(d.open(dir_->file(e.name).c_str()), 1005);
        Orvane::localAudioFileReader src;
        Orvane::audioFormatHelp hint{};
        hint.formatHint = 100;
        hint.pcmDecodeType = 4;
        ASSERT_EQ(src.open(dir_->file(e.name).c_str(), true, &hint, 0, 0, nullptr), 0);
        int duration = 0;
        unsigned rate = 0, fpc = 0, end = 0;
        bool readError = false;
        Orvane::waveFile w;
        Orvane::aiffFile a;
        // Both readers get the same source in turn, so the AIFF attempt also shows that the WAV
        // refusal leaves it usable.
        EXPECT_FALSE(w.open(&src, 0, &hint, &duration, &rate, &fpc, &end, false, &readError));
        EXPECT_FALSE(a.open(&src, 0, &hint, &duration, &rate, &fpc, &end, false, &readError));
        // A refusal must come from the format; a failed read would set this flag.
        EXPECT_FALSE(readError);
    }
    EXPECT_EQ(refused, 5);  // 8-bit, 3 channels, two in24 with 16-bit samples, fl32
}

// Stereo 32-bit samples read through the local reader's 256 KiB buffer (the masked-file path):
// a converter call of 32768 frames would ask for 262144 bytes, more than the buffer serves at once.
TEST_F(PcmCorpus, Stereo32BitThroughTheReadBuffer) {
    const char* kinds[][2] = {{"wav", "-e signed -b 32"}, {"wav", "-e floating-point -b 32"}, {"aiff", "-e signed -b 32"}};
    for (auto& k : kinds) {
        std::string plain = dir_->file(std::string("long.") + k[0]);
        SCOPED_TRACE(std::string(k[0]) + " " + k[1]);
        // 1.5 s at 44100 Hz is 66150 frames, or 529200 bytes at 8 bytes a frame, so the file is
        // more than two full buffers of 262144 bytes.
        ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -c 2 " + std::string(k[1]) + " " + plain +
                                   " synth 1.5 whitenoise vol 0.9 2>/dev/null"),
                  0);
        Orvane::Decoder whole;
        ASSERT_EQ(whole.open(plain.c_str()), 0);
        int frames = whole.getDurationFrames();
        ASSERT_EQ(frames, 66150);
        std::vector<int16_t> ref(size_t(frames) * 2 + 8192);
        ASSERT_EQ(whole.decodeAudio(ref.data(), unsigned(frames)), frames);

        std::vector<uint8_t> masked = testsupport::readFile(plain);
        // XOR with the same mask restores the byte, so the reader can undo this by applying it
        // again.
        for (uint8_t& b : masked) b ^= Orvane::storageMask;
        std::string path = plain + ".masked";
        ASSERT_TRUE(testsupport::writeFile(path, masked.data(), masked.size()));
        Orvane::localAudioFileReader src;
        ASSERT_EQ(src.open(path.c_str(), true, Orvane::maskedFileHint(), 0, 0, nullptr), 0);
        // Without this check the test could pass through another read path and never reach the
        // buffer limit.
        ASSERT_EQ(src.mode(), 2);
        std::unique_ptr<Orvane::musicCodec> codec;
        if (k[0][0] == 'w') codec.reset(new Orvane::waveFile());
        else codec.reset(new Orvane::aiffFile());
        // The codec gets an empty hint: the masking was already declared to the source, which
        // hands out plain bytes.
        Orvane::audioFormatHelp hint{};
        int duration = 0;
        unsigned rate = 0, fpc = 0, end = 0;
        bool readError = false;
        ASSERT_TRUE(codec->open(&src, 0, &hint, &duration, &rate, &fpc, &end, false, &readError));
        ASSERT_EQ(duration, frames);
        int pos = 0;
        ASSERT_EQ(codec->seek(0, true, &pos), -9);
        std::vector<int16_t> out(size_t(duration) * 2 + 64);
        // Passed in as the frames wanted and read back as the frames delivered.
        unsigned got = unsigned(duration);
        // The call that reaches the end returns -10 and still delivers every frame, so the count
        // has to be used whatever the status.
        EXPECT_EQ(codec->decode(out.data(), &got), -10);
        ASSERT_EQ(got, unsigned(duration));
        EXPECT_EQ(std::memcmp(out.data(), ref.data(), size_t(frames) * 4), 0);
    }
}

}  // namespace
