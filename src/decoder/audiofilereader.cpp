// The byte-source helpers, the hint block's copy and release, the local file reader and the
// reader of encoded files held in memory.
#include "decoder/audiofilereader.h"

#include "OrvaneMemory.h"
#include "decoder/OrvaneAudioInMemory.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool audioDataProvider::readStrictCopy(void* destination, int offset, int bytes, bool* notYet, int* status) {
    unsigned char* data = readStrictUnaligned(offset, bytes, notYet, status);
    if (!data) return false;
    std::memcpy(destination, data, size_t(bytes));
    return true;
}

bool audioDataProvider::readStrictCopy(void* destination, int offset, int bytes, int* status) {
    return readStrictCopy(destination, offset, bytes, nullptr, status);
}

unsigned char* audioDataProvider::readStrictUnaligned(int offset, int bytes, bool* notYet, int* status) {
    if (bytes < 0) return nullptr;
    unsigned char* data = nullptr;
    int got = bytes;
    int r = readAudioBytesUnaligned(&data, offset, &got, status);
    if (r == 0 && notYet) *notYet = true;
    if ((r != 1 && r != 2) || got < bytes) return nullptr;
    if (data) return data;
    // Zero bytes asked and served: a valid, empty answer.
    static unsigned char empty;
    return bytes == 0 ? &empty : nullptr;
}

void duplicateFormatHelp(const audioFormatHelp* source, audioFormatHelp* destination) {
    if (!source || !destination || source == destination) return;
    std::memcpy(destination, source, sizeof(audioFormatHelp));
    destination->offsetTable = nullptr;
    destination->magicCookie = nullptr;
    destination->stemsJSON = nullptr;
    if (source->offsetTable && source->offsetCount >= 0) {
        size_t bytes = (size_t(source->offsetCount) + 1) * sizeof(uint32_t);
        destination->offsetTable = static_cast<uint32_t*>(std::malloc(bytes));
        if (destination->offsetTable) std::memcpy(destination->offsetTable, source->offsetTable, bytes);
        else destination->offsetCount = 0;
    }
    if (source->magicCookie && source->magicCookieSize > 0) {
        destination->magicCookie = static_cast<unsigned char*>(std::malloc(size_t(source->magicCookieSize)));
        if (destination->magicCookie) std::memcpy(destination->magicCookie, source->magicCookie, size_t(source->magicCookieSize));
        else destination->magicCookieSize = 0;
    }
    if (source->stemsJSON && source->stemsJSONLength > 0) {
        destination->stemsJSON = static_cast<char*>(std::malloc(size_t(source->stemsJSONLength) + 1));
        if (destination->stemsJSON) {
            std::memcpy(destination->stemsJSON, source->stemsJSON, size_t(source->stemsJSONLength));
            destination->stemsJSON[source->stemsJSONLength] = 0;
        } else {
            destination->stemsJSONLength = 0;
        }
    }
}

void freeFormatHelpItems(audioFormatHelp* block) {
    if (!block) return;
    std::free(block->offsetTable);
    std::free(block->magicCookie);
    std::free(block->stemsJSON);
    block->offsetTable = nullptr;
    block->magicCookie = nullptr;
    block->stemsJSON = nullptr;
}

audioFormatHelp* maskedFileHint() {
    static audioFormatHelp block{};
    return &block;
}

// ---------------------------------------------------------------------------------------------
// Local file reader

namespace {
constexpr int readBufferBytes = 262144;       // 256 KiB
constexpr int readBufferHistory = 32768;      // kept behind the read position
constexpr int readBufferMoveStep = 8192;      // contents move only in steps larger than this
constexpr int readBufferForwardMax = 229376;  // largest forward request (224 KiB)
constexpr int64_t wholeMappingMaximum = 26214400;  // 25 MiB
constexpr int64_t initialWindow = 1048576;         // 1 MiB
}  // namespace

struct localAudioFileReaderInternals {
    int fd;                   // open file, -1 none
    unsigned char* readBuffer;  // owned, 256 KiB, 16-byte aligned
    unsigned char* data;      // start of the window's bytes (source offset windowStart) or of the buffer
    unsigned char* wholeData; // source byte 0 in the whole mapping
    void* mappingBase;
    float inverseLength;
    int64_t windowStart, windowEnd;  // source offsets of the bytes at hand
    int64_t startOffset;      // file offset at which the source begins
    int mappedFile;           // descriptor for window mappings; -1 no window mode
    int64_t pageSize;
    int64_t fileLength;
    size_t mappingLength;
    int64_t windowSize;
    bool masked;
    // Source offset at which a short read found the file ending (it shrank after open); -1 while
    // every read came back whole. Reads stop there: the stream ends early.
    int64_t shortEnd;

