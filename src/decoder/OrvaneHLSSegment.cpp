// HLS segment preparation: decryption, transport-stream demultiplexing and the frame scan.
#include "decoder/OrvaneHLSSegment.h"

#include "decoder/OrvaneMusicFlowDecoder.h"
#include "net/OrvaneAES.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Orvane {

namespace {

// Transport streams come in packets of this fixed size, so the demultiplexer walks the file in
// steps of it.
constexpr size_t kPacket = 188;
// Segments are seconds of audio; a file larger than this is not one.
constexpr long kMaxSegmentBytes = 64L * 1048576;

// Clears the path as well as deleting the file, so an empty path means "no file" and a second call
// does nothing.
void removeFile(std::string* path) {
    if (!path->empty()) unlink(path->c_str());
    path->clear();
}

// The size is checked before the buffer is allocated. An empty file succeeds with empty data, so
// callers test the size themselves.
bool readWholeFile(const std::string& path, std::vector<unsigned char>* data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxSegmentBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data->resize(size_t(size));
        ok = size == 0 || std::fread(data->data(), 1, size_t(size), f) == size_t(size);
    }
    std::fclose(f);
    return ok;
}

// On success the caller owns the new file named by path; on failure the file is gone and path is
// empty.
bool writeNewFile(const char* tempFolder, const char* suffix, const unsigned char* data, size_t bytes,
                  std::string* path) {
    std::FILE* f = hlsCreateTempFile(tempFolder, suffix, path);
    if (!f) return false;
    bool ok = bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) removeFile(path);
    return ok;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// MPEG-4 sampling frequencies (ISO/IEC 14496-3, table 1.18).
constexpr int32_t kAdtsRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// MPEG-1 Layer III bit rates in kbit/s (ISO/IEC 11172-3, 2.4.2.3) and sampling frequencies.
constexpr int32_t kMp3Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// In the order of the two-bit rate field of the frame header; the field value 3 is reserved and
// must be rejected before indexing.
constexpr int32_t kMp3Rates[3] = {44100, 48000, 32000};

// Result of one scan. Offsets are relative to the scanned buffer, bad counts the bytes skipped
// while looking for a frame, and atLimit says the scan gave up, so its offsets cover only the part
// before that point.
struct scanPass {
    std::vector<int32_t> offsets;
    size_t bad = 0;
    bool atLimit = false;
    int32_t rate = 0;
};

