// A real stems file through a stems player: a five-track M4A (the mix, then four stems) encoded
// by ffmpeg at test time from numpy signals that differ per stem, with a "stem" atom holding the
// description as Python's json module writes it. The provider's default stems hooks read the
// description from the codec and open each stem's track by its index. References: ffmpeg's
// 16-bit decode of each track. Its own program: the stems hooks are process-wide and the other
// stems test replaces them.
#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/player/StemsMasterReference.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Orvane::AdvancedAudioPlayer;
constexpr unsigned kFrames = 512;
constexpr int kSeconds = 4;

// Stem k (0..3): two sines per channel at their own frequencies and levels, so each track is
// told from every other; the mix track is their sum / 4. The description has names, colours and
// a mastering chain whose every value differs from the chain's defaults.
const char* kFixture = R"PY(
import json, struct, subprocess, sys, wave
import numpy as np
d = sys.argv[1]
rate, n = 44100, 44100 * %d
t = np.arange(n) / rate
stems = []
for k in range(4):
    left = 0.30 * np.sin(2 * np.pi * (220 + 170 * k) * t) + 0.08 * np.sin(2 * np.pi * (1900 + 610 * k) * t)
    right = (0.22 + 0.05 * k) * np.sin(2 * np.pi * (330 + 230 * k) * t + k)
    stems.append(np.stack([left, right], axis=1))
tracks = [sum(stems) / 4] + stems
for i, x in enumerate(tracks):
    w = wave.open('%%s/track%%d.wav' %% (d, i), 'wb')
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(np.round(x * 32767).astype('<i2').tobytes()); w.close()
cmd = ['ffmpeg', '-nostdin', '-v', 'error', '-y']
for i in range(5): cmd += ['-i', '%%s/track%%d.wav' %% (d, i)]
for i in range(5): cmd += ['-map', '%%d:a' %% i]
cmd += ['-c:a', 'aac', '-aac_pns', '0', '-b:a', '160k', d + '/plain.m4a']
subprocess.check_call(cmd)
description = {"version": 1,
    "mastering_dsp": {
        "compressor": {"enabled": True, "threshold": -14.5, "input_gain": 1.5, "output_gain": -2, "dry_wet": 70,
                       "ratio": 3, "attack": 0.005, "release": 0.3, "hp_cutoff": 90},
        "limiter": {"enabled": True, "release": 0.05, "threshold": -4, "ceiling": -0.3}},
    "stems": [{"name": "drums", "color": "#E04010"}, {"name": "bass", "color": "#10A0E0"},
              {"name": "synth", "color": "#20C040"}, {"name": "vocals", "color": "#C020C0"}]}
def withStem(name, text):
    b = bytearray(open(d + '/plain.m4a', 'rb').read())
    at, moov = 0, None
    while at + 8 <= len(b):
        size = struct.unpack('>I', b[at:at + 4])[0]
        if b[at + 4:at + 8] == b'moov': moov = at
        at += size
    assert moov is not None and moov + struct.unpack('>I', b[moov:moov + 4])[0] == len(b)
    udta = struct.pack('>I4sI4s', 16 + len(text), b'udta', 8 + len(text), b'stem') + text
    b[moov:moov + 4] = struct.pack('>I', struct.unpack('>I', b[moov:moov + 4])[0] + len(udta))
    b += udta
    open(d + '/' + name, 'wb').write(b)
withStem('stems.m4a', json.dumps(description).encode())
description['stems'] = description['stems'][:3]
withStem('threestems.m4a', json.dumps(description).encode())
for i in range(5):
    subprocess.check_call(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', d + '/stems.m4a', '-map', '0:a:%%d' %% i,
                           '-f', 's16le', '-acodec', 'pcm_s16le', '%%s/ref%%d.s16' %% (d, i)])
)PY";

