// Whole-file MP3 decode speed, one thread, in times real time: ours through the decoder front
// (container and frame decoder), libmpg123's plain-C decoder ("generic") and its default decoder
// for this CPU (16-bit output), and ffmpeg's mp3float through libavformat and libavcodec, on the
// same 120 s streams made at start by sox and lame: 128 and 320 kbit/s, stereo (joint) and mono.
// Before any timing each decoder's 16-bit output is checked against libmpg123's default decoder
// (RMS difference at most 0.5 LSB: two independent roundings to 16 bits give 0.41); each decode is one iteration, five repetitions interleaved in random order, and
// the medians are printed as time ratios to the peers.
#include <benchmark/benchmark.h>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/BenchSupport.h"
#include "decoder/OrvaneDecoder.h"
#include "mp3_test_util.h"

namespace {

constexpr int kSeconds = 120;

struct Stream {
    const char* name;
    const char* lame;
    std::string path;
};

Stream gStreams[] = {
    {"128k_stereo", "-b 128 -m j", {}},
    {"320k_stereo", "-b 320 -m j", {}},
    {"128k_mono", "-b 128 -m m", {}},
    {"320k_mono", "-b 320 -m m", {}},
};

std::string gDir;

bool makeStreams() {
    char dir[] = "/tmp/orvane_mp3_bench_XXXXXX";
    if (!mkdtemp(dir)) return false;
    gDir = dir;
    const std::string stereo = gDir + "/s.wav", mono = gDir + "/m.wav";
    const std::string synth = " synth " + std::to_string(kSeconds) + " pluck 220 pluck 330 pinknoise vol 0.4";
    if (std::system(("sox -n -r 44100 -c 2 " + stereo + synth + " && sox " + stereo + " -c 1 " + mono).c_str()) != 0)
        return false;
    for (Stream& s : gStreams) {
        s.path = gDir + "/" + s.name + ".mp3";
        const bool isMono = std::string(s.name).find("mono") != std::string::npos;
        const std::string cmd = std::string("lame --quiet ") + s.lame + " " + (isMono ? mono : stereo) + " " + s.path;
        if (std::system(cmd.c_str()) != 0) return false;
    }
    std::remove(stereo.c_str());
    std::remove(mono.c_str());
    return true;
}

void removeStreams() {
    for (Stream& s : gStreams) std::remove(s.path.c_str());
    if (!gDir.empty()) std::remove(gDir.c_str());
}

// Every decoder gives interleaved stereo 16-bit samples when `pcm` is not null (mono doubled);
// each returns false when the stream could not be decoded.

bool decodeOurs(const std::string& path, std::vector<short>* pcm) {
    Orvane::Decoder d;
    if (d.open(path.c_str()) != 0) return false;
    static short buf[(4096 + 8192) * 2];
    int r;
    while ((r = d.decodeAudio(buf, 4096)) > 0)
        if (pcm) pcm->insert(pcm->end(), buf, buf + r * 2);
    benchmark::DoNotOptimize(buf);
    return r == 0;
}

bool decodeMpg123(const char* decoder, const std::string& path, std::vector<short>* pcm) {
    mpg123_handle* h = mpg123_new(decoder, nullptr);
    if (!h) return false;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    bool ok = mpg123_open(h, path.c_str()) == MPG123_OK;
    static unsigned char buf[1 << 16];
    size_t done = 0;
    int rc;
    while (ok && (rc = mpg123_read(h, buf, sizeof buf, &done)) != MPG123_DONE) {
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) ok = false;
        if (pcm) pcm->insert(pcm->end(), reinterpret_cast<short*>(buf), reinterpret_cast<short*>(buf) + done / 2);
    }
    benchmark::DoNotOptimize(buf);
    mpg123_close(h);
    mpg123_delete(h);
    return ok;
}

void collectFloat(const AVFrame* f, std::vector<short>* pcm) {
    const int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; ++i)
        for (int c = 0; c < 2; ++c) {
            const float v = reinterpret_cast<const float*>(f->extended_data[channels == 1 ? 0 : c])[i] * 32768.0f;
            pcm->push_back(short(std::lrint(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v)));
        }
}

