// libFuzzer entry for the local file reader: a file (the input's bytes, tiled to a length the
// input chooses, up to 3 MiB so that the 1 MiB window and the 256 KiB buffer move) is opened
// mapped whole, through the window or through the read buffer (stored masked), whole or as a
// byte window, and read by a script of reads, backward steps and truncations. Every byte served
// must equal the file's byte there, every answer must keep to the source's length, and nothing
// may be served past the end of a file that was truncated.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "decoder/audiofilereader.h"

namespace {

struct File {
    int fd = -1;
    char path[64] = {};
    File() {
        fd = memfd_create("orvane-local-reader-fuzz", MFD_CLOEXEC);
        if (fd < 0) __builtin_trap();
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    void write(const std::vector<uint8_t>& bytes) {
        if (ftruncate(fd, 0) != 0) __builtin_trap();
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (r <= 0) __builtin_trap();
            done += size_t(r);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static File file;
    static Orvane::localAudioFileReader reader;
    FuzzedDataProvider in(data, size);
    const uint8_t mode = in.ConsumeIntegralInRange<uint8_t>(0, 2);  // whole, window, read buffer
    const bool byteWindow = in.ConsumeBool();
    const uint32_t windowOffset = in.ConsumeIntegral<uint32_t>();
    const uint32_t windowLength = in.ConsumeIntegral<uint32_t>();
    // Most files stay below 300 KiB (the buffer's moves); one in eight grows past the window.
    const bool large = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
    const uint32_t wantedLength = in.ConsumeIntegralInRange<uint32_t>(0, large ? 3 * 1048576 + 4097 : 300000);
    struct Step {
        uint8_t kind;
        uint32_t a, b;
    };
    std::vector<Step> steps(in.ConsumeIntegralInRange<size_t>(1, 48));
    for (Step& s : steps) {
        s.kind = in.ConsumeIntegral<uint8_t>();
        s.a = in.ConsumeIntegral<uint32_t>();
        s.b = in.ConsumeIntegral<uint32_t>();
    }
    std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();
    if (payload.empty()) payload.push_back(0);

    // The file's bytes as they should be read back, and as stored (masked for the read buffer).
    std::vector<uint8_t> bytes(payload.size() < wantedLength ? wantedLength : payload.size());
    for (size_t at = 0, round = 0; at < bytes.size(); at += payload.size(), round++) {
        const size_t n = bytes.size() - at < payload.size() ? bytes.size() - at : payload.size();
        for (size_t i = 0; i < n; i++) bytes[at + i] = uint8_t(payload[i] + round);
    }
    std::vector<uint8_t> stored = bytes;
    if (mode == 2)
        for (auto& b : stored) b ^= Orvane::storageMask;
    file.write(stored);
    int64_t fileSize = int64_t(bytes.size());

    int offset = 0, length = 0;
    if (byteWindow) {
        offset = int(windowOffset % uint32_t(bytes.size() + 64)) + 1;
        length = int(windowLength % uint32_t(bytes.size() + 64)) + 1;
    }
    Orvane::audioFormatHelp hint{};
    Orvane::audioFormatHelp* h = mode == 2 ? Orvane::maskedFileHint() : &hint;
    const int status = reader.open(file.path, mode == 0, h, offset, length, nullptr);
    if (status != 0) {
        if (status != 1007 && status != 1008) __builtin_trap();
        return 0;
    }
    const int64_t start = byteWindow ? offset : 0;
    const int64_t sourceLength = reader.length;
    if (sourceLength <= 0 || start + sourceLength > fileSize) __builtin_trap();
    if (!byteWindow && sourceLength != fileSize) __builtin_trap();
    if (byteWindow && sourceLength != (length < fileSize - offset ? length : fileSize - offset)) __builtin_trap();
    if (reader.mode() != mode && !(mode == 0 && reader.mode() == 1)) __builtin_trap();

    int last = 0;
    for (const Step& s : steps) {
        if ((s.kind & 15) == 15) {
            // Another program truncates the file.
            const int64_t newSize = int64_t(s.a % uint32_t(fileSize + 1));
            if (newSize < fileSize) {
                if (ftruncate(file.fd, off_t(newSize)) != 0) __builtin_trap();
                fileSize = newSize;
            }
            continue;
        }
        int at;
        if (s.kind & 16) {
            at = last - int(s.a % 70000u);  // a step backwards (may go below 0)
        } else if (s.kind & 32) {
            at = last;  // on from where the last read ended
        } else {
            at = int(s.a % uint32_t(sourceLength + 256));
        }
        if (s.kind & 64) at = int(s.a);  // anything, negative included
        int want = int(s.b % (s.kind & 128 ? 1500000u : 70000u));
        if ((s.kind & 3) == 3) want = -int(s.b & 7) - 1;
        unsigned char* out = nullptr;
        int n = want, why = 0;
        const int r = reader.readAudioBytesUnaligned(&out, at, &n, &why);
        if (r == -1) {
            if (why == 0) __builtin_trap();
            continue;
        }
        if (r != 1 && r != 2) __builtin_trap();
        if (at < 0 || want < 0 || n < 0 || n > want) __builtin_trap();
        if (n > 0 && int64_t(at) + n > sourceLength) __builtin_trap();
        if (r == 1 && (n != want || int64_t(at) + n >= sourceLength)) {
            // A whole answer that does not reach the end, unless the file shrank under it.
            if (start + sourceLength <= fileSize) __builtin_trap();
        }
        if (r == 2 && n < want && int64_t(at) + n < sourceLength && start + at + n < fileSize &&
            start + sourceLength <= fileSize)
            __builtin_trap();
        if (n > 0) {
            if (!out) __builtin_trap();
            // Mapped bytes past a truncation would fault here; copies kept by the read buffer are
            // the bytes as they were.
            if (std::memcmp(out, bytes.data() + start + at, size_t(n)) != 0) __builtin_trap();
        }
        if (reader.lastReadOffset != (at >= sourceLength ? sourceLength : at)) __builtin_trap();
        last = at + n;
    }
    reader.close();
    if (reader.length != 0 || reader.mode() != -1) __builtin_trap();
    return 0;
}
