#pragma once
// Helpers shared by the tests: reference tools, temporary folders and audio files.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Folder of the built programs and libraries (vxrun, the extension, the host library).
std::string binDir();
// Root of the source tree; scripts used by tests live under tests/.
std::string sourceDir();
// Fixtures no Debian tool makes (HE-AAC streams, Wycheproof vectors); ORVANE_TESTDATA overrides.
std::string testdataDir();
// Debian's python3, which has numpy and scipy.
std::string python();

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);
// Runs a shell command and returns what it printed on stdout; `status` gets the exit status.
std::string capture(const std::string& command, int* status = nullptr);
// True when the program is on PATH.
bool haveTool(const std::string& name);
// Quotes a word for the shell.
std::string shellQuote(const std::string& word);

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Interleaved float audio as libsndfile reads it.
struct Audio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;  // frames x channels
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};
bool readAudio(const std::string& path, Audio& out);
// Writes a 32-bit float WAV.
bool writeFloatWav(const std::string& path, const Audio& audio);

// Names in a folder (without "." and ".."); empty when it cannot be read.
std::vector<std::string> listFolder(const std::string& path);
// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const void* data, size_t bytes);

// An M4A file whose moov is the last top-level atom (as ffmpeg writes it), with a udta holding a
// "stem" atom of `json` appended to that moov: a stems file. Empty when moov is not last.
std::vector<uint8_t> withStemAtom(std::vector<uint8_t> m4a, const std::string& json);

}  // namespace testsupport

// Skips the current test when a reference tool is missing.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (!::testsupport::haveTool(name)) GTEST_SKIP() << name " missing"; \
    } while (0)
