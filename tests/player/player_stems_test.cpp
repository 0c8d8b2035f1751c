// Stems through the player: a stems source (four stereo stems and a description) rendered by
// process8Channels, one stereo output per stem, and the master chain over their mix by
// processSTEMSMaster. Here the stems source is built from four frame-index WAV files made by
// numpy at test time, through the provider's stems hooks (description and stem paths), so every
// output frame can be checked exactly; player_stemsfile_test plays a real stems M4A through the
// default hooks. Its own program: the hooks are process-wide.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "player/playerthreads.h"
#include "tests/player/StemsMasterReference.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::AdvancedAudioPlayer;
constexpr unsigned kFrames = 512;
constexpr int kStemFrames = 44100 * 4 + 200;

// Stem k: left = (frame + 7919 k) mod 32768, right = 1000 (k + 1) + frame div 32768.
int16_t stemSample(int k, long long frame, int channel) {
    if (frame < 0) return 0;
    return int16_t(channel == 0 ? (frame + 7919LL * k) % 32768 : 1000 * (k + 1) + frame / 32768);
}

std::string gStemPaths[4];
std::string gDescription;  // for the source named gStemPaths[0]

const char* testDescription(Orvane::Decoder*, const char* path) {
    return path == gStemPaths[0] ? gDescription.c_str() : nullptr;
}
const char* testStemPath(const char* path, int index) {
    return path == gStemPaths[0] && index >= 2 && index <= 4 ? gStemPaths[index - 1].c_str() : path;
}
const Orvane::stemsSourceHooks kHooks{testDescription, testStemPath};

std::string stemsJson(int entries, const std::string& firstName, const std::string& firstColor, const std::string& dsp) {
    std::string j = "{\"Stems\": [";
    const char* names[] = {"bass", "keys", "vox", "extra"};
    for (int i = 0; i < entries; i++) {
        if (i) j += ", ";
        j += i == 0 ? "{\"name\": \"" + firstName + "\", \"color\": \"" + firstColor + "\"}"
                    : std::string("{\"NAME\": \"") + names[(i - 1) % 4] + "\", \"color\": \"#00FF0" + std::to_string(i) + "\"}";
    }
    return j + "]" + (dsp.empty() ? "" : ", \"mastering_dsp\": " + dsp) + "}";
}

const std::string kMastering =
    "{\"compressor\": {\"enabled\": true, \"threshold\": -12, \"input_gain\": 2, \"output_gain\": -1, \"dry_wet\": 80,"
    " \"ratio\": 4, \"attack\": 0.01, \"release\": 0.2, \"hp_cutoff\": 60},"
    " \"limiter\": {\"enabled\": true, \"release\": 0.08, \"threshold\": -3, \"ceiling\": -0.5}}";

// The chain the description asks for.
const playertest::MasterSettings kMasterSettings = {-12.0f, 2.0f, -1.0f, 80.0f, 4.0f, 0.01f, 0.2f, 60.0f, 0.08f, -3.0f, -0.5f};

class PlayerStems : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
        dir_ = new testsupport::TempDir();
        std::string script = "import numpy as np, wave\nn = " + std::to_string(kStemFrames) + "\nf = np.arange(n, dtype=np.int64)\n";
        for (int k = 0; k < 4; k++) {
            gStemPaths[k] = dir_->file("stem" + std::to_string(k) + ".wav");
            script += "x = np.empty((n, 2), dtype='<i2')\n"
                      "x[:, 0] = (f + 7919 * " + std::to_string(k) + ") % 32768\n"
                      "x[:, 1] = 1000 * " + std::to_string(k + 1) + " + f // 32768\n"
                      "w = wave.open('" + gStemPaths[k] + "', 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
                      "w.writeframes(np.ascontiguousarray(x).tobytes()); w.close()\n";
        }
        testsupport::writeFile(dir_->file("stems.py"), script.data(), script.size());
        ASSERT_EQ(testsupport::run(testsupport::python() + " " + dir_->file("stems.py")), 0);
        Orvane::setStemsSourceHooks(&kHooks);
    }
    static void TearDownTestSuite() {
        Orvane::setStemsSourceHooks(nullptr);
        delete dir_;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* PlayerStems::dir_ = nullptr;

struct EightChannelBlocks {
    std::vector<float> out[4];
    bool run(AdvancedAudioPlayer& p, float volume = 1.0f) {
        for (auto& o : out) o.assign(kFrames * 2, 0.0f);
        testsupport::AudioSection section;
        bool wrote = p.process8Channels(out[0].data(), out[1].data(), out[2].data(), out[3].data(), false, kFrames,
                                        volume, volume, volume, volume);
        if (!wrote)
            for (auto& o : out) std::fill(o.begin(), o.end(), 0.0f);
        return wrote;
    }
};

// Blocks until the hand-over has answered (10 or 2); 0 after 3 s.
unsigned openOutcome(AdvancedAudioPlayer& p) {
    std::vector<float> buffer(kFrames * 2);
    EightChannelBlocks b;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        unsigned e = p.getLatestEvent();
        if (e == 10 || e == 2) return e;
        b.run(p);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return 0;
}

std::unique_ptr<AdvancedAudioPlayer> stemsPlayer() {
    return std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, true);
}

