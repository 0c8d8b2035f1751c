// libFuzzer entry for the text decoders: the input, NUL-terminated, goes through base64 decoding
// (default table), PEM to DER in place, URL decoding and the PEM key readers (seeded with
// openssl-made PEM keys and certificates). Outputs must stay within the bounds each call documents
// and round trips must hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/OrvaneCoding.h"
#include "net/OrvaneRSA.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orvane;
    if (size > 65536) return 0;
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const size_t len = std::strlen(text.data());

    std::vector<unsigned char> out(len + 1);
    const int32_t n = base64Decode(text.data(), out.data());
    check(n >= 0 && size_t(n) <= len);
    // Re-encoding what was decoded and decoding again gives the same bytes.
    std::vector<char> enc(size_t(base64EncodeGetMaxOutputBytes(n) + n / 48 + 2));
    const int32_t e = base64Encode(out.data(), n, enc.data(), false);
    check(e >= 0 && size_t(e) < enc.size() && enc[size_t(e)] == 0);
    std::vector<unsigned char> again(size_t(e) + 1);
    check(base64Decode(enc.data(), again.data()) == n && std::memcmp(again.data(), out.data(), size_t(n)) == 0);
    const int32_t lines = base64Encode(out.data(), n, enc.data(), true);
    check(lines >= e && size_t(lines) < enc.size());

    std::vector<char> pem(text);
    const int32_t der = PEMtoDER(pem.data());
    check(der >= 0 && size_t(der) <= len);
    if (der > 0) {
        char* back = DERtoPEM(reinterpret_cast<unsigned char*>(pem.data()), der, der % 2 == 0);
        check(back != nullptr);
        const int32_t again2 = PEMtoDER(back);
        check(again2 == der && std::memcmp(back, pem.data(), size_t(der)) == 0);
        std::free(back);
    }

    std::vector<char> url(text);
    char* end = urlDecode(url.data(), url.data());
    check(end >= url.data() && size_t(end - url.data()) <= len && *end == 0);

    delete RSAPublicKey::createFromPEM(text.data(), uint32_t(size));
    delete RSAPrivateKey::createFromPEM(text.data(), uint32_t(size));
    return 0;
}
