// The audio-file and offline-queue services over libavformat, libavcodec and libswresample.
#include "PlatformAudio.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platformaudio {

namespace {

// The first character takes the high byte. The array type admits embedded zeros, so "ms\0\x02"
// packs to 0x6D730002.
constexpr uint32_t fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// One packet's place in the byte store and on the frame timeline. startFrame is a running sum, so
// it has to be rebuilt whenever frames change or packets are split.
struct packetEntry {
    int64_t offset;    // into bytes
    uint32_t size;
    int64_t startFrame;  // in rendered frames, priming included
    uint32_t frames;
};

// The object behind a file handle. The callbacks, position, format and io serve just the opening;
// afterwards the accessors read the copied packets, cookie, tags and artwork, and pointers they
// return last until fileClose.
struct audioFile {
    void* userData = nullptr;
    ReadFunc read = nullptr;
    SizeFunc size = nullptr;
    int64_t position = 0;
    // The read callback's own error code, kept because libavformat is told just AVERROR(EIO).
    // fileOpenTrack returns it when packet reading stops on a failure.
    int lastError = 0;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    std::vector<unsigned char> bytes;  // every packet of the audio stream, in order
    std::vector<packetEntry> packets;
    std::vector<unsigned char> cookie;
    FileInfo info{};
    std::vector<std::pair<std::string, std::string>> infoEntries;
    std::vector<unsigned char> artwork;
};

// The container's tags under the info dictionary's names (FFmpeg's names, which are matched
// without regard to case, for the rest).
const char* infoKeyOf(const char* tag) {
    // Several tags can map to one key, as "comment" and "description" do; collectMetadata then
    // keeps the one it meets first.
    static const struct {
        const char* tag;
        const char* key;
    } names[] = {{"title", "title"},     {"artist", "artist"},      {"album", "album"},
                 {"comment", "comments"}, {"description", "comments"}, {"genre", "genre"},
                 {"track", "track number"}, {"tracknumber", "track number"}, {"date", "year"},
                 {"bpm", "tempo"},         {"tbpm", "tempo"},         {"tmpo", "tempo"}};
    // Null tells collectMetadata to leave the tag out.
    for (const auto& n : names)
        if (!av_strcasecmp(tag, n.tag)) return n.key;
    return nullptr;
}

// Tags of the container, then of the audio stream (Ogg keeps its comments there); the first of a
// name stays. The first attached picture is the artwork.
void collectMetadata(audioFile* f, const AVStream* audio) {
    auto take = [f](const AVDictionary* dict) {
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so passing the previous one
        // back walks the whole dictionary.
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
            const char* key = infoKeyOf(e->key);
            if (!key || !e->value) continue;
            bool seen = false;
            for (const auto& entry : f->infoEntries) seen = seen || entry.first == key;
            if (!seen) f->infoEntries.emplace_back(key, e->value);
        }
    };
    // The order decides conflicts: a title in the container hides a title on the stream.
    take(f->format->metadata);
    take(audio->metadata);
    for (unsigned i = 0; i < f->format->nb_streams && f->artwork.empty(); i++) {
        const AVStream* st = f->format->streams[i];
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.size > 0)
            f->artwork.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
    }
}

// libavformat's read callback. The position is tracked here and passed on explicitly, so the
// user's function needs no cursor of its own.
int ioRead(void* opaque, uint8_t* buffer, int size) {
    auto* f = static_cast<audioFile*>(opaque);
    uint32_t got = 0;
    int r = f->read(f->userData, f->position, uint32_t(size), buffer, &got);
    // A successful read of zero bytes counts as the end too: libavformat expects AVERROR_EOF
    // there, not 0.
    if (r == kEndOfFile || (r == 0 && got == 0)) return AVERROR_EOF;
    if (r) {
        f->lastError = r;
        return AVERROR(EIO);
    }
    f->position += got;
    return int(got);
}

// AVSEEK_SIZE only asks for the length and must not move the position. Otherwise just the number
// changes and no data is touched: with 1000 bytes, SEEK_END and -128 set 872.
int64_t ioSeek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<audioFile*>(opaque);
    int64_t total = f->size(f->userData);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return total;
        case SEEK_SET: f->position = offset; break;
        case SEEK_CUR: f->position += offset; break;
        case SEEK_END: f->position = total + offset; break;
        default: return -1;
    }
    return f->position;
}

