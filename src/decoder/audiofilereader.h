#pragma once
// Byte sources over local files and over encoded files held in memory.
#include "decoder/OrvaneDecoderInterfaces.h"
#include "net/OrvaneHTTP.h"

namespace Orvane {

class bufferList;

// The process-wide hint block whose address marks a file stored masked in the temporary folder
// (finished downloads): a source opened with it undoes the storage mask on every byte it reads.
audioFormatHelp* maskedFileHint();
// The storage mask: every byte of a masked file is stored XOR this value, the one the HTTP
// exchange applies to downloads.
inline constexpr unsigned char storageMask = httpStorageMask;

struct localAudioFileReaderInternals;

// A file on disk, in one of three modes chosen at open: mapped whole (fullRead, at most 25 MiB,
// not masked), a locked sliding window mapping, or a 256 KiB read buffer that keeps 32 KiB behind
// the read position. One thread at a time.
class localAudioFileReader final : public audioDataProvider {
public:
    localAudioFileReader();
    ~localAudioFileReader() override;
    localAudioFileReader(const localAudioFileReader&) = delete;
    localAudioFileReader& operator=(const localAudioFileReader&) = delete;

    // Open codes: 1001 null path, 1006 cannot open, 1007 seek or length failure (a window that
    // starts at or past the end, a file longer than 2^31 - 1 bytes), 1008 15 bytes or fewer,
    // 1000 no memory for the read buffer. Sets the hint's formatHint from the extension.
    [[nodiscard]] int open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    // Negative offsets or byte counts: -1 (status 1013, or 1014 in read-buffer mode). Requests
    // the read buffer cannot hold: -1 with 1014.
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) override;

    // Which mode the open chose (for tests and diagnostics): 0 whole mapping, 1 window mapping,
    // 2 read buffer, -1 not open.
    int mode() const;

private:
    localAudioFileReaderInternals* internals;
};

struct memoryFileReaderInternals;

// An encoded file held in memory as an AudioInMemory chain ("memory://audiofile." followed by
// the chain's address), possibly still being appended. Only chains this process created are
// accepted (see AudioInMemory). One thread at a time.
class memoryFileReader final : public audioDataProvider {
public:
    // bufferedEndPercent: the decoder's percent, written at open and at every read (0..1).
    explicit memoryFileReader(float* bufferedEndPercent);
    ~memoryFileReader() override;
    memoryFileReader(const memoryFileReader&) = delete;
    memoryFileReader& operator=(const memoryFileReader&) = delete;

    // 1001 for any other path or an address that is not a live chain of this process; 1007 for a
    // complete chain of size 0.
    [[nodiscard]] int open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) override;

private:
    memoryFileReaderInternals* internals;
};

}  // namespace Orvane
