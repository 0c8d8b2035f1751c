#pragma once
// A byte source over an http or https file that plays while it downloads. One download per URL
// runs on its own "Progressive Download" thread into a file of the process-wide temporary folder;
// every reader of that URL reads the growing file 32 KiB behind the written front, and once the
// download has finished hands over to a local file reader on the finished file. The file is
// deleted after its last reader has gone.
#include "decoder/OrvaneDecoderInterfaces.h"

namespace Orvane {

class localAudioFileReader;
struct progressiveReaderInternals;

// Called on the reader's thread when the download behind it has finished and the reader has
// handed over: the path of the finished file, owned by the reader and valid until its next open
// of another URL or its destruction.
typedef void (*progressiveCompletionCallback)(void* userData, const char* path);

// One thread at a time (the reader thread that owns the decoder). The download thread never
// touches a reader: the reader takes the download's progress, length and rate into its own fields
// (and the two percents it was given) at every open and read.
class progressiveAudioFileReader final : public audioDataProvider {
public:
    // The percents and the local reader belong to the decoder front and outlive this reader.
    progressiveAudioFileReader(float* bufferedStartPercent, float* bufferedEndPercent, localAudioFileReader* localReader,
                               progressiveCompletionCallback completion, void* userData);
    ~progressiveAudioFileReader() override;
    progressiveAudioFileReader(const progressiveAudioFileReader&) = delete;
    progressiveAudioFileReader& operator=(const progressiveAudioFileReader&) = delete;

    // 1015 no temporary folder, 1001 null path, 1012 not fullRead; the same URL again: 0 and
    // nothing changes. Otherwise attaches to the live download of that URL or starts one, and
    // answers the download's failure status when it has one (0 while it runs).
    [[nodiscard]] int open(const char* path, bool fullRead, audioFormatHelp* hint, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    // 0 while the bytes are not downloaded yet; -1 with the download's status (3 also marks the
    // reader disconnected) or 1006 when the temporary file cannot be read.
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* status) override;

private:
    progressiveReaderInternals* internals;
};

// Downloads running or lingering for their readers (for tests). Any thread.
int progressiveDownloadCount();

}  // namespace Orvane