    void reset() {
        fd = -1;
        readBuffer = nullptr;
        data = wholeData = nullptr;
        mappingBase = nullptr;
        inverseLength = 0;
        windowStart = windowEnd = 0;
        startOffset = 0;
        mappedFile = -1;
        fileLength = 0;
        mappingLength = 0;
        windowSize = initialWindow;
        masked = false;
        shortEnd = -1;
    }

    void unmap() {
        if (mappingBase) munmap(mappingBase, mappingLength);
        mappingBase = nullptr;
        mappingLength = 0;
        data = wholeData = nullptr;
    }

    // Maps source bytes [from, from + bytes), page aligned, locked and advised sequential; a
    // refused lock does not fail the mapping. Returns the pointer to source byte `from`.
    unsigned char* mapRange(int64_t from, int64_t bytes) {
        int64_t fileOffset = startOffset + from;
        int64_t aligned = fileOffset - fileOffset % pageSize;
        size_t total = size_t(bytes + (fileOffset - aligned));
        void* p = mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, off_t(aligned));
        if (p == MAP_FAILED) return nullptr;
        (void)mlock(p, total);
        (void)madvise(p, total, MADV_SEQUENTIAL);
        mappingBase = p;
        mappingLength = total;
        return static_cast<unsigned char*>(p) + (fileOffset - aligned);
    }

    // Whether the file still holds source bytes up to `end`. A mapped page past the end of a file
    // that shrank after open faults on access (SIGBUS), so the mapped modes ask before each read.
    bool fileCovers(int64_t end) const {
        struct stat st;
        return fstat(fd, &st) == 0 && int64_t(st.st_size) >= startOffset + end;
    }

    // Leaves both mapped modes for the read buffer for good; false when the buffer cannot be had.
    bool switchToReadBuffer() {
        unmap();
        mappedFile = -1;
        readBuffer = static_cast<unsigned char*>(alignedAllocZeroed(readBufferBytes));
        data = readBuffer;
        windowStart = windowEnd = 0;
        return readBuffer != nullptr;
    }

    // Read-buffer mode: moves or refills the buffer so that it holds source bytes [o, end) where
    // the file has them. 32 KiB stay behind the read position; contents move only in steps larger
    // than 8 KiB. `refill` drops what the buffer holds.
    void placeBuffer(int64_t o, int64_t end, bool backwards, bool refill) {
        unsigned char* buf = readBuffer;
        int64_t ws = windowStart, we = windowEnd;
        int64_t n = end - o;
        bool inside = !refill && o >= ws && end <= we && we > ws;
        if (!inside) {
            int64_t from = o - readBufferHistory > 0 ? o - readBufferHistory : 0;
            int64_t count = fileLength - from < readBufferBytes ? fileLength - from : readBufferBytes;
            ws = from;
            we = from + fill(buf, from, count);
        } else if (backwards) {
            int64_t wanted = o - readBufferHistory > 0 ? o - readBufferHistory : 0;
            if (ws - wanted > readBufferMoveStep) {
                int64_t d = ws - wanted;
                int64_t keep = we - ws;
                if (keep > readBufferBytes - d) keep = readBufferBytes - d;
                std::memmove(buf + d, buf, size_t(keep));
                int64_t got = fill(buf, wanted, d);
                if (got < d) {
                    // A short read: keep only what was read in front.
                    we = wanted + got;
                } else {
                    we = ws + keep;
                }
                ws = wanted;
            }
        } else if (n <= readBufferForwardMax) {
            int64_t past = end + readBufferHistory - we;
            if (past > readBufferMoveStep) {
                if (past > fileLength - we) past = fileLength - we;
                if (past > 0 && past < we - ws) {
                    int64_t keep = (we - ws) - past;
                    std::memmove(buf, buf + past, size_t(keep));
                    int64_t got = fill(buf + keep, we, past);
                    ws += past;
                    we = ws + keep + got;
                }
            }
        }
        windowStart = ws;
        windowEnd = we;
    }

    // Reads source bytes into the buffer, undoing the storage mask; returns the bytes read.
    int64_t fill(unsigned char* to, int64_t from, int64_t bytes) {
        int64_t done = 0;
        while (done < bytes) {
            ssize_t r = pread(fd, to + done, size_t(bytes - done), off_t(startOffset + from + done));
            if (r <= 0) break;
            done += r;
        }
        if (done < bytes && (shortEnd < 0 || from + done < shortEnd)) shortEnd = from + done;
        if (masked)
            for (int64_t i = 0; i < done; i++) to[i] ^= storageMask;
        return done;
    }
};

