// TLS key schedule: the pseudo-random functions (RFC 2246 5 and RFC 5246 5), the master secret and
// key block (RFC 5246 6.3, 8.1), the Finished verify_data (7.4.9) and the running handshake hashes.
#include <cstdlib>
#include <cstring>
#include <new>

#include "OrvaneSecureWipe.h"
#include "OrvaneTLSInternal.h"

namespace Orvane {

namespace {

// P_hash(secret, label + seed) XORed into output (RFC 5246 5); output must start zeroed for a
// plain P_hash.
void pHashXor(hashType hash, const unsigned char* secret, size_t secretLength, const char* label,
              const unsigned char* seed, size_t seedLength, unsigned char* output, size_t outputLength) {
    const size_t digest = hashGetSizeBytes(hash);
    const size_t labelLength = std::strlen(label);
    hasher keyed;
    // The secret is keyed in once. Each HMAC below starts from a copy of this state, which must
    // therefore stay unused itself.
    keyed.hmacStart(hash, secret, int32_t(secretLength));
    unsigned char a[64], block[64];
    // A(1) = HMAC(secret, label + seed).
    hasher h = keyed;
    h.hmacUpdate(reinterpret_cast<const unsigned char*>(label), int32_t(labelLength));
    h.hmacUpdate(seed, int32_t(seedLength));
    h.hmacFinish(a);
    // Each round yields one digest, HMAC(secret, A(i) + label + seed). For 48 bytes with SHA-256
    // the rounds give 32 and then 16 bytes, and the rest of the last block is dropped.
    for (size_t done = 0; done < outputLength;) {
        h = keyed;
        h.hmacUpdate(a, int32_t(digest));
        h.hmacUpdate(reinterpret_cast<const unsigned char*>(label), int32_t(labelLength));
        h.hmacUpdate(seed, int32_t(seedLength));
        h.hmacFinish(block);
        const size_t take = outputLength - done < digest ? outputLength - done : digest;
        for (size_t i = 0; i < take; i++) output[done + i] ^= block[i];
        done += take;
        // A(i+1) = HMAC(secret, A(i)), computed only after the block that needed A(i).
        h = keyed;
        h.hmacUpdate(a, int32_t(digest));
        h.hmacFinish(a);
    }
    h.wipe();
    keyed.wipe();
    secureWipe(a, sizeof a);
    secureWipe(block, sizeof block);
}

// Before the ServerHello the hash is not yet known, so all four run. sslChooseVersionFunctions
// then swaps in a function that feeds only what the chosen Finished needs.
void feedAll(sslInternals* ssl, const unsigned char* data, size_t length) {
    sslHandshake* hs = ssl->handshake;
    hs->md5.hashUpdate(data, int32_t(length));
    hs->sha1.hashUpdate(data, int32_t(length));
    hs->sha256.hashUpdate(data, int32_t(length));
    hs->sha384.hashUpdate(data, int32_t(length));
}

void feedMD5SHA1(sslInternals* ssl, const unsigned char* data, size_t length) {
    ssl->handshake->md5.hashUpdate(data, int32_t(length));
    ssl->handshake->sha1.hashUpdate(data, int32_t(length));
}

void feedSHA256(sslInternals* ssl, const unsigned char* data, size_t length) {
    ssl->handshake->sha256.hashUpdate(data, int32_t(length));
}

void feedSHA384(sslInternals* ssl, const unsigned char* data, size_t length) {
    ssl->handshake->sha384.hashUpdate(data, int32_t(length));
}

// The new master secret sits in sessionNegotiate until wrapUp moves that session to ssl->session,
// so the negotiated one is preferred while it exists.
const unsigned char* finishMaster(sslInternals* ssl) {
    return ssl->sessionNegotiate ? ssl->sessionNegotiate->master : ssl->session->master;
}

// Different labels give the two sides different verify_data, so neither can simply echo the
// other's.
const char* finishedLabel(bool fromServer) { return fromServer ? "server finished" : "client finished"; }

// The hash of the messages so far, finished on a copy so that the original keeps running.
void finishOn(const hasher& running, unsigned char* out) {
    hasher copy = running;
    copy.hashFinish(out);
    copy.wipe();
}

void finishTLS(sslInternals* ssl, unsigned char* out, bool fromServer) {
    // 16 bytes of MD5 followed by 20 of SHA-1 make the 36-byte seed.
    unsigned char digest[36];
    finishOn(ssl->handshake->md5, digest);
    finishOn(ssl->handshake->sha1, digest + 16);
    tlsPseudoRandom1(finishMaster(ssl), 48, finishedLabel(fromServer), digest, 36, out, 12);
    secureWipe(digest, sizeof digest);
}

void finishTLS_SHA256(sslInternals* ssl, unsigned char* out, bool fromServer) {
    unsigned char digest[32];
    finishOn(ssl->handshake->sha256, digest);
    tlsPseudoRandom_SHA256(finishMaster(ssl), 48, finishedLabel(fromServer), digest, 32, out, 12);
    secureWipe(digest, sizeof digest);
}

void finishTLS_SHA384(sslInternals* ssl, unsigned char* out, bool fromServer) {
    unsigned char digest[48];
    finishOn(ssl->handshake->sha384, digest);
    tlsPseudoRandom_SHA384(finishMaster(ssl), 48, finishedLabel(fromServer), digest, 48, out, 12);
    secureWipe(digest, sizeof digest);
}

}  // namespace

void tlsPseudoRandom1(const unsigned char* secret, size_t secretLength, const char* label, const unsigned char* seed,
                      size_t seedLength, unsigned char* output, size_t outputLength) {
    // The halves overlap by one byte when the length is odd (RFC 2246 5).
    const size_t half = (secretLength + 1) / 2;
    // pHashXor only XORs into output, so it must start at zero. Output must not overlap the secret
    // or the seed, which are read after this.
    std::memset(output, 0, outputLength);
    pHashXor(hashMD5, secret, half, label, seed, seedLength, output, outputLength);
    // XORs P_SHA1 over the P_MD5 result. A 48-byte secret splits into bytes 0 to 23 and 24 to 47;
    // with 47 bytes half is 24 and the second part starts at 23, so byte 23 is in both.
    pHashXor(hashSHA1, secret + (secretLength - half), half, label, seed, seedLength, output, outputLength);
}

void tlsPseudoRandom_SHA256(const unsigned char* secret, size_t secretLength, const char* label,
                            const unsigned char* seed, size_t seedLength, unsigned char* output, size_t outputLength) {
    std::memset(output, 0, outputLength);
    pHashXor(hashSHA256, secret, secretLength, label, seed, seedLength, output, outputLength);
}

void tlsPseudoRandom_SHA384(const unsigned char* secret, size_t secretLength, const char* label,
                            const unsigned char* seed, size_t seedLength, unsigned char* output, size_t outputLength) {
    std::memset(output, 0, outputLength);
    pHashXor(hashSHA384, secret, secretLength, label, seed, seedLength, output, outputLength);
}

// Allocates only the blocks that are not there yet. On failure, those already obtained stay
// attached to ssl.
bool sslHandshakeInit(sslInternals* ssl) {
    if (!ssl->transformNegotiate) ssl->transformNegotiate = static_cast<sslTransform*>(std::calloc(1, sizeof(sslTransform)));
    if (!ssl->sessionNegotiate) ssl->sessionNegotiate = static_cast<sslSession*>(std::calloc(1, sizeof(sslSession)));
    if (!ssl->handshake) ssl->handshake = static_cast<sslHandshake*>(std::calloc(1, sizeof(sslHandshake)));
    if (!ssl->transformNegotiate || !ssl->sessionNegotiate || !ssl->handshake) return false;
    sslHandshake* hs = ssl->handshake;
    // Clears a block that may be left from before, and leaves prf and calcFinished null until the
    // version is chosen. It must come before the hashes start.
    secureWipe(hs, sizeof *hs);
    hs->md5.hashStart(hashMD5);
    hs->sha1.hashStart(hashSHA1);
    hs->sha256.hashStart(hashSHA256);
    hs->sha384.hashStart(hashSHA384);
    hs->updateChecksum = feedAll;
    ssl->state = tlsStateHelloRequest;
    return true;
}

// Chooses the version's hashes, PRF and Finished once the ServerHello has named version and suite.
bool sslChooseVersionFunctions(sslInternals* ssl, const ciphersuiteDefinition* suite) {
    sslHandshake* hs = ssl->handshake;
    if (ssl->minorVersion == 1 || ssl->minorVersion == 2) {
        hs->updateChecksum = feedMD5SHA1;
        hs->calcFinished = finishTLS;
        hs->prf = tlsPseudoRandom1;
    } else if (ssl->minorVersion == 3 && suite->mac == hashSHA384) {
        hs->updateChecksum = feedSHA384;
        hs->calcFinished = finishTLS_SHA384;
        hs->prf = tlsPseudoRandom_SHA384;
    } else if (ssl->minorVersion == 3) {
        // The suite's MAC does not decide this: a SHA-1 suite under TLS 1.2 also uses SHA-256 for
        // the PRF and Finished.
        hs->updateChecksum = feedSHA256;
        hs->calcFinished = finishTLS_SHA256;
        hs->prf = tlsPseudoRandom_SHA256;
    } else {
        return false;
    }
    return true;
}

bool sslDeriveKeys(sslInternals* ssl) {
    sslTransform* t = ssl->transformNegotiate;
    sslSession* session = ssl->sessionNegotiate;
    sslHandshake* hs = ssl->handshake;
    const ciphersuiteDefinition* suite = ciphersuiteFromId(uint16_t(session->ciphersuiteId));
    const cipherInfo* info = suite ? cipherFromType(suite->cipher) : nullptr;
    const int macLength = suite ? hashGetSizeBytes(suite->mac) : 0;
    // prf is null until sslChooseVersionFunctions has run, so a call before the ServerHello fails
    // here.
    if (!info || macLength == 0 || !hs->prf) return false;
    t->ciphersuite = suite;

    hs->prf(hs->premaster, size_t(hs->premasterLength), "master secret", hs->randomBytes, 64, session->master, 48);
    // The master secret replaces the premaster from here on. With the randoms wiped below as well,
    // the keys can be derived only once per handshake.
    secureWipe(hs->premaster, sizeof hs->premaster);
    // The key block's seed is server random + client random.
    unsigned char swapped[64];
    std::memcpy(swapped, hs->randomBytes + 32, 32);
    std::memcpy(swapped + 32, hs->randomBytes, 32);
    // The largest need is AES-256 with SHA-256: two MAC keys of 32, two cipher keys of 32 and two
    // IVs of 16, or 160 bytes.
    unsigned char keyBlock[256];
    hs->prf(session->master, 48, "key expansion", swapped, 64, keyBlock, sizeof keyBlock);
    secureWipe(swapped, sizeof swapped);
    secureWipe(hs->randomBytes, sizeof hs->randomBytes);

    t->keyLength = info->keyBits / 8;
    t->macLength = macLength;
    t->ivLength = 16;
    t->minLength = t->keyLength < t->macLength ? 2 * t->keyLength : t->keyLength;
    t->useHMAC = true;
    // p walks the block in the protocol's fixed order. For AES-128 with SHA-1 the MAC keys are at
    // 0 and 20, the cipher keys at 40 and 56, and the IVs at 72 and 88.
    const unsigned char* p = keyBlock;
    const unsigned char* clientMac = p;
    const unsigned char* serverMac = p += macLength;
    const unsigned char* clientKey = p += macLength;
    const unsigned char* serverKey = p += t->keyLength;
    const unsigned char* clientIV = p += t->keyLength;
    const unsigned char* serverIV = p + 16;
    // As this end is the client, the client's values go to the encrypting side and the server's to
    // the decrypting side.
    std::memcpy(t->ivEncrypt, clientIV, 16);
    std::memcpy(t->ivDecrypt, serverIV, 16);
    t->macEncrypt.hmacStart(suite->mac, clientMac, macLength);
    t->macDecrypt.hmacStart(suite->mac, serverMac, macLength);
    // The result is kept rather than returned at once, so the key block is wiped on failure too.
    const bool ok = cipherInit(&t->cipherEncrypt, info) && cipherInit(&t->cipherDecrypt, info) &&
                    cipherSetKey(&t->cipherEncrypt, clientKey, info->keyBits, sslEncryptOperation) &&
                    cipherSetKey(&t->cipherDecrypt, serverKey, info->keyBits, sslDecryptOperation);
    secureWipe(keyBlock, sizeof keyBlock);
    return ok;
}

void sslTransformFree(sslTransform* transform) {
    if (!transform) return;
    // The cipher contexts go first, because the wipe would erase their pointers to the AES
    // schedules. The struct's own memory is left to the caller, as in wrapUp.
    cipherFree(&transform->cipherEncrypt);
    cipherFree(&transform->cipherDecrypt);
    secureWipe(transform, sizeof *transform);
}

void sslSessionFree(sslSession* session) {
    if (!session) return;
    // The session owns its chain, so both the contents and the head block are released before the
    // wipe clears the pointer.
    if (session->peerCertificate) {
        X509Free(session->peerCertificate);
        std::free(session->peerCertificate);
    }
    secureWipe(session, sizeof *session);
}

void sslHandshakeFree(sslHandshake* handshake) {
    if (handshake) secureWipe(handshake, sizeof *handshake);
}

}  // namespace Orvane