// Maps the demuxer's name to a file type code. The MP4 demuxer's name is a comma-separated list of
// formats, so it is matched by substring after the exact names.
uint32_t fileTypeOf(const char* name) {
    struct { const char* name; uint32_t type; } const types[] = {
        {"flac", fourcc("flac")}, {"ogg", fourcc("Oggs")}, {"mp3", fourcc("MPG3")}, {"wav", fourcc("WAVE")},
        {"caf", fourcc("caff")},  {"aiff", fourcc("AIFF")}, {"aac", fourcc("adts")},
    };
    for (const auto& t : types)
        if (!std::strcmp(name, t.name)) return t.type;
    if (std::strstr(name, "mp4") || std::strstr(name, "m4a")) return fourcc("m4af");
    return fourcc("????");
}

// Maps a codec to a format code. The mu-law and A-law codecs have codes of their own, so they are
// matched before the "pcm_" prefix test that would make them "lpcm"; codecs without a code return
// their numeric id.
uint32_t formatIdOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP3: return fourcc(".mp3");
        case AV_CODEC_ID_MP2: return fourcc(".mp2");
        case AV_CODEC_ID_AAC: return fourcc("aac ");
        case AV_CODEC_ID_ALAC: return fourcc("alac");
        case AV_CODEC_ID_FLAC: return fourcc("flac");
        case AV_CODEC_ID_VORBIS: return fourcc("vorb");
        case AV_CODEC_ID_OPUS: return fourcc("opus");
        case AV_CODEC_ID_PCM_MULAW: return fourcc("ulaw");
        case AV_CODEC_ID_PCM_ALAW: return fourcc("alaw");
        case AV_CODEC_ID_ADPCM_IMA_WAV: return fourcc("ima4");
        case AV_CODEC_ID_ADPCM_MS: return fourcc("ms\0\x02");
        default: break;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d && std::strncmp(d->name, "pcm_", 4) == 0) return fourcc("lpcm");
    return uint32_t(id);
}

// Codec ids travel in the stream description's reserved field, so a queue built from a
// description alone finds its decoder.
struct queueState {
    AVCodecContext* codec = nullptr;
    // Created by convertFrame from the first decoded frame, whose channel count decides the output
    // layout.
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    NeedPacketsFunc needPackets = nullptr;
    void* userData = nullptr;
    // Holds its own copy of the bytes, so the caller's buffer is free for reuse once queueEnqueue
    // returns.
    struct fedPacket {
        std::vector<unsigned char> bytes;
        int64_t pts;  // frames since the last reset; AV_NOPTS_VALUE when the frames are not known
    };
    std::deque<fedPacket> pending;  // packets fed, not yet sent
    int64_t fedFrames = 0;          // frames of the packets fed since the last reset
    // Turns false at the first packet without a frame count. From there on fedFrames no longer
    // gives true start times, so later packets carry no timestamp until queueReset.
    bool fedFramesKnown = true;
    int64_t produced = 0;           // frames decoded since the last reset
    std::vector<int16_t> decoded;                     // stereo frames decoded, not yet rendered
    size_t decodedRead = 0;                           // samples of `decoded` already rendered
    // Used to cut a buffer into packets when it is enqueued without descriptions; 0 means the size
    // varies.
    uint32_t constantPacketBytes = 0;
    // draining is set once the decoder has been told that no more packets come, drained once it
    // has given its last frame. Between the two, frames it held back still come out.
    bool draining = false;
    bool drained = false;
    int inChannels = 0;
};