std::vector<int16_t> readS16(const std::string& path) {
    const std::vector<uint8_t> b = testsupport::readFile(path);
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// The chain the description asks for.
const playertest::MasterSettings kMasterSettings = {-14.5f, 1.5f, -2.0f, 70.0f, 3.0f, 0.005f, 0.3f, 90.0f, 0.05f, -4.0f, -0.3f};

// RMS difference in LSB of ours (frames [from, to) shifted by lag) against the reference.
double rmsDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, long lag, long from, long to,
                     int* worst) {
    double sum = 0;
    long count = 0;
    *worst = 0;
    for (long n = from; n < to; n++) {
        if (n + lag < 0 || size_t(n + lag) * 2 + 1 >= ours.size() || size_t(n) * 2 + 1 >= ref.size()) continue;
        for (int c = 0; c < 2; c++) {
            const int e = std::abs(int(ours[size_t(n + lag) * 2 + c]) - int(ref[size_t(n) * 2 + c]));
            sum += double(e) * e;
            *worst = std::max(*worst, e);
            count++;
        }
    }
    return count > 1000 ? std::sqrt(sum / double(count)) : 1e9;
}

// Our output against ffmpeg's decode of every track: the track `own` fits within 1 LSB RMS (4
// at most) once the encoder's priming frame, which ffmpeg's edit list drops, is skipped (the
// decoder's start-up frames excluded); every other track is far off.
void expectTrack(const std::vector<int16_t>& ours, int own, const std::string& refs) {
    const long from = 3 * 1024, to = long(ours.size() / 2) - 2048;
    for (int track = 0; track < 5; track++) {
        const std::vector<int16_t> ref = readS16(refs + std::to_string(track) + ".s16");
        ASSERT_GT(ref.size(), size_t(kSeconds * 44100 * 2 - 4096));
        // The lag from a window of 4096 frames, the difference over the whole track.
        double fit = 1e9;
        long lag = 0;
        int worst = 0;
        for (long l = 0; l <= 2048; l++) {
            const double r = rmsDifference(ours, ref, l, 20000, 24096, &worst);
            if (r < fit) fit = r, lag = l;
        }
        const double rms = rmsDifference(ours, ref, lag, from - lag, to - lag, &worst);
        if (track == own) {
            std::printf("track %d: lag %ld, rms %.3f LSB, max %d\n", track, lag, rms, worst);
            EXPECT_EQ(lag, 1024);
            EXPECT_LE(rms, 1.0);
            EXPECT_LE(worst, 4);
        } else {
            EXPECT_GT(rms, 100.0) << "track " << track;
        }
    }
}

class PlayerStemsFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
        dir_ = new testsupport::TempDir();
        if (!testsupport::haveTool("ffmpeg")) return;
        char script[8192];
        std::snprintf(script, sizeof script, kFixture, kSeconds);
        const std::string py = dir_->file("fixture.py");
        testsupport::writeFile(py, script, std::strlen(script));
        ok_ = testsupport::run(testsupport::python() + " " + py + " " + testsupport::shellQuote(dir_->file(""))) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
        ASSERT_TRUE(ok_);
    }
    static inline testsupport::TempDir* dir_ = nullptr;
    static inline bool ok_ = false;
};

