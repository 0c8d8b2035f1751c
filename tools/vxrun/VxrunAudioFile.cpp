/*
 * Decodes a whole sound file into memory as interleaved floats, appending to `audio.samples`
 * without clearing it, so the caller passes an empty Audio and discards it when the read fails.
 */
#include "tools/vxrun/VxrunAudioFile.h"

#include <sndfile.h>

#include <memory>

namespace vxrun {

bool readAudio(const std::string& path, Audio& audio, std::string& error) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!f) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.channels > 1024 || info.samplerate <= 0) {
        error = "'" + path + "' has no usable format";
        return false;
    }
    audio.rate = uint32_t(info.samplerate);
    audio.channels = uint32_t(info.channels);
    constexpr sf_count_t blockFrames = 65536;
    std::vector<float> block(size_t(blockFrames) * audio.channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(f.get(), block.data(), blockFrames);
        if (got <= 0) break;
        // libsndfile counts frames here, not floats: 1000 stereo frames append 2000 values.
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + ptrdiff_t(got * audio.channels));
    }
    // The loop stops alike at the end and on a decoding error; this check tells them apart.
    if (sf_error(f.get()) != SF_ERR_NO_ERROR) {
        error = "reading '" + path + "' failed: " + sf_strerror(f.get());
        return false;
    }
    return true;
}

}  // namespace vxrun