// Turns the decoder's current frame into interleaved 16-bit stereo at the end of q->decoded. The
// failure returns come before q->decoded is touched, so a frame that cannot be converted adds
// nothing and decodeAhead moves on.
bool convertFrame(queueState* q) {
    AVFrame* fr = q->frame;
    // Output keeps the packets' timing: a decoder that gives nothing for the first packet after a
    // reset (it only primes its overlap) leaves silence there; one that repeats frames loses them.
    int64_t dropFrames = 0, gapFrames = 0;
    if (fr->pts != AV_NOPTS_VALUE) {
        // Timestamps are in frames, the same unit as produced. With nothing produced yet, a frame
        // stamped 1152 is preceded by 1152 frames of silence, at most one second; with 1152
        // produced, one stamped 576 loses its first 576.
        if (fr->pts > q->produced) gapFrames = std::min<int64_t>(fr->pts - q->produced, fr->sample_rate);
        else dropFrames = q->produced - fr->pts;
    }
    int channels = fr->ch_layout.nb_channels;
    if (!q->resampler) {
        AVChannelLayout out{};
        // One channel stays one channel through the resampler and the loop below copies it to both
        // sides, so no mixing matrix touches its level.
        if (channels == 1)
            av_channel_layout_default(&out, 1);
        else
            out = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&q->resampler, &out, AV_SAMPLE_FMT_S16, fr->sample_rate, &fr->ch_layout,
                                AVSampleFormat(fr->format), fr->sample_rate, 0, nullptr) < 0)
            return false;
        if (channels > 2) av_opt_set_int(q->resampler, "clip_protection", 1, 0);
        if (swr_init(q->resampler) < 0) return false;
        q->inChannels = channels;
    }
    int outChannels = q->inChannels == 1 ? 1 : 2;
    // The rate does not change, so about as many frames come out as go in; the 64 more are
    // headroom.
    std::vector<int16_t> tmp(size_t(fr->nb_samples + 64) * size_t(outChannels));
    auto* out = reinterpret_cast<uint8_t*>(tmp.data());
    int n = swr_convert(q->resampler, &out, fr->nb_samples + 64, const_cast<const uint8_t**>(fr->extended_data),
                        fr->nb_samples);
    if (n < 0) return false;
    // Samples already rendered are removed before appending, which keeps the buffer from growing
    // over a long stream.
    if (q->decodedRead) {
        q->decoded.erase(q->decoded.begin(), q->decoded.begin() + ptrdiff_t(q->decodedRead));
        q->decodedRead = 0;
    }
    if (gapFrames) q->decoded.resize(q->decoded.size() + size_t(gapFrames) * 2, 0);
    q->produced += gapFrames;
    // A frame may be dropped whole. produced then stays as it was, and the next frame's timestamp
    // gives what is still to drop.
    int first = int(std::min<int64_t>(dropFrames, n));
    // Placed so that frame i of tmp lands at at + 2i, with the dropped ones falling before the new
    // data. In an empty buffer with first = 576 this wraps below zero and frame 576 comes back to
    // index 0, so the arithmetic has to stay unsigned.
    size_t at = q->decoded.size() - size_t(first) * 2;
    q->decoded.resize(at + size_t(n) * 2);
    q->produced += n - first;
    for (int i = first; i < n; i++) {
        // A single channel plays on both sides at its own level.
        q->decoded[at + size_t(i) * 2] = tmp[size_t(i) * size_t(outChannels)];
        // outChannels - 1 is 0 for a single channel, so both sides take the same sample, and 1 for
        // stereo.
        q->decoded[at + size_t(i) * 2 + 1] = tmp[size_t(i) * size_t(outChannels) + size_t(outChannels - 1)];
    }
    return true;
}

// Decodes until at least `frames` stereo frames wait or nothing more can come.
void decodeAhead(queueState* q, uint32_t frames) {
    while ((q->decoded.size() - q->decodedRead) / 2 < frames && !q->drained) {
        // Output is taken before input is given: the decoder answers EAGAIN when it has no frame
        // ready, and only then does the loop feed it.
        int r = avcodec_receive_frame(q->codec, q->frame);
        if (r == 0) {
            convertFrame(q);
            av_frame_unref(q->frame);
            continue;
        }
        if (r == AVERROR_EOF) {
            q->drained = true;
            break;
        }
        // Any other decoder error ends this call with whatever has been decoded so far.
        if (r != AVERROR(EAGAIN)) break;
        // The callback receives the queue so that it can call queueEnqueue from inside. It runs
        // just when no packet waits, and adding nothing is how it signals the end of the stream.
        if (q->pending.empty() && q->needPackets && !q->draining) q->needPackets(q->userData, q);
        if (q->pending.empty()) {
            // Without this stop, a draining decoder that still answered EAGAIN would keep the loop
            // running for ever.
            if (q->draining) break;
            q->draining = true;
            // A null packet starts the drain: the decoder gives up the frames it still holds, then
            // AVERROR_EOF.
            avcodec_send_packet(q->codec, nullptr);
            continue;
        }
        std::vector<unsigned char>& bytes = q->pending.front().bytes;
        // av_new_packet adds the zeroed padding that decoders may read past the data, which the
        // queued vector lacks. bytes refers to the front element, so the pop comes after the copy.
        if (av_new_packet(q->packet, int(bytes.size())) < 0) break;
        std::memcpy(q->packet->data, bytes.data(), bytes.size());
        q->packet->pts = q->pending.front().pts;
        q->pending.pop_front();
        avcodec_send_packet(q->codec, q->packet);  // a damaged packet is skipped, as a decoder would
        av_packet_unref(q->packet);
    }
}