localAudioFileReader::localAudioFileReader() : internals(new localAudioFileReaderInternals) {
    internals->reset();
    long page = sysconf(_SC_PAGESIZE);
    internals->pageSize = page > 0 ? page : 4096;
    length = 0;
    fullyAvailable = true;
}

localAudioFileReader::~localAudioFileReader() {
    close();
    delete internals;
}

int localAudioFileReader::mode() const {
    if (internals->fd < 0) return -1;
    if (internals->wholeData) return 0;
    if (internals->mappedFile >= 0) return 1;
    return 2;
}

void localAudioFileReader::close() {
    localAudioFileReaderInternals* in = internals;
    in->unmap();
    if (in->fd >= 0) ::close(in->fd);
    alignedFree(in->readBuffer);
    int64_t page = in->pageSize;
    in->reset();
    in->pageSize = page;
    length = 0;
    lastReadOffset = 0;
}

namespace {
int extensionHint(const char* path) {
    size_t n = std::strlen(path);
    if (n <= 5) return -1;
    const char* e4 = path + n - 4;
    const char* e5 = path + n - 5;
    if (!strcasecmp(e4, ".mp3")) return 0;
    if (!strcasecmp(e4, ".m4a") || !strcasecmp(e4, ".aac")) return 1;
    if (!strcasecmp(e4, ".wav")) return 2;
    if (!strcasecmp(e4, ".aif") || !strcasecmp(e5, ".aiff") || !strcasecmp(e5, ".aifc")) return 3;
    return -1;
}
}  // namespace

int localAudioFileReader::open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int windowLength,
                               httpRequest*) {
    if (!path) return statusPathNull;
    close();
    localAudioFileReaderInternals* in = internals;
    bool window = offset >= 1 && windowLength >= 1;
    in->startOffset = window ? offset : 0;

    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return statusFileOpenError;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return statusFileLengthError;
    }
    int64_t fileSize = int64_t(st.st_size);
    int64_t len;
    if (!window) {
        len = fileSize;
        if (len <= 15) {
            ::close(fd);
            return statusFileTooShort;
        }
    } else {
        // A window starting at or past the end would map pages past the end of the file (SIGBUS
        // on access); one running past the end is clipped to the file.
        if (int64_t(offset) >= fileSize) {
            ::close(fd);
            return statusFileLengthError;
        }
        len = windowLength;
        if (len > fileSize - offset) len = fileSize - offset;
    }
    if (len > INT32_MAX) {
        ::close(fd);
        return statusFileLengthError;
    }
    in->fd = fd;

    int hintValue = extensionHint(path);
    if (hint && hintValue >= 0) hint->formatHint = hintValue;

    length = int32_t(len);
    in->fileLength = len;
    in->inverseLength = len > 0 ? 1.0f / float(len) : 0.0f;
    in->masked = hint && hint == maskedFileHint();
    lastReadOffset = 0;

    if (fullRead && len <= wholeMappingMaximum && !in->masked) {
        in->wholeData = in->mapRange(0, len);
        if (in->wholeData) {
            in->data = in->wholeData;
            return 0;
        }
    }
    if (!in->masked) {
        int64_t bytes = len < in->windowSize ? len : in->windowSize;
        unsigned char* p = in->mapRange(0, bytes);
        if (p) {
            in->data = p;
            in->windowStart = 0;
            in->windowEnd = bytes;
            in->mappedFile = fd;
            return 0;
        }
    }
    in->readBuffer = static_cast<unsigned char*>(alignedAllocZeroed(readBufferBytes));
    if (!in->readBuffer) {
        close();
        return statusDecoderOutOfMemory;
    }
    in->data = in->readBuffer;
    in->windowStart = in->windowEnd = 0;
    return 0;
}