// ADTS headers (ISO/IEC 14496-3, 1.A.2.2): one raw data block per frame, no CRC-less frame
// shorter than its header; frames that do not fit in the data are not frames.
scanPass scanAdts(const unsigned char* a, size_t n, size_t limit) {
    scanPass r;
    if (n < 10) return r;
    size_t p = 0;
    while (p + 7 <= n) {
        const unsigned char* h = a + p;
        // The 13-bit frame length, header included, spans three bytes. With the low bits of h[3]
        // 0, h[4] 0x2E and h[5] 0x60 it is 368 + 3 = 371.
        size_t length = size_t((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
        size_t header = (h[1] & 1) ? 7 : 9;
        unsigned index = (h[2] >> 2) & 15;
        // The mask leaves the MPEG version and CRC bits free but requires the layer bits to be
        // zero, which keeps MP3 headers out. Requiring length >= header also guarantees that the
        // scan moves forward.
        if (h[0] == 0xFF && (h[1] & 0xF6) == 0xF0 && (h[6] & 3) == 0 && index <= 11 && length >= header &&
            p + length <= n) {
            r.offsets.push_back(int32_t(p));
            r.rate = kAdtsRates[index];
            p += length;
            continue;
        }
        // No frame here: move one byte and try again, so the scan finds the next frame after
        // damage.
        p++;
        if (++r.bad >= limit) {
            r.atLimit = true;
            break;
        }
    }
    return r;
}

scanPass scanMp3(const unsigned char* a, size_t n, size_t limit) {
    scanPass r;
    size_t perRate[3] = {0, 0, 0};
    size_t q = 0;
    while (q + 4 <= n) {
        const unsigned char* h = a + q;
        unsigned rateIndex = (h[2] >> 2) & 3, kbpsIndex = h[2] >> 4;
        // Matches MPEG-1 Layer III with or without a CRC. The rate is counted before the bit rate
        // and the fit are checked, so a header can vote without giving a frame.
        if (h[0] == 0xFF && (h[1] & 0xFE) == 0xFA && rateIndex != 3) {
            perRate[rateIndex]++;
            if (kbpsIndex >= 1 && kbpsIndex <= 14) {
                // 144000 is 1152 samples / 8 bits * 1000, and the last term is the padding byte.
                // At 128 kbit/s and 44100 Hz this gives 417 bytes, or 418 with padding.
                size_t size = size_t(144000 * kMp3Kbps[kbpsIndex] / kMp3Rates[rateIndex]) + ((h[2] >> 1) & 1);
                if (q + size <= n) {
                    r.offsets.push_back(int32_t(q));
                    q += size;
                    continue;
                }
            }
        }
        q++;
        if (++r.bad >= limit) {
            r.atLimit = true;
            break;
        }
    }
    // The rate seen most often wins, so a few false headers don't change it. Without a clear
    // winner the result falls through to 48000, and it is never 0.
    if (perRate[2] > perRate[0] && perRate[2] > perRate[1]) r.rate = 32000;
    else if (perRate[0] > perRate[1]) r.rate = 44100;
    else r.rate = 48000;
    return r;
}

// Size of the ID3v2 tag at the start, header included (0 when there is none).
size_t id3Size(const unsigned char* a, size_t n) {
    if (n < 10 || std::memcmp(a, "ID3", 3) != 0) return 0;
    const unsigned char* s = a + 6;
    uint32_t size;
    // Sizes are normally stored seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, and 267
    // with the header. A version 4 tag with a high bit set can't be in that form and is read as a
    // plain 32-bit number.
    if (a[3] == 4 && (s[0] | s[1] | s[2] | s[3]) & 0x80)
        size = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
    else
        size = uint32_t(s[0] & 0x7F) << 21 | uint32_t(s[1] & 0x7F) << 14 | uint32_t(s[2] & 0x7F) << 7 | (s[3] & 0x7F);
    // The result may lie past the end of the data; the caller has to compare it with the size.
    return std::min<size_t>(size, 268435456) + 10;
}

}  // namespace

// Without IV text the sequence number is the IV, big-endian in the last eight bytes: 258 gives
// iv[14] = 1 and iv[15] = 2. When this returns false, iv may be partly filled and must not be
// used.
bool hlsSegmentIV(std::string_view ivText, int64_t sequenceNumber, unsigned char iv[16]) {
    std::memset(iv, 0, 16);
    if (ivText.empty()) {
        uint64_t n = uint64_t(sequenceNumber);
        for (int i = 0; i < 8; i++) iv[15 - i] = static_cast<unsigned char>(n >> (8 * i));
        return true;
    }
    if (ivText.size() < 3 || ivText[0] != '0' || (ivText[1] != 'x' && ivText[1] != 'X')) return false;
    std::string_view digits = ivText.substr(2);
    if (digits.size() > 32) return false;
    // Digits are read from the right, so a short value is padded with zeros on the left: 0x1A2
    // gives iv[15] = 0xA2 and iv[14] = 0x01.
    for (size_t i = 0; i < digits.size(); i++) {
        int d = hexDigit(digits[digits.size() - 1 - i]);
        if (d < 0) return false;
        iv[15 - i / 2] |= static_cast<unsigned char>(i & 1 ? d << 4 : d);
    }
    return true;
}

// Returns an open stream that the caller must close, and the path of a file that the caller must
// delete. On failure path is empty and nothing is left on disk.
std::FILE* hlsCreateTempFile(const char* tempFolder, const char* suffix, std::string* path) {
    path->clear();
    if (!tempFolder || !*tempFolder) return nullptr;
    std::string name(tempFolder);
    if (name.back() != '/') name += '/';
    name += "hlsXXXXXX";
    name += suffix;
    // mkstemps replaces the six X characters in place and needs the suffix length to find them.
    int fd = mkstemps(name.data(), int(std::strlen(suffix)));
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    // The descriptor is not owned by a stream yet, so it is closed by hand and the empty file
    // removed.
    if (!f) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    *path = std::move(name);
    return f;
}

// Consumes the input: the encrypted file is deleted whether or not this succeeds, and path then
// names the decrypted file or is empty.
bool hlsDecryptSegment(std::string* path, const char* tempFolder, const unsigned char key[16],
                       const unsigned char ivIn[16]) {
    AES aes;
    unsigned char iv[16];
    std::memcpy(iv, ivIn, 16);
    std::FILE* in = std::fopen(path->c_str(), "rb");
    std::string outPath;
    std::FILE* out = in && aes.setKey(key, 128) ? hlsCreateTempFile(tempFolder, "d", &outPath) : nullptr;
    bool ok = out != nullptr;
    std::vector<unsigned char> block(65536);
    while (ok) {
        size_t n = 0;
        // A short read is topped up until the block is full or the input ends, so only the last
        // block can have a size that is not a multiple of 16.
        while (n < block.size()) {
            size_t got = std::fread(block.data() + n, 1, block.size() - n, in);
            if (got == 0) break;
            n += got;
        }
        // Padding inside the last full 16 bytes stays in the output; hlsPrepareSegment leaves it
        // out by ending the audio at the last frame.
        n -= n % 16;  // a final partial block is dropped
        if (n == 0) break;
        ok = aes.cryptCBC(false, iv, unsigned(n), block.data(), block.data()) &&
             std::fwrite(block.data(), 1, n, out) == n;
        if (n < block.size()) break;
    }
    // fread returns 0 for an error as well as for the end, so a read error must be told apart here
    // or a truncated file would pass as complete.
    if (in && std::ferror(in)) ok = false;
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) removeFile(&outPath);
    removeFile(path);
    *path = std::move(outPath);
    std::memset(iv, 0, sizeof iv);
    return ok;
}

