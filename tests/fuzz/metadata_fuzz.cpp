// libFuzzer entry for the decoder's tag reading: the input (after one byte of options) is a file
// held in memory, opened for playback or for metadata; its tags are walked frame by frame with
// pictures read or skipped, every handed frame converted to text from several offsets, and the
// getters called with and without ownership. Frame data must lie inside the file, texts must be
// NUL-terminated, and nothing may be read past the file (an exact copy, for ASan). Seeded with
// the metadata test's tagged files (make_metadata_seeds.sh).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoder/OrvaneDecoder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A text from the decoder: NUL-terminated; freed when it was handed over.
void takeText(char* t, bool owned = true) {
    if (!t) return;
    check(std::strlen(t) < (size_t(1) << 24));
    if (owned) std::free(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    const uint8_t options = data[0];
    ++data;
    --size;
    const bool metaOnly = options & 1;
    const bool skipImages = options & 2;
    static const unsigned limits[4] = {0, 64, 4096, 1u << 20};
    const unsigned maxFrameBytes = limits[(options >> 2) & 3];
    unsigned char* file = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);
    {
        Orvane::Decoder d;
        if (d.openAudioFileInMemory(file, unsigned(size), metaOnly) == 0) {
            d.startParsingID3Frames(skipImages, maxFrameBytes);
            for (int frames = 0; frames < 4096; ++frames) {
                const int n = d.readNextID3Frame();
                if (n == 0) break;
                check(n > 0);
                const unsigned char* f = static_cast<const unsigned char*>(d.getID3FrameData());
                check(f != nullptr);
                const int length = d.getID3FrameDataLengthBytes();
                if (length == n) {  // not the comment made from an ID3v1 tag
                    check(f >= file && f + n <= file + size);
                    volatile unsigned char sum = 0;
                    for (int i = 0; i < n; ++i) sum = sum + f[i];
                }
                for (int offset : {0, 1, 4, n - 3, n})
                    if (length == n) takeText(d.getID3FrameAsString(offset));
            }
            check(d.readNextID3Frame() == 0);
            takeText(d.getArtist(options & 16), options & 16);
            takeText(d.getTitle(true));
            takeText(d.getAlbum(options & 32), options & 32);
            void* image = d.getImage(true);
            if (image) {
                check(!skipImages && d.getImageSizeBytes() > 0);
                volatile unsigned char last = static_cast<unsigned char*>(image)[d.getImageSizeBytes() - 1];
                (void)last;
                std::free(image);
            }
            (void)d.getBPM();
            check(d.getTrackIndex() >= 0);
        }
    }
    std::free(file);
    return 0;
}
