// libFuzzer entry for the decoder front over local files: the input's bytes are a file (seeded
// with WAV, AIFF, AIFF-C and MP3 files made by sox, ffmpeg and lame) stored under a name with an
// extension the input picks, opened whole or as a byte window, for playback or for metadata,
// then decoded, sought (before the start, inside, past the end), scanned for its audible edges,
// reconnected and truncated under the reader by a script from the input. Results must stay in
// their documented ranges, a decode never writes past the room it was given, and the position
// moves by exactly the frames a decode answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "decoder/OrvaneDecoder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string folder() {
    static std::string dir = [] {
        char name[] = "/tmp/orvane-front-fuzz-XXXXXX";
        if (!mkdtemp(name)) __builtin_trap();
        std::string d = name;
        static std::string removeAtExit;
        removeAtExit = "rmdir " + d;
        std::atexit([] { (void)!std::system(removeAtExit.c_str()); });
        return d;
    }();
    return dir;
}

bool knownOpenStatus(int s) {
    switch (s) {
        case 0: case 7: case 1000: case 1001: case 1002: case 1003: case 1005: case 1006: case 1007: case 1008:
        case 1009: case 1010: case 1011: case 1012: return true;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* extensions[] = {".wav", ".WAV", ".aif", ".aiff", ".aifc", ".mp3", ".m4a", ".flac", ""};
    static Orvane::Decoder decoder;  // reused, as a reader thread reuses its decoder
    FuzzedDataProvider in(data, size);
    const std::string path = folder() + "/input" + extensions[in.ConsumeIntegralInRange<size_t>(0, 8)];
    const bool metaOnly = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
    const bool byteWindow = in.ConsumeIntegralInRange<uint8_t>(0, 3) == 0;
    const uint32_t windowOffset = in.ConsumeIntegral<uint16_t>();
    const uint32_t windowLength = in.ConsumeIntegral<uint32_t>();
    std::vector<uint32_t> script(in.ConsumeIntegralInRange<size_t>(1, 24));
    for (auto& s : script) s = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();

    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    check(fd >= 0);
    check(write(fd, file.data(), file.size()) == ssize_t(file.size()));

    int offset = 0, length = 0;
    if (byteWindow) {
        offset = int(windowOffset % (file.size() + 16)) + 1;
        length = int(windowLength % (file.size() + 4096)) + 1;
    }
    const int status = decoder.open(path.c_str(), metaOnly, offset, length);
    // The open reader and our descriptor keep the file; nothing is left behind if the run stops.
    check(unlink(path.c_str()) == 0);
    check(knownOpenStatus(status));
    if (status != 0) {
        short out[2 * 1024 + 8];
        check(decoder.decodeAudio(out, 16) == -3 || status == 7);
        ::close(fd);
        return 0;
    }
    check(decoder.getDurationFrames() >= 0);
    check(decoder.getFramesPerChunk() >= 1 && decoder.getFramesPerChunk() <= 65536);

    static std::vector<short> out;
    for (uint32_t s : script) {
        switch (s & 7) {
            case 0:
            case 1:
            case 2: {
                const unsigned want = (s >> 3) % 40000;
                const unsigned room = want > decoder.getFramesPerChunk() ? want : decoder.getFramesPerChunk();
                out.assign(size_t(room) * 2 + 8, 0x5A5A);
                const int before = decoder.getPositionFrames();
                const int r = decoder.decodeAudio(out.data(), want);
                check(r >= -3 && r <= int(room));
                for (size_t i = size_t(room) * 2; i < out.size(); i++) check(out[i] == 0x5A5A);
                if (r > 0 && before != INT_MAX) check(int64_t(decoder.getPositionFrames()) == int64_t(before) + r);
                break;
            }
            case 3:
            case 4: {
                int frame = int32_t(s) >> 12;
                if (s & 0x100) {
                    const int64_t near = int64_t(decoder.getDurationFrames()) + int((s >> 12) & 4095) - 2048;
                    frame = int(near > INT_MAX ? INT_MAX : near);
                }
                const bool ok = (s & 8) ? decoder.setPositionQuick(frame) : decoder.setPositionPrecise(frame);
                const int duration = decoder.getDurationFrames();
                // A seek at or past the duration answers true and leaves the position.
                if (duration >= 1 && frame >= duration) check(ok);
                if (ok && (duration < 1 || frame < duration) && decoder.getPositionFrames() != INT_MAX)
                    check(decoder.getPositionFrames() <= frame || frame < 0);
                break;
            }
            case 5: {
                const unsigned limit = (s >> 4) % 100000;
                const int db = -int((s >> 20) % 100);
                if (s & 8) {
                    const int e = decoder.getAudioEndFrame(limit, db);
                    check(e >= -3 && (e < 0 || decoder.getDurationFrames() == 0 || e <= decoder.getDurationFrames()));
                } else {
                    const int b = decoder.getAudioStartFrame(limit, db);
                    check(b >= -3);
                }
                break;
            }
            case 6: decoder.reconnectToMediaserver(); break;
            default: {
                // Another program truncates the file.
                const off_t newSize = off_t((s >> 3) % (file.size() + 1));
                check(ftruncate(fd, newSize) == 0);
                break;
            }
        }
    }
    ::close(fd);
    return 0;
}
