/*
 * Wraps the shell, the file system, libsndfile and sockets so that a test can make inputs, run
 * programs on them and read the results back. Commands go through run or capture, and words placed
 * in them should pass through shellQuote first, as haveTool does. Shell and file failures come
 * back as values (-1, false or an empty container) which the caller has to check, while the
 * TempDir constructor throws. Nothing is cached between calls.
 */
#include "TestSupport.h"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace testsupport {

std::string binDir() {
    const char* dir = std::getenv("ORVANE_BIN_DIR");
    return dir ? dir : ".";
}

std::string sourceDir() { return ORVANE_SOURCE_DIR; }

std::string testdataDir() {
    const char* dir = std::getenv("ORVANE_TESTDATA");
    return dir ? dir : ORVANE_DEFAULT_TESTDATA;
}

std::string python() { return "/usr/bin/python3"; }

// A shell ended by a signal has no exit status, so it gives -1 as well. A command the shell cannot
// find gives 127, not -1.
int run(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // The loop has read to end of file by now, so the child cannot be stuck on a full pipe while
    // pclose waits for it.
    int s = pclose(pipe);
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

bool haveTool(const std::string& name) {
    return run("command -v " + shellQuote(name) + " >/dev/null 2>&1") == 0;
}

// Single quotes stop all shell expansion but cannot hold a single quote, so each one closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes
// ''.
std::string shellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/orvane-test-XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from throwing file system errors out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool readAudio(const std::string& path, Audio& out) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    out.sampleRate = info.samplerate;
    out.channels = info.channels;
    out.samples.assign(size_t(info.frames) * size_t(info.channels), 0.0f);
    sf_count_t got = sf_readf_float(f, out.samples.data(), info.frames);
    // The header's frame count sizes the buffer; the count really decoded then trims it, so a
    // short file leaves no trailing zeros.
    out.samples.resize(size_t(got) * size_t(info.channels));
    sf_close(f);
    return true;
}

bool writeFloatWav(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = sf_count_t(audio.frames());
    bool ok = sf_writef_float(f, audio.samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const void* data, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(bytes));
    return bool(out);
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel to pick a free one, and getsockname then reads which it
    // chose.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

namespace {
// Each byte is widened before the shift, since a byte of 128 or more shifted by 24 would not fit a
// signed int.
uint32_t readBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void writeBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
}  // namespace

std::vector<uint8_t> withStemAtom(std::vector<uint8_t> bytes, const std::string& json) {
    size_t moov = 0;
    bool found = false;
    // Walks the top-level atoms by their size fields. A size below 8 ends the walk, which also
    // keeps it from standing still on a zero.
    for (size_t at = 0; at + 8 <= bytes.size() && readBe32(&bytes[at]) >= 8; at += readBe32(&bytes[at]))
        if (!std::memcmp(&bytes[at + 4], "moov", 4)) {
            moov = at;
            found = true;
        }
    // With moov at the very end, growing it moves no other data, so file offsets stored inside it
    // stay valid.
    if (!found || moov + readBe32(&bytes[moov]) != bytes.size()) return {};
    // Two nested 8-byte headers and the text: 20 bytes of json give a stem atom of 28 and a udta
    // of 36, and moov grows by 36.
    std::vector<uint8_t> udta(16 + json.size());
    writeBe32(&udta[0], uint32_t(udta.size()));
    std::memcpy(&udta[4], "udta", 4);
    writeBe32(&udta[8], uint32_t(8 + json.size()));
    std::memcpy(&udta[12], "stem", 4);
    std::memcpy(&udta[16], json.data(), json.size());
    bytes.insert(bytes.end(), udta.begin(), udta.end());
    writeBe32(&bytes[moov], readBe32(&bytes[moov]) + uint32_t(udta.size()));
    return bytes;
}

}  // namespace testsupport
