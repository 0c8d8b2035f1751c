// The decoders of the AAC benchmarks: ours, and the peers libfaad (faad2) and libavcodec's aac
// decoder, each decoding a whole ADTS stream in one call, one thread.
#pragma once
#include <benchmark/benchmark.h>
#include <neaacdec.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

#include "decoder/OrvaneAACDecoder.h"

namespace OrvaneBench {

// Ours: the stream from its start, each decoded block's `frames` interleaved stereo frames
// appended to *pcm when pcm is set; returns the count of decoded blocks.
template <class Sample>
int decodeOurs(Orvane::aacDecoder& dec, std::vector<unsigned char>& data, int frames, std::vector<Sample>* pcm) {
    static short frame[4096];
    dec.reset();
    unsigned char* cursor = data.data();
    unsigned char* const end = data.data() + data.size();
    int blocks = 0;
    while (end - cursor >= 7) {
        int offset = 0;
        unsigned char* before = cursor;
        const int rc = dec.decodeFrame(&offset, &cursor, int(end - cursor), frame);
        if (rc == 2 || cursor == before) break;
        if (rc == 0) {
            blocks++;
            if (pcm) pcm->insert(pcm->end(), frame, frame + 2 * frames);
        }
    }
    benchmark::DoNotOptimize(frame);
    return blocks;
}

// libfaad's 16-bit output, interleaved as it gives it, appended to *pcm when pcm is set.
inline void decodeFaad(std::vector<unsigned char>& data, std::vector<short>* pcm) {
    NeAACDecHandle h = NeAACDecOpen();
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h);
    config->outputFormat = FAAD_FMT_16BIT;
    NeAACDecSetConfiguration(h, config);
    unsigned long rate = 0;
    unsigned char channels = 0;
    size_t at = 0;
    if (NeAACDecInit(h, data.data(), static_cast<unsigned long>(data.size()), &rate, &channels) < 0) {
        NeAACDecClose(h);
        return;
    }
    NeAACDecFrameInfo info;
    while (at < data.size()) {
        void* out = NeAACDecDecode(h, &info, data.data() + at, static_cast<unsigned long>(data.size() - at));
        if (info.error || info.bytesconsumed == 0) break;
        at += info.bytesconsumed;
        if (pcm && out && info.samples) {
            const short* s = static_cast<const short*>(out);
            pcm->insert(pcm->end(), s, s + info.samples);
        }
        benchmark::DoNotOptimize(out);
    }
    NeAACDecClose(h);
}

// libavcodec's decoder, ADTS frames split by their headers as a demuxer does. Returns the frames
// decoded; when pcm is set, appends the first two channels (one channel twice) interleaved, as
// float in 16-bit units.
inline int decodeAvcodec(std::vector<unsigned char>& data, std::vector<float>* pcm = nullptr) {
    int frames = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t at = 0;
    while (at + 7 <= data.size()) {
        const unsigned char* h = data.data() + at;
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (length < 7 || at + length > data.size()) break;
        packet->data = data.data() + at;
        packet->size = length;
        at += length;
        if (avcodec_send_packet(ctx, packet) < 0) continue;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            benchmark::DoNotOptimize(frame->data[0]);
            ++frames;
            if (pcm && frame->format == AV_SAMPLE_FMT_FLTP) {
                const int channels = frame->ch_layout.nb_channels;
                const float* l = reinterpret_cast<const float*>(frame->extended_data[0]);
                const float* r = reinterpret_cast<const float*>(frame->extended_data[channels > 1 ? 1 : 0]);
                for (int i = 0; i < frame->nb_samples; ++i) pcm->push_back(l[i] * 32768.0f), pcm->push_back(r[i] * 32768.0f);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return frames;
}

}  // namespace OrvaneBench