bool decodeFfmpeg(const std::string& path, std::vector<short>* pcm) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = ctx && avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0 &&
              avcodec_parameters_to_context(ctx, format->streams[0]->codecpar) >= 0;
    if (ok) {
        ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;  // no gapless trimming, as for the others
        ctx->thread_count = 1;
        ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (ok && av_read_frame(format, packet) >= 0) {
        if (avcodec_send_packet(ctx, packet) >= 0)
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                if (pcm) collectFloat(frame, pcm);
                benchmark::DoNotOptimize(frame->extended_data[0]);
            }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return ok;
}

enum Decoder { Ours, Mpg123Generic, Mpg123Best, Ffmpeg };
const char* const kDecoderNames[] = {"ours", "mpg123_generic", "mpg123_best", "ffmpeg_mp3float"};

bool decode(Decoder d, const std::string& path, std::vector<short>* pcm) {
    switch (d) {
        case Ours: return decodeOurs(path, pcm);
        case Mpg123Generic: return decodeMpg123("generic", path, pcm);
        case Mpg123Best: return decodeMpg123(nullptr, path, pcm);
        case Ffmpeg: return decodeFfmpeg(path, pcm);
    }
    return false;
}

// SNR and RMS difference (LSB) of each decoder against libmpg123's default decoder, per stream,
// decoded once before timing.
double gSnr[4][4], gRms[4][4];

bool checked(benchmark::State& state, int stream, Decoder d) {
    if (gStreams[stream].path.empty()) {
        state.SkipWithError("sox or lame failed");
        return false;
    }
    if (gSnr[stream][d] == 0) {
        std::vector<short> ref, ours;
        if (!decode(Mpg123Best, gStreams[stream].path, &ref) || !decode(d, gStreams[stream].path, &ours))
            gSnr[stream][d] = -1;
        else  // our front decodes lame's Info frame as 1152 silent frames; the others skip it
            gSnr[stream][d] = mp3test::snrDb(ours, ref, 2304, &gRms[stream][d]);
    }
    if (gSnr[stream][d] < 0 || gRms[stream][d] > 0.5) {
        state.SkipWithError("output differs from libmpg123's");
        return false;
    }
    return true;
}

void run(benchmark::State& state, int stream, Decoder d) {
    if (!checked(state, stream, d)) return;
    for (auto _ : state)
        if (!decode(d, gStreams[stream].path, nullptr)) state.SkipWithError("decode failed");
}

}  // namespace

int main(int argc, char** argv) {
    mpg123_init();
    av_log_set_level(AV_LOG_ERROR);
    if (!makeStreams())
        for (Stream& s : gStreams) s.path.clear();
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 4; ++d)
            benchmark::RegisterBenchmark((std::string(gStreams[s].name) + "/" + kDecoderNames[d]).c_str(), run, s,
                                         Decoder(d))
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    OrvaneBench::initialize(&argc, argv, 5);
    OrvaneBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    removeStreams();
    mpg123_exit();
    for (const auto& [name, why] : reporter.errors) std::printf("NOT TIMED: %s: %s\n", name.c_str(), why.c_str());
    std::printf("times real time, one thread; time ratios ours/peer; against libmpg123's default: SNR dB, RMS LSB\n");
    std::printf("%-12s %8s %9s %8s %8s  %-7s %-7s %-7s  %-12s %-12s %-12s\n", "stream", "ours", "generic", "best",
                "ffmpeg", "/gener", "/best", "/ffmpeg", "ours", "generic", "ffmpeg");
    for (int s = 0; s < 4; ++s) {
        double t[4];
        for (int d = 0; d < 4; ++d)
            t[d] = reporter.ns(std::string(gStreams[s].name) + "/" + kDecoderNames[d] + "/iterations:1");
        auto speed = [&](int d) { return t[d] > 0 ? kSeconds * 1e9 / t[d] : 0.0; };
        auto ratio = [&](int d) { return t[0] > 0 && t[d] > 0 ? t[0] / t[d] : 0.0; };
        std::printf("%-12s %8.1f %9.1f %8.1f %8.1f  %-7.3f %-7.3f %-7.3f  %4.1f %5.3f   %4.1f %5.3f   %4.1f %5.3f\n",
                    gStreams[s].name, speed(0), speed(1), speed(2), speed(3), ratio(1), ratio(2), ratio(3), gSnr[s][0],
                    gRms[s][0], gSnr[s][1], gRms[s][1], gSnr[s][3], gRms[s][3]);
    }
    return reporter.errors.empty() ? 0 : 1;
}