bool hlsCutRange(std::string* path, const char* tempFolder, int64_t offset, int64_t length) {
    std::vector<unsigned char> data;
    bool ok = readWholeFile(*path, &data);
    // A file of exactly the requested length is taken as the range itself and kept. Otherwise it
    // is treated as the whole resource, and offset and length are applied to it.
    if (ok && int64_t(data.size()) == length) return true;
    std::string cut;
    // Comparing offset with size - length avoids the overflow that offset + length could have. A
    // length beyond the size makes the right side negative, which fails.
    ok = ok && offset >= 0 && length > 0 && offset <= int64_t(data.size()) - length &&
         writeNewFile(tempFolder, "r", data.data() + offset, size_t(length), &cut);
    // As in hlsDecryptSegment, the input goes in either case, and path is empty after a failure.
    removeFile(path);
    *path = std::move(cut);
    return ok;
}

// Appends the payload of the first supported audio stream. The program tables must come first: the
// PAT gives the PMT's packet id, the PMT the audio's, and audio packets before that are skipped.
bool hlsDemuxTransportStream(const unsigned char* data, size_t bytes, std::vector<unsigned char>* audio,
                             int32_t* codec) {
    int pmtPid = -1, audioPid = -1;
    size_t remaining = 0;  // bytes of the current PES payload still to copy
    for (size_t at = 0; at + kPacket <= bytes; at += kPacket) {
        const unsigned char* b = data + at;
        // Skips packets without the sync byte or without payload. The walk keeps its step of 188
        // and does not search for a new sync position.
        if (b[0] != 0x47 || !(b[3] & 0x10)) continue;
        int pid = (b[1] & 0x1F) << 8 | b[2];
        bool unitStart = b[1] & 0x40;
        size_t p = 4;
        if (b[3] & 0x20) {
            // At 182 the adaptation field leaves one payload byte, at index 187; a longer one
            // leaves none.
            if (b[4] > 182) continue;
            p = 5 + size_t(b[4]);
        }
        if (p >= kPacket) continue;

        if (pid == 0 || pid == pmtPid) {
            if (!unitStart) continue;
            size_t s = p + 1 + b[p];  // the pointer field
            if (s + 8 > kPacket) continue;
            const unsigned char* sec = b + s;
            size_t sectionLength = size_t((sec[1] & 0x0F) << 8 | sec[2]);
            // Five header bytes and the four CRC bytes follow the length field, so 9 is the
            // smallest table. The bit in sec[5] marks a table that applies now, not a coming one.
            if (sectionLength < 9 || !(sec[5] & 1)) continue;
            // Entries end where the CRC starts, and inside the packet.
            size_t crc = std::min(s + 3 + sectionLength - 4, kPacket);
            if (pid == 0 && sec[0] == 0x00) {
                for (size_t e = s + 8; e + 4 <= crc; e += 4) {
                    int program = b[e] << 8 | b[e + 1];
                    if (program == 0) continue;  // the network information table
                    pmtPid = (b[e + 2] & 0x1F) << 8 | b[e + 3];
                    break;
                }
            } else if (sec[0] == 0x02 && s + 12 <= crc && audioPid < 0) {
                size_t e = s + 12 + size_t((sec[10] & 0x0F) << 8 | sec[11]);
                // Each entry is five bytes plus its descriptors, whose length is in the last two
                // of the five.
                for (; e + 5 <= crc; e += 5 + size_t((b[e + 3] & 0x0F) << 8 | b[e + 4])) {
                    int type = b[e];
                    // 0x03 is MPEG-1 audio and 0x0F is AAC in ADTS frames. The first match is kept
                    // for the whole segment.
                    if (type != 0x03 && type != 0x0F) continue;
                    audioPid = (b[e + 1] & 0x1F) << 8 | b[e + 2];
                    *codec = type == 0x03 ? 0 : 1;
                    break;
                }
            }
            continue;
        }
        if (pid != audioPid || audioPid < 0) continue;
        if (unitStart && p + 3 <= kPacket && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1) {
            // A new PES packet ends the previous one, even if bytes of that one were still
            // expected.
            remaining = 0;
            if (p + 9 > kPacket) continue;
            const unsigned char* h = b + p;
            size_t header = 9 + size_t(h[8]);
            // The length counts what follows its own field: three fixed bytes, h[8] optional ones,
            // then the payload. With length 1000, h[8] = 5 and p = 4 the payload is 992 bytes; 170
            // fit in this packet and 822 remain for the next ones.
            size_t pesLength = size_t(h[4] << 8 | h[5]);
            if (h[3] < 0xC0 || h[3] > 0xDF || p + header > kPacket || pesLength < 3 + size_t(h[8])) continue;
            size_t payload = pesLength - 3 - h[8];
            size_t copy = std::min(kPacket - p - header, payload);
            audio->insert(audio->end(), b + p + header, b + p + header + copy);
            remaining = payload - copy;
        } else if (remaining > 0) {
            size_t copy = std::min(kPacket - p, remaining);
            audio->insert(audio->end(), b + p, b + p + copy);
            remaining -= copy;
        }
    }
    // True means that an audio stream was announced, not that it had data; audio can still be
    // empty.
    return audioPid >= 0;
}

