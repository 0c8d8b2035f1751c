// libFuzzer entry for the TLS client's parsing of what a server sends: the input's bytes after
// the first two are the server's side of a connection, read by the client through a socket pair.
// The first byte picks where the client stands:
//   0  the handshake from the ServerHello on (after its own ClientHello), verifying against an
//      empty trust store, so a parsed chain always fails;
//   1  the handshake at the certificate request, the version set from the second byte;
//   2  reading application data with no protection (records, alerts, HelloRequests);
//   3  reading application data protected with fixed keys (all-zero MAC and AES keys and IV,
//      the suite and version from the second byte): padding, MAC and length checks.
// Every path must end in a result without reading or writing outside the record buffers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/OrvaneTLS.h"
#include "net/OrvaneTLSInternal.h"

using namespace Orvane;

namespace {

bool fixedEntropy(void*, unsigned char* out, size_t bytes) {
    std::memset(out, 0x5A, bytes);
    return true;
}

void setUpTransform(sslInternals* ssl, sslTransform* t, uint16_t suiteId) {
    const ciphersuiteDefinition* suite = ciphersuiteFromId(suiteId);
    const cipherInfo* info = cipherFromType(suite->cipher);
    const unsigned char zero[32] = {};
    t->ciphersuite = suite;
    t->keyLength = info->keyBits / 8;
    t->macLength = hashGetSizeBytes(suite->mac);
    t->ivLength = 16;
    t->minLength = t->keyLength < t->macLength ? 2 * t->keyLength : t->keyLength;
    t->useHMAC = true;
    t->macDecrypt.hmacStart(suite->mac, zero, t->macLength);
    t->macEncrypt.hmacStart(suite->mac, zero, t->macLength);
    if (!cipherInit(&t->cipherDecrypt, info) || !cipherInit(&t->cipherEncrypt, info) ||
        !cipherSetKey(&t->cipherDecrypt, zero, info->keyBits, sslDecryptOperation) ||
        !cipherSetKey(&t->cipherEncrypt, zero, info->keyBits, sslEncryptOperation))
        __builtin_trap();
    ssl->transformIn = ssl->transformOut = t;
    if (ssl->minorVersion >= 2) {
        ssl->inMessage = ssl->inIV + 16;
        ssl->outMessage = ssl->outIV + 16;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 100000) return 0;
    const int mode = data[0] % 4;
    const int minor = 1 + data[1] % 3;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (write(fds[1], data + 2, size - 2) != ssize_t(size - 2)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);

    static const X509TrustStore noRoots{};
    auto* ssl = new sslInternals();
    ssl->socketFd = fds[0];
    ssl->maxMajorVersion = ssl->minMajorVersion = ssl->majorVersion = 3;
    ssl->maxMinorVersion = 3;
    ssl->minMinorVersion = 1;
    ssl->minorVersion = uint8_t(mode == 0 ? 1 : minor);
    for (auto& list : ssl->ciphersuites) list = supportedCiphersuites;
    ssl->hostName = strdup("localhost");
    ssl->hostNameLength = 9;
    ssl->serverNameSent = true;
    ssl->trustedCertificates = &noRoots.roots;
    sslTransform fixed{};
    if (!sslCreateBuffers(ssl) ||
        !ssl->generator.init(reinterpret_cast<const unsigned char*>("fuzz"), 4, 48, EntropySource{fixedEntropy, nullptr}) ||
        !sslHandshakeInit(ssl))
        __builtin_trap();
    if (mode == 0) {
        ssl->state = tlsStateClientHello;
        (void)sslHandshakeProcess(ssl, 1);
    } else if (mode == 1) {
        const uint16_t suite = minor == 3 ? 0x3C : 0x2F;
        if (!sslChooseVersionFunctions(ssl, ciphersuiteFromId(suite))) __builtin_trap();
        ssl->sessionNegotiate->ciphersuiteId = suite;
        ssl->state = tlsStateCertificateRequest;
        (void)sslHandshakeProcess(ssl, 1);
    } else {
        // Reading after the handshake, through the connection's own read.
        ssl->state = tlsStateDone;
        sslHandshakeFree(ssl->handshake);
        std::free(ssl->handshake);
        ssl->handshake = nullptr;
        if (mode == 3) {
            const uint16_t suites[] = {0x2F, 0x35, 0x3C, 0x3D};
            const uint16_t suite = minor == 3 ? suites[(data[1] / 3) % 4] : suites[(data[1] / 3) % 2];
            setUpTransform(ssl, &fixed, suite);
        }
        SSL connection;
        sslInternals* own = connection.internals;
        connection.internals = ssl;
        unsigned char out[4096];
        for (int i = 0; i < 64; i++) {
            int n = connection.read(out, int(sizeof out), 1);
            if (n <= 0) break;
        }
        connection.internals = own;
    }
    if (ssl->transformIn == &fixed) {
        ssl->transformIn = ssl->transformOut = nullptr;
        cipherFree(&fixed.cipherDecrypt);
        cipherFree(&fixed.cipherEncrypt);
    }
    sslFree(ssl);  // closes fds[0]
    delete ssl;
    close(fds[1]);
    return 0;
}
