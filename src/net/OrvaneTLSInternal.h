#pragma once
// Internals of the TLS client shared by its record layer, its handshake and its tests: the
// connection state, the cipher context, the negotiated transform and session, the suite table
// and the pseudo-random functions.
#include <cstddef>
#include <cstdint>

#include "net/OrvaneAES.h"
#include "net/OrvaneHash.h"
#include "net/OrvaneRandom.h"
#include "net/OrvaneX509.h"

namespace Orvane {

// Record sizes (RFC 5246, 6.2): plaintext at most 2^14, protected at most 2^14 + 2048 with CBC
// and a MAC of at most 48 bytes as this client builds and accepts them.
inline constexpr int tlsMaxPlaintext = 16384;
inline constexpr int tlsMaxRecord = 16672;
inline constexpr int tlsRecordBufferBytes = 17408;
inline constexpr int tlsCounterBytes = 8;
inline constexpr int tlsHeaderBytes = 5;

// Results of the record layer besides 0 (done) and the socket codes.
enum : int {
    tlsErrorProtocol = -1,
    tlsErrorClosed = -29312,       // the peer closed the TCP connection between records
    tlsErrorCloseNotify = -29440,  // the peer sent a close_notify alert
};

enum tlsContentType : uint8_t {
    tlsChangeCipherSpec = 20,
    tlsAlert = 21,
    tlsHandshake = 22,
    tlsApplicationData = 23,
};

enum tlsHandshakeType : uint8_t {
    tlsHelloRequest = 0,
    tlsClientHello = 1,
    tlsServerHello = 2,
    tlsCertificate = 11,
    tlsServerKeyExchange = 12,
    tlsCertificateRequest = 13,
    tlsServerHelloDone = 14,
    tlsCertificateVerify = 15,
    tlsClientKeyExchange = 16,
    tlsFinished = 20,
};

enum tlsAlertDescription : uint8_t {
    tlsAlertCloseNotify = 0,
    tlsAlertUnexpectedMessage = 10,
    tlsAlertHandshakeFailure = 40,
    tlsAlertProtocolVersion = 70,
    tlsAlertNoRenegotiation = 100,
};

enum tlsAlertLevel : uint8_t { tlsAlertWarning = 1, tlsAlertFatal = 2 };

// Handshake states; tlsStateDone ends the handshake.
enum tlsState : int {
    tlsStateHelloRequest = 0,
    tlsStateClientHello = 1,
    tlsStateServerHello = 2,
    tlsStateServerCertificate = 3,
    tlsStateServerKeyExchange = 4,
    tlsStateCertificateRequest = 5,
    tlsStateServerHelloDone = 6,
    tlsStateClientCertificate = 7,
    tlsStateClientKeyExchange = 8,
    tlsStateCertificateVerify = 9,
    tlsStateClientChangeCipherSpec = 10,
    tlsStateClientFinished = 11,
    tlsStateServerChangeCipherSpec = 12,
    tlsStateServerFinished = 13,
    tlsStateFlushBuffers = 14,
    tlsStateWrapup = 15,
    tlsStateDone = 16,
};

// The generic cipher layer over AES.
enum cipherMode : int { cipherModeECB = 1, cipherModeCBC = 2, cipherModeCFB128 = 3, cipherModeCTR = 5 };
enum sslOperation : int { sslDecryptOperation = 0, sslEncryptOperation = 1 };

struct cipherInfo {
    int keyBits;
    int type;  // 2..13, below
    cipherMode mode;
};

// Type ids: 2-4 ECB, 5-7 CBC, 8-10 CFB128, 11-13 CTR with 128, 192 and 256-bit keys.
inline constexpr int cipherAES128CBC = 5;
inline constexpr int cipherAES256CBC = 7;
// The description of a type id, or null.
const cipherInfo* cipherFromType(int type);

struct cipherContext {
    unsigned char unprocessed[16];  // a buffered partial block, or the CTR keystream block
    unsigned char iv[16];
    const cipherInfo* info;
    AES* aes;                       // owned
    uint64_t unprocessedLength;     // bytes in `unprocessed`, or the CFB/CTR keystream position
    uint64_t ivSize;
    int keyBits;
    sslOperation operation;
};

// Binds the context to a description and takes the AES schedule's memory; false when out of memory.
[[nodiscard]] bool cipherInit(cipherContext* ctx, const cipherInfo* info);
// False unless the description's key size equals keyBits.
[[nodiscard]] bool cipherSetKey(cipherContext* ctx, const unsigned char* key, int keyBits, sslOperation operation);
// Sets the IV (16 bytes at most used) and forgets buffered bytes.
void cipherSetIV(cipherContext* ctx, const unsigned char* iv, size_t length);
// Streaming cipher: ECB one block per call; CBC buffers a partial block (and, decrypting, holds
// the last whole block back until cipherFinish); CFB128 and CTR work byte-wise. In place only with
// whole blocks and nothing buffered.
[[nodiscard]] bool cipherUpdate(cipherContext* ctx, const unsigned char* input, size_t length, unsigned char* output,
                                size_t* outputLength);
[[nodiscard]] bool cipherFinish(cipherContext* ctx, unsigned char* output, size_t* outputLength);
// Wipes the context and releases its AES schedule.
void cipherFree(cipherContext* ctx);

struct ciphersuiteDefinition {
    uint16_t id;
    const char* name;
    int cipher;       // cipher type id
    hashType mac;
    int keyExchange;  // 1 = RSA
    uint8_t minMajor, minMinor, maxMajor, maxMinor;
    int flags;
};
// The offer, in order, ending with 0.
extern const uint16_t supportedCiphersuites[];
// The definition of a suite id, or null.
const ciphersuiteDefinition* ciphersuiteFromId(uint16_t id);

struct sslTransform {
    cipherContext cipherEncrypt;
    cipherContext cipherDecrypt;
    hasher macEncrypt;  // running HMACs, restarted after each record
    hasher macDecrypt;
    unsigned char ivEncrypt[16];
    unsigned char ivDecrypt[16];
    const ciphersuiteDefinition* ciphersuite;
    int minLength;  // the shortest acceptable protected record
    int fixedIVLength;
    int keyLength;
    int ivLength;
    int macLength;
    bool useHMAC;
};

struct sslSession {
    unsigned char sessionId[32];
    unsigned char master[48];
    X509Certificate* peerCertificate;  // owned chain, leaf first
    int64_t start;
    int sessionIdLength;
    int ciphersuiteId;
    int compression;
    int32_t verifyResult;
};

struct sslInternals;

struct sslHandshake {
    void (*updateChecksum)(sslInternals*, const unsigned char*, size_t);
    void (*calcFinished)(sslInternals*, unsigned char*, bool fromServer);
    void (*prf)(const unsigned char* secret, size_t secretLength, const char* label, const unsigned char* seed,
                size_t seedLength, unsigned char* output, size_t outputLength);
    unsigned char randomBytes[64];  // client random then server random
    unsigned char premaster[512];
    hasher md5, sha1, sha256, sha384;
    int premasterLength;
};

// The connection state: one per SSL, created by connect.
struct sslInternals {
    unsigned char ownVerifyData[36];
    unsigned char peerVerifyData[36];
    randomByteGenerator generator;
    const X509Certificate* trustedCertificates;
    const X509TrustStore* trustStore;  // the roots the caller chose, or null for the default
    sslSession* session;
    sslSession* sessionNegotiate;
    sslHandshake* handshake;
    sslTransform* transform;
    sslTransform* transformIn;   // null until the server's ChangeCipherSpec
    sslTransform* transformOut;  // null until the client's ChangeCipherSpec
    sslTransform* transformNegotiate;
    char* hostName;
    unsigned char* inBuffer;   // tlsRecordBufferBytes, 16-byte aligned
    unsigned char* outBuffer;
    unsigned char *inCounter, *inHeader, *inIV, *inMessage;
    unsigned char* inOffset;  // unread application data of the current record, or null
    unsigned char *outCounter, *outHeader, *outIV, *outMessage;
    const uint16_t* ciphersuites[4];
    int hostNameLength;
    int state;
    int socketFd;
    int inMessageLength;
    int inLeft;
    int inHandshakeLength;
    int emptyRecords;
    int outMessageLength;
    int outLeft;
    int verifyDataLength;
    uint8_t renegotiation;
    uint8_t secureRenegotiation;
    uint8_t outMessageType;
    uint8_t majorVersion, minorVersion;
    uint8_t maxMajorVersion, maxMinorVersion, minMajorVersion, minMinorVersion;
    uint8_t inMessageType;
    bool recordRead;
    bool clientAuth;
    bool serverNameSent;  // false for IP literals, which carry no server_name
    bool peerClosed;      // close_notify or a TCP close between records: reads give 0
    bool failed;          // a protocol failure: the connection is unusable
};

// Record layer.
int readInput(sslInternals* ssl, int needed, int timeoutSeconds);
int readRecord(sslInternals* ssl, int timeoutSeconds);
[[nodiscard]] bool writeRecord(sslInternals* ssl);
[[nodiscard]] bool flushOutput(sslInternals* ssl);
[[nodiscard]] bool sslDecrypt(sslInternals* ssl);
// Sends an alert record; false when the send fails.
bool sendAlert(sslInternals* ssl, uint8_t level, uint8_t description);
// Creates the two record buffers and points the views at them; false when out of memory.
[[nodiscard]] bool sslCreateBuffers(sslInternals* ssl);
void sslReleaseBuffers(sslInternals* ssl);

// Handshake and keys.
[[nodiscard]] bool sslHandshakeInit(sslInternals* ssl);
[[nodiscard]] bool sslHandshakeProcess(sslInternals* ssl, int timeoutSeconds);
[[nodiscard]] bool sslDeriveKeys(sslInternals* ssl);
// Picks the hashes, PRF and Finished of the negotiated version (and the suite's MAC for TLS 1.2).
[[nodiscard]] bool sslChooseVersionFunctions(sslInternals* ssl, const ciphersuiteDefinition* suite);
void sslTransformFree(sslTransform* transform);
void sslSessionFree(sslSession* session);
void sslHandshakeFree(sslHandshake* handshake);
void sslFree(sslInternals* ssl);

// Pseudo-random functions: TLS 1.0 and 1.1 (P_MD5 xor P_SHA1 over the two halves of the secret)
// and TLS 1.2's P_SHA256 and P_SHA384, all of HMAC over label + seed.
void tlsPseudoRandom1(const unsigned char* secret, size_t secretLength, const char* label, const unsigned char* seed,
                      size_t seedLength, unsigned char* output, size_t outputLength);
void tlsPseudoRandom_SHA256(const unsigned char* secret, size_t secretLength, const char* label,
                            const unsigned char* seed, size_t seedLength, unsigned char* output, size_t outputLength);
void tlsPseudoRandom_SHA384(const unsigned char* secret, size_t secretLength, const char* label,
                            const unsigned char* seed, size_t seedLength, unsigned char* output, size_t outputLength);

// Constant-time helpers.
// True when the n bytes are equal; the time depends on n only.
bool tlsConstantTimeEqual(const unsigned char* a, const unsigned char* b, size_t n);

}  // namespace Orvane
