#pragma once
// RSA: the key record, the public and the (blinded, verified) private operation, PKCS#1 v1.5
// encryption and signatures, OAEP and PSS (RFC 8017), key parsing from DER and PEM, and the two key
// classes. A context is used by one thread at a time, except that once its R^2 cache is filled
// (RSAFillCache) public operations only read it, so several threads may verify with it at once.
// Failures are results only (false or null). Buffers the key classes return are released by the
// caller with free().
#include "net/OrvaneASN1.h"
#include "net/OrvaneBignum.h"
#include "net/OrvaneHash.h"

#include <cstdint>

namespace Orvane {

struct randomByteGenerator;

struct RSAContext {
    bignum n, e, d, p, q;  // d, p, q: private keys only
    bignum rSquared;       // R^2 mod n for the exponentiations, filled once
    bignum blindValue, unblindValue;
    int32_t modulusBytes;  // k: every operation works on blocks of exactly this many bytes
};

// PKCS#1 v1.5 encryption (block type 2) of at most k - 11 bytes into k output bytes.
[[nodiscard]] bool RSAAESPKCS1V15Encrypt(RSAContext* ctx, randomByteGenerator* rng, int32_t length,
                                         const unsigned char* message, unsigned char* output);
// PKCS#1 v1.5 signature (blinded when rng is given), checked by the public operation.
[[nodiscard]] bool RSAPKCS1V15Sign(RSAContext* ctx, randomByteGenerator* rng, hashType hash, uint32_t hashLength,
                                   const unsigned char* digest, unsigned char* output);
// PKCS#1 v1.5 signature check of k signature bytes: the recovered block must be exactly the
// encoding of the digest (hash type 0: the digest bytes themselves as the payload).
[[nodiscard]] bool RSAPKCS1Verify(RSAContext* ctx, hashType hash, uint32_t hashLength, const unsigned char* digest,
                                  const unsigned char* signature);
// Fills the R^2 cache now, so that later public operations write nothing into the context.
[[nodiscard]] bool RSAFillCache(RSAContext* ctx);
// Releases (wipes) the numbers; the record itself belongs to its owner.
void RSAFree(RSAContext* ctx);
// A new context (release with RSAFree and free()) from a SubjectPublicKeyInfo, or null.
RSAContext* parseSubPubKey(const unsigned char** p, const unsigned char* end);

class RSAPublicKey {
public:
    explicit RSAPublicKey(RSAContext* ctx) : ctx(ctx) {}
    ~RSAPublicKey();
    RSAPublicKey(const RSAPublicKey&) = delete;
    RSAPublicKey& operator=(const RSAPublicKey&) = delete;

    static RSAPublicKey* createFromDER(const unsigned char* der, uint32_t length);  // SubjectPublicKeyInfo
    static RSAPublicKey* createFromPEM(const char* pem, uint32_t length);
    // A new buffer of k bytes (PKCS#1 v1.5, or OAEP with SHA-1 and an empty label), or null.
    unsigned char* encrypt(uint32_t length, const unsigned char* message, bool oaep);
    int32_t getEncryptedOutputSizeBytes() const;
    bool verifySignature(hashType hash, uint32_t length, const unsigned char* message, const unsigned char* signature,
                         bool pss);
    // PSS accepts any salt length, MGF1 with the message hash.
    bool verifySignatureHash(hashType hash, uint32_t hashLength, const unsigned char* digest,
                             const unsigned char* signature, bool pss);

    RSAContext* ctx;
};

class RSAPrivateKey {
public:
    explicit RSAPrivateKey(RSAContext* ctx) : ctx(ctx) {}
    ~RSAPrivateKey();
    RSAPrivateKey(const RSAPrivateKey&) = delete;
    RSAPrivateKey& operator=(const RSAPrivateKey&) = delete;

    // PKCS#8 PrivateKeyInfo (unencrypted), else PKCS#1 RSAPrivateKey (two primes).
    static RSAPrivateKey* createFromDER(const unsigned char* der, uint32_t length);
    static RSAPrivateKey* createFromPEM(const char* pem, uint32_t length);
    // A new buffer of k + 1 bytes: the message and a NUL; its length in `length`. Null on failure.
    unsigned char* decrypt(const unsigned char* ciphertext, uint32_t* length, bool oaep);
    unsigned char* sign(hashType hash, uint32_t length, const unsigned char* message, bool pss);
    // A new buffer of k bytes; every signing is blinded (PSS: salt of the hash length).
    unsigned char* signHash(hashType hash, uint32_t hashLength, const unsigned char* digest, bool pss);
    bool isPair(const RSAPublicKey* key) const;

    RSAContext* ctx;
};

}  // namespace Orvane
