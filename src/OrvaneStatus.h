#pragma once
// The library's status codes and their texts. A status travels as a plain int: 0 is success,
// 1-7 library conditions, 100-599 HTTP status codes, 1000-1015 the decoder's codes and 2000-2002
// the player's and the HLS reader's. Decoder::statusCodeToString gives the decoder's texts and
// falls back to statusCodeToString below.

namespace Orvane {

enum statusCodes : int {
    statusSuccess = 0,
    // Library conditions.
    statusOutOfMemory = 1,
    statusFileError = 2,           // file open, read or write
    statusNetworkError = 3,        // socket error
    statusInvalidResponse = 4,     // invalid server response
    statusTooManyRedirections = 5,
    statusCanceled = 6,
    statusBuffering = 7,           // the data is not there yet: retry
    // Decoder.
    statusDecoderOutOfMemory = 1000,
    statusPathNull = 1001,         // null path, or a memory path that names no live chain
    statusSlowFileRead = 1002,     // metadata asked of a source that is not all there
    statusID3VersionError = 1003,
    statusID3ReadError = 1004,
    statusUnknownFormat = 1005,
    statusFileOpenError = 1006,
    statusFileLengthError = 1007,  // seek or length failure
    statusFileTooShort = 1008,
    statusAppleFileOpenError = 1009,
    statusAppleFileNoTracks = 1010,
    statusAppleFileParseError = 1011,
    statusMetadataOnlyOpen = 1012, // an open for metadata only where the reader cannot give it
    statusWindowReadError = 1013,  // a read the mapped window cannot serve
    statusReadBufferError = 1014,  // a read the read buffer cannot serve
    statusNoTempFolder = 1015,     // AdvancedAudioPlayer::setTempFolder was not called
    // Player and HLS reader.
    statusSourceTooShort = 2000,   // under 512 frames
    statusInvalidHLSStream = 2001,
    statusEmptyHLSStream = 2002,
};

// Text of a library status (1-7) or HTTP status code; `defaultText` itself (may be null) for any
// other code. Static strings; any thread, real-time safe.
const char* statusCodeToString(int code, const char* defaultText = nullptr);

}  // namespace Orvane
