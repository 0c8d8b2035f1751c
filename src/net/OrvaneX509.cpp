// X.509 parsing and chain verification.
#include "net/OrvaneX509.h"

#include "net/OrvaneCoding.h"
#include "net/OrvaneSecureWipe.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace Orvane {

namespace {

using Cursor = const unsigned char*;

// Turns DER certificates into a linked chain and decides whether its first one, the leaf, is
// acceptable for a name and a time. X509ParseDer adds certificates through parseInto, which keeps
// its own copy of the DER; the ASN1Buffer fields point into that copy and are valid until
// releaseOne. X509Verify checks name and usage, then climbs by verifyFrom, collecting problems as
// flag bits. Version 0 marks an empty slot, where walks along a chain stop. ASN1IsNotTypeOf,
// despite its name, is used as true when the tag matches, with *p then at the contents.
constexpr unsigned char kCommonName[] = {0x55, 0x04, 0x03};                                      // 2.5.4.3
constexpr unsigned char kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};        // 1.3.6.1.5.5.7.3.1
constexpr unsigned char kAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};                         // 2.5.29.37.0
constexpr uint8_t kKeyCertSign = 0x04;  // keyUsage bit 5
constexpr int32_t kMinKeyBits = 2048;
// Bounds the array of OIDs that getExt keeps on the stack; a 65th extension is refused.
constexpr int kMaxExtensions = 64;

// Tags are not compared, and two empty buffers are equal without their data being touched.
bool sameBytes(const ASN1Buffer& a, const ASN1Buffer& b) {
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, size_t(a.length)) == 0);
}

bool isOid(const ASN1Buffer& a, const unsigned char* oid, size_t n) {
    return a.length == int32_t(n) && std::memcmp(a.data, oid, n) == 0;
}

// Flattens the sets of a name into one list. The first node is part of the certificate; the others
// are linked as soon as they are allocated, so releaseOne finds them after a failure too. An empty
// name succeeds and leaves the first node untouched.
bool getName(Cursor* p, Cursor end, X509Name* first) {
    X509Name* node = first;
    bool used = false;
    while (*p < end) {
        int32_t setLen;
        if (!ASN1IsNotTypeOf(p, end, &setLen, 0x31)) return false;
        const Cursor setEnd = *p + setLen;
        if (setLen == 0) return false;
        while (*p < setEnd) {
            int32_t len;
            if (!ASN1IsNotTypeOf(p, setEnd, &len, 0x30)) return false;
            const Cursor attrEnd = *p + len;
            if (used) {
                auto* n = static_cast<X509Name*>(std::calloc(1, sizeof(X509Name)));
                if (!n) return false;
                node->next = n;
                node = n;
            }
            used = true;
            node->oid.tag = 6;
            if (!ASN1IsNotTypeOf(p, attrEnd, &len, 6)) return false;
            node->oid.data = *p;
            node->oid.length = len;
            *p += len;
            if (*p >= attrEnd) return false;
            const unsigned tag = **p;
            // UTF8String, PrintableString, TeletexString, IA5String, UniversalString and
            // BMPString, in that order; other types are refused.
            if (tag != 12 && tag != 19 && tag != 20 && tag != 22 && tag != 28 && tag != 30) return false;
            if (!ASN1IsNotTypeOf(p, attrEnd, &len, tag)) return false;
            node->value = {*p, tag, len};
            *p += len;
            // An attribute holds exactly an OID and a value.
            if (*p != attrEnd) return false;
        }
    }
    return *p == end;
}

// Spares the first node, which lies inside the certificate. OIDs and values point into the DER
// copy and are not freed here.
void freeNames(X509Name* first) {
    X509Name* n = first->next;
    while (n) {
        X509Name* next = n->next;
        std::free(n);
        n = next;
    }
    first->next = nullptr;
}