// Block codecs (ADPCM) come in packets of several blocks; a packet here is one block, so that
// its size and frames describe the stream as the queue decodes it.
// An ADTS frame's header length (7, or 9 with a CRC) when it carries one raw data block, else 0.
int adtsHeaderBytes(const uint8_t* p, int size) {
    // The mask 0xF6 checks the rest of the sync word and the layer bits while letting the MPEG
    // version and CRC bits vary. The low two bits of byte 6 hold the number of raw blocks less
    // one. On 0 the caller leaves the packet whole.
    if (size < 9 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || (p[6] & 3) != 0) return 0;
    return (p[1] & 1) ? 7 : 9;
}

// The AudioSpecificConfig an ADTS header stands for: object type, frequency index, channels.
std::vector<unsigned char> adtsConfig(const uint8_t* p) {
    // Header bytes FF F1 50 80 give object type 1 + 1 = 2, frequency index 4 and 2 channels, which
    // pack into the configuration 12 10. The index and the channel number both straddle a byte
    // boundary.
    const unsigned objectType = ((p[2] >> 6) & 3) + 1u, index = (p[2] >> 2) & 15u;
    const unsigned channels = ((p[2] & 1u) << 2) | (p[3] >> 6);
    return {static_cast<unsigned char>(objectType << 3 | index >> 1),
            static_cast<unsigned char>((index & 1) << 7 | channels << 3)};
}

// Replaces the packet list with one entry per ADPCM block and leaves the bytes where they are. The
// new entries start at frame 0, so the caller has to rebuild startFrame afterwards.
void splitIntoBlocks(audioFile* f, const AVCodecParameters* par) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    uint32_t block = par->block_align > 0 ? uint32_t(par->block_align) : 0;
    if (!d || std::strncmp(d->name, "adpcm_", 6) != 0 || !block) return;
    // All or nothing: one packet that does not divide evenly leaves the list as it was. A packet
    // of 2048 bytes and 4068 frames with 512-byte blocks becomes 4 packets of 1017 frames.
    for (const packetEntry& e : f->packets)
        if (e.size % block || e.frames % (e.size / block)) return;
    std::vector<packetEntry> blocks;
    for (const packetEntry& e : f->packets) {
        uint32_t n = e.size / block;
        for (uint32_t i = 0; i < n; i++) blocks.push_back(packetEntry{e.offset + int64_t(i) * block, block, 0, e.frames / n});
    }
    f->packets.swap(blocks);
}

}  // namespace

// A track of -1 leaves the choice to libavformat's best audio stream.
int fileOpen(void* userData, ReadFunc read, SizeFunc size, void** out) {
    return fileOpenTrack(userData, read, size, -1, out);
}