bool hlsScanFrames(const unsigned char* audio, size_t bytes, std::vector<int32_t>* offsets, int32_t* codec,
                   int32_t* coreRate) {
    // Either format is given up once a tenth of the bytes had to be skipped.
    size_t limit = bytes / 10;
    scanPass adts = scanAdts(audio, bytes, limit);
    scanPass* chosen = nullptr;
    bool adtsUsable = !adts.offsets.empty() && !adts.atLimit;
    // Three ADTS frames settle the matter without an MP3 scan. With one or two, MP3 wins only if
    // it skipped fewer bytes and found more frames.
    if (adtsUsable && adts.offsets.size() >= 3) chosen = &adts;
    scanPass mp3;
    if (!chosen) {
        mp3 = scanMp3(audio, bytes, limit);
        bool mp3Usable = !mp3.offsets.empty() && !mp3.atLimit;
        if (mp3Usable && (!adtsUsable || (mp3.bad < adts.bad && mp3.offsets.size() > adts.offsets.size())))
            chosen = &mp3;
        else if (adtsUsable)
            chosen = &adts;
    }
    if (!chosen || !chosen->rate) return false;
    *codec = chosen == &mp3 ? 0 : 1;
    *coreRate = chosen->rate;
    *offsets = std::move(chosen->offsets);
    return true;
}