bool getTime(Cursor* p, Cursor end, X509Time* t) {
    if (*p >= end) return false;
    const unsigned tag = **p;
    int32_t len;
    if ((tag != 23 && tag != 24) || !ASN1IsNotTypeOf(p, end, &len, tag)) return false;
    // UTCTime is YYMMDDHHMMSSZ, 13 characters; GeneralizedTime has a four-digit year and takes 15.
    // The fixed length rules out fractions and zone offsets.
    if (len != (tag == 23 ? 13 : 15)) return false;
    const Cursor s = *p;
    for (int32_t i = 0; i < len - 1; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    if (s[len - 1] != 'Z') return false;
    auto two = [&](int i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
    int i = 0;
    if (tag == 24) {
        t->year = two(0) * 100 + two(2);
        i = 4;
    } else {
        const int yy = two(0);
        // 49 becomes 2049 and 50 becomes 1950, the split X.509 sets for two-digit years.
        t->year = yy < 50 ? 2000 + yy : 1900 + yy;
        i = 2;
    }
    t->month = two(i);
    t->day = two(i + 2);
    t->hour = two(i + 4);
    t->minute = two(i + 6);
    t->second = two(i + 8);
    *p += len;
    return true;
}

bool getDates(Cursor* p, Cursor end, X509Certificate* c) {
    int32_t len;
    if (!ASN1IsNotTypeOf(p, end, &len, 0x30)) return false;
    const Cursor seqEnd = *p + len;
    return getTime(p, seqEnd, &c->notBefore) && getTime(p, seqEnd, &c->notAfter) && *p == seqEnd;
}

bool getUID(Cursor* p, Cursor end, ASN1Buffer* uid, unsigned tag) {
    // The field is optional: absence is success, with *p unmoved.
    if (*p >= end || **p != tag) return true;
    int32_t len;
    if (!ASN1IsNotTypeOf(p, end, &len, tag)) return false;
    *uid = {*p, tag, len};
    *p += len;
    return true;
}

// basicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }.
// cA is a BOOLEAN only: an INTEGER first is the path length of a certificate that is no CA (DER
// leaves a false cA out), never a CA flag.
bool getBasicConstraints(Cursor* p, Cursor end, X509Certificate* c) {
    int32_t len;
    if (!ASN1IsNotTypeOf(p, end, &len, 0x30) || *p + len != end) return false;
    c->isCA = 0;
    c->maxPathLen = 0;
    if (*p == end) return true;
    if (**p == 1) {
        bool ca = false;
        if (!ASN1GetBoolValue(p, end, &ca)) return false;
        c->isCA = ca ? 1 : 0;
        if (*p == end) return true;
    }
    int32_t pathLen;
    if (!ASN1GetInt(p, end, &pathLen) || pathLen == INT32_MAX) return false;
    // Stored one higher so that 0 can mean no limit: a path length of 0 becomes 1. INT32_MAX is
    // refused above because adding 1 would overflow.
    c->maxPathLen = pathLen + 1;
    return *p == end;
}

bool getKeyUsage(Cursor* p, Cursor end, X509Certificate* c) {
    ASN1BitString bits;
    if (!ASN1GetBitString(p, end, &bits) || bits.length < 1) return false;
    // Only the first byte is kept. ASN.1 counts bits from the top, so bit 5 is 0x80 >> 5 = 0x04,
    // which is kKeyCertSign.
    c->keyUsage = bits.data[0];
    return true;
}

bool getNSCertType(Cursor* p, Cursor end, X509Certificate* c) {
    ASN1BitString bits;
    if (!ASN1GetBitString(p, end, &bits) || bits.length != 1) return false;
    c->nsCertType = bits.data[0];
    return true;
}

// GeneralName tags kept from the subject alternative names: dNSName and iPAddress.
constexpr unsigned kSanDNSName = 0x82;
constexpr unsigned kSanIPAddress = 0x87;

bool getSubjectAltName(Cursor* p, Cursor end, X509Certificate* c) {
    int32_t len;
    if (!ASN1IsNotTypeOf(p, end, &len, 0x30) || *p + len != end) return false;
    // Nodes are linked at the tail as they are made, which keeps the certificate's order and lets
    // releaseOne free them after a failure.
    ASN1Sequence** tail = &c->subjectAltNames;
    while (*tail) tail = &(*tail)->next;
    while (*p < end) {
        const unsigned tag = **p;
        // Below 0x80 lie universal and application tags, which a GeneralName does not use.
        if (tag < 0x80) return false;
        (*p)++;
        const int32_t n = ASN1GetLengthBytes(p, end);
        if (n < 0) return false;
        // Other kinds of name are stepped over by their length.
        if (tag == kSanDNSName || tag == kSanIPAddress) {
            auto* node = static_cast<ASN1Sequence*>(std::calloc(1, sizeof(ASN1Sequence)));
            if (!node) return false;
            node->element = {*p, tag, n};
            *tail = node;
            tail = &node->next;
        }
        *p += n;
    }
    return true;
}

bool getExt(Cursor* p, Cursor end, X509Certificate* c) {
    // Extensions are optional; parseInto then checks that no other bytes are left.
    if (*p >= end || **p != 0xA3) return true;
    int32_t len;
    if (!ASN1IsNotTypeOf(p, end, &len, 0xA3)) return false;
    c->extensions = {*p, 0xA3, len};
    const Cursor extEnd = *p + len;
    if (!ASN1IsNotTypeOf(p, extEnd, &len, 0x30) || *p + len != extEnd) return false;
    ASN1Buffer seen[kMaxExtensions];
    int count = 0;
    while (*p < extEnd) {
        if (!ASN1IsNotTypeOf(p, extEnd, &len, 0x30)) return false;
        const Cursor oneEnd = *p + len;
        ASN1Buffer oid{};
        if (!ASN1IsNotTypeOf(p, oneEnd, &len, 6)) return false;
        oid = {*p, 6, len};
        *p += len;
        if (*p >= oneEnd) return false;
        // An extension may appear once.
        if (count == kMaxExtensions) return false;
        for (int i = 0; i < count; i++)
            if (sameBytes(seen[i], oid)) return false;
        seen[count++] = oid;
        bool critical = false;
        // DER leaves critical out when it is false, so its absence is no error.
        if (**p == 1 && !ASN1GetBoolValue(p, oneEnd, &critical)) return false;
        if (!ASN1IsNotTypeOf(p, oneEnd, &len, 4) || *p + len != oneEnd) return false;
        int32_t flag = 0;
        if (!OIDGetX509EXTType(&oid, &flag)) {
            // An unknown extension may be skipped only if it is not critical; a critical one says
            // that the certificate must not be used without understanding it.
            if (critical) return false;
            *p = oneEnd;
            continue;
        }
        // Presence is recorded apart from content, so later checks can tell an absent extension
        // from one that grants nothing.
        c->extensionFlags |= uint32_t(flag);
        bool ok;
        switch (flag) {
            case x509ExtKeyUsage: ok = getKeyUsage(p, oneEnd, c); break;
            case x509ExtSubjectAltName: ok = getSubjectAltName(p, oneEnd, c); break;
            case x509ExtBasicConstraints: ok = getBasicConstraints(p, oneEnd, c); break;
            case x509ExtExtendedKeyUsage:
                // Assigned without freeing an older list, which relies on the duplicate check
                // above.
                c->extKeyUsage = ASN1GetSequence(p, oneEnd, 6);
                ok = c->extKeyUsage != nullptr;
                break;
            case x509ExtNsCertType: ok = getNSCertType(p, oneEnd, c); break;
            // An extension that the OID lookup knows but this switch does not handle fails the
            // parse, critical or not.
            default: ok = false;
        }
        if (!ok || *p != oneEnd) return false;
    }
    return *p == extEnd;
}

bool getSignature(Cursor* p, Cursor end, X509Certificate* c) {
    int32_t len;
    if (!ASN1GetBitStringZeros(p, end, &len)) return false;
    c->signatureValue = {*p, 3, len};
    *p += len;
    return *p == end;
}

// Empties a certificate without freeing its own memory, since the first one lies in the caller's
// structure. It copes with a half-parsed one, keeps next so that the chain is not cut, and leaves
// version 0, which makes the slot free again.
void releaseOne(X509Certificate* c) {
    if (c->raw.data) {
        secureWipe(const_cast<unsigned char*>(c->raw.data), size_t(c->raw.length));
        std::free(const_cast<unsigned char*>(c->raw.data));
    }
    if (c->publicKey) {
        RSAFree(c->publicKey);
        std::free(c->publicKey);
    }
    freeNames(&c->issuer);
    freeNames(&c->subject);
    ASN1FreeSequence(c->subjectAltNames);
    ASN1FreeSequence(c->extKeyUsage);
    X509Certificate* next = c->next;
    std::memset(c, 0, sizeof *c);
    c->next = next;
}

bool parseInto(X509Certificate* c, const unsigned char* der, int32_t length) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size_t(length)));
    if (!raw) return false;
    std::memcpy(raw, der, size_t(length));
    // Stored before parsing starts, so releaseOne can free the copy whichever step fails.
    c->raw = {raw, 0x30, length};
    Cursor p = raw;
    const Cursor end = raw + length;
    int32_t len;
    if (!ASN1IsNotTypeOf(&p, end, &len, 0x30)) return false;
    const Cursor certEnd = p + len;
    const Cursor tbsStart = p;
    if (!ASN1IsNotTypeOf(&p, certEnd, &len, 0x30)) return false;
    const Cursor tbsEnd = p + len;
    // Begins at the sequence's own header, because the signature covers header and contents.
    c->tbs = {tbsStart, 0x30, int32_t(tbsEnd - tbsStart)};

    // A missing version field means version 1, which is encoded as 0.
    int32_t version = 0;
    if (p < tbsEnd && *p == 0xA0) {
        if (!ASN1IsNotTypeOf(&p, tbsEnd, &len, 0xA0)) return false;
        const Cursor vEnd = p + len;
        if (!ASN1GetInt(&p, vEnd, &version) || p != vEnd) return false;
    }
    // Masking the top bit accepts both 0x02, the INTEGER tag, and 0x82.
    if (p >= tbsEnd || (*p & 0x7F) != 2) return false;
    const unsigned serialTag = *p++;
    len = ASN1GetLengthBytes(&p, tbsEnd);
    if (len < 0) return false;
    c->serialNumber = {p, serialTag, len};
    p += len;
    if (!ASN1GetAlgorithmNull(&p, tbsEnd, &c->tbsSignatureOid)) return false;
    if (version < 0 || version > 2) return false;
    // From here on the slot counts as used; if a later step fails, X509ParseDer resets it through
    // releaseOne.
    c->version = version + 1;
    if (!OIDGetSignatureAlgorithm(&c->tbsSignatureOid, &c->signatureHash, &c->signatureAlgorithm)) return false;

    Cursor start = p;
    if (!ASN1IsNotTypeOf(&p, tbsEnd, &len, 0x30) || !getName(&p, p + len, &c->issuer)) return false;
    // The encoded name is kept with its header for the byte comparison in checkParent.
    c->issuerRaw = {start, 0x30, int32_t(p - start)};
    if (!getDates(&p, tbsEnd, c)) return false;
    start = p;
    if (!ASN1IsNotTypeOf(&p, tbsEnd, &len, 0x30)) return false;
    if (len > 0 && !getName(&p, p + len, &c->subject)) return false;
    c->subjectRaw = {start, 0x30, int32_t(p - start)};
    c->publicKey = parseSubPubKey(&p, tbsEnd);
    if (!c->publicKey) return false;
    if (c->version >= 2) {
        if (!getUID(&p, tbsEnd, &c->issuerUniqueID, 0x81) || !getUID(&p, tbsEnd, &c->subjectUniqueID, 0x82))
            return false;
    }
    if (c->version == 3 && !getExt(&p, tbsEnd, c)) return false;
    // Fields that the version does not allow are left unread above, so a version 1 certificate
    // with extensions fails here.
    if (p != tbsEnd) return false;
    // The outer algorithm lies outside the signed part, so it has to equal the one inside.
    if (!ASN1GetAlgorithmNull(&p, certEnd, &c->signatureAlgorithmOid) ||
        !sameBytes(c->signatureAlgorithmOid, c->tbsSignatureOid))
        return false;
    return getSignature(&p, certEnd, c);
}