// Demuxes one whole audio stream into memory, then closes the container, so the later calls on the
// handle do no reading. The callbacks and userData are needed just until this returns.
int fileOpenTrack(void* userData, ReadFunc read, SizeFunc size, int audioTrack, void** out) {
    *out = nullptr;
    auto* f = new audioFile;
    f->userData = userData;
    f->read = read;
    f->size = size;
    constexpr int ioSize = 32768;
    // libavformat may replace this buffer with another, so it must come from av_malloc and is
    // later freed through f->io->buffer, not through this pointer.
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    f->io = avio_alloc_context(ioBuffer, ioSize, 0, f, ioRead, nullptr, ioSeek);
    f->format = avformat_alloc_context();
    f->format->pb = f->io;
    int result = kError;
    AVPacket* pkt = av_packet_alloc();
    // Declared up here because goto fail may not jump over an initialised variable; the braces
    // around the main part below serve the same purpose.
    int stream = -1;
    if (avformat_open_input(&f->format, nullptr, nullptr, nullptr) < 0) {
        // On failure avformat_open_input has already freed the context, but not the custom io,
        // which the fail path releases.
        f->format = nullptr;
        goto fail;
    }
    if (avformat_find_stream_info(f->format, nullptr) < 0) goto fail;
    stream = -1;
    // k counts audio streams only: with video at 0 and audio at 1 and 2, track 1 is stream 2. The
    // loop also runs when no track was asked for, as it fills in audioTracks.
    for (unsigned i = 0, k = 0; i < f->format->nb_streams; i++) {
        if (f->format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (int(k) == audioTrack) stream = int(i);
        f->info.audioTracks = int32_t(++k);
    }
    if (audioTrack < 0) stream = av_find_best_stream(f->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) goto fail;
    {
        AVStream* st = f->format->streams[stream];
        AVCodecParameters* par = st->codecpar;
        int rate = par->sample_rate;
        // The frame conversions and the duration below divide by the rate or use it as a time
        // base.
        if (rate <= 0) goto fail;
        // Priming frames at the start of the stream. The codec's figure comes first; the first
        // packet's side data or a negative first timestamp may then replace it.
        int64_t skip = par->initial_padding;
        int64_t containerDuration = f->format->duration != AV_NOPTS_VALUE ? f->format->duration : 0;
        bool first = true;
        std::vector<int64_t> pts;
        // Raw AAC frames and a configuration, as the platform hands ADTS streams on: each packet
        // loses its ADTS header and the first header gives the configuration.
        const bool adts = par->codec_id == AV_CODEC_ID_AAC && !par->extradata_size && !std::strcmp(f->format->iformat->name, "aac");
        std::vector<unsigned char> adtsCookie;
        // A negative result means the end or an error alike; lastError tells them apart after the
        // loop.
        while (av_read_frame(f->format, pkt) >= 0) {
            if (pkt->stream_index == stream && pkt->size > 0) {
                const uint8_t* data = pkt->data;
                int size = pkt->size;
                if (adts) {
                    // A header of 0 leaves the packet unchanged. The first packet with a
                    // recognised header supplies the configuration for the stream.
                    const int header = adtsHeaderBytes(data, size);
                    if (header && adtsCookie.empty()) adtsCookie = adtsConfig(data);
                    data += header;
                    size -= header;
                }
                if (first) {
                    size_t sideSize = 0;
                    const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
                    // This side data begins with a little-endian count of samples to skip at the
                    // start. A count of 0 keeps the codec's figure.
                    if (side && sideSize >= 10 && AV_RL32(side)) skip = AV_RL32(side);
                    first = false;
                }
                packetEntry e{};
                e.offset = int64_t(f->bytes.size());
                e.size = uint32_t(size);
                // Container time to frames: a duration of 1920 on a 1/90000 base at 48000 Hz is
                // 1024. Without one the codec's fixed frame size is taken, and 0 is left for the
                // timestamp pass below.
                int64_t duration = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, rate}) : 0;
                if (duration <= 0) duration = par->frame_size > 0 ? par->frame_size : 0;
                e.frames = uint32_t(duration);
                // pts runs parallel to f->packets by index. That holds until splitIntoBlocks
                // changes the list, so the timestamps have to be used before it.
                pts.push_back(pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(pkt->pts, st->time_base, AVRational{1, rate}));
                // A stream whose first packet lies before time zero (Vorbis, Opus) primes by that much.
                if (pts.size() == 1 && pts[0] != AV_NOPTS_VALUE && pts[0] < 0) skip = std::max<int64_t>(skip, -pts[0]);
                e.startFrame = f->packets.empty() ? 0 : f->packets.back().startFrame + f->packets.back().frames;
                f->bytes.insert(f->bytes.end(), data, data + size);
                f->packets.push_back(e);
            }
            av_packet_unref(pkt);
        }
        // A failed read looks like an early end to the loop above, so the reader's own error is
        // returned instead of a shortened file.
        if (f->lastError) {
            result = f->lastError;
            goto fail;
        }
        if (f->packets.empty()) goto fail;
        // Containers that give no packet durations (CAF) give timestamps: the frames of a packet
        // reach the next one's; the last one reaches the stream's end.
        int64_t end = st->duration != AV_NOPTS_VALUE ? av_rescale_q(st->duration, st->time_base, AVRational{1, rate}) : 0;
        for (size_t i = 0; i < f->packets.size(); i++) {
            // Frame counts already known stay. With timestamps 0, 4096, 8192 and an end at 10000,
            // the missing ones become 4096, 4096 and 1808.
            if (f->packets[i].frames || pts[i] == AV_NOPTS_VALUE) continue;
            int64_t next = i + 1 < pts.size() ? pts[i + 1] : end;
            if (next != AV_NOPTS_VALUE && next > pts[i]) f->packets[i].frames = uint32_t(next - pts[i]);
        }
        // Needs the final frame counts, and resets the start frames that the loop after it
        // rebuilds.
        splitIntoBlocks(f, par);
        for (size_t i = 1; i < f->packets.size(); i++)
            f->packets[i].startFrame = f->packets[i - 1].startFrame + f->packets[i - 1].frames;
        // The tags and pictures belong to the container, so they are copied before it is closed.
        collectMetadata(f, st);
        // A configuration from the container wins; the one built from an ADTS header is used when
        // there is none.
        if (par->extradata_size > 0) f->cookie.assign(par->extradata, par->extradata + par->extradata_size);
        else if (!adtsCookie.empty()) f->cookie = adtsCookie;

        FileInfo& info = f->info;
        info.fileType = fileTypeOf(f->format->iformat->name);
        StreamDescription& d = info.format;
        d.sampleRate = rate;
        d.formatID = formatIdOf(par->codec_id);
        d.channelsPerFrame = uint32_t(par->ch_layout.nb_channels);
        d.bitsPerChannel = uint32_t(par->bits_per_raw_sample ? par->bits_per_raw_sample : par->bits_per_coded_sample);
        d.reserved = uint32_t(par->codec_id);
        // Constant when every packet but the last has the same frames (bytes).
        uint32_t frames = f->packets[0].frames, bytes = f->packets[0].size;
        // The last packet is not compared since it may be short: 4096, 4096, 1808 still count as
        // constant 4096. A difference leaves 0, which stands for variable.
        for (size_t i = 1; i + 1 < f->packets.size(); i++) {
            if (f->packets[i].frames != frames) frames = 0;
            if (f->packets[i].size != bytes) bytes = 0;
        }
        d.framesPerPacket = frames;
        d.bytesPerPacket = bytes;
        // Set when the division is exact: a PCM packet of 4096 bytes and 1024 frames gives 4 bytes
        // per frame.
        if (frames && bytes && bytes % frames == 0) d.bytesPerFrame = bytes / frames;
        for (const packetEntry& e : f->packets) info.maximumPacketSize = std::max(info.maximumPacketSize, e.size);
        info.packetCount = int64_t(f->packets.size());
        info.encoderDelay = skip;
        // Opus states its own; MPEG audio needs the frames its bit reservoir and overlap reach into.
        info.seekPreRoll = par->seek_preroll > 0 ? par->seek_preroll : 0;
        // Four packets, so 4 * 1152 = 4608 frames for MPEG-1 Layer III and 4 * 576 = 2304 for
        // packets of 576. When the frames vary, 1152 is assumed.
        if (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2)
            info.seekPreRoll = std::max<int64_t>(info.seekPreRoll, 4 * int64_t(frames ? frames : 1152));
        // The container's own estimate when it has one (from a header, or from the bit rate).
        int64_t total = f->packets.back().startFrame + f->packets.back().frames;
        // The sum of the packets is the fallback; the stream's own duration replaces it first,
        // then the container's.
        info.estimatedDurationSeconds = double(total) / rate;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            info.estimatedDurationSeconds = double(st->duration) * av_q2d(st->time_base);
        else if (containerDuration > 0)
            info.estimatedDurationSeconds = double(containerDuration) / AV_TIME_BASE;
    }
    av_packet_free(&pkt);
    // The packets are held: the container and its reader are done with.
    avformat_close_input(&f->format);
    av_freep(&f->io->buffer);
    avio_context_free(&f->io);
    *out = f;
    return 0;