// Takes over the downloaded file. On failure it is deleted; on success out->filePath names it, or
// the demultiplexed file that replaced it, and the caller has to delete that.
bool hlsPrepareSegment(const std::string& downloaded, const char* tempFolder, musicFlowDecoder* probe, bool* sbrSeen,
                       unsigned char* probeBuffer, hlsPreparedSegment* out) {
    *out = hlsPreparedSegment();
    std::string path = downloaded;
    std::vector<unsigned char> data;
    bool ok = readWholeFile(path, &data) && data.size() >= 10;
    if (ok && data[0] == 0x47) {
        std::vector<unsigned char> audio;
        int32_t codec = 1;
        std::string demuxed;
        ok = hlsDemuxTransportStream(data.data(), data.size(), &audio, &codec) &&
             writeNewFile(tempFolder, "a", audio.data(), audio.size(), &demuxed);
        // From here on the demultiplexed file stands in for the download, and data must match it
        // because the offsets below are positions in that file.
        removeFile(&path);
        path = std::move(demuxed);
        data = std::move(audio);
    }
    size_t offset = ok ? id3Size(data.data(), data.size()) : 0;
    ok = ok && offset < data.size();
    int32_t codec = 1, rate = 0;
    std::vector<int32_t> offsets;
    ok = ok && hlsScanFrames(data.data() + offset, data.size() - offset, &offsets, &codec, &rate);
    if (!ok) {
        removeFile(&path);
        return false;
    }
    const size_t audioSize = data.size() - offset;
    out->audioOffset = int32_t(offset);
    out->frameCount = int32_t(offsets.size());
    // The last frame's end: trailing bytes (decryption padding, a cut frame) are not audio.
    size_t lastEnd = audioSize;
    // The scan kept only valid headers and at least one offset, so the last header can be read
    // again to get its length.
    if (codec == 1) {
        const unsigned char* h = data.data() + offset + offsets.back();
        lastEnd = size_t(offsets.back()) + size_t((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
    } else {
        const unsigned char* h = data.data() + offset + offsets.back();
        lastEnd = size_t(offsets.back()) + size_t(144000 * kMp3Kbps[h[2] >> 4] / kMp3Rates[(h[2] >> 2) & 3]) +
                  ((h[2] >> 1) & 1);
    }
    out->audioBytes = int32_t(std::min(lastEnd, audioSize));
    // The closing entry makes offsets[i + 1] - offsets[i] valid for the last frame too. Frames at
    // 0 and 371, the last 360 bytes long, give 0, 371, 731 with frameCount 2.
    offsets.push_back(out->audioBytes);
    out->frameOffsets = std::move(offsets);
    out->codec = codec;
    if (codec == 1) {
        bool sbr = false;
        // AAC headers may give only the core rate, so the first frame is decoded to detect SBR.
        // probeBuffer must hold 4096 bytes, and the probe loses its state, so it must not be in
        // the middle of a stream.
        if (probe && sbrSeen && probeBuffer) {
            size_t first = offset + size_t(out->frameOffsets[0]);
            size_t n = std::min<size_t>(4096, size_t(out->frameOffsets[1] - out->frameOffsets[0]));
            std::memcpy(probeBuffer, data.data() + first, n);
            probe->reset();
            *sbrSeen = false;
            int sync = 0;
            unsigned char* cursor = probeBuffer;
            (void)probe->decodeFrame(&sync, &cursor, int(n), nullptr);
            // The flag was cleared just before the decode, so it speaks for this frame alone; the
            // decode's own result is ignored.
            sbr = *sbrSeen;
        }
        if (sbr) {
            out->codec = 2;
            out->sampleRate = 2 * rate;
            // SBR doubles rate and frame length: 2048 samples scaled to 48 kHz, so a core rate of
            // 22050 gives 98304000 / 44100 = 2229, rounded down.
            out->framesPerChunk = rate == 24000 ? 2048 : int32_t(98304000 / out->sampleRate);
        } else {
            out->sampleRate = rate;
            // 1024 samples scaled to 48 kHz: 49152000 / 44100 = 1114, rounded down.
            out->framesPerChunk = rate == 48000 ? 1024 : int32_t(49152000 / rate);
        }
    } else {
        out->sampleRate = rate;
        // The same for the 1152 samples of an MP3 frame: 1728 at 32000 Hz.
        out->framesPerChunk = rate == 48000 ? 1152 : int32_t(55296000 / rate);
    }
    out->filePath = std::move(path);
    return true;
}

}  // namespace Orvane