int localAudioFileReader::readAudioBytesUnaligned(unsigned char** out, int offset, int* bytes, int* status) {
    localAudioFileReaderInternals* in = internals;
    if (in->fd < 0) {
        if (status) *status = statusFileOpenError;
        return -1;
    }
    int n = *bytes;
    if (offset < 0 || n < 0) {
        // Never clipped to 0: that would serve the wrong bytes.
        *bytes = 0;
        if (status) *status = in->mappedFile >= 0 || in->wholeData ? statusWindowReadError : statusReadBufferError;
        return -1;
    }
    int result = 1;
    if (offset >= length) {
        lastReadOffset = length;
        *bytes = 0;
        *out = nullptr;
        return 2;
    }
    if (int64_t(offset) + n >= int64_t(length)) {
        n = length - offset;
        result = 2;
    }
    *bytes = n;
    if (n == 0) {
        lastReadOffset = offset;
        *out = nullptr;
        return result;
    }

    int64_t o = offset, end = int64_t(offset) + n;

    // A file that no longer covers the request (it shrank after open) is read through the buffer
    // from now on, where a short read ends the stream. A shrink between this check and the
    // caller's use of the pointer still faults: the check narrows that window, it cannot close it.
    if ((in->wholeData || in->mappedFile >= 0) && !in->fileCovers(end) && !in->switchToReadBuffer()) {
        if (status) *status = statusDecoderOutOfMemory;
        return -1;
    }

    if (in->wholeData) {
        lastReadOffset = offset;
        *out = in->wholeData + offset;
        return result;
    }

    if (in->mappedFile >= 0) {
        if (o >= in->windowStart && end <= in->windowEnd) {
            lastReadOffset = offset;
            *out = in->data + (o - in->windowStart);
            return result;
        }
        in->unmap();
        while (in->windowSize < n && in->windowSize < in->fileLength) in->windowSize *= 2;
        if (in->windowSize > in->fileLength) in->windowSize = in->fileLength;
        int64_t start = o < lastReadOffset ? end - in->windowSize : o;
        if (start + in->windowSize > in->fileLength) start = in->fileLength - in->windowSize;
        if (start < 0) start = 0;
        unsigned char* p = in->mapRange(start, in->windowSize);
        if (p) {
            in->data = p;
            in->windowStart = start;
            in->windowEnd = start + in->windowSize;
            lastReadOffset = offset;
            if (o < in->windowStart || end > in->windowEnd) {
                if (status) *status = statusWindowReadError;
                return -1;
            }
            *out = in->data + (o - in->windowStart);
            return result;
        }
        // No more mappings: read through the buffer from now on.
        if (!in->switchToReadBuffer()) {
            if (status) *status = statusDecoderOutOfMemory;
            return -1;
        }
    }

    const bool backwards = o < lastReadOffset;
    lastReadOffset = offset;
    in->placeBuffer(o, end, backwards, false);
    if ((o < in->windowStart || end > in->windowEnd) && in->shortEnd >= 0 && end > in->shortEnd) {
        // The file ends before the source's length: the stream ends where the file does.
        n = o < in->shortEnd ? int(in->shortEnd - o) : 0;
        end = o + n;
        result = 2;
        *bytes = n;
        if (n == 0) {
            *out = nullptr;
            return result;
        }
        if (o < in->windowStart || end > in->windowEnd) in->placeBuffer(o, end, backwards, true);
    }
    if (o < in->windowStart || end > in->windowEnd) {
        if (status) *status = statusReadBufferError;
        return -1;
    }
    *out = in->readBuffer + (o - in->windowStart);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Memory file reader

struct memoryFileReaderInternals {
    bufferList list;
    unsigned char* scratch = nullptr;
    size_t scratchCapacity = 0;
    float* bufferedEndPercent = nullptr;
};

memoryFileReader::memoryFileReader(float* bufferedEndPercent) : internals(new memoryFileReaderInternals) {
    internals->bufferedEndPercent = bufferedEndPercent;
    length = 0;
    fullyAvailable = true;
}

memoryFileReader::~memoryFileReader() {
    close();
    alignedFree(internals->scratch);
    delete internals;
}

void memoryFileReader::close() {
    internals->list.reset(1, nullptr);
    length = 0;
    lastReadOffset = 0;
}

int memoryFileReader::open(const char* path, bool, audioFormatHelp*, int, int, httpRequest*) {
    close();
    uintptr_t address = AudioInMemory::parseAddress(path, "memory://audiofile.");
    if (!address) return statusPathNull;
    bufferList& list = internals->list;
    if (!list.reset(1, reinterpret_cast<void*>(address))) return statusPathNull;
    bool complete = list.complete;
    // A chain still growing is as long as the host announced (0: not known yet, so that the
    // container readers take the sizes of their headers and the front rebuilds its reader once
    // the size is known); the bytes appended so far are not the end of it. A complete chain is
    // at least as long as what it holds.
    unsigned int size = list.announcedSize;
    if (complete && list.available > size) size = list.available;
    if (complete && size == 0) {
        close();
        return statusFileLengthError;
    }
    if (size > unsigned(INT32_MAX)) size = unsigned(INT32_MAX);
    fullyAvailable = complete;
    stillGrowing = !complete;
    length = int32_t(size);
    lengthUnknown = size == 0 && !complete;
    disconnected = false;
    lastReadOffset = 0;
    if (internals->bufferedEndPercent) *internals->bufferedEndPercent = list.bufferedRatio;
    return 0;
}

int memoryFileReader::readAudioBytesUnaligned(unsigned char** out, int offset, int* bytes, int* status) {
    bufferList& list = internals->list;
    if (!list.chain) {
        if (status) *status = statusFileOpenError;
        return -1;
    }
    list.update();
    if (internals->bufferedEndPercent) *internals->bufferedEndPercent = list.bufferedRatio;
    if (!list.firstNode) {
        if (stillGrowing && !list.complete) return 0;
        if (status) *status = statusFileOpenError;
        return -1;
    }
    int n = *bytes;
    if (offset < 0 || n < 0) {
        *bytes = 0;
        if (status) *status = statusReadBufferError;
        return -1;
    }
    unsigned int avail = list.available > unsigned(INT32_MAX) ? unsigned(INT32_MAX) : list.available;
    if (stillGrowing) {
        unsigned int size = list.announcedSize;
        if (size > 0) {
            length = int32_t(size > unsigned(INT32_MAX) ? unsigned(INT32_MAX) : size);
            lengthUnknown = false;
        }
        if (list.complete || (size > 0 && avail >= size)) {
            fullyAvailable = true;
            stillGrowing = false;
            length = int32_t(avail);
            lengthUnknown = false;
        }
    }
    int result = 1;
    if (int64_t(offset) + n >= int64_t(avail)) {
        if (int64_t(offset) >= int64_t(avail)) {
            *bytes = 0;
            lastReadOffset = offset;
            return stillGrowing ? 0 : 2;
        }
        if (stillGrowing) return 0;
        n = int(avail) - offset;
        result = 2;
    }
    // Find the node holding the offset.
    AudioInMemoryNode* node = list.firstNode;
    unsigned int base = 0;
    while (node && unsigned(offset) >= base + node->size) {
        base += node->size;
        node = node == &list.embedded ? nullptr : node->next.load(std::memory_order_acquire);
    }
    if (!node) {
        if (status) *status = statusReadBufferError;
        return -1;
    }
    unsigned int inNode = unsigned(offset) - base;
    lastReadOffset = offset;
    if (uint64_t(inNode) + unsigned(n) <= node->size) {
        *out = static_cast<unsigned char*>(node->data) + inNode;
        *bytes = n;
        return result;
    }
    if (internals->scratchCapacity < size_t(n)) {
        alignedFree(internals->scratch);
        internals->scratchCapacity = size_t(n) + 65536;
        internals->scratch = static_cast<unsigned char*>(alignedAllocZeroed(internals->scratchCapacity));
        if (!internals->scratch) {
            internals->scratchCapacity = 0;
            if (status) *status = statusDecoderOutOfMemory;
            return -1;
        }
    }
    size_t copied = 0;
    while (node && copied < size_t(n)) {
        size_t take = node->size - inNode;
        if (take > size_t(n) - copied) take = size_t(n) - copied;
        std::memcpy(internals->scratch + copied, static_cast<unsigned char*>(node->data) + inNode, take);
        copied += take;
        inNode = 0;
        node = node == &list.embedded ? nullptr : node->next.load(std::memory_order_acquire);
    }
    if (!copied) {
        if (status) *status = statusReadBufferError;
        return -1;
    }
    *out = internals->scratch;
    *bytes = int(copied);
    return result;
}

}  // namespace Orvane
