// RSA operations, paddings (RFC 8017) and key parsing.
#include "net/OrvaneRSA.h"

#include "net/OrvaneCoding.h"
#include "net/OrvaneRandom.h"
#include "net/OrvaneSecureWipe.h"

#include <cstdlib>
#include <cstring>

namespace Orvane {

namespace {

// RSACheckPublicKey refuses a modulus over 4096 bits, so a parsed key's block fits this many
// bytes. Raising that limit means raising this one too, because the stack buffers below are sized
// from it.
constexpr int32_t kMaxBlock = 512;  // 4096-bit keys
// Personalisation texts of the generators the key classes start per call.
constexpr unsigned char kPaddingText[19] = {'O', 'r', 'v', 'a', 'n', 'e', ' ', 'R', 'S', 'A',
                                            ' ', 'p', 'a', 'd', 'd', 'i', 'n', 'g', '.'};
// Spelled out character by character so that sizeof, passed on as the length, counts no
// terminating zero.
constexpr unsigned char kSigningText[27] = {'O', 'r', 'v', 'a', 'n', 'e', ' ', 'R', 'S', 'A', ' ', 's', 'i', 'g',
                                            'n', 'a', 't', 'u', 'r', 'e', ' ', 'b', 'l', 'i', 'n', 'd', '.'};
constexpr int kEntropyBytes = 64;

using Num = bignumScoped;

// Wipes a stack block when it goes out of scope.
struct Block {
    unsigned char b[kMaxBlock];
    ~Block() { secureWipe(b, sizeof b); }
};

// ORs the differences of all n bytes before testing, so the running time does not show where the
// first mismatch lies. Two empty ranges compare equal.
bool equalConstTime(const unsigned char* a, const unsigned char* b, size_t n) {
    unsigned char d = 0;
    for (size_t i = 0; i < n; i++) d |= a[i] ^ b[i];
    return d == 0;
}

// Computes in^e mod n on blocks of modulusBytes bytes. A number not below n is refused. The input
// is read completely before anything is written, so both pointers may name the same block, as the
// encryption paths do.
bool RSAPublicOperation(RSAContext* ctx, const unsigned char* in, unsigned char* out) {
    Num x;
    const int32_t k = ctx->modulusBytes;
    if (!bignumReadBinary(&x, in, k) || bignumCompare(&x, &ctx->n) >= 0) return false;
    if (!bignumExpMod(&x, &x, &ctx->e, &ctx->n, &ctx->rSquared)) return false;
    return bignumWriteBinary(&x, out, k);
}

bool bignumFillRandom(bignum* x, int32_t bytes, randomByteGenerator* rng) {
    if (bytes > kMaxBlock) return false;
    Block buf;
    if (rng->generate(buf.b, bytes) != 0) return false;
    return bignumReadBinary(x, buf.b, bytes);
}

// Computes in^d mod n. With a generator the input is first multiplied by r^-e and the result by r,
// which cancels out. For n = 33, e = 3, d = 7, input 4 and r = 2: r^-e is 29, 4 * 29 mod 33 = 17,
// 17^7 mod 33 = 8, and 8 * 2 = 16, the same as 4^7 mod 33. The blinding numbers are stored in the
// context, so two private operations on one key must not overlap.
bool RSAPrivateOperation(RSAContext* ctx, randomByteGenerator* rng, const unsigned char* in, unsigned char* out) {
    const int32_t k = ctx->modulusBytes;
    Num x, kept, t, p1, q1, r, dp;
    if (!bignumReadBinary(&x, in, k) || bignumCompare(&x, &ctx->n) >= 0 || !bignumCopy(&kept, &x)) return false;
    // Without a generator the exponentiation runs directly on the input. The key classes below
    // pass one on each call.
    if (!rng) {
        if (!bignumExpMod(&x, &x, &ctx->d, &ctx->n, &ctx->rSquared)) return false;
    } else {
        // Fresh blinding values for every operation: base by unblind^-e, exponent by a multiple
        // of (p - 1)(q - 1).
        if (k > kMaxBlock + 1) return false;
        bool coprime = false;
        for (int tries = 0; tries < 11 && !coprime; tries++) {
            // One byte less than the modulus keeps the drawn value below n. It must also share no
            // factor with n, or it has no inverse; a draw of zero fails that test as well, since
            // its gcd with n is n.
            if (!bignumFillRandom(&ctx->unblindValue, k - 1, rng) || !bignumGCD(&t, &ctx->unblindValue, &ctx->n))
                return false;
            coprime = bignumCompareInt(&t, 1) == 0;
        }
        if (!coprime) return false;
        if (!bignumInvMod(&ctx->blindValue, &ctx->unblindValue, &ctx->n) ||
            !bignumExpMod(&ctx->blindValue, &ctx->blindValue, &ctx->e, &ctx->n, &ctx->rSquared))
            return false;
        if (!bignumMul(&x, &x, &ctx->blindValue) || !bignumMod(&x, &x, &ctx->n)) return false;
        // This constant borrows a limb on the stack, so it may serve only as a read-only operand
        // and must not reach bignumFree.
        uint64_t oneLimb = 1;
        const bignum one{&oneLimb, 1, 1, 1};
        // Adding a 28-byte random multiple of (p - 1)(q - 1) to d changes the exponent's bits but
        // not the result. This relies on p and q being the factors of n; with other values the
        // check at the end rejects the result.
        if (!bignumFillRandom(&r, 28, rng) || !bignumSub(&p1, &ctx->p, &one) || !bignumSub(&q1, &ctx->q, &one) ||
            !bignumMul(&dp, &p1, &q1) || !bignumMul(&dp, &dp, &r) || !bignumAdd(&dp, &dp, &ctx->d))
            return false;
        if (!bignumExpMod(&x, &x, &dp, &ctx->n, &ctx->rSquared)) return false;
        if (!bignumMul(&x, &x, &ctx->unblindValue) || !bignumMod(&x, &x, &ctx->n)) return false;
    }
    // A fault in the exponentiation must not leak: the result has to map back to the input.
    if (!bignumExpMod(&t, &x, &ctx->e, &ctx->n, &ctx->rSquared) || bignumCompare(&t, &kept) != 0) return false;
    return bignumWriteBinary(&x, out, k);
}

// Builds 00 01 FF..FF 00 T over the whole block, where T is the DigestInfo, or for hashNone the
// caller's bytes as they are. For a named hash the digest size comes from the type, so `digest`
// must hold that many bytes whatever hashLength says.
bool pkcs1v15Encode(const RSAContext* ctx, hashType hash, uint32_t hashLength, const unsigned char* digest,
                    unsigned char* out) {
    const int32_t k = ctx->modulusBytes;
    // The fixed DigestInfo bytes number 10 plus the OID, hence 19 for a 9-byte OID, followed by a
    // digest of up to 64 bytes. With a 32-byte digest the outer length is 9 + 32 + 8 = 49 and T
    // takes 51 bytes. Even the largest total stays under 128, so single-byte DER lengths are
    // enough.
    unsigned char t[19 + 64];
    int32_t tlen;
    if (hash == hashNone) {
        if (hashLength > sizeof t) return false;
        if (hashLength > 0) std::memcpy(t, digest, hashLength);
        tlen = int32_t(hashLength);
    } else {
        const int32_t h = hashGetSizeBytes(hash);
        const unsigned char* oid;
        int32_t l;
        if (h == 0 || !OIDGetByHash(hash, &oid, &l)) return false;
        // DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }
        unsigned char* w = t;
        *w++ = 0x30;
        *w++ = uint8_t(l + h + 8);
        *w++ = 0x30;
        *w++ = uint8_t(l + 4);
        *w++ = 0x06;
        *w++ = uint8_t(l);
        std::memcpy(w, oid, size_t(l));
        w += l;
        *w++ = 0x05;
        *w++ = 0x00;
        *w++ = 0x04;
        *w++ = uint8_t(h);
        std::memcpy(w, digest, size_t(h));
        tlen = int32_t(w - t) + h;
    }
    // Leaves room for at least eight FF bytes. With k = 256 and a T of 51 bytes there are 202 of
    // them, the zero sits at 204 and T starts at 205.
    if (k <= tlen + 10) return false;
    out[0] = 0;
    out[1] = 1;
    std::memset(out + 2, 0xFF, size_t(k - tlen - 3));
    out[k - tlen - 1] = 0;
    std::memcpy(out + k - tlen, t, size_t(tlen));
    return true;
}

// XORs the MGF1 mask of the seed (RFC 8017, B.2.1) into the data.
void MGF1Step(unsigned char* data, int32_t length, const unsigned char* seed, int32_t seedLength, hashType hash,
              int32_t hashLength) {
    unsigned char in[kMaxBlock + 4], mask[64];  // OAEP masks the seed with the whole DB
    std::memcpy(in, seed, size_t(seedLength));
    // Each round hashes the seed followed by a big-endian counter, and the last one may use only
    // part of its digest: 235 bytes under SHA-1 take 12 rounds, the last giving 15 bytes. The hash
    // length must be above zero, or the loop would never advance. Because the mask is XORed in, a
    // second call with the same seed removes it.
    for (uint32_t counter = 0; length > 0; counter++) {
        in[seedLength] = uint8_t(counter >> 24);
        in[seedLength + 1] = uint8_t(counter >> 16);
        in[seedLength + 2] = uint8_t(counter >> 8);
        in[seedLength + 3] = uint8_t(counter);
        simpleHash(hash, uint32_t(seedLength + 4), in, mask);
        const int32_t n = length < hashLength ? length : hashLength;
        for (int32_t i = 0; i < n; i++) data[i] ^= mask[i];
        data += n;
        length -= n;
    }
    secureWipe(in, sizeof in);
    secureWipe(mask, sizeof mask);
}

// H = Hash(8 zero bytes, digest, salt), the PSS message representative.
void pssHash(hashType hash, const unsigned char* digest, int32_t hLen, const unsigned char* salt, int32_t saltLength,
             unsigned char* out) {
    unsigned char m[8 + 64 + kMaxBlock];
    std::memset(m, 0, 8);
    std::memcpy(m + 8, digest, size_t(hLen));
    std::memcpy(m + 8 + hLen, salt, size_t(saltLength));
    simpleHash(hash, uint32_t(8 + hLen + saltLength), m, out);
    secureWipe(m, sizeof m);
}

// ASN1IsNotTypeOf returns true when the expected tag is there, despite its name; it then leaves
// the cursor at the content and the length in n. The cursor moves past the integer even if reading
// the number fails.
bool ASN1GetBigInt(const unsigned char** p, const unsigned char* end, bignum* x) {
    int32_t n;
    if (!ASN1IsNotTypeOf(p, end, &n, 2)) return false;
    const bool ok = bignumReadBinary(x, *p, n);
    *p += n;
    return ok;
}

// The null tests come first because limbs[0] is read next. Both numbers must be odd, and an
// exponent of 1 or one not below the modulus is refused. Both key parsers rely on this check
// before they set modulusBytes.
bool RSACheckPublicKey(const RSAContext* ctx) {
    if (!ctx->n.limbs || !ctx->e.limbs) return false;
    if ((ctx->n.limbs[0] & 1) == 0 || (ctx->e.limbs[0] & 1) == 0) return false;
    const int32_t bits = bignumMSB(&ctx->n);
    if (bits < 128 || bits > 4096 || bignumMSB(&ctx->e) < 2) return false;
    return bignumCompare(&ctx->e, &ctx->n) < 0;
}

// For RSA the parameters must be absent or an ASN.1 NULL with no content. Other known algorithms
// also return true, so callers must still test `algorithm`.
bool RSAGetAlgorithm(const unsigned char** p, const unsigned char* end, algorithmType* algorithm, ASN1Buffer* params) {
    ASN1Buffer oid;
    if (!ASN1GetAlgorithm(p, end, &oid, params) || !OIDGetPKAlgorithm(&oid, algorithm)) return false;
    if (*algorithm == algorithmRSA)
        return (!params->data && params->tag == 0) || (params->tag == 5 && params->length == 0);
    return true;
}

// The sequence has to end exactly at `end` and hold just the two integers. On failure the context
// may be partly filled; the caller releases it.
bool RSAGetPublicKey(const unsigned char** p, const unsigned char* end, RSAContext* ctx) {
    int32_t n;
    if (!ASN1IsNotTypeOf(p, end, &n, 0x30) || *p + n != end) return false;
    if (!ASN1GetBigInt(p, end, &ctx->n) || !ASN1GetBigInt(p, end, &ctx->e) || *p != end) return false;
    if (!RSACheckPublicKey(ctx)) return false;
    ctx->modulusBytes = bignumSize(&ctx->n);
    return true;
}

RSAContext* newContext() {
    auto* ctx = static_cast<RSAContext*>(std::calloc(1, sizeof(RSAContext)));
    if (!ctx) std::abort();  // a fixed-size record
    // RSAFree walks the same list: a number added to RSAContext has to be entered in both, or it
    // is used uninitialised or leaks.
    bignum* all[] = {&ctx->n, &ctx->e, &ctx->d, &ctx->p, &ctx->q, &ctx->rSquared, &ctx->blindValue, &ctx->unblindValue};
    for (bignum* b : all) bignumInit(b);
    return ctx;
}

// For contexts made by newContext: RSAFree releases the numbers but leaves the record itself,
// which is freed here.
void releaseContext(RSAContext* ctx) {
    if (!ctx) return;
    RSAFree(ctx);
    std::free(ctx);
}

// Reads the PKCS#1 integers in their fixed order: n, e, d, p, q. The three CRT values after them
// must be present but are dropped, since the private operation works with d and the full modulus.
RSAContext* parsePKCS1DER(const unsigned char* der, int32_t length) {
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    int32_t n, version;
    if (!ASN1IsNotTypeOf(&p, end, &n, 0x30)) return nullptr;
    end = p + n;
    // Version 0 only: multi-prime keys (version 1) are refused.
    if (!ASN1GetInt(&p, end, &version) || version != 0) return nullptr;
    RSAContext* ctx = newContext();
    Num dropped;
    bool ok = ASN1GetBigInt(&p, end, &ctx->n) && ASN1GetBigInt(&p, end, &ctx->e) && ASN1GetBigInt(&p, end, &ctx->d) &&
              ASN1GetBigInt(&p, end, &ctx->p) && ASN1GetBigInt(&p, end, &ctx->q);
    for (int i = 0; ok && i < 3; i++) ok = ASN1GetBigInt(&p, end, &dropped);
    // The modulus limits of public keys hold for private ones too (at most 4096 bits).
    ok = ok && p == end && RSACheckPublicKey(ctx);
    if (!ok) {
        releaseContext(ctx);
        return nullptr;
    }
    ctx->modulusBytes = bignumSize(&ctx->n);
    return ctx;
}

bool initGenerator(randomByteGenerator* rng, const unsigned char* text, int length) {
    return rng->init(text, length, kEntropyBytes);
}

// A key class's createFromDER over the DER of a PEM text, converted in a NUL-terminated copy.
template <typename Key>
Key* fromPEM(const char* pem, uint32_t length) {
    if (!pem) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, pem, length);
    copy[length] = 0;
    // PEMtoDER converts within the copy and gives the DER length; zero or less means there is
    // nothing to parse. The copy may hold a private key, so it is wiped over its full size before
    // being freed.
    const int32_t n = PEMtoDER(copy);
    Key* key = n > 0 ? Key::createFromDER(reinterpret_cast<unsigned char*>(copy), uint32_t(n)) : nullptr;
    secureWipe(copy, size_t(length) + 1);
    std::free(copy);
    return key;
}

}  // namespace