fail:
    // Reached with the io and packet allocated, while format is null if opening it failed. The
    // context is closed before the io it reads through is freed, as on the success path.
    av_packet_free(&pkt);
    if (f->format) avformat_close_input(&f->format);
    av_freep(&f->io->buffer);
    avio_context_free(&f->io);
    delete f;
    return result;
}

int fileGetInfo(void* file, FileInfo* info) {
    if (!file) return kError;
    *info = static_cast<audioFile*>(file)->info;
    return 0;
}

// No cookie gives a null pointer with size 0 and still returns 0.
int fileGetMagicCookie(void* file, const void** bytes, uint32_t* size) {
    if (!file) return kError;
    auto* f = static_cast<audioFile*>(file);
    *bytes = f->cookie.empty() ? nullptr : f->cookie.data();
    *size = uint32_t(f->cookie.size());
    return 0;
}

// With packets starting at 0, 1024 and 2048, frame 1500 gives packet 1 and start 1024, so 476
// decoded frames lie before the one wanted. Negative frames count as 0 and frames past the end
// give the last packet. Index 0 exists because opening refuses a file without packets.
int filePacketForFrame(void* file, int64_t frame, int64_t* packet, int64_t* packetStartFrame) {
    if (!file) return kError;
    auto* f = static_cast<audioFile*>(file);
    if (frame < 0) frame = 0;
    // The last packet starting at or before the frame.
    auto it = std::upper_bound(f->packets.begin(), f->packets.end(), frame,
                               [](int64_t v, const packetEntry& e) { return v < e.startFrame; });
    size_t index = it == f->packets.begin() ? 0 : size_t(it - f->packets.begin()) - 1;
    *packet = int64_t(index);
    *packetStartFrame = f->packets[index].startFrame;
    return 0;
}