// What the description gives: a stems source from 4 entries on (the first four kept; names and
// colours cut to 127 and 31 characters), a plain one for fewer entries or a text that does not
// parse, and for a player built without stems.
TEST_F(PlayerStems, DescriptionTable) {
    const std::string longName(200, 'n'), longColor(40, 'c');
    struct Case {
        const char* name;
        std::string description;
        bool stemsPlayer;
        bool stems;
        std::string name0, color0;
    } cases[] = {
        {"four", stemsJson(4, "drums", "#FF0000", kMastering), true, true, "drums", "#FF0000"},
        {"five, the first four", stemsJson(5, "drums", "#FF0000", ""), true, true, "drums", "#FF0000"},
        {"three: plain", stemsJson(3, "drums", "#FF0000", ""), true, false, "", ""},
        {"not JSON: plain", "{\"stems\": [", true, false, "", ""},
        {"long texts cut", stemsJson(4, longName, longColor, ""), true, true, longName.substr(0, 127), longColor.substr(0, 31)},
        {"player without stems", stemsJson(4, "drums", "#FF0000", ""), false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDescription = c.description;
        auto p = c.stemsPlayer ? stemsPlayer() : std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, false);
        p->open(gStemPaths[0].c_str());
        ASSERT_EQ(openOutcome(*p), 10u);
        EXPECT_EQ(p->isStems(), c.stems);
        EXPECT_EQ(std::string(p->getStemName(0)), c.name0);
        EXPECT_EQ(std::string(p->getStemColor(0)), c.color0);
        if (c.stems) {
            EXPECT_EQ(std::string(p->getStemName(3)), "vox");
            EXPECT_EQ(std::string(p->getStemColor(1)), "#00FF01");
        }
        EXPECT_EQ(p->getStemName(4), nullptr);
        p->play();
        // A stems source renders only through process8Channels, any other only through
        // processStereo.
        EightChannelBlocks b;
        std::vector<float> stereo(kFrames * 2);
        bool eight = false, two = false;
        for (int i = 0; i < 400 && !eight && !two; i++) {
            eight = b.run(*p);
            two = p->processStereo(stereo.data(), false, kFrames, 1.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_EQ(eight, c.stems);
        EXPECT_EQ(two, !c.stems);
    }
}

// At rate 1 each output holds its own stem sample for sample (x 1/32767) from frame 64 of the
// first block to the end of the stems; the master chain over their mix equals a compressor and
// limiter set as the description says, at volume 1 and then 0.5 (6.02 dB lower thresholds and
// ceiling); a later open flushes the chain (64 frames of silence through both) at its hand-over,
// also when an open between them was superseded. No allocation, lock or system call on the audio thread.
TEST_F(PlayerStems, PlaysEachStemAndMastersTheMix) {
    gDescription = stemsJson(4, "drums", "#FF0000", kMastering);
    auto p = stemsPlayer();
    playertest::ReferenceMaster reference(kMasterSettings);
    size_t masterMismatches = 0;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "first open" : "second open");
        // The second time an open of a plain file comes first and is superseded before its
        // hand-over: the flush the stems source left waits for the next hand-over.
        if (pass == 1) p->open(gStemPaths[1].c_str());
        p->open(gStemPaths[0].c_str());
        ASSERT_EQ(openOutcome(*p), 10u);
        ASSERT_TRUE(p->isStems());
        if (pass == 1) {
            // What the hand-over did to the chain.
            std::vector<float> silence(64 * 2, 0.0f);
            reference.compressor.process(silence.data(), silence.data(), 64);
            reference.limiter.process(silence.data(), silence.data(), 64);
        }
        p->play();
        EightChannelBlocks b;
        int guard = 0;
        while (!b.run(*p) && guard++ < 4000) std::this_thread::sleep_for(std::chrono::microseconds(300));
        ASSERT_LT(guard, 4000);
        long long frame = 0;
        size_t mismatches = 0;
        const int blocks = pass == 0 ? kStemFrames / int(kFrames) - 1 : 40;
        std::unique_ptr<testsupport::RealtimeCheck> check;
        for (int n = 0; n < blocks; n++) {
            if (n == 10) check = std::make_unique<testsupport::RealtimeCheck>("stems play and mastering");
            // Paced at about four times real time so the reader keeps ahead.
            if (n > 0) std::this_thread::sleep_for(std::chrono::microseconds(kFrames * 1000000 / 44100 / 4));
            if (n > 0 && !b.run(*p)) {
                ADD_FAILURE() << "underrun at block " << n;
                break;
            }
            for (int k = 0; k < 4; k++)
                for (unsigned i = (n == 0 ? 64 : 0); i < kFrames; i++)
                    for (int c = 0; c < 2; c++)
                        if (b.out[k][2 * i + c] != float(stemSample(k, frame + i, c)) * (1.0f / 32767.0f)) mismatches++;
            masterMismatches += reference.masterMismatches(*p, b.out, kFrames, n < blocks / 2 ? 1.0f : 0.5f);
            frame += kFrames;
        }
        if (check) check->finish();
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(masterMismatches, 0u);
    }
}

// Stems players built and destroyed, opened on the stems source or not, with blocks run in
// between (AddressSanitizer checks the mastering chain's and the four decoders' lifetimes).
TEST_F(PlayerStems, CreateDestroyCycles) {
    gDescription = stemsJson(4, "drums", "#FF0000", kMastering);
    std::vector<float> mix(kFrames * 2), master(kFrames * 2);
    for (int i = 0; i < 200; i++) {
        auto p = stemsPlayer();
        if (i % 2) continue;
        p->open(gStemPaths[0].c_str());
        if (i % 4 == 0) p->play();
        EightChannelBlocks b;
        for (int n = 0; n < 3; n++) {
            b.run(*p);
            p->processSTEMSMaster(mix.data(), master.data(), kFrames, 0.8f);
        }
    }
}

}  // namespace