// Verification ------------------------------------------------------------------------------

int compareTime(const X509Time& a, const X509Time& b) {
    // Ordered from year down to second, so the first field that differs decides.
    const int32_t x[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t y[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Both ends of the validity period are inclusive: at the very second of notAfter the certificate
// has not expired.
bool timeIsExpired(const X509Time& notAfter, const X509Time& now) { return compareTime(now, notAfter) > 0; }
bool timeIsFuture(const X509Time& notBefore, const X509Time& now) { return compareTime(notBefore, now) > 0; }

int32_t validityFlags(const X509Certificate* c, const X509Time& now) {
    return (timeIsExpired(c->notAfter, now) ? x509Expired : 0) | (timeIsFuture(c->notBefore, now) ? x509NotYetValid : 0);
}

bool nameEqual(const unsigned char* a, const unsigned char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        // Setting bit 0x20 folds ASCII capitals, 0x41 to 0x61; other bytes have to match exactly.
        if (x >= 'A' && x <= 'Z') x |= 0x20;
        if (y >= 'A' && y <= 'Z') y |= 0x20;
        if (x != y) return false;
    }
    return true;
}

bool wildcardVerify(const unsigned char* cand, int32_t candLen, const char* name, int32_t nameLen) {
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    const int32_t i = int32_t(dot - name);
    if (i <= 0 || nameLen - candLen + 1 != i) return false;
    return nameEqual(cand + 1, reinterpret_cast<const unsigned char*>(name + i), size_t(nameLen - i));
}

bool nameCompare(const ASN1Buffer& cand, const char* name) {
    const int32_t n = int32_t(std::strlen(name));
    const auto* b = reinterpret_cast<const unsigned char*>(name);
    // The entry's full length has to equal that of the name, so an entry with a zero byte inside
    // does not match the part before it.
    if (cand.length == n && nameEqual(cand.data, b, size_t(n))) return true;
    return cand.length > 2 && cand.data[0] == '*' && cand.data[1] == '.' && wildcardVerify(cand.data, cand.length, name, n);
}

bool keyStrongEnough(const X509Certificate* c) {
    return c->publicKey && int32_t(bignumGetNumberOfBits(&c->publicKey->n)) >= kMinKeyBits;
}

// Issuer name matches, and the candidate is a CA whose key usage (when given) allows signing
// certificates.
bool checkParent(const X509Certificate* child, const X509Certificate* parent) {
    if (parent->version == 0 || !parent->isCA) return false;
    if ((parent->extensionFlags & x509ExtKeyUsage) && !(parent->keyUsage & kKeyCertSign)) return false;
    // Names are compared as encoded bytes, so the same text in another case or string type does
    // not match.
    return sameBytes(child->issuerRaw, parent->subjectRaw);
}

bool pkVerify(RSAContext* key, hashType hash, const unsigned char* digest, int32_t digestLength,
              const ASN1Buffer& signature) {
    // The signature length has to be checked here, because RSAPKCS1Verify is given only a pointer
    // to the signature.
    if (!key || hashGetSizeBytes(hash) == 0 || signature.length != key->modulusBytes) return false;
    if (int32_t(bignumGetNumberOfBits(&key->n)) < kMinKeyBits) return false;
    return RSAPKCS1Verify(key, hash, uint32_t(digestLength), digest, signature.data);
}

// The child's signature, checked under the issuer's key; MD5 and SHA-1 are refused.
bool signatureVerifies(const X509Certificate* child, const X509Certificate* issuer) {
    if (child->signatureAlgorithm != algorithmRSA || child->signatureHash == hashMD5 ||
        child->signatureHash == hashSHA1)
        return false;
    unsigned char digest[64];
    // The digest runs over the signed part as it was received, not over a new encoding of the
    // parsed fields.
    const int n = simpleHash(child->signatureHash, uint32_t(child->tbs.length), child->tbs.data, digest);
    return n > 0 && pkVerify(issuer->publicKey, child->signatureHash, digest, n, child->signatureValue);
}

// A CA at `caDepth` (the leaf's issuer at 1) has caDepth - 1 intermediates below it.
bool pathLengthAllows(const X509Certificate* ca, int32_t caDepth) {
    // maxPathLen holds the path length plus 1. A path length of 0 is stored as 1, which allows the
    // CA at depth 1 and refuses it at depth 2.
    return ca->maxPathLen == 0 || ca->maxPathLen >= caDepth;
}

int32_t verifyTop(const X509Certificate* child, int32_t depth, const X509Certificate* trusted, const X509Time& now) {
    // Starts as not trusted; only a match in the trusted list clears that bit, and the date flags
    // stay either way.
    int32_t flags = validityFlags(child, now) | x509NotTrusted;
    if (!keyStrongEnough(child)) return flags;
    for (const X509Certificate* t = trusted; t && t->version; t = t->next) {
        // The path's top is a trusted certificate itself: its own signature is not checked.
        if (sameBytes(child->raw, t->raw)) return flags & ~x509NotTrusted;
    }
    for (const X509Certificate* t = trusted; t && t->version; t = t->next) {
        // Roots can share a name but have different keys, so a candidate that fails is passed
        // over. The first that verifies ends the path and adds its own date flags.
        if (!checkParent(child, t) || !pathLengthAllows(t, depth + 1) || !keyStrongEnough(t)) continue;
        if (!signatureVerifies(child, t)) continue;
        return (flags & ~x509NotTrusted) | validityFlags(t, now);
    }
    return flags;
}

// Declared ahead because verifyChild and verifyFrom call each other, one certificate higher each
// time.
int32_t verifyFrom(const X509Certificate* child, int32_t depth, const X509Certificate* trusted, const X509Time& now);

int32_t verifyChild(const X509Certificate* child, const X509Certificate* parent, int32_t depth,
                    const X509Certificate* trusted, const X509Time& now) {
    int32_t flags = validityFlags(child, now);
    // Flags from higher up are only ORed in, so a trusted end of the path cannot clear this
    // failure. The walk still goes on and collects date problems above.
    if (!keyStrongEnough(child) || !pathLengthAllows(parent, depth + 1) || !signatureVerifies(child, parent))
        flags |= x509NotTrusted;
    return flags | verifyFrom(parent, depth + 1, trusted, now);
}

// The path above `child`: a trusted issuer first, else the first parent later in the chain.
int32_t verifyFrom(const X509Certificate* child, int32_t depth, const X509Certificate* trusted, const X509Time& now) {
    // Bounds the recursion: the leaf has depth 0, and a certificate at depth 17 is no longer
    // examined.
    if (depth > 16) return x509NotTrusted;
    // Trusted certificates first: a server may send a cross-signed copy of a root whose own
    // issuer is long gone.
    const int32_t top = verifyTop(child, depth, trusted, now);
    if (!(top & x509NotTrusted)) return top;
    // Unrelated certificates in between are skipped, but a parent has to come after its child.
    // Only the first match is followed, and the search never goes back, so it cannot loop.
    for (const X509Certificate* c = child->next; c && c->version; c = c->next)
        if (c != child && checkParent(child, c)) return verifyChild(child, c, depth, trusted, now);
    return top;
}

bool leafUsageAllowed(const X509Certificate* leaf) {
    // Without the extension no usage is ruled out; with it, server authentication or any usage has
    // to be listed.
    if (!(leaf->extensionFlags & x509ExtExtendedKeyUsage)) return true;
    for (const ASN1Sequence* s = leaf->extKeyUsage; s; s = s->next)
        if (isOid(s->element, kServerAuth, sizeof kServerAuth) ||
            isOid(s->element, kAnyExtendedKeyUsage, sizeof kAnyExtendedKeyUsage))
            return true;
    return false;
}

X509Time currentTime() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // UTC, like the certificate times ending in Z. tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

// Clears without freeing, so it is for new memory; a filled chain goes through X509Free.
void X509Init(X509Certificate* chain) {
    if (chain) std::memset(chain, 0, sizeof *chain);
}

bool X509ParseDer(X509Certificate* chain, const unsigned char* der, int32_t length) {
    if (!chain || !der || length <= 0) return false;
    X509Certificate* prev = nullptr;
    X509Certificate* c = chain;
    // An empty first slot is used as it is, otherwise a node is appended. When c ends up null the
    // loop has run at least once, so prev is set.
    while (c && c->version != 0) {
        prev = c;
        c = c->next;
    }
    const bool fresh = c == nullptr;
    if (fresh) {
        c = static_cast<X509Certificate*>(std::calloc(1, sizeof(X509Certificate)));
        if (!c) return false;
        prev->next = c;
    }
    if (parseInto(c, der, length)) return true;
    // After a failure the chain holds the same certificates as before: the contents are released,
    // and a node added here is unlinked and freed.
    releaseOne(c);
    if (fresh) {
        prev->next = nullptr;
        std::free(c);
    }
    return false;
}

void X509Free(X509Certificate* chain) {
    if (!chain) return;
    X509Certificate* c = chain->next;
    // The first certificate is emptied but not freed, as its memory belongs to the caller; it can
    // be filled again by X509ParseDer.
    releaseOne(chain);
    chain->next = nullptr;
    while (c) {
        X509Certificate* next = c->next;
        releaseOne(c);
        std::free(c);
        c = next;
    }
}

bool X509Verify(const X509Certificate* chain, const X509Certificate* trusted, const X509CRL*, const char* expectedName,
                int32_t* flags, const X509Time* now) {
    // The checks below do not stop at the first problem, so flags can report several at once. A
    // null expectedName skips the name check, a null now takes the system clock, and a null
    // trusted list trusts nothing.
    int32_t f = 0;
    if (!chain || chain->version == 0) {
        *flags = x509NotTrusted;
        return false;
    }
    unsigned char address[16];
    int addressLength = 0;
    // The address length, 4 or 16, later selects the entries that can match; 0 means that the name
    // is treated as a DNS name.
    if (expectedName && inet_pton(AF_INET, expectedName, address) == 1) addressLength = 4;
    if (expectedName && !addressLength && inet_pton(AF_INET6, expectedName, address) == 1) addressLength = 16;
    if (expectedName && addressLength) {
        // An IP address matches only an iPAddress entry of the same bytes, never a DNS name or
        // the common name.
        bool match = false;
        for (const ASN1Sequence* s = chain->subjectAltNames; s && !match; s = s->next)
            match = s->element.tag == kSanIPAddress && s->element.length == addressLength &&
                    std::memcmp(s->element.data, address, size_t(addressLength)) == 0;
        if (!match) f |= x509NameMismatch;
    } else if (expectedName) {
        bool match = false;
        // The common name counts only if the extension is absent. An extension that lists no DNS
        // name still keeps it from being used.
        if (chain->extensionFlags & x509ExtSubjectAltName) {
            for (const ASN1Sequence* s = chain->subjectAltNames; s && !match; s = s->next)
                match = s->element.tag == kSanDNSName && nameCompare(s->element, expectedName);
        } else {
            for (const X509Name* n = &chain->subject; n && !match; n = n->next)
                match = n->oid.data && isOid(n->oid, kCommonName, sizeof kCommonName) && nameCompare(n->value, expectedName);
        }
        if (!match) f |= x509NameMismatch;
    }
    if (!leafUsageAllowed(chain)) f |= x509UsageNotAllowed;
    const X509Time t = now ? *now : currentTime();
    // The leaf starts at depth 0, so its issuer is at 1, as pathLengthAllows expects.
    f |= verifyFrom(chain, 0, trusted, t);
    *flags = f;
    return f == 0;
}

bool X509TrustStoreLoad(X509TrustStore* store, const char* path) {
    // Old contents are dropped, not freed, so a loaded store goes through X509TrustStoreFree
    // first. A false return can leave roots in the store, which the caller still has to free.
    std::memset(store, 0, sizeof *store);
    static const char* const kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
        "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                             // openSUSE
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS
        "/etc/ssl/cert.pem",                                  // Alpine, macOS
    };
    std::FILE* f = nullptr;
    if (path) {
        f = std::fopen(path, "rb");
    } else {
        // The first bundle that opens is the one used, even if it yields no certificate.
        for (const char* b : kBundles)
            if ((f = std::fopen(b, "rb"))) break;
    }
    if (!f) return false;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);

    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    size_t pos = 0;
    while ((pos = text.find(kBegin, pos)) != std::string::npos) {
        const size_t stop = text.find(kEnd, pos);
        if (stop == std::string::npos) break;
        std::string block = text.substr(pos, stop - pos) + "\n";
        // sizeof counts the terminating zero, hence the - 1.
        pos = stop + sizeof kEnd - 1;
        // PEMtoDER converts within the block and returns the DER length, so the result is read
        // from the same buffer.
        const int32_t der = PEMtoDER(block.data());
        if (der > 0 && X509ParseDer(&store->roots, reinterpret_cast<const unsigned char*>(block.data()), der))
            store->loaded++;
        else
            store->skipped++;
    }
    // Verifications share the store: every key's R^2 cache is filled now, not on first use.
    for (X509Certificate* c = &store->roots; c && c->version; c = c->next)
        if (!RSAFillCache(c->publicKey)) return false;
    // Blocks that could not be used are only counted; one good root is enough for success.
    return store->loaded > 0;
}

void X509TrustStoreFree(X509TrustStore* store) {
    X509Free(&store->roots);
    store->loaded = store->skipped = 0;
}

const X509TrustStore* X509SystemTrustStore() {
    struct Holder {
        X509TrustStore store;
        bool ok;
        Holder() { ok = X509TrustStoreLoad(&store, nullptr); }
        ~Holder() { X509TrustStoreFree(&store); }
    };
    // Loaded on first use, and C++ makes concurrent callers wait for that. A failed load is kept
    // too, so later calls return null without trying again. The store belongs to the holder, and
    // callers must not free it.
    static Holder holder;
    return holder.ok ? &holder.store : nullptr;
}

}  // namespace Orvane