// Copies whole packets until the count or the room runs out. Both counts are in-out: capacity on
// entry, the amount delivered on return.
int fileReadPackets(void* file, int64_t startPacket, uint32_t* ioBytes, PacketDescription* descriptions,
                    uint32_t* ioPackets, void* buffer) {
    if (!file) return kError;
    auto* f = static_cast<audioFile*>(file);
    // The capacities are saved first because the same variables are then zeroed, so that the end
    // of the file reports nothing delivered.
    uint32_t room = *ioBytes, want = *ioPackets;
    *ioBytes = 0;
    *ioPackets = 0;
    if (startPacket < 0 || startPacket >= int64_t(f->packets.size())) return kEndOfFile;
    uint32_t used = 0, count = 0;
    for (size_t i = size_t(startPacket); i < f->packets.size() && count < want; i++) {
        const packetEntry& e = f->packets[i];
        // With room for 1000 bytes and packets of 417, two fit and 834 bytes are used. If not even
        // the first fits, the call returns 0 with no packets.
        if (used + e.size > room) break;
        std::memcpy(static_cast<unsigned char*>(buffer) + used, f->bytes.data() + e.offset, e.size);
        // The offset counts from the start of the caller's buffer, not into the file's byte store.
        if (descriptions) descriptions[count] = PacketDescription{int64_t(used), e.frames, e.size};
        used += e.size;
        count++;
    }
    *ioBytes = used;
    *ioPackets = count;
    return 0;
}

// Callers step index up from 0 until kEndOfFile. The strings belong to the file and last until
// fileClose.
int fileGetInfoEntry(void* file, uint32_t index, const char** key, const char** value) {
    if (!file) return kError;
    const audioFile* f = static_cast<const audioFile*>(file);
    if (index >= f->infoEntries.size()) return kEndOfFile;
    *key = f->infoEntries[index].first.c_str();
    *value = f->infoEntries[index].second.c_str();
    return 0;
}

// A file without a picture gives null and size 0, not an error.
int fileGetAlbumArtwork(void* file, const void** bytes, uint32_t* size) {
    if (!file) return kError;
    const audioFile* f = static_cast<const audioFile*>(file);
    *bytes = f->artwork.empty() ? nullptr : f->artwork.data();
    *size = uint32_t(f->artwork.size());
    return 0;
}

void fileClose(void* file) { delete static_cast<audioFile*>(file); }