void RSAFree(RSAContext* ctx) {
    if (!ctx) return;
    bignum* all[] = {&ctx->n, &ctx->e, &ctx->d, &ctx->p, &ctx->q, &ctx->rSquared, &ctx->blindValue, &ctx->unblindValue};
    for (bignum* b : all) bignumFree(b);
    ctx->modulusBytes = 0;
}

// Raises 1 to the power 1 only for the side effect: bignumExpMod leaves its precomputed value in
// rSquared, where later operations find it. The result in x is thrown away, and a filled cache
// makes this a no-op.
bool RSAFillCache(RSAContext* ctx) {
    if (ctx->rSquared.limbs) return true;
    Num x;
    uint64_t oneLimb = 1;
    const bignum one{&oneLimb, 1, 1, 1};
    return bignumExpMod(&x, &one, &one, &ctx->n, &ctx->rSquared);
}

// Reads a SubjectPublicKeyInfo: an outer sequence with the algorithm and a bit string that wraps
// the RSA key. On success the cursor stands just after that sequence, so a caller can go on
// reading what follows. `bits` counts bytes here.
RSAContext* parseSubPubKey(const unsigned char** p, const unsigned char* end) {
    int32_t n, bits;
    if (!ASN1IsNotTypeOf(p, end, &n, 0x30)) return nullptr;
    const unsigned char* seqEnd = *p + n;
    algorithmType algorithm = algorithmNone;
    ASN1Buffer params;
    if (!RSAGetAlgorithm(p, seqEnd, &algorithm, &params) || algorithm != algorithmRSA) return nullptr;
    if (!ASN1GetBitStringZeros(p, seqEnd, &bits) || *p + bits != seqEnd) return nullptr;
    RSAContext* ctx = newContext();
    if (!RSAGetPublicKey(p, seqEnd, ctx)) {
        releaseContext(ctx);
        return nullptr;
    }
    return ctx;
}

