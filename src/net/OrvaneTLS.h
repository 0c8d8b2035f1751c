#pragma once
// TLS 1.0 to 1.2 client (RFC 2246, 4346, 5246) with RSA key exchange and AES-CBC with HMAC
// (TLS_RSA_WITH_AES_128/256_CBC_SHA and _SHA256), as the HTTP client uses it for "https://" URLs.
// The server's chain and name are always verified against a trust store of root certificates;
// no session resumption, no client certificate (an empty list when one is asked for), no
// renegotiation. Servers that offer none of these suites (ECDHE-only, DHE-only, TLS 1.3-only)
// refuse the connection.
//
// One connection belongs to one thread at a time; connections share nothing but the read-only
// trust store. Failures are results: false from connect, -1 (or a socket code) from read and write.
#include <cstdint>

#include "net/OrvaneX509.h"

namespace Orvane {

struct sslInternals;

class SSL {
public:
    SSL();
    ~SSL();
    SSL(const SSL&) = delete;
    SSL& operator=(const SSL&) = delete;

    // Connects the TCP socket to "host:port" (port 443 when absent; an IPv6 literal in brackets,
    // "[::1]:8443") within timeoutSeconds and prepares the handshake, which runs on the first read
    // or write. Every call starts from a fresh connection.
    [[nodiscard]] bool connect(const char* hostAndPort, int timeoutSeconds);
    // Sends length bytes as application data (running the handshake first when needed): length,
    // or -1. A length of 0 or less returns 0 without running the handshake.
    int write(const unsigned char* data, int length, int timeoutSeconds);
    // Up to size bytes of application data (running the handshake first when needed); 0 once the
    // server has ended the stream (close_notify, or a TCP close between records); -1 for a
    // protocol failure, a truncated record or a time-out, or a negative socket code.
    int read(void* buffer, int size, int timeoutSeconds);

    // The roots this connection verifies against (null: the process default below). Set before
    // connect; the store must outlive the connection.
    void setTrustStore(const X509TrustStore* store);
    // The roots every connection without its own uses (null: the system bundle). Any thread; the
    // store must outlive every connection that uses it.
    static void setDefaultTrustStore(const X509TrustStore* store);

    // The negotiated minor version (1 to 3) and suite id once the handshake is over, else 0.
    int negotiatedMinorVersion() const;
    int negotiatedCiphersuite() const;

    sslInternals* internals;
};

}  // namespace Orvane
