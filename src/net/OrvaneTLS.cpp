// The TLS client connection: connect, read, write and teardown over the record layer and the
// handshake.
#include "OrvaneTLS.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "OrvaneSecureWipe.h"
#include "OrvaneSocket.h"
#include "OrvaneTLSInternal.h"

namespace Orvane {

namespace {

// Runs a TLS client connection whose whole state is one sslInternals record. connect clears that
// record, opens the TCP socket, picks the trusted roots, seeds the generator and prepares the
// handshake, which the first read or write then completes through finishHandshake. After that
// write cuts data into records, and read hands out the plaintext of one record at a time. An error
// sets failed, which refuses further traffic until the next connect; sslFree returns the record to
// its starting state for both connect and the destructor.
std::atomic<const X509TrustStore*> defaultTrustStore{nullptr};

// The connection generator's personalisation text.
constexpr unsigned char kPersonalisation[16] = {'O', 'r', 'v', 'a', 'n', 'e', ' ', 'T',
                                                'L', 'S', ' ', 'c', 'l', 'i', 'e', 'n'};

bool isIPLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// "host", "host:port", "[v6]" or "[v6]:port": the host (bare) and the port (443 when absent).
bool splitHostAndPort(const char* text, std::string* host, int* port) {
    // "[::1]:8443" gives host "::1" and rest ":8443". Without brackets the last colon starts the
    // port, so an IPv6 address must be written in brackets.
    std::string s = text;
    std::string rest;
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        *host = s.substr(1, close - 1);
        rest = s.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        size_t colon = s.rfind(':');
        *host = s.substr(0, colon);
        if (colon != std::string::npos) rest = s.substr(colon);
    }
    *port = 443;
    if (!rest.empty()) {
        char* end = nullptr;
        long p = std::strtol(rest.c_str() + 1, &end, 10);
        // Refuses a colon with nothing after it, trailing characters and ports outside 1 to 65535.
        if (rest.size() < 2 || *end || p <= 0 || p > 65535) return false;
        *port = int(p);
    }
    return !host->empty();
}

// Takes the pointer by reference to null it, so a second release does nothing. The release
// function runs first, while the record it works on still exists.
template <typename T>
void releaseWiped(T*& record, void (*release)(T*)) {
    if (!record) return;
    release(record);
    std::free(record);
    record = nullptr;
}

}  // namespace

// Safe to repeat, since pointers end up null and the socket -1. The two transforms may be one
// record, hence the check before they are freed; the two sessions are freed separately and must
// never be the same one.
void sslFree(sslInternals* ssl) {
    netClose(ssl->socketFd);
    sslReleaseBuffers(ssl);
    // transformIn and transformOut point at one of these two.
    if (ssl->transformNegotiate == ssl->transform) ssl->transformNegotiate = nullptr;
    releaseWiped(ssl->transform, sslTransformFree);
    releaseWiped(ssl->transformNegotiate, sslTransformFree);
    releaseWiped(ssl->handshake, sslHandshakeFree);
    releaseWiped(ssl->sessionNegotiate, sslSessionFree);
    releaseWiped(ssl->session, sslSessionFree);
    if (ssl->hostName) {
        secureWipe(ssl->hostName, size_t(ssl->hostNameLength));
        std::free(ssl->hostName);
    }
    // The trust store setting outlives a connection, so it is carried over the wipe that clears
    // everything else.
    const X509TrustStore* store = ssl->trustStore;
    ssl->generator.wipe();
    secureWipe(ssl, sizeof *ssl);
    ssl->trustStore = store;
    // The wipe leaves 0, which is a valid descriptor; without this the next sslFree would close
    // it.
    ssl->socketFd = -1;
}

// socketFd must be -1 before the first connect, because that begins with sslFree.
SSL::SSL() : internals(new sslInternals()) { internals->socketFd = -1; }

SSL::~SSL() {
    sslFree(internals);
    delete internals;
}

// Stores only the pointer, which connect reads, so a change affects the next connection. The store
// must outlive connections using it, as trustedCertificates points into it.
void SSL::setTrustStore(const X509TrustStore* store) { internals->trustStore = store; }

// The release store pairs with the acquire load in connect, so a thread that sees the pointer also
// sees the store's contents written before it.
void SSL::setDefaultTrustStore(const X509TrustStore* store) { defaultTrustStore.store(store, std::memory_order_release); }

int SSL::negotiatedMinorVersion() const { return internals->state == tlsStateDone ? internals->minorVersion : 0; }

int SSL::negotiatedCiphersuite() const {
    return internals->state == tlsStateDone && internals->session ? internals->session->ciphersuiteId : 0;
}