bool RSAAESPKCS1V15Encrypt(RSAContext* ctx, randomByteGenerator* rng, int32_t length, const unsigned char* message,
                           unsigned char* output) {
    const int32_t k = ctx->modulusBytes;
    // The 11 bytes are 00, 02, the closing 00 and at least eight padding bytes, so a 256-byte
    // modulus takes at most 245 message bytes. The test for a negative length also catches
    // unsigned lengths that turned negative in encrypt's cast.
    if (length < 0 || k < 11 || length > k - 11 || !rng) return false;
    output[0] = 0;
    output[1] = 2;
    for (int32_t i = 2; i < k - length - 1; i++) {
        int draws = 0;
        do {
            // Padding bytes must not be zero, because the first zero marks where the message
            // begins. Each byte is redrawn until it is non-zero, and the limit on draws stops a
            // generator that keeps returning zero from looping forever.
            if (++draws > 100 || rng->generate(output + i, 1) != 0) return false;
        } while (output[i] == 0);
    }
    output[k - length - 1] = 0;
    if (length > 0) std::memcpy(output + k - length, message, size_t(length));
    return RSAPublicOperation(ctx, output, output);
}

// The signature is raised to e again and compared with the encoded block before it is copied out,
// so `output` stays untouched on failure.
bool RSAPKCS1V15Sign(RSAContext* ctx, randomByteGenerator* rng, hashType hash, uint32_t hashLength,
                     const unsigned char* digest, unsigned char* output) {
    const int32_t k = ctx->modulusBytes;
    if (k > kMaxBlock) return false;
    Block encoded, sig, check;
    if (!pkcs1v15Encode(ctx, hash, hashLength, digest, encoded.b)) return false;
    if (!RSAPrivateOperation(ctx, rng, encoded.b, sig.b) || !RSAPublicOperation(ctx, sig.b, check.b)) return false;
    if (!equalConstTime(check.b, encoded.b, size_t(k))) return false;
    std::memcpy(output, sig.b, size_t(k));
    return true;
}

