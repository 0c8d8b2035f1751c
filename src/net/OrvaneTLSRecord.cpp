// TLS record layer: the record buffers, reading (decryption, MAC and padding checks, the framing
// of handshake messages), writing (MAC, padding, IV, encryption), and the small cipher layer over
// AES that the record protection uses.
#include <cstdlib>
#include <cstring>
#include <new>

#include "OrvaneSecureWipe.h"
#include "OrvaneSocket.h"
#include "OrvaneTLSInternal.h"

namespace Orvane {

namespace {

// Moves TLS records between the socket and two buffers owned by the connection, opening and
// sealing them in place. Incoming, readRecord collects header and body through readInput, has
// sslDecrypt open the body and frames one handshake message at a time. Outgoing, the caller sets
// outMessage, its type and length, and writeRecord seals the record and sends it through
// flushOutput. The state lives in sslInternals, and sslCreateBuffers has to run before either
// direction is used. The record path calls the AES object inside a cipherContext directly; the
// cipher functions add buffered streaming over the same context.
constexpr cipherInfo kCipherInfos[] = {
    {128, 2, cipherModeECB},    {192, 3, cipherModeECB},    {256, 4, cipherModeECB},
    {128, 5, cipherModeCBC},    {192, 6, cipherModeCBC},    {256, 7, cipherModeCBC},
    {128, 8, cipherModeCFB128}, {192, 9, cipherModeCFB128}, {256, 10, cipherModeCFB128},
    {128, 11, cipherModeCTR},   {192, 12, cipherModeCTR},   {256, 13, cipherModeCTR},
};

// All ones when a <= b, else 0, without a branch (both below 2^31).
uint32_t maskLessOrEqual(uint32_t a, uint32_t b) { return uint32_t(0) - (((b - a) >> 31) ^ 1u); }
// The top bit of v | -v is set for every nonzero v, so the xor leaves 0. For v = 0 the xor gives
// 1, and 0 - 1 is all ones.
uint32_t maskIsZero(uint32_t v) { return uint32_t(0) - (((v | (uint32_t(0) - v)) >> 31) ^ 1u); }

// 64-bit big-endian increment; false when it wraps past all ones.
bool incrementCounter(unsigned char* counter) {
    for (int i = 7; i >= 0; i--)
        if (++counter[i] != 0) return true;
    return false;
}

// Minor version 2 is TLS 1.1, the first to send a fresh IV in front of each CBC record.
bool explicitIV(const sslInternals* ssl) { return ssl->minorVersion >= 2; }

// Frames the handshake message at the start of the plaintext and feeds it to the running hashes
// while the handshake lasts.
int takeHandshakeMessage(sslInternals* ssl) {
    // A nonzero top length byte means a body of 65536 bytes or more; refusing it lets two bytes
    // give the length below.
    if (ssl->inMessageLength < 4 || ssl->inMessage[1] != 0) return tlsErrorProtocol;
    // The stored length includes the 4-byte header: length bytes 00 01 2C give 4 + 300 = 304.
    ssl->inHandshakeLength = 4 + ((ssl->inMessage[2] << 8) | ssl->inMessage[3]);
    if (ssl->inHandshakeLength > ssl->inMessageLength) return tlsErrorProtocol;
    // TLS leaves HelloRequest out of the handshake hashes; adding it would make the Finished
    // values of the two sides differ.
    if (ssl->state != tlsStateDone && ssl->handshake && ssl->inMessage[0] != tlsHelloRequest)
        ssl->handshake->updateChecksum(ssl, ssl->inMessage, size_t(ssl->inHandshakeLength));
    return 0;
}

}  // namespace

const cipherInfo* cipherFromType(int type) {
    for (const cipherInfo& c : kCipherInfos)
        if (c.type == type) return &c;
    return nullptr;
}

// Differences of all n bytes are gathered before the verdict, so the time taken does not show
// where the first mismatch lies.
bool tlsConstantTimeEqual(const unsigned char* a, const unsigned char* b, size_t n) {
    unsigned char d = 0;
    for (size_t i = 0; i < n; i++) d |= a[i] ^ b[i];
    return maskIsZero(d) != 0;
}

// ---- cipher layer ----

bool cipherInit(cipherContext* ctx, const cipherInfo* info) {
    // Clearing first leaves null pointers if a later step fails, so cipherFree can still be
    // called. A context already in use has to go through cipherFree before this.
    std::memset(ctx, 0, sizeof *ctx);
    if (!info) return false;
    ctx->info = info;
    ctx->aes = new (std::nothrow) AES();
    return ctx->aes != nullptr;
}

bool cipherSetKey(cipherContext* ctx, const unsigned char* key, int keyBits, sslOperation operation) {
    if (!ctx->info || !ctx->aes || ctx->info->keyBits != keyBits) return false;
    ctx->keyBits = keyBits;
    ctx->operation = operation;
    return ctx->aes->setKey(key, keyBits);
}

// Short IVs are filled up with zeros and long ones cut to 16 bytes. Resetting unprocessedLength
// keeps leftovers of the previous message out of the next.
void cipherSetIV(cipherContext* ctx, const unsigned char* iv, size_t length) {
    if (length > 16) length = 16;
    std::memset(ctx->iv, 0, sizeof ctx->iv);
    if (length) std::memcpy(ctx->iv, iv, length);
    ctx->ivSize = length;
    ctx->unprocessedLength = 0;
}

bool cipherUpdate(cipherContext* ctx, const unsigned char* input, size_t length, unsigned char* output,
                  size_t* outputLength) {
    *outputLength = 0;
    if (!ctx->info || !ctx->aes) return false;
    const bool encrypt = ctx->operation == sslEncryptOperation;
    switch (ctx->info->mode) {
    case cipherModeECB:
        if (length != 16) return false;
        ctx->aes->cryptECB(encrypt, input, output);
        *outputLength = 16;
        return true;
    case cipherModeCBC: {
        // Working in place needs whole blocks and nothing buffered: the output of a buffered block
        // would overwrite input not yet read.
        if (input == output && (ctx->unprocessedLength != 0 || length % 16 != 0)) return false;
        // Fill a buffered partial block first. Decrypting keeps a whole block back for finish.
        size_t used = ctx->unprocessedLength;
        // With 10 bytes buffered, 6 more complete a block and are encrypted at once, but when
        // decrypting they are only stored until further input or cipherFinish.
        if (used + length <= 16 && (!encrypt || used + length < 16)) {
            std::memcpy(ctx->unprocessed + used, input, length);
            ctx->unprocessedLength = used + length;
            return true;
        }
        if (used) {
            size_t take = 16 - used;
            std::memcpy(ctx->unprocessed + used, input, take);
            if (!ctx->aes->cryptCBC(encrypt, ctx->iv, 16, ctx->unprocessed, output)) return false;
            *outputLength = 16;
            output += 16;
            input += take;
            length -= take;
            ctx->unprocessedLength = 0;
        }
        size_t keep = length % 16;
        if (!encrypt && keep == 0 && length) keep = 16;
        size_t whole = length - keep;
        if (whole) {
            if (!ctx->aes->cryptCBC(encrypt, ctx->iv, unsigned(whole), input, output)) return false;
            *outputLength += whole;
        }
        std::memcpy(ctx->unprocessed, input + whole, keep);
        ctx->unprocessedLength = keep;
        return true;
    }
    case cipherModeCFB128:
        // Here unprocessedLength carries the offset returned by the AES call over to the next
        // call, rather than a count of buffered bytes.
        ctx->unprocessedLength = uint64_t(
            ctx->aes->cryptCFB128(encrypt, int(ctx->unprocessedLength), ctx->iv, int(length), input, output));
        *outputLength = length;
        return true;
    case cipherModeCTR:
        ctx->unprocessedLength = uint64_t(
            ctx->aes->cryptCTR(ctx->iv, int(ctx->unprocessedLength), ctx->unprocessed, int(length), input, output));
        *outputLength = length;
        return true;
    }
    return false;
}

bool cipherFinish(cipherContext* ctx, unsigned char* output, size_t* outputLength) {
    *outputLength = 0;
    if (!ctx->info || !ctx->aes) return false;
    switch (ctx->info->mode) {
    case cipherModeECB:
        return ctx->unprocessedLength == 0;
    case cipherModeCBC:
        // No padding is added here: encryption succeeds only if the input came to whole blocks, so
        // the caller pads.
        if (ctx->operation == sslEncryptOperation) return ctx->unprocessedLength == 0;
        if (ctx->unprocessedLength == 0) return true;
        if (ctx->unprocessedLength != 16) return false;
        // Releases the block that cipherUpdate held back, with its padding still on.
        if (!ctx->aes->cryptCBC(false, ctx->iv, 16, ctx->unprocessed, output)) return false;
        ctx->unprocessedLength = 0;
        *outputLength = 16;
        return true;
    case cipherModeCFB128:
    case cipherModeCTR:
        return true;
    }
    return false;
}

void cipherFree(cipherContext* ctx) {
    delete ctx->aes;  // the destructor wipes the round keys
    // This also clears info and aes, so later updates return false and a second cipherFree deletes
    // a null pointer.
    secureWipe(ctx, sizeof *ctx);
}

// ---- record buffers ----

bool sslCreateBuffers(sslInternals* ssl) {
    ssl->inBuffer = static_cast<unsigned char*>(std::aligned_alloc(16, tlsRecordBufferBytes));
    ssl->outBuffer = static_cast<unsigned char*>(std::aligned_alloc(16, tlsRecordBufferBytes));
    if (!ssl->inBuffer || !ssl->outBuffer) {
        sslReleaseBuffers(ssl);
        return false;
    }
    std::memset(ssl->inBuffer, 0, tlsRecordBufferBytes);
    std::memset(ssl->outBuffer, 0, tlsRecordBufferBytes);
    ssl->inCounter = ssl->inBuffer;
    // Counter and header lie side by side so that the MAC can take both in one hmacUpdate.
    ssl->inHeader = ssl->inBuffer + tlsCounterBytes;
    ssl->inIV = ssl->inHeader + tlsHeaderBytes;
    // This fits records without an explicit IV. With one, sslDecrypt and writeRecord need the
    // message pointers 16 bytes past the IV pointers.
    ssl->inMessage = ssl->inIV;
    ssl->outCounter = ssl->outBuffer;
    ssl->outHeader = ssl->outBuffer + tlsCounterBytes;
    ssl->outIV = ssl->outHeader + tlsHeaderBytes;
    ssl->outMessage = ssl->outIV;
    return true;
}

void sslReleaseBuffers(sslInternals* ssl) {
    if (ssl->inBuffer) secureWipe(ssl->inBuffer, tlsRecordBufferBytes);
    if (ssl->outBuffer) secureWipe(ssl->outBuffer, tlsRecordBufferBytes);
    std::free(ssl->inBuffer);
    std::free(ssl->outBuffer);
    ssl->inBuffer = ssl->outBuffer = nullptr;
}

// ---- reading ----

int readInput(sslInternals* ssl, int needed, int timeoutSeconds) {
    // needed counts from the start of the header, including bytes that have already arrived.
    if (needed > tlsMaxRecord + tlsHeaderBytes) return tlsErrorProtocol;
    while (ssl->inLeft < needed) {
        // Asking for just the missing bytes leaves the next record in the socket. After an error
        // inLeft still counts what arrived, so a later call goes on from there. The timeout
        // applies to each receive, not to the whole.
        int n = netRecv(ssl->socketFd, ssl->inHeader + ssl->inLeft, needed - ssl->inLeft, timeoutSeconds);
        // The end of the stream is clean only between records; inside one it is a truncation.
        if (n == 0) return ssl->inLeft == 0 ? tlsErrorClosed : tlsErrorProtocol;
        if (n < 0) return n;
        ssl->inLeft += n;
    }
    return 0;
}

bool sslDecrypt(sslInternals* ssl) {
    sslTransform* t = ssl->transformIn;
    const int length = ssl->inMessageLength;
    const int ivBytes = explicitIV(ssl) ? 16 : 0;
    // Besides whole blocks, this ensures that n is above macLength, so the subtraction for
    // plainLength cannot wrap.
    if (length < t->minLength || t->cipherDecrypt.info->mode != cipherModeCBC || length % 16 != 0 ||
        length < 16 + ivBytes || ivBytes + t->macLength >= length)
        return false;
    AES* aes = t->cipherDecrypt.aes;
    if (ivBytes) std::memcpy(t->ivDecrypt, ssl->inIV, 16);
    // TLS 1.0 chains the IV from the previous record; cryptCBC leaves the last ciphertext block in it.
    if (!aes->cryptCBC(false, t->ivDecrypt, unsigned(length - ivBytes), ssl->inIV + ivBytes, ssl->inIV + ivBytes))
        return false;
    unsigned char* plain = ssl->inMessage;
    const uint32_t n = uint32_t(length - ivBytes);  // public
    const uint32_t macLength = uint32_t(t->macLength);
    const uint32_t pad = plain[n - 1];
    // Padding check in constant time: every position that could be padding (at most 256, never
    // before the plaintext) is read; only those within the claimed padding count.
    uint32_t good = maskLessOrEqual(pad + macLength + 1, n);
    const uint32_t scan = n < 256 ? n : 256;
    uint32_t mismatch = 0;
    for (uint32_t i = 0; i < scan; i++) mismatch |= maskLessOrEqual(i, pad) & (plain[n - 1 - i] ^ pad);
    good &= maskIsZero(mismatch);
    // With n = 64, a 20-byte MAC and pad = 7, 8 bytes are dropped and 64 - 20 - 8 = 36 remain. Bad
    // padding clears good, so nothing is dropped and the MAC still runs; both kinds of failure
    // then leave by the same return.
    const uint32_t padLength = (pad + 1) & good;
    const uint32_t plainLength = n - macLength - padLength;
    // The sender's MAC covers the plaintext length, so the ciphertext length in the header has to
    // be replaced before hashing.
    ssl->inHeader[3] = uint8_t(plainLength >> 8);
    ssl->inHeader[4] = uint8_t(plainLength);

    unsigned char computed[64];
    t->macDecrypt.hmacUpdate(ssl->inCounter, tlsCounterBytes + tlsHeaderBytes);
    t->macDecrypt.hmacUpdate(plain, int32_t(plainLength));
    t->macDecrypt.hmacFinish(computed);
    // Lucky13: as many extra compressions as the padding bytes would have cost, so the MAC's time
    // does not tell the padding length (the 13 header bytes plus the 8-byte length pad: 21).
    const uint32_t extra = (((plainLength + pad + 1 + 21) / 64) - ((plainLength + 21) / 64)) & good;
    // For 36 bytes and pad = 7, 65 / 64 - 57 / 64 gives one extra block. It has to run after
    // hmacFinish, so that it cannot alter the computed MAC, and before hmacReset.
    for (uint32_t i = 0; i < extra; i++) t->macDecrypt.hashProcess(ssl->inBuffer);
    t->macDecrypt.hmacReset();
    const bool macGood = tlsConstantTimeEqual(computed, plain + plainLength, macLength);
    secureWipe(computed, sizeof computed);
    if (!macGood || !good) return false;
    ssl->inMessageLength = int(plainLength);
    if (plainLength == 0) {
        // Three empty records in a row pass, the fourth is refused.
        if (++ssl->emptyRecords > 3) return false;
    } else {
        ssl->emptyRecords = 0;
    }
    // The counter moves once per accepted record; a wrap is a failure because sequence numbers
    // must not repeat under one key.
    return incrementCounter(ssl->inCounter);
}

int readRecord(sslInternals* ssl, int timeoutSeconds) {
    // A further handshake message in the current record comes without a socket read.
    if (ssl->inMessageType == tlsHandshake && ssl->inHandshakeLength > 0 &&
        ssl->inMessageLength > ssl->inHandshakeLength) {
        // A 300-byte record whose first message took 80 leaves 220, which move to the front. That
        // overwrites the earlier message, so it has to be used up before this call.
        ssl->inMessageLength -= ssl->inHandshakeLength;
        std::memmove(ssl->inMessage, ssl->inMessage + ssl->inHandshakeLength, size_t(ssl->inMessageLength));
        return takeHandshakeMessage(ssl);
    }
    // Cleared before the socket is read, so a call after a timeout resumes the partly read record
    // instead of stepping through the old one.
    ssl->inHandshakeLength = 0;
    int ret = readInput(ssl, tlsHeaderBytes, timeoutSeconds);
    if (ret != 0) return ret;
    const unsigned char* h = ssl->inHeader;
    const int length = (h[3] << 8) | h[4];
    if (h[1] != ssl->majorVersion || h[2] > ssl->maxMinorVersion || length == 0 || length > tlsMaxRecord)
        return tlsErrorProtocol;
    if (!ssl->transformIn) {
        if (length > tlsMaxPlaintext) return tlsErrorProtocol;
    } else if (length < ssl->transformIn->minLength || length > ssl->transformIn->minLength + 16640) {
        return tlsErrorProtocol;
    }
    ret = readInput(ssl, tlsHeaderBytes + length, timeoutSeconds);
    if (ret != 0) return ret;
    ssl->inLeft = 0;
    ssl->inMessageType = h[0];
    ssl->inMessageLength = length;
    if (ssl->transformIn && (!sslDecrypt(ssl) || ssl->inMessageLength > tlsMaxPlaintext)) return tlsErrorProtocol;
    if (h[0] < tlsChangeCipherSpec || h[0] > tlsApplicationData) {
        sendAlert(ssl, tlsAlertFatal, tlsAlertUnexpectedMessage);
        return tlsErrorProtocol;
    }
    if (h[0] == tlsHandshake) return takeHandshakeMessage(ssl);
    if (h[0] == tlsAlert) {
        // Warnings other than close_notify return 0, so the caller has to look at inMessageType.
        if (ssl->inMessageLength != 2 || ssl->inMessage[0] == tlsAlertFatal) return tlsErrorProtocol;
        if (ssl->inMessage[1] == tlsAlertCloseNotify) return tlsErrorCloseNotify;
    }
    return 0;
}

// ---- writing ----

bool flushOutput(sslInternals* ssl) {
    while (ssl->outLeft > 0) {
        // With 105 bytes in total and 40 left, sending resumes at offset 65. After a failure the
        // rest stays recorded and has to go out before another writeRecord overwrites it.
        const int total = ssl->outMessageLength + tlsHeaderBytes;
        int n = netSend(ssl->socketFd, ssl->outHeader + (total - ssl->outLeft), ssl->outLeft);
        if (n <= 0) return false;
        ssl->outLeft -= n;
    }
    return true;
}

bool writeRecord(sslInternals* ssl) {
    unsigned char* m = ssl->outMessage;
    int length = ssl->outMessageLength;
    if (ssl->outMessageType == tlsHandshake) {
        // The encoded length leaves out the 4-byte handshake header that length includes. It is
        // set before the checksum, which covers it and needs the plaintext.
        m[1] = uint8_t((length - 4) >> 16);
        m[2] = uint8_t((length - 4) >> 8);
        m[3] = uint8_t(length - 4);
        if (m[0] != tlsHelloRequest && ssl->handshake) ssl->handshake->updateChecksum(ssl, m, size_t(length));
    }
    unsigned char* h = ssl->outHeader;
    h[0] = ssl->outMessageType;
    h[1] = ssl->majorVersion;
    h[2] = ssl->minorVersion;
    // The MAC covers this plaintext length; after encryption the header gets the length on the
    // wire.
    h[3] = uint8_t(length >> 8);
    h[4] = uint8_t(length);
    if (sslTransform* t = ssl->transformOut) {
        if (t->cipherEncrypt.info->mode != cipherModeCBC) return false;
        t->macEncrypt.hmacUpdate(ssl->outCounter, tlsCounterBytes + tlsHeaderBytes);
        t->macEncrypt.hmacUpdate(m, length);
        t->macEncrypt.hmacFinish(m + length);
        t->macEncrypt.hmacReset();
        length += t->macLength;
        // 100 bytes plus a 20-byte MAC make 120: 121 % 16 = 9, so pad = 7, and eight bytes of
        // value 7 give 128. The outer % 16 turns 16 into 0 when a single byte fills the block.
        const int pad = (16 - (length + 1) % 16) % 16;
        std::memset(m + length, pad, size_t(pad) + 1);
        length += pad + 1;
        AES* aes = t->cipherEncrypt.aes;
        if (explicitIV(ssl)) {
            if (ssl->generator.generate(t->ivEncrypt, 16) != 0) return false;
            std::memcpy(ssl->outIV, t->ivEncrypt, 16);
            unsigned char iv[16];
            // cryptCBC changes the IV it is given, so it works on a copy.
            std::memcpy(iv, t->ivEncrypt, 16);
            if (!aes->cryptCBC(true, iv, unsigned(length), m, m)) return false;
            length += 16;
        } else if (!aes->cryptCBC(true, t->ivEncrypt, unsigned(length), m, m)) {
            return false;
        }
        if (!incrementCounter(ssl->outCounter)) return false;
        h[3] = uint8_t(length >> 8);
        h[4] = uint8_t(length);
    }
    // flushOutput derives the total from outMessageLength, which now holds the wire length;
    // callers set it anew for each record.
    ssl->outMessageLength = length;
    ssl->outLeft = length + tlsHeaderBytes;
    return flushOutput(ssl);
}

// Builds the alert in outMessage and so overwrites any message being assembled there.
bool sendAlert(sslInternals* ssl, uint8_t level, uint8_t description) {
    ssl->outMessageType = tlsAlert;
    ssl->outMessageLength = 2;
    ssl->outMessage[0] = level;
    ssl->outMessage[1] = description;
    return writeRecord(ssl);
}

}  // namespace Orvane