// Builds a decoder from the description and cookie alone, with no file needed. The description's
// reserved field must hold an FFmpeg codec id, as fileOpenTrack fills it.
int queueNew(const StreamDescription* format, const void* cookie, uint32_t cookieSize, NeedPacketsFunc needPackets,
             void* userData, void** out) {
    *out = nullptr;
    AVCodecID id = AVCodecID(format->reserved);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return kError;
    auto* q = new queueState;
    q->codec = avcodec_alloc_context3(codec);
    q->codec->sample_rate = int(format->sampleRate);
    av_channel_layout_default(&q->codec->ch_layout, int(format->channelsPerFrame));
    q->codec->bits_per_coded_sample = int(format->bitsPerChannel);
    if (cookie && cookieSize) {
        // Allocated with av_mallocz because avcodec_free_context frees it, and with zeroed padding
        // because decoders may read past the end.
        q->codec->extradata = static_cast<uint8_t*>(av_mallocz(cookieSize + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(q->codec->extradata, cookie, cookieSize);
        q->codec->extradata_size = int(cookieSize);
        // The queue renders the priming of every format (the file records how much): an Opus
        // header's pre-skip would make the decoder drop it instead.
        if (id == AV_CODEC_ID_OPUS && cookieSize >= 19 && !std::memcmp(cookie, "OpusHead", 8))
            q->codec->extradata[10] = q->codec->extradata[11] = 0;
    }
    // Block codecs cut their input by this size, so it is set just for streams whose packets are
    // constant in both bytes and frames.
    if (format->bytesPerPacket && format->framesPerPacket) q->codec->block_align = int(format->bytesPerPacket);
    // One tick per frame, so the timestamps set in queueEnqueue and compared in convertFrame are
    // plain frame numbers.
    q->codec->pkt_timebase = AVRational{1, int(format->sampleRate)};
    if (avcodec_open2(q->codec, codec, nullptr) < 0) {
        avcodec_free_context(&q->codec);
        delete q;
        return kError;
    }
    q->frame = av_frame_alloc();
    q->packet = av_packet_alloc();
    q->needPackets = needPackets;
    q->userData = userData;
    q->constantPacketBytes = format->bytesPerPacket;
    *out = q;
    return 0;
}

// Copies packets into the queue; decoding waits until queueRender. With descriptions each packet
// is cut out by offset and size, without them the buffer is cut into constant-size packets.
int queueEnqueue(void* queue, const void* bytes, uint32_t size, const PacketDescription* descriptions, uint32_t count) {
    if (!queue) return kError;
    auto* q = static_cast<queueState*>(queue);
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (q->draining) {
        // Fed again after the end: start over from a clean decoder.
        avcodec_flush_buffers(q->codec);
        // fedFrames and produced are kept, so packets fed after the end continue on the same
        // timeline; queueReset is what sets it back to zero.
        q->draining = q->drained = false;
    }
    if (descriptions && count) {
        for (uint32_t i = 0; i < count; i++) {
            const PacketDescription& d = descriptions[i];
            // The sum is taken in 64 bits so that it cannot wrap past size. On an error, packets
            // already taken from this call stay queued.
            if (d.startOffset < 0 || uint64_t(d.startOffset) + d.dataByteSize > size) return kError;
            q->pending.push_back({std::vector<unsigned char>(b + d.startOffset, b + d.startOffset + d.dataByteSize),
                                  q->fedFramesKnown && d.variableFramesInPacket ? q->fedFrames : AV_NOPTS_VALUE});
            if (!d.variableFramesInPacket) q->fedFramesKnown = false;
            // Counted after the push, so a packet's timestamp is its first frame: three packets of
            // 1152 get 0, 1152 and 2304.
            q->fedFrames += d.variableFramesInPacket;
        }
    } else {
        // With a constant size of 300, a buffer of 1000 bytes gives three packets and the last 100
        // bytes are not queued. With no constant size the whole buffer is one packet; the test on
        // step ends the loop for an empty one.
        uint32_t step = q->constantPacketBytes ? q->constantPacketBytes : size;
        for (uint32_t at = 0; at + step <= size && step; at += step)
            q->pending.push_back({std::vector<unsigned char>(b + at, b + at + step), AV_NOPTS_VALUE});
    }
    return 0;
}

// Decodes on demand, calling needPackets through decodeAhead on the caller's thread. Fewer frames
// than asked for, down to 0, mean that the stream has ended or the decoder stopped on an error.
int queueRender(void* queue, uint32_t frames, int16_t* output, uint32_t* rendered) {
    *rendered = 0;
    if (!queue) return kError;
    auto* q = static_cast<queueState*>(queue);
    decodeAhead(q, frames);
    size_t have = (q->decoded.size() - q->decodedRead) / 2;
    uint32_t n = uint32_t(std::min<size_t>(have, frames));
    // Four bytes are one stereo frame of 16-bit samples, while decodedRead counts single samples:
    // 512 frames copy 2048 bytes and move it by 1024.
    std::memcpy(output, q->decoded.data() + q->decodedRead, size_t(n) * 4);
    q->decodedRead += size_t(n) * 2;
    if (q->decodedRead == q->decoded.size()) {
        q->decoded.clear();
        q->decodedRead = 0;
    }
    *rendered = n;
    return 0;
}

// Prepares the queue for packets from another position. The decoder keeps its configuration;
// waiting packets, decoded audio and the frame counts go, so the next packet fed starts at frame
// 0.
void queueReset(void* queue) {
    if (!queue) return;
    auto* q = static_cast<queueState*>(queue);
    avcodec_flush_buffers(q->codec);
    // swr_free also nulls the pointer, so convertFrame builds a new resampler with no samples left
    // over from before.
    if (q->resampler) swr_free(&q->resampler);
    q->pending.clear();
    q->fedFrames = 0;
    q->fedFramesKnown = true;
    q->produced = 0;
    q->decoded.clear();
    q->decodedRead = 0;
    q->draining = q->drained = false;
}

void queueDispose(void* queue) {
    if (!queue) return;
    auto* q = static_cast<queueState*>(queue);
    // The resampler may never have been created; swr_free accepts that. The cookie copy goes with
    // the codec context.
    swr_free(&q->resampler);
    av_frame_free(&q->frame);
    av_packet_free(&q->packet);
    avcodec_free_context(&q->codec);
    delete q;
}

}  // namespace platformaudio