bool RSAPKCS1Verify(RSAContext* ctx, hashType hash, uint32_t hashLength, const unsigned char* digest,
                    const unsigned char* signature) {
    const int32_t k = ctx->modulusBytes;
    if (k < 16 || k > kMaxBlock) return false;
    Block recovered, expected;
    if (!RSAPublicOperation(ctx, signature, recovered.b)) return false;
    if (hash != hashNone) {
        // The recovered block must be exactly the DER encoding of the DigestInfo: a parse would
        // also take over-long length forms.
        if (hashGetSizeBytes(hash) == 0 || !pkcs1v15Encode(ctx, hash, hashLength, digest, expected.b)) return false;
        return equalConstTime(recovered.b, expected.b, size_t(k));
    }
    if (recovered.b[0] != 0 || recovered.b[1] != 1) return false;
    int32_t i = 2;
    while (i < k - 1 && recovered.b[i] == 0xFF) i++;
    if (i >= k - 1 || recovered.b[i] != 0) return false;
    i++;
    const int32_t m = k - i;
    // The length test has to come first: the comparison reads m bytes of `digest`, which holds
    // only hashLength.
    return uint32_t(m) == hashLength && equalConstTime(recovered.b + i, digest, size_t(m));
}

// A key object owns its context and releases it with itself.
RSAPublicKey::~RSAPublicKey() { releaseContext(ctx); }
RSAPrivateKey::~RSAPrivateKey() { releaseContext(ctx); }

