#pragma once
// HTTP/1.1 (and "file://") requests and their responses, as the decoder front, the PCM providers,
// the progressive download and the HLS reader use them. Callers test httpClientAvailable with
// `if constexpr`. Texts are heap texts of the system allocator (malloc, strdup, free).
#include <cstdint>

namespace Orvane {

// True once the HTTP client is built into the library.
inline constexpr bool httpClientAvailable = true;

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

// The log-callback value that switches logging off and masks every body byte written to the
// temporary file with httpStorageMask (the progressive download's readers undo it).
#define ORVANE_HTTP_SCRAMBLE (reinterpret_cast<Orvane::httpLogCallback>(static_cast<uintptr_t>(1)))
inline constexpr unsigned char httpStorageMask = 0x5A;

// Request text under construction: grows as needed; `buffer` may be null when out of memory.
struct OrvString {
    uint32_t length = 0;    // characters in use, NUL not counted
    uint32_t capacity = 0;  // bytes allocated
    char* buffer = nullptr;

    OrvString();
    ~OrvString();
    OrvString(const OrvString&) = delete;
    OrvString& operator=(const OrvString&) = delete;
    // Room for `room` more bytes, in multiples of 1024; false (text kept) when out of memory.
    [[nodiscard]] bool makeroom(unsigned room);
    // printf-style append; grows until the whole text fits. False when out of memory (the text
    // is unchanged) or on a formatting error (the text is emptied).
    [[nodiscard]] bool append(unsigned room, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Formats into a new buffer of maxLength + 8 bytes (truncated), replacing *target (freed); false,
// *target untouched, when out of memory.
bool printToString(char** target, int maxLength, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Percent-encodes text into out (room: urlEncodeGetMaxOutputBytes); `form`: a space becomes '+'.
// Returns the position of the terminating NUL.
char* urlEncode(const char* text, char* out, bool form);
inline int urlEncodeGetMaxOutputBytes(int length) { return 3 * length + 1; }
// key=value pairs joined by '&', each side urlEncode'd; null for an empty list or out of memory.
// The caller frees it.
char* urlencodedData(const httpData* list, bool form);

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
    uint32_t statusCode = 0;        // 200 for any accepted 2xx; HTTP status; library codes 1-7
    uint32_t contentLength = 0;
    uint32_t receivedBytes = 0;
    httpDataList headerList;

    httpResponse() = default;
    ~httpResponse();
    httpResponse(const httpResponse&) = delete;
    httpResponse& operator=(const httpResponse&) = delete;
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
    // url = the formatted text in a buffer of maxLength + 8 bytes (null when out of memory).
    httpRequest(int maxLength, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~httpRequest();
    httpRequest(const httpRequest&) = delete;
    httpRequest& operator=(const httpRequest&) = delete;

    // Frees the previous url and keeps an owned copy of the new one.
    void setURL(const char* url);
    // Formats the URL into a new owned buffer of maxLength + 8 bytes (none when out of memory).
    void setURL(int maxLength, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Replaces the body text and its type with copies.
    void setCustomContent(const char* contentType, const char* content, unsigned contentLength);
    // A file uploaded as a multipart form part; fileName null: the last component of path.
    void addFileToPost(const char* path, const char* fileName);
    // Appends a form field; null when out of memory.
    httpData* addData(const char* key, httpDataMode keyMode, const char* value, httpDataMode valueMode);
    // Splits "key:value" at the first ':' of the first 256 characters and appends both as copies.
    httpData* addFullHeader(const char* line);
    // Appends a header line "key:value"; null when out of memory.
    httpData* addHeader(const char* key, httpDataMode keyMode, const char* value, httpDataMode valueMode);
    // A new request owned by the caller with the given URL (null: the same URL), the same post
    // file, method, limits and noCache, and owned copies of every data and header pair.
    httpRequest* copy(const char* url);
    // Performs the request on the calling thread; never null; owned by the caller.
    // Callbacks run on the exchange's thread. A timeoutSeconds of 0 is set to 1 here.
    httpResponse* sendBlocking(httpProgressCallback progress, void* clientData, const char* tempFolder,
                               bool flushAfterEachWrite, httpLogCallback log);
    // Takes ownership of this request and runs sendBlocking on a library thread of its own, which
    // deletes the request and the response. 0 when the thread started (else the request is
    // deleted here).
    int sendAsync(httpProgressCallback progress, void* clientData, const char* tempFolder, bool flushAfterEachWrite,
                  httpLogCallback log);
};

}  // namespace Orvane
