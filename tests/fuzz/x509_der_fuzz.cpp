// libFuzzer entry for the DER readers: the input is parsed as a certificate (seeded with openssl-made
// certificates), and when it parses, verified against itself as the trusted list with a host name;
// it is also read as a SubjectPublicKeyInfo and as a PKCS#8 or PKCS#1 private key. Nothing may read
// outside the input, leak or crash; a failed parse leaves the chain as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/OrvaneRSA.h"
#include "net/OrvaneX509.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orvane;
    if (size > 65536) return 0;
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const int32_t n = int32_t(size);

    X509Certificate chain;
    X509Init(&chain);
    const bool first = X509ParseDer(&chain, bytes.data(), n);
    check(first == (chain.version != 0));
    if (first) {
        check(chain.version >= 1 && chain.version <= 3 && chain.publicKey);
        // The same bytes again: a second record at the end.
        const bool second = X509ParseDer(&chain, bytes.data(), n);
        check(second && chain.next && !chain.next->next);
        int32_t flags = 0;
        const X509Time now{2030, 1, 1, 0, 0, 0};
        X509Verify(&chain, &chain, nullptr, "example.test", &flags, &now);
        X509Verify(&chain, nullptr, nullptr, nullptr, &flags, nullptr);
    } else {
        check(chain.next == nullptr);
    }
    X509Free(&chain);
    check(chain.version == 0 && chain.next == nullptr);

    delete RSAPublicKey::createFromDER(bytes.data(), uint32_t(size));
    delete RSAPrivateKey::createFromDER(bytes.data(), uint32_t(size));
    return 0;
}