RSAPublicKey* RSAPublicKey::createFromDER(const unsigned char* der, uint32_t length) {
    // The cast turns lengths of 2^31 and more negative, so they are refused along with zero; the
    // parsers count in int32_t.
    if (!der || int32_t(length) <= 0) return nullptr;
    const unsigned char* p = der;
    RSAContext* ctx = parseSubPubKey(&p, der + length);
    return ctx ? new RSAPublicKey(ctx) : nullptr;
}

RSAPublicKey* RSAPublicKey::createFromPEM(const char* pem, uint32_t length) { return fromPEM<RSAPublicKey>(pem, length); }

int32_t RSAPublicKey::getEncryptedOutputSizeBytes() const { return ctx->modulusBytes; }

// Returns a malloc'd block of modulusBytes bytes for the caller to free, or null. Each call starts
// a generator of its own.
unsigned char* RSAPublicKey::encrypt(uint32_t length, const unsigned char* message, bool oaep) {
    const int32_t k = ctx->modulusBytes;
    randomByteGenerator rng;
    if (!initGenerator(&rng, kPaddingText, sizeof kPaddingText)) return nullptr;
    auto* out = static_cast<unsigned char*>(std::malloc(size_t(k)));
    if (!out) return nullptr;
    bool ok;
    if (!oaep) {
        ok = RSAAESPKCS1V15Encrypt(ctx, &rng, int32_t(length), message, out);
    } else {
        constexpr int32_t hLen = 20;
        // Signed 64-bit arithmetic keeps a small modulus from wrapping round: at k = 256 the limit
        // is 214 bytes, while at k = 40 it is -2 and even an empty message is refused.
        ok = int64_t(length) <= int64_t(k) - 2 * hLen - 2;
        if (ok) {
            // 00 || seed || DB, DB = lHash || zeros || 01 || message
            std::memset(out, 0, size_t(k));
            unsigned char* seed = out + 1;
            unsigned char* db = out + 1 + hLen;
            const int32_t dbLen = k - hLen - 1;
            ok = rng.generate(seed, hLen) == 0;
            // The label is empty, so lHash is the SHA-1 of no data. If drawing the seed failed,
            // these steps still run, but `ok` keeps the block from being encrypted and it is
            // discarded.
            simpleHash(hashSHA1, 0, nullptr, db);
            db[dbLen - int32_t(length) - 1] = 1;
            if (length > 0) std::memcpy(db + dbLen - length, message, length);
            // The order matters: DB is masked with the clear seed, then the seed with the masked
            // DB. decrypt undoes the two in reverse.
            MGF1Step(db, dbLen, seed, hLen, hashSHA1, hLen);
            MGF1Step(seed, hLen, db, dbLen, hashSHA1, hLen);
            ok = ok && RSAPublicOperation(ctx, out, out);
        }
    }
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

bool RSAPublicKey::verifySignature(hashType hash, uint32_t length, const unsigned char* message,
                                   const unsigned char* signature, bool pss) {
    unsigned char digest[64];
    const int h = simpleHash(hash, length, message, digest);
    if (h == 0) return false;
    return verifySignatureHash(hash, uint32_t(h), digest, signature, pss);
}

// For PKCS#1 v1.5 the expected block is built and compared whole instead of parsing the recovered
// one. For PSS the salt is recovered from the block and H is computed again from it.
bool RSAPublicKey::verifySignatureHash(hashType hash, uint32_t hashLength, const unsigned char* digest,
                                       const unsigned char* signature, bool pss) {
    const int32_t k = ctx->modulusBytes;
    if (k > kMaxBlock) return false;
    Block em, expected;
    if (!pss) {
        if (!pkcs1v15Encode(ctx, hash, hashLength, digest, expected.b) || !RSAPublicOperation(ctx, signature, em.b))
            return false;
        return equalConstTime(em.b, expected.b, size_t(k));
    }
    const int32_t hLen = hashGetSizeBytes(hash);
    if (hLen == 0 || !RSAPublicOperation(ctx, signature, em.b) || em.b[k - 1] != 0xBC) return false;
    const int32_t bits = int32_t(bignumGetNumberOfBits(&ctx->n));
    // The encoded message has one bit less than the modulus. At 2048 bits the shift is 1 and the
    // mask 7F; at 2049 bits k is 257, the shift is 8 and the mask 0, so the first byte must be
    // zero and is skipped below.
    const uint8_t topMask = uint8_t(0xFF >> (8 * k - (bits - 1)));
    if (em.b[0] & ~topMask) return false;
    unsigned char* p = em.b;
    int32_t len = k;
    if ((bits - 1) % 8 == 0) {
        p++;
        len--;
    }
    if (len < hLen + 2) return false;
    // The block is masked DB, H, BC. With k = 256 and a 32-byte hash, DB takes bytes 0 to 222, H
    // 223 to 254 and BC 255.
    const unsigned char* h = p + len - hLen - 1;
    MGF1Step(p, len - hLen - 1, h, hLen, hash, hLen);
    // The signer cleared these top bits after masking, so removing the mask leaves mask bits in
    // them; they must go before the scan for zeros.
    if ((bits - 1) % 8 != 0) p[0] &= topMask;
    int32_t i = 0;
    while (p + i < h && p[i] == 0) i++;
    // Whatever lies between the 01 and H is the salt, so its length is taken from the block and
    // need not equal the digest size that signHash uses.
    if (p + i >= h || p[i] != 1) return false;
    i++;
    unsigned char computed[64];
    pssHash(hash, digest, hLen, p + i, int32_t(h - (p + i)), computed);
    return equalConstTime(computed, h, size_t(hLen));
}

RSAPrivateKey* RSAPrivateKey::createFromDER(const unsigned char* der, uint32_t length) {
    if (!der || int32_t(length) <= 0) return nullptr;
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    int32_t n, version;
    algorithmType algorithm = algorithmNone;
    ASN1Buffer params;
    RSAContext* ctx = nullptr;
    // PKCS#8 is tried first: version 0, the RSA algorithm, then an octet string holding the PKCS#1
    // key. A bare PKCS#1 key also starts with a sequence and a zero but fails at the algorithm,
    // and is then parsed from the untouched `der`.
    if (ASN1IsNotTypeOf(&p, end, &n, 0x30)) {
        end = p + n;
        if (ASN1GetInt(&p, end, &version) && version == 0 && RSAGetAlgorithm(&p, end, &algorithm, &params) &&
            algorithm == algorithmRSA && ASN1IsNotTypeOf(&p, end, &n, 4) && n > 0)
            ctx = parsePKCS1DER(p, n);
    }
    if (!ctx) ctx = parsePKCS1DER(der, int32_t(length));
    return ctx ? new RSAPrivateKey(ctx) : nullptr;
}

RSAPrivateKey* RSAPrivateKey::createFromPEM(const char* pem, uint32_t length) { return fromPEM<RSAPrivateKey>(pem, length); }

// `ciphertext` must hold modulusBytes bytes. The caller frees the returned text, and `length` is
// written only on success. An empty message gives a non-null result with length 0.
unsigned char* RSAPrivateKey::decrypt(const unsigned char* ciphertext, uint32_t* length, bool oaep) {
    const int32_t k = ctx->modulusBytes;
    constexpr int32_t hLen = 20;
    if (k < 16 || k > kMaxBlock || (oaep && k < 2 * hLen + 2)) return nullptr;
    randomByteGenerator rng;
    if (!initGenerator(&rng, kPaddingText, sizeof kPaddingText)) return nullptr;
    Block em;
    if (!RSAPrivateOperation(ctx, &rng, ciphertext, em.b)) return nullptr;
    int32_t start, bad;
    if (oaep) {
        unsigned char* seed = em.b + 1;
        unsigned char* db = em.b + 1 + hLen;
        const int32_t dbLen = k - hLen - 1;
        // The seed is unmasked first, with DB still masked, because the clear seed is what unmasks
        // DB.
        MGF1Step(seed, hLen, db, dbLen, hashSHA1, hLen);
        MGF1Step(db, dbLen, seed, hLen, hashSHA1, hLen);
        unsigned char lHash[20];
        simpleHash(hashSHA1, 0, nullptr, lHash);
        unsigned acc = em.b[0];
        for (int32_t i = 0; i < hLen; i++) acc |= db[i] ^ lHash[i];
        // Zero bytes after the label hash, counted without a branch on the data.
        int32_t zeros = 0;
        unsigned seenNonZero = 0;
        // Stopping before the last byte keeps db[sep] inside DB even if all is zero. With k = 256
        // and a 5-byte message, zeros is 209, sep 229 and start 251, leaving 256 - 251 = 5 bytes.
        for (int32_t i = hLen; i < dbLen - 1; i++) {
            seenNonZero |= db[i];
            // A value ORed with its negation has the top bit set unless it is zero, so this adds 1
            // until the first non-zero byte and 0 from there on.
            zeros += int32_t(((seenNonZero | (0u - seenNonZero)) >> 31) ^ 1u) & 1;
        }
        const int32_t sep = hLen + zeros;
        acc |= unsigned(db[sep] ^ 1);
        bad = acc != 0;
        start = 1 + hLen + sep + 1;
    } else {
        // Non-zero padding bytes before the first zero, counted without a branch on the data.
        int32_t count = 0;
        unsigned seenZero = 0;
        for (int32_t i = 2; i < k - 1; i++) {
            // Only a zero byte wraps round when 1 is subtracted, which sets bit 8: 0 gives 1,
            // while 1 to 255 give 0.
            const unsigned isZero = ((unsigned(em.b[i]) - 1u) >> 8) & 1u;
            seenZero |= isZero;
            count += int32_t(seenZero ^ 1u);
        }
        // Joined with | rather than ||, so all four tests are evaluated whichever fails. Index 2 +
        // count is at most k - 1, as the loop stops one byte early.
        bad = (em.b[0] != 0) | (em.b[1] != 2) | (count < 8) | (em.b[2 + count] != 0);
        start = 3 + count;
    }
    if (bad) return nullptr;
    const int32_t m = k - start;
    // The extra byte holds a terminating zero that `length` does not count.
    auto* out = static_cast<unsigned char*>(std::malloc(size_t(k) + 1));
    if (!out) return nullptr;
    std::memcpy(out, em.b + start, size_t(m));
    out[m] = 0;
    *length = uint32_t(m);
    return out;
}

unsigned char* RSAPrivateKey::sign(hashType hash, uint32_t length, const unsigned char* message, bool pss) {
    unsigned char digest[64];
    const int h = simpleHash(hash, length, message, digest);
    if (h == 0) return nullptr;
    return signHash(hash, uint32_t(h), digest, pss);
}

unsigned char* RSAPrivateKey::signHash(hashType hash, uint32_t hashLength, const unsigned char* digest, bool pss) {
    const int32_t k = ctx->modulusBytes;
    if (k > kMaxBlock) return nullptr;
    // Both paddings sign blinded, from a generator of their own.
    randomByteGenerator rng;
    if (!initGenerator(&rng, kSigningText, sizeof kSigningText)) return nullptr;
    auto* out = static_cast<unsigned char*>(std::malloc(size_t(k)));
    if (!out) return nullptr;
    bool ok;
    if (!pss) {
        ok = RSAPKCS1V15Sign(ctx, &rng, hash, hashLength, digest, out);
    } else {
        const int32_t hLen = hashGetSizeBytes(hash);
        const int32_t bits = int32_t(bignumGetNumberOfBits(&ctx->n));
        // When the encoded message fits in k - 1 bytes, as with a 2049-bit modulus, byte 0 stays
        // zero and the mask starts at byte 1; verifySignatureHash skips the same byte.
        const int32_t offset = (bits - 1) % 8 == 0 ? 1 : 0;
        // The encoded message is k - offset bytes: it must hold H, the salt, the 01 and the BC.
        ok = hLen > 0 && k - offset >= 2 * hLen + 2;
        Block em;
        unsigned char salt[64];
        if (ok) ok = rng.generate(salt, hLen) == 0;
        if (ok) {
            std::memset(em.b, 0, size_t(k));
            // With k = 256 and a 32-byte hash the 01 goes to byte 190, the salt to 191, H to 223
            // and BC to 255. The zeros before the 01 come from the memset.
            unsigned char* w = em.b + k - 2 * hLen - 2;
            *w++ = 1;
            std::memcpy(w, salt, size_t(hLen));
            w += hLen;
            pssHash(hash, digest, hLen, salt, hLen, w);
            MGF1Step(em.b + offset, k - hLen - 1 - offset, w, hLen, hash, hLen);
            // Cleared after masking, since the mask sets these bits at random; this keeps the
            // number below the modulus, as RSAPrivateOperation requires.
            em.b[0] &= uint8_t(0xFF >> (8 * k - (bits - 1)));
            w[hLen] = 0xBC;
            ok = RSAPrivateOperation(ctx, &rng, em.b, out);
        }
        secureWipe(salt, sizeof salt);
    }
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// Compares modulus and public exponent only; no trial signature is made. A null key gives false.
bool RSAPrivateKey::isPair(const RSAPublicKey* key) const {
    return key && key->ctx && bignumCompare(&key->ctx->n, &ctx->n) == 0 &&
           bignumCompare(&key->ctx->e, &ctx->e) == 0;
}

}  // namespace Orvane