// Blocks until the hand-over has answered (10 or 2); 0 after 3 s.
unsigned openOutcome(AdvancedAudioPlayer& p) {
    std::vector<float> o[4];
    for (auto& v : o) v.assign(kFrames * 2, 0.0f);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        unsigned e = p.getLatestEvent();
        if (e == 10 || e == 2) return e;
        p.process8Channels(o[0].data(), o[1].data(), o[2].data(), o[3].data(), false, kFrames, 1, 1, 1, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return 0;
}

// The stems player on the file: each output of process8Channels is its stem's track as ffmpeg
// decodes it (within 1 LSB RMS, 4 at most, after the encoder's priming frame that ffmpeg's edit
// list drops; the decoder's start-up frames excluded), each stem aligned the same; the master
// chain over the mix of the outputs equals a compressor and limiter set as the description says
// (volume 1, then 0.7), bit for bit; the names and colours are the description's. No
// allocation, lock or system call on the audio thread in steady play and mastering.
TEST_F(PlayerStemsFile, PlaysEachTrackOfAStemsFile) {
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, true);
    p->open(dir_->file("stems.m4a").c_str());
    ASSERT_EQ(openOutcome(*p), 10u);
    ASSERT_TRUE(p->isStems());
    const char* names[] = {"drums", "bass", "synth", "vocals"};
    const char* colors[] = {"#E04010", "#10A0E0", "#20C040", "#C020C0"};
    for (uint8_t i = 0; i < 4; i++) {
        ASSERT_NE(p->getStemName(i), nullptr);
        ASSERT_NE(p->getStemColor(i), nullptr);
        EXPECT_EQ(std::string(p->getStemName(i)), names[i]);
        EXPECT_EQ(std::string(p->getStemColor(i)), colors[i]);
    }
    EXPECT_EQ(p->getStemName(4), nullptr);

    p->play();
    std::vector<float> out[4];
    std::vector<int16_t> ours[4];
    playertest::ReferenceMaster reference(kMasterSettings);
    size_t masterMismatches = 0;
    bool started = false;
    int blocks = 0;
    const int total = (kSeconds * 44100 - 2048) / int(kFrames);
    std::unique_ptr<testsupport::RealtimeCheck> check;
    for (int guard = 0; guard < 8000 && blocks < total; guard++) {
        for (auto& o : out) o.assign(kFrames * 2, 0.0f);
        if (blocks == 20) check = std::make_unique<testsupport::RealtimeCheck>("stems file play and mastering");
        bool wrote;
        {
            testsupport::AudioSection section;
            wrote = p->process8Channels(out[0].data(), out[1].data(), out[2].data(), out[3].data(), false, kFrames, 1, 1,
                                        1, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kFrames * 1000000 / 44100 / 4));
        if (!wrote) {
            if (started) {
                ADD_FAILURE() << "underrun at block " << blocks;
                break;
            }
            continue;
        }
        started = true;
        blocks++;
        for (int k = 0; k < 4; k++)
            for (float x : out[k]) ours[k].push_back(int16_t(std::lround(x * 32767.0f)));
        masterMismatches += reference.masterMismatches(*p, out, kFrames, blocks < total / 2 ? 1.0f : 0.7f);
    }
    if (check) check->finish();
    ASSERT_EQ(blocks, total);
    EXPECT_EQ(masterMismatches, 0u);

    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE("stem " + std::to_string(k));
        expectTrack(ours[k], k + 1, dir_->file("ref"));
    }
}

// A stems file whose description names three stems: the stems player plays it plain, through
// processStereo, and what it plays is the mix (the first track), not a stem.
TEST_F(PlayerStemsFile, ThreeStemsPlayTheMix) {
    auto p = std::make_unique<AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, true);
    p->open(dir_->file("threestems.m4a").c_str());
    ASSERT_EQ(openOutcome(*p), 10u);
    EXPECT_FALSE(p->isStems());
    EXPECT_EQ(std::string(p->getStemName(0)), "");
    p->play();
    std::vector<float> out(kFrames * 2);
    std::vector<int16_t> ours;
    const int total = (kSeconds * 44100 - 2048) / int(kFrames);
    int blocks = 0;
    for (int guard = 0; guard < 8000 && blocks < total; guard++) {
        std::fill(out.begin(), out.end(), 0.0f);
        bool wrote;
        {
            testsupport::AudioSection section;
            wrote = p->processStereo(out.data(), false, kFrames, 1.0f);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kFrames * 1000000 / 44100 / 4));
        if (!wrote) {
            if (blocks) {
                ADD_FAILURE() << "underrun at block " << blocks;
                break;
            }
            continue;
        }
        blocks++;
        for (float x : out) ours.push_back(int16_t(std::lround(x * 32767.0f)));
    }
    ASSERT_EQ(blocks, total);
    expectTrack(ours, 0, dir_->file("ref"));
}

}  // namespace