// timeoutSeconds limits only name lookup and TCP connect. After false, whatever was already set up
// stays in the record until the next connect or the destructor releases it.
bool SSL::connect(const char* hostAndPort, int timeoutSeconds) {
    sslInternals* ssl = internals;
    sslFree(ssl);
    std::string host;
    int port = 0;
    if (!hostAndPort || !splitHostAndPort(hostAndPort, &host, &port)) return false;
    ssl->hostName = strdup(host.c_str());
    if (!ssl->hostName) std::abort();
    ssl->hostNameLength = int(host.size());
    // The server name extension does not allow literal IP addresses, so the name is marked for
    // sending only when host is not one.
    ssl->serverNameSent = !isIPLiteral(host);
    if (!netConnect(&ssl->socketFd, ssl->hostName, port, timeoutSeconds)) return false;
    // The client's flight goes out as several small records in a row (ClientKeyExchange,
    // ChangeCipherSpec, Finished): without this Nagle's algorithm holds each back for the server's
    // delayed acknowledgement.
    const int noDelay = 1;
    setsockopt(ssl->socketFd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // In TLS numbering 3.3 is TLS 1.2 and 3.1 is TLS 1.0, so these four fields offer the range
    // between them.
    ssl->maxMajorVersion = 3;
    ssl->maxMinorVersion = 3;
    ssl->minMajorVersion = 3;
    ssl->minMinorVersion = 1;
    for (auto& list : ssl->ciphersuites) list = supportedCiphersuites;
    // The connection's own store comes first, then the process-wide default, then the system
    // store.
    const X509TrustStore* store = ssl->trustStore ? ssl->trustStore : defaultTrustStore.load(std::memory_order_acquire);
    if (!store) store = X509SystemTrustStore();
    // A store with nothing loaded is treated like no store at all.
    ssl->trustedCertificates = store && store->loaded > 0 ? &store->roots : nullptr;
    if (!sslCreateBuffers(ssl)) return false;
    // Takes 48 bytes of entropy plus the 16 of text, well inside the generator's limits, so init
    // fails here only if the entropy source does.
    if (!ssl->generator.init(kPersonalisation, sizeof kPersonalisation, 48)) return false;
    return sslHandshakeInit(ssl);
}

namespace {

bool finishHandshake(sslInternals* ssl, int timeoutSeconds) {
    // With no handshake record and a state other than done, connect has not succeeded, so there is
    // nothing to run.
    if (ssl->failed || (!ssl->handshake && ssl->state != tlsStateDone)) return false;
    if (ssl->state == tlsStateDone) return true;
    if (sslHandshakeProcess(ssl, timeoutSeconds)) return true;
    ssl->failed = true;
    return false;
}

}  // namespace

// Returns length or -1, never a partial count: on -1 earlier records may already have gone out.
// The timeout applies to the handshake, not to sending.
int SSL::write(const unsigned char* data, int length, int timeoutSeconds) {
    sslInternals* ssl = internals;
    if (length <= 0) return 0;
    if (!finishHandshake(ssl, timeoutSeconds)) return -1;
    for (int done = 0; done < length;) {
        // One byte more than tlsMaxPlaintext goes out as a full record followed by a record of 1
        // byte.
        const int n = length - done < tlsMaxPlaintext ? length - done : tlsMaxPlaintext;
        std::memcpy(ssl->outMessage, data + done, size_t(n));
        ssl->outMessageType = tlsApplicationData;
        ssl->outMessageLength = n;
        if (!writeRecord(ssl)) {
            ssl->failed = true;
            return -1;
        }
        done += n;
    }
    return length;
}

int SSL::read(void* buffer, int size, int timeoutSeconds) {
    sslInternals* ssl = internals;
    // The end of the stream is remembered, so later reads return 0 without touching the socket.
    if (ssl->peerClosed) return 0;
    if (!finishHandshake(ssl, timeoutSeconds)) return -1;
    // A null inOffset means no plaintext is waiting. While some is left, read serves it without
    // receiving another record.
    while (!ssl->inOffset) {
        const int ret = readRecord(ssl, timeoutSeconds);
        if (ret == tlsErrorClosed || ret == tlsErrorCloseNotify) {
            ssl->peerClosed = true;
            return 0;
        }
        // The caller gets the record layer's code this once; later calls return -1 because failed
        // is set.
        if (ret != 0) {
            ssl->failed = true;
            return ret;
        }
        // A HelloRequest is exactly 4 bytes: its type and a three-byte length of zero. Other
        // handshake messages end the connection.
        if (ssl->inMessageType == tlsHandshake) {
            // Renegotiation is refused: a HelloRequest draws a warning and the read goes on.
            if (ssl->inMessage[0] != tlsHelloRequest || ssl->inHandshakeLength != 4 ||
                !sendAlert(ssl, tlsAlertWarning, tlsAlertNoRenegotiation)) {
                ssl->failed = true;
                return -1;
            }
            continue;
        }
        if (ssl->inMessageType != tlsApplicationData) {
            ssl->failed = true;
            return -1;
        }
        // Empty records are skipped (the record layer refuses a fourth in a row), so they never
        // read as the end of the stream.
        if (ssl->inMessageLength > 0) ssl->inOffset = ssl->inMessage;
    }
    // With a 100-byte record and size 30, the first call returns 30 and leaves 70 pending. A call
    // never joins two records, so fewer than size bytes is normal.
    const int pending = int(ssl->inMessage + ssl->inMessageLength - ssl->inOffset);
    const int n = size < pending ? size : pending;
    // A size of 0 or less returns 0 and keeps the data pending; callers must not take that for the
    // end of the stream.
    if (n <= 0) return 0;
    std::memcpy(buffer, ssl->inOffset, size_t(n));
    ssl->inOffset += n;
    // The record is used up, so the next call receives a new one.
    if (n == pending) ssl->inOffset = nullptr;
    return n;
}

}  // namespace Orvane
