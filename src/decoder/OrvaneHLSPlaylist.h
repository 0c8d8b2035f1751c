#pragma once
// The parsed form of one HTTP Live Streaming playlist (RFC 8216): a master playlist (variant
// streams and audio renditions) or a media playlist (segments). The HLS reader builds one for the
// master playlist, one per variant, and a fresh one for every reload of a live playlist, which it
// merges into the one in use. Every reference is resolved against the playlist's own URL
// (RFC 3986, section 5). A playlist fetched over http(s) may only name http(s) resources: other
// references are dropped (a segment or variant) or refused (a key), so that a server can never
// make the reader open or delete a local file.
//
// Not thread-safe: the reader changes a playlist in use only with its playlist lock held.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {

// playlistKind values.
enum hlsPlaylistKind : int32_t {
    hlsFinished = 0,  // video on demand, or a live playlist that has ended (EXT-X-ENDLIST)
    hlsEvent = 1,     // EXT-X-PLAYLIST-TYPE:EVENT
    hlsLive = 2,      // the default: a sliding window
};

// Encryption of a segment, from the EXT-X-KEY tag in force.
enum class hlsKeyMethod : uint8_t {
    none,         // clear segment
    aes128,       // AES-128-CBC of the whole segment; keyUrl names the key
    unsupported,  // SAMPLE-AES, SAMPLE-AES-CTR, an unknown method, a KEYFORMAT other than
                  // "identity", an AES-128 key without a usable URI: the segment is refused
};

// segment codec values (decided by the preparation).
enum hlsCodec : int32_t {
    hlsCodecMP3 = 0,
    hlsCodecAAC = 1,
    hlsCodecAACSBR = 2,
};

struct hlsSegment {
    std::string url;         // absolute segment URL
    std::string keyUrl;      // absolute key URL (aes128 only), else empty
    std::string ivText;      // IV attribute text of the key in force; empty: none given
    std::string keyRefusal;  // why an unsupported key is refused (shown in the status text)
    std::string filePath;    // local file with the prepared audio; empty: not downloaded
    // Byte offset of every frame relative to audioOffset, then one final entry = audioBytes.
    // Shared so that the decode path keeps the table of the segment it plays whatever a merge does.
    std::shared_ptr<const std::vector<int32_t>> frameOffsets;
    double durationSeconds = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    int64_t byteRangeLength = 0;  // 0: the whole resource
    int64_t byteRangeOffset = 0;
    int64_t sequenceNumber = 0;   // media sequence number of the segment
    int32_t audioBytes = 0;
    int32_t audioOffset = 0;
    int32_t frameCount = 0;
    int32_t sampleRate = 48000;   // rate the frame decoder produces; 48000 until downloaded
    int32_t framesPerChunk = 0;   // 48 kHz output frames of one compressed frame
    int32_t codec = hlsCodecAAC;
    int32_t failures = 0;         // failed downloads of this segment
    hlsKeyMethod keyMethod = hlsKeyMethod::none;
    bool ownsFile = false;        // filePath was created by the reader in the temporary folder
    bool obsolete = false;        // left the live window
};

struct hlsVariant {
    std::string url;       // absolute playlist URL of the variant or rendition
    std::string codecs;    // CODECS of a variant, NAME of a rendition
    std::string language;  // LANGUAGE of a rendition
    std::string group;     // AUDIO of a variant, GROUP-ID of a rendition
    int64_t bandwidth = 0; // AVERAGE-BANDWIDTH when positive, else BANDWIDTH; 0 for renditions
    bool isDefault = false;
    bool isAudioOnly = false;  // CODECS names one codec, starting with "mp4a"
};

class M3U8 {
public:
    std::string playlistUrl;           // the URL the playlist was fetched from
    std::vector<hlsSegment> segments;  // playlist order
    std::vector<hlsVariant> variants;  // sorted by bandwidth, highest first
    double totalSeconds = 0;           // end time of the last segment (start of the first: 0)
    double targetDurationSeconds = 0;  // EXT-X-TARGETDURATION; 0 when absent
    int64_t mediaSequence = 0;         // sequence number of the first segment
    int32_t chosenVariant = 0;         // preferred variant (0 when there are none)
    int32_t playlistKind = hlsLive;

    // Parses `length` bytes of playlist text fetched from `url`. Malformed lines are ignored.
    M3U8(const char* url, const char* text, size_t length);
    // Deletes the files of the segments that own theirs.
    ~M3U8();
    M3U8(const M3U8&) = delete;
    M3U8& operator=(const M3U8&) = delete;

    int32_t segmentCount() const { return int32_t(segments.size()); }
    int32_t variantCount() const { return int32_t(variants.size()); }
    // True when the playlist came over http or https.
    bool remote() const;

    // Merges a reload of this playlist: segments that left newer's window are marked obsolete and
    // the leading obsolete run before index `keepFrom` is removed (their files deleted); newer's
    // segments past the last one kept are moved to the end, on this playlist's time base; the
    // playlist kind becomes newer's (a live stream that gained EXT-X-ENDLIST ends). Returns the
    // number of segments removed from the front. Call with the reader's playlist lock held;
    // newer is left without the moved segments and is destroyed by the caller.
    int32_t mergeLOCK(M3U8& newer, int32_t keepFrom = INT32_MAX);
};

// Resolves `reference` against `base` (RFC 3986, section 5.2); empty when base is not absolute.
std::string fullurl(std::string_view base, std::string_view reference);
// The scheme is http or https (any case).
bool isHttpUrl(std::string_view url);
// Deletes a file the reader created (`owned`); any other path is left alone.
void removeOwnedFile(std::string& path, bool& owned);

}  // namespace Orvane
