#pragma once
// HTTP/1.1 (and "file://") requests and their responses, as the decoder front, the PCM providers,
// the progressive download and the HLS reader use them. Interface only until the HTTP client
// lands: callers test httpClientAvailable with `if constexpr`, so that nothing they name in the
// skipped branch needs a definition yet; turning it on needs no change in any caller.
#include <cstdint>

namespace Orvane {

// True once the HTTP client is built into the library.
inline constexpr bool httpClientAvailable = false;

// Ownership of a key or value text given to addHeader.
enum httpDataMode : int {
    httpDataNotOwned = 0,    // the text must outlive the request
    httpDataOwned = 1,       // the request takes ownership
    httpDataOwnedToo = 2,    // the request takes ownership
    httpDataCopy = 3,        // copied at the call; the copy is owned
};

// One key/value pair of a request's data or header list.
struct httpData {
    httpData* next;
    char* key;
    char* value;
    httpDataMode keyMode;
    httpDataMode valueMode;
};

struct httpDataList {
    httpData* first = nullptr;
    httpData* last = nullptr;
};

class httpResponse;
class httpRequest;

// Progress callback: (client data, request, response) -> true to go on, false to cancel.
typedef bool (*httpProgressCallback)(void* clientData, httpRequest* request, httpResponse* response);
// Log callback: (client data, text).
typedef void (*httpLogCallback)(void* clientData, const char* text);

// The result of one exchange. Owned by whoever sendBlocking returned it to.
class httpResponse {
public:
    unsigned char* body = nullptr;  // owned, zero-terminated, or null (body went to a file)
    char* filePath = nullptr;       // owned path of the file that holds the body, or null
    int32_t bodySize = 0;
    uint32_t statusCode = 0;        // 200 for any accepted 2xx; HTTP status; library codes 1-6
    uint32_t contentLength = 0;
    uint32_t receivedBytes = 0;
    httpDataList headerList;

    ~httpResponse();
};

// Description of one HTTP(S) or "file://" request. Any thread; one thread at a time.
class httpRequest {
public:
    char* url = nullptr;                 // owned
    char* postFilePath = nullptr;        // owned or null
    char* postFileName = nullptr;        // owned or null
    char* customContent = nullptr;       // owned or null
    char* customContentType = nullptr;   // owned or null
    const char* method = "GET";          // not owned
    httpDataList dataList;
    httpDataList headerList;
    int32_t timeoutSeconds = 60;         // 0 counts as 1
    int32_t maxRedirects = 20;           // n >= 2 follows n - 1 redirects
    uint32_t maxBodyBytes = 104857600;   // all bits set: unlimited
    uint32_t customContentLength = 0;
    bool noCache = true;
    bool chunkStreaming = false;
    bool acceptAnyStatus = false;

    explicit httpRequest(const char* url);
    explicit httpRequest(char* url);
    ~httpRequest();
    httpRequest(const httpRequest&) = delete;
    httpRequest& operator=(const httpRequest&) = delete;

    // Frees the previous url and keeps an owned copy of the new one.
    void setURL(const char* url);
    // Formats the URL into a new owned buffer of maxLength + 8 bytes (none when out of memory).
    void setURL(int maxLength, const char* format, ...);
    // Appends a header line "key:value"; null when out of memory.
    httpData* addHeader(const char* key, httpDataMode keyMode, const char* value, httpDataMode valueMode);
    // A new request owned by the caller with the given URL (null: the same URL), the same post
    // file, method, limits and noCache, and owned copies of every data and header pair.
    httpRequest* copy(const char* url);
    // Performs the request on the calling thread; never null; owned by the caller.
    httpResponse* sendBlocking(httpProgressCallback progress, void* clientData, const char* tempFolder,
                               bool flushAfterEachWrite, httpLogCallback log);
};

}  // namespace Orvane
