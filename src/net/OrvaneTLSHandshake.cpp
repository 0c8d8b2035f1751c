// TLS client handshake (RFC 5246 7.3): ClientHello, the server's hello, certificate chain,
// optional certificate request and hello-done, the RSA key exchange, both ChangeCipherSpecs and
// Finished messages. Every message is read through a cursor that checks each length first.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "OrvaneSecureWipe.h"
#include "OrvaneTLSInternal.h"

namespace Orvane {

namespace {

// Drives the client side of a handshake as a state machine: sslHandshakeProcess flushes pending
// output, runs the step for ssl->state and moves up one state when it succeeds, so the numbers in
// tlsState set the message order. The steps share the connection state, the scratch sslHandshake,
// and a negotiated session and transform that wrapUp makes current at the end. readServerHello has
// to fix version and suite before writeClientKeyExchange can derive keys, and the two Finished
// steps then switch those keys on. A step that returns false leaves the state where it was.
constexpr uint16_t kEmptyRenegotiationInfoSCSV = 0x00FF;
constexpr uint16_t kExtensionServerName = 0;
constexpr uint16_t kExtensionSignatureAlgorithms = 13;
constexpr uint16_t kExtensionRenegotiationInfo = 0xFF01;
constexpr int kMinCertificateBytes = 128;

// After the hash come key exchange, lowest major and minor, highest major and minor, and flags.
// Versions are wire numbers: 3, 3 is TLS 1.2. The SHA-1 rows begin at 3, 0, but
// sslChooseVersionFunctions refuses minor version 0.
constexpr ciphersuiteDefinition kSuites[] = {
    {0x3C, "TLS-RSA-WITH-AES-128-CBC-SHA256", cipherAES128CBC, hashSHA256, 1, 3, 3, 3, 3, 0},
    {0x3D, "TLS-RSA-WITH-AES-256-CBC-SHA256", cipherAES256CBC, hashSHA256, 1, 3, 3, 3, 3, 0},
    {0x2F, "TLS-RSA-WITH-AES-128-CBC-SHA", cipherAES128CBC, hashSHA1, 1, 3, 0, 3, 3, 0},
    {0x35, "TLS-RSA-WITH-AES-256-CBC-SHA", cipherAES256CBC, hashSHA1, 1, 3, 0, 3, 3, 0},
};

// Bytes of one received message, each read checked against what remains.
struct Reader {
    const unsigned char* p;
    size_t left;
    // Each read returns false and moves nothing when too few bytes remain, so callers can chain
    // reads with || and stop at the first short field. Values are big-endian: 01 02 gives 258 in
    // u16.
    bool u8(unsigned& v) {
        if (left < 1) return false;
        v = p[0];
        p++, left--;
        return true;
    }
    bool u16(unsigned& v) {
        if (left < 2) return false;
        v = unsigned(p[0] << 8 | p[1]);
        p += 2, left -= 2;
        return true;
    }
    bool u24(unsigned& v) {
        if (left < 3) return false;
        v = unsigned(p[0] << 16 | p[1] << 8 | p[2]);
        p += 3, left -= 3;
        return true;
    }
    bool skip(size_t n, const unsigned char** start = nullptr) {
        if (left < n) return false;
        if (start) *start = p;
        p += n, left -= n;
        return true;
    }
};

void put16(unsigned char* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

bool offered(const sslInternals* ssl, uint16_t id) {
    for (const uint16_t* s = ssl->ciphersuites[ssl->maxMinorVersion]; *s; s++)
        if (*s == id) return true;
    return false;
}

// A suite may be used at this minor version (0x3C and 0x3D are TLS 1.2 only).
bool suiteAllows(const ciphersuiteDefinition* d, unsigned major, unsigned minor) {
    // Joining major and minor gives numbers that compare in version order. TLS 1.1 is 0x0302,
    // below the 0x0303 minimum of suite 0x3C, so that pair is refused.
    unsigned v = major << 8 | minor;
    return v >= unsigned(d->minMajor << 8 | d->minMinor) && v <= unsigned(d->maxMajor << 8 | d->maxMinor);
}

// The next handshake message, or the one already marked as read.
bool readHandshakeMessage(sslInternals* ssl, int timeoutSeconds) {
    // recordRead lets a step that has only looked at a message leave it for the next step.
    // Clearing it here hands the message over just once.
    if (ssl->recordRead) {
        ssl->recordRead = false;
        return true;
    }
    if (readRecord(ssl, timeoutSeconds) != 0) return false;
    return ssl->inMessageType == tlsHandshake;
}

Reader messageBody(const sslInternals* ssl) {
    // Drops the 4-byte header (type and 24-bit length), which inHandshakeLength includes. That
    // length must be at least 4, or the size would turn into a huge number.
    return Reader{ssl->inMessage + 4, size_t(ssl->inHandshakeLength - 4)};
}

bool writeClientHello(sslInternals* ssl) {
    sslHandshake* hs = ssl->handshake;
    unsigned char* m = ssl->outMessage;
    const uint32_t now = uint32_t(std::time(nullptr));
    hs->randomBytes[0] = uint8_t(now >> 24);
    hs->randomBytes[1] = uint8_t(now >> 16);
    hs->randomBytes[2] = uint8_t(now >> 8);
    hs->randomBytes[3] = uint8_t(now);
    if (ssl->generator.generate(hs->randomBytes + 4, 28) != 0) return false;
    if (ssl->renegotiation == 0) {
        ssl->majorVersion = ssl->minMajorVersion;
        ssl->minorVersion = ssl->minMinorVersion;
    }
    m[0] = tlsClientHello;
    m[4] = ssl->maxMajorVersion;
    m[5] = ssl->maxMinorVersion;
    std::memcpy(m + 6, hs->randomBytes, 32);
    m[38] = 0;  // no session id: nothing is resumed
    // Header 4, version 2, random 32 and session id length 1 put the suite list's length field at
    // 39 and the suites at 41. The field is filled in after the loop.
    size_t n = 41;
    if (ssl->renegotiation == 0) {
        put16(m + n, kEmptyRenegotiationInfoSCSV);
        n += 2;
    }
    for (const uint16_t* s = ssl->ciphersuites[ssl->maxMinorVersion]; *s; s++) {
        const ciphersuiteDefinition* d = ciphersuiteFromId(*s);
        // Leaves out suites whose version range misses the configured one. With a maximum of TLS
        // 1.1, 0x3C and 0x3D are skipped because their lowest minor version is 3.
        if (!d || d->maxMinor < ssl->minMinorVersion || d->minMinor > ssl->maxMinorVersion) continue;
        put16(m + n, *s);
        n += 2;
    }
    put16(m + 39, unsigned(n - 41));
    m[n++] = 1;  // one compression method: null
    m[n++] = 0;
    const size_t extensionsAt = n;
    n += 2;
    if (ssl->serverNameSent) {
        const size_t name = size_t(ssl->hostNameLength);
        // 9 is the fixed part of the server name extension and 18 the whole signature algorithms
        // extension (6 + 12), so this one check makes room for both.
        if (n + 9 + name + 18 > size_t(tlsMaxPlaintext)) return false;
        put16(m + n, kExtensionServerName);
        // Three nested lengths. For an 11-byte name the name length is 11, the list length 14
        // (plus type 1 and length 2) and the extension length 16 (plus the list's length field).
        put16(m + n + 2, unsigned(name + 5));
        put16(m + n + 4, unsigned(name + 3));
        m[n + 6] = 0;  // host_name
        put16(m + n + 7, unsigned(name));
        std::memcpy(m + n + 9, ssl->hostName, name);
        n += 9 + name;
    }
    if (ssl->maxMinorVersion == 3) {
        // Hash and signature pairs: SHA-512 down to MD5, each with RSA.
        static const unsigned char kSignatureAlgorithms[] = {6, 1, 5, 1, 4, 1, 3, 1, 2, 1, 1, 1};
        put16(m + n, kExtensionSignatureAlgorithms);
        put16(m + n + 2, sizeof kSignatureAlgorithms + 2);
        put16(m + n + 4, sizeof kSignatureAlgorithms);
        std::memcpy(m + n + 6, kSignatureAlgorithms, sizeof kSignatureAlgorithms);
        n += 6 + sizeof kSignatureAlgorithms;
    }
    // With no extension written, the reserved length field goes too. This happens when no server
    // name is sent and the maximum is below TLS 1.2.
    if (n == extensionsAt + 2) {
        n = extensionsAt;
    } else {
        put16(m + extensionsAt, unsigned(n - extensionsAt - 2));
    }
    ssl->outMessageLength = int(n);
    ssl->outMessageType = tlsHandshake;
    return writeRecord(ssl);
}

bool readServerHello(sslInternals* ssl, int timeoutSeconds) {
    if (!readHandshakeMessage(ssl, timeoutSeconds) || ssl->inMessage[0] != tlsServerHello) return false;
    Reader r = messageBody(ssl);
    unsigned major, minor, sessionIdLength, suiteId, compression;
    const unsigned char *random, *sessionId;
    // A version above the offer fails without an alert, while one below the configured minimum is
    // answered with protocol_version before failing.
    if (!r.u8(major) || !r.u8(minor) || major != 3 || minor > ssl->maxMinorVersion) return false;
    ssl->majorVersion = uint8_t(major);
    ssl->minorVersion = uint8_t(minor);
    if (minor < ssl->minMinorVersion) {
        sendAlert(ssl, tlsAlertFatal, tlsAlertProtocolVersion);
        return false;
    }
    if (!r.skip(32, &random) || !r.u8(sessionIdLength) || sessionIdLength > 32 ||
        !r.skip(sessionIdLength, &sessionId) || !r.u16(suiteId) || !r.u8(compression))
        return false;
    std::memcpy(ssl->handshake->randomBytes + 32, random, 32);
    const ciphersuiteDefinition* suite = ciphersuiteFromId(uint16_t(suiteId));
    if (!suite || !offered(ssl, uint16_t(suiteId)) || !suiteAllows(suite, major, minor) || compression != 0)
        return false;
    if (!sslChooseVersionFunctions(ssl, suite)) return false;
    sslSession* session = ssl->sessionNegotiate;
    session->start = int64_t(std::time(nullptr));
    session->ciphersuiteId = int(suiteId);
    session->compression = int(compression);
    session->sessionIdLength = int(sessionIdLength);
    std::memcpy(session->sessionId, sessionId, sessionIdLength);
    if (r.left == 0) return true;
    unsigned extensionsLength;
    if (!r.u16(extensionsLength) || extensionsLength != r.left) return false;
    while (r.left > 0) {
        unsigned type, length;
        const unsigned char* data;
        if (!r.u16(type) || !r.u16(length) || !r.skip(length, &data)) return false;
        if (type == kExtensionRenegotiationInfo) {
            // A first handshake has no earlier verify_data to repeat, so the extension must hold a
            // single zero length byte.
            if (length != 1 || data[0] != 0) {
                sendAlert(ssl, tlsAlertFatal, tlsAlertHandshakeFailure);
                return false;
            }
            ssl->secureRenegotiation = 1;
        }
    }
    return true;
}

bool readServerCertificate(sslInternals* ssl, int timeoutSeconds) {
    // 10 is header 4, list length 3 and one entry length 3, so an empty list, 7 bytes long, is
    // refused here.
    if (!readHandshakeMessage(ssl, timeoutSeconds) || ssl->inMessage[0] != tlsCertificate ||
        ssl->inHandshakeLength < 10)
        return false;
    Reader r = messageBody(ssl);
    unsigned listLength;
    if (!r.u24(listLength) || listLength != r.left) return false;
    sslSession* session = ssl->sessionNegotiate;
    session->peerCertificate = static_cast<X509Certificate*>(std::calloc(1, sizeof(X509Certificate)));
    if (!session->peerCertificate) return false;
    X509Init(session->peerCertificate);
    while (r.left > 0) {
        unsigned length;
        const unsigned char* der;
        if (!r.u24(length) || length < unsigned(kMinCertificateBytes) || !r.skip(length, &der)) return false;
        if (!X509ParseDer(session->peerCertificate, der, int32_t(length))) return false;
    }
    if (!ssl->trustedCertificates) return false;
    int32_t flags = 0;
    X509Verify(session->peerCertificate, ssl->trustedCertificates, nullptr, ssl->hostName, &flags, nullptr);
    session->verifyResult = flags;
    return flags == 0;
}

// A CertificateRequest is taken; any other message stays for the next state.
bool readCertificateRequest(sslInternals* ssl, int timeoutSeconds) {
    if (!readHandshakeMessage(ssl, timeoutSeconds)) return false;
    // Marked as unread before the type is known: if this is no CertificateRequest,
    // readServerHelloDone gets the same message instead of waiting for another.
    ssl->recordRead = true;
    ssl->clientAuth = ssl->inMessage[0] == tlsCertificateRequest;
    if (!ssl->clientAuth) return true;
    ssl->recordRead = false;
    Reader r = messageBody(ssl);
    unsigned types, algorithms, names;
    if (!r.u8(types) || !r.skip(types)) return false;
    // Only TLS 1.2 requests carry this list. In an older version the same two bytes are the length
    // of the authority names.
    if (ssl->minorVersion == 3 && (!r.u16(algorithms) || !r.skip(algorithms))) return false;
    return r.u16(names) && r.skip(names) && r.left == 0;
}

bool readServerHelloDone(sslInternals* ssl, int timeoutSeconds) {
    // The message has no body, so its length is the header's 4 bytes alone.
    return readHandshakeMessage(ssl, timeoutSeconds) && ssl->inMessage[0] == tlsServerHelloDone &&
           ssl->inHandshakeLength == 4;
}

bool writeClientKeyExchange(sslInternals* ssl) {
    sslHandshake* hs = ssl->handshake;
    hs->premasterLength = 48;
    // This is the version offered in the hello, not the negotiated one, as the protocol requires;
    // it lets the server notice a forced downgrade.
    hs->premaster[0] = ssl->maxMajorVersion;
    hs->premaster[1] = ssl->maxMinorVersion;
    if (ssl->generator.generate(hs->premaster + 2, 46) != 0) return false;
    const X509Certificate* leaf = ssl->sessionNegotiate->peerCertificate;
    RSAContext* key = leaf ? leaf->publicKey : nullptr;
    if (!key || key->modulusBytes + 6 > tlsMaxPlaintext) return false;
    unsigned char* m = ssl->outMessage;
    m[0] = tlsClientKeyExchange;
    put16(m + 4, unsigned(key->modulusBytes));
    if (!RSAAESPKCS1V15Encrypt(key, &ssl->generator, 48, hs->premaster, m + 6)) return false;
    // Must come after the encryption, because sslDeriveKeys wipes the premaster secret.
    if (!sslDeriveKeys(ssl)) return false;
    ssl->outMessageLength = 6 + key->modulusBytes;
    ssl->outMessageType = tlsHandshake;
    return writeRecord(ssl);
}

bool writeClientFinished(sslInternals* ssl) {
    // From TLS 1.1 on, a CBC record carries its own 16-byte IV before the data, so the message
    // starts behind it. sslHandshakeProcess has already flushed the ChangeCipherSpec record, so
    // the move disturbs no pending output.
    if (ssl->minorVersion >= 2) ssl->outMessage = ssl->outIV + 16;
    // Computed before the message is built and sent, since the hash must not include this Finished
    // itself.
    ssl->handshake->calcFinished(ssl, ssl->ownVerifyData, false);
    ssl->verifyDataLength = 12;
    // Protection starts only now, because ChangeCipherSpec itself goes out under the old state.
    // The record counter restarts at 0 with the new keys.
    ssl->transformOut = ssl->transformNegotiate;
    std::memset(ssl->outCounter, 0, tlsCounterBytes);
    unsigned char* m = ssl->outMessage;
    m[0] = tlsFinished;
    std::memcpy(m + 4, ssl->ownVerifyData, 12);
    ssl->outMessageLength = 16;
    ssl->outMessageType = tlsHandshake;
    return writeRecord(ssl);
}

bool readServerChangeCipherSpec(sslInternals* ssl, int timeoutSeconds) {
    return readRecord(ssl, timeoutSeconds) == 0 && ssl->inMessageType == tlsChangeCipherSpec &&
           ssl->inMessageLength == 1 && ssl->inMessage[0] == 1;
}

bool readServerFinished(sslInternals* ssl, int timeoutSeconds) {
    unsigned char expected[12];
    // Computed before the read, because the server's value covers the messages before its own
    // Finished and not that message.
    ssl->handshake->calcFinished(ssl, expected, true);
    ssl->transformIn = ssl->transformNegotiate;
    std::memset(ssl->inCounter, 0, tlsCounterBytes);
    if (ssl->minorVersion >= 2) ssl->inMessage = ssl->inIV + 16;
    bool ok = readHandshakeMessage(ssl, timeoutSeconds) && ssl->inMessage[0] == tlsFinished &&
              ssl->inHandshakeLength == 16 && tlsConstantTimeEqual(ssl->inMessage + 4, expected, 12);
    if (ok) std::memcpy(ssl->peerVerifyData, expected, 12);
    secureWipe(expected, sizeof expected);
    return ok;
}

// Moves the negotiated transform and session into the current slots after freeing what those held.
// Clearing the negotiate pointers keeps one owner for each object; transformIn and transformOut
// still point at the moved transform, so it has to stay alive.
void wrapUp(sslInternals* ssl) {
    sslHandshakeFree(ssl->handshake);
    std::free(ssl->handshake);
    ssl->handshake = nullptr;
    if (ssl->transform) {
        sslTransformFree(ssl->transform);
        std::free(ssl->transform);
    }
    ssl->transform = ssl->transformNegotiate;
    ssl->transformNegotiate = nullptr;
    if (ssl->session) {
        sslSessionFree(ssl->session);
        std::free(ssl->session);
    }
    ssl->session = ssl->sessionNegotiate;
    ssl->sessionNegotiate = nullptr;
}

}  // namespace

// Both AES-256 suites come before the AES-128 ones, and within each key size SHA-256 comes before
// SHA-1.
const uint16_t supportedCiphersuites[] = {0x3D, 0x35, 0x3C, 0x2F, 0};

const ciphersuiteDefinition* ciphersuiteFromId(uint16_t id) {
    for (const ciphersuiteDefinition& d : kSuites)
        if (d.id == id) return &d;
    return nullptr;
}

bool sslHandshakeProcess(sslInternals* ssl, int timeoutSeconds) {
    while (ssl->state != tlsStateDone) {
        // Sends what the previous step queued. Otherwise a read step could wait for the answer to
        // a message still in the buffer.
        if (!flushOutput(ssl)) return false;
        bool ok = true;
        switch (ssl->state) {
        case tlsStateHelloRequest: break;
        case tlsStateClientHello: ok = writeClientHello(ssl); break;
        case tlsStateServerHello: ok = readServerHello(ssl, timeoutSeconds); break;
        case tlsStateServerCertificate: ok = readServerCertificate(ssl, timeoutSeconds); break;
        case tlsStateServerKeyExchange: break;  // RSA key exchange: none
        case tlsStateCertificateRequest: ok = readCertificateRequest(ssl, timeoutSeconds); break;
        case tlsStateServerHelloDone: ok = readServerHelloDone(ssl, timeoutSeconds); break;
        case tlsStateClientCertificate:
            if (ssl->clientAuth) {
                unsigned char* m = ssl->outMessage;
                m[0] = tlsCertificate;
                m[4] = m[5] = m[6] = 0;  // an empty list
                ssl->outMessageLength = 7;
                ssl->outMessageType = tlsHandshake;
                ok = writeRecord(ssl);
            }
            break;
        case tlsStateClientKeyExchange: ok = writeClientKeyExchange(ssl); break;
        case tlsStateCertificateVerify: break;  // no key of our own to sign with
        case tlsStateClientChangeCipherSpec:
            ssl->outMessageType = tlsChangeCipherSpec;
            ssl->outMessageLength = 1;
            ssl->outMessage[0] = 1;
            ok = writeRecord(ssl);
            break;
        case tlsStateClientFinished: ok = writeClientFinished(ssl); break;
        case tlsStateServerChangeCipherSpec: ok = readServerChangeCipherSpec(ssl, timeoutSeconds); break;
        case tlsStateServerFinished: ok = readServerFinished(ssl, timeoutSeconds); break;
        case tlsStateFlushBuffers: break;
        case tlsStateWrapup: wrapUp(ssl); break;
        default: ok = false;
        }
        if (!ok) return false;
        ssl->state++;
    }
    return true;
}

}  // namespace Orvane
