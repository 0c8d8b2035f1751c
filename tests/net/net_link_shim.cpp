// Stand-ins, through libcrypto, for the library's hashes and random byte generator while those
// units are not in the tree (the build takes this file only then). Every definition is weak.
#include "net/OrvaneHash.h"
#include "net/OrvaneRandom.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Orvane {

namespace {
// Maps hash types to libcrypto digests and backs the hash and random functions with them. As weak
// symbols they give way to ordinary definitions at link time. The generator keeps no state here:
// init just checks the entropy length and generate draws from RAND_bytes.
const EVP_MD* mdOf(hashType t) {
    switch (t) {
        case hashMD5: return EVP_md5();
        case hashSHA1: return EVP_sha1();
        case hashSHA224: return EVP_sha224();
        case hashSHA256: return EVP_sha256();
        case hashSHA384: return EVP_sha384();
        case hashSHA512: return EVP_sha512();
        default: return nullptr;
    }
}
}  // namespace

__attribute__((weak)) unsigned char hashGetSizeBytes(hashType type) {
    const EVP_MD* md = mdOf(type);
    return md ? (unsigned char)EVP_MD_get_size(md) : 0;
}

__attribute__((weak)) unsigned char simpleHash(hashType type, uint32_t length, const unsigned char* input,
                                               unsigned char* output) {
    const EVP_MD* md = mdOf(type);
    if (!md) return 0;
    // The length is read as signed, so 2^31 and above hash as an empty message.
    if (int32_t(length) <= 0) length = 0;
    unsigned char d[64];
    unsigned int n = 0;
    // For length 0 the input is replaced, as it may be null.
    EVP_Digest(length ? input : (const unsigned char*)"", length, d, &n, md, nullptr);
    for (unsigned i = 0; i < n; i++) output[i] = d[i];
    return (unsigned char)n;
}

__attribute__((weak)) bool platformRandomBytes(unsigned char* out, std::size_t bytes) {
    return RAND_bytes(out, int(bytes)) == 1;
}

__attribute__((weak)) bool randomByteGenerator::init(const unsigned char*, int, int entropy, EntropySource) {
    return entropy <= 64;
}

__attribute__((weak)) void randomByteGenerator::wipe() {}

__attribute__((weak)) int randomByteGenerator::generate(unsigned char* out, int length) {
    // Limits come first: an oversized request fails with out untouched, and zero succeeds without
    // writing.
    if (length > 1024) return -1;
    if (length <= 0) return 0;
    return RAND_bytes(out, length) == 1 ? 0 : -1;
}

__attribute__((weak)) AES::~AES() {}

}  // namespace Orvane
