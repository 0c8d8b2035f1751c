// DER readers and OID tables.
#include "net/OrvaneASN1.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Orvane {

namespace {

// An OID's DER content bytes (at most 9 here) and one or two values; a zero length ends a table.
struct OidEntry {
    // Zero marks the end of a table, so a real entry needs at least one byte.
    int32_t length;
    unsigned char oid[9];
    // The meaning depends on the table: a hashType in kHash and kSignature, an extension flag in
    // kExt. value2 holds an algorithmType in kSignature and 0 elsewhere.
    uint32_t value;
    uint32_t value2;
};

// Fills the length and oid members from one list, so the two cannot disagree: OID(0x55, 0x1D,
// 0x13) becomes 3, {0x55, 0x1D, 0x13}.
#define OID(...) int32_t(std::initializer_list<int>{__VA_ARGS__}.size()), {__VA_ARGS__}

// oidMDAlgorithm
const OidEntry kHash[] = {
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05), hashMD5, 0},            // 1.2.840.113549.2.5
    {OID(0x2B, 0x0E, 0x03, 0x02, 0x1A), hashSHA1, 0},                             // 1.3.14.3.2.26
    {OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04), hashSHA224, 0},  // 2.16.840.1.101.3.4.2.4
    {OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01), hashSHA256, 0},  // 2.16.840.1.101.3.4.2.1
    {OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02), hashSHA384, 0},  // 2.16.840.1.101.3.4.2.2
    {OID(0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03), hashSHA512, 0},  // 2.16.840.1.101.3.4.2.3
    {0, {}, 0, 0},
};

// oidX509Ext
const OidEntry kExt[] = {
    {OID(0x55, 0x1D, 0x13), x509ExtBasicConstraints, 0},                               // 2.5.29.19
    {OID(0x55, 0x1D, 0x0F), x509ExtKeyUsage, 0},                                       // 2.5.29.15
    {OID(0x55, 0x1D, 0x25), x509ExtExtendedKeyUsage, 0},                               // 2.5.29.37
    {OID(0x55, 0x1D, 0x11), x509ExtSubjectAltName, 0},                                 // 2.5.29.17
    {OID(0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01), x509ExtNsCertType, 0},  // 2.16.840.1.113730.1.1
    {0, {}, 0, 0},
};

// oidSignatureAlgorithm
const OidEntry kSignature[] = {
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04), hashMD5, algorithmRSA},     // md5WithRSA
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05), hashSHA1, algorithmRSA},    // sha1WithRSA
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E), hashSHA224, algorithmRSA},  // sha224WithRSA
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B), hashSHA256, algorithmRSA},  // sha256WithRSA
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C), hashSHA384, algorithmRSA},  // sha384WithRSA
    {OID(0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D), hashSHA512, algorithmRSA},  // sha512WithRSA
    {OID(0x2B, 0x0E, 0x03, 0x02, 0x1D), hashSHA1, algorithmRSA},                            // 1.3.14.3.2.29
    {0, {}, 0, 0},
};

// rsaEncryption, 1.2.840.113549.1.1.1
constexpr unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

#undef OID

// Linear search. Lengths are compared first, so memcmp reads no more than the caller's element
// holds, and an empty OID matches nothing because the loop stops at the zero-length entry.
const OidEntry* find(const OidEntry* table, const ASN1Buffer* oid) {
    if (!oid || !oid->data) return nullptr;
    for (; table->length; table++)
        if (table->length == oid->length && std::memcmp(table->oid, oid->data, size_t(oid->length)) == 0)
            return table;
    return nullptr;
}

}  // namespace

int32_t ASN1GetLengthBytes(const unsigned char** p, const unsigned char* end) {
    if (*p >= end) return -1;
    const unsigned first = *(*p)++;
    uint32_t len;
    if (first < 0x80) {
        // Short form: the byte is the length itself, 0 to 127.
        len = first;
    } else {
        // Long form: the low seven bits count the length bytes that follow, so 82 01 00 means 256.
        // A count of 0 (the indefinite form, 0x80) is refused, and the bytes must be there before
        // they are read.
        const unsigned n = first & 0x7F;
        if (n == 0 || n > 4 || end - *p < std::ptrdiff_t(n)) return -1;
        len = 0;
        for (unsigned i = 0; i < n; i++) len = len << 8 | *(*p)++;
    }
    // Four length bytes can set the top bit, which turns negative here and is refused. The check
    // against the remaining bytes lets callers add the result to the cursor without passing end.
    if (int32_t(len) < 0 || std::ptrdiff_t(len) > end - *p) return -1;
    return int32_t(len);
}

// At the end of the data this returns false, just as for a matching tag, so false alone does not
// prove that the element is present.
bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, uint32_t tag) {
    return *p < end && **p != tag;
}

// Mind the opposite sense of the overload above: here true means the tag did match. The length is
// read through the copy q, so a failure changes neither the cursor nor *length.
bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, int32_t* length, uint32_t tag) {
    if (*p >= end || **p != tag) return false;
    const unsigned char* q = *p + 1;
    const int32_t n = ASN1GetLengthBytes(&q, end);
    if (n < 0) return false;
    *p = q;
    *length = n;
    return true;
}

bool ASN1GetBoolValue(const unsigned char** p, const unsigned char* end, bool* value) {
    int32_t n;
    // Tag 1 is BOOLEAN. Its content must be exactly one byte, and any non-zero value reads as
    // true.
    if (!ASN1IsNotTypeOf(p, end, &n, 1) || n != 1) return false;
    *value = **p != 0;
    (*p)++;
    return true;
}

bool ASN1GetInt(const unsigned char** p, const unsigned char* end, int32_t* value) {
    int32_t n;
    // Tag 2 is INTEGER, in two's complement: a first byte of 0x80 or more would be negative and is
    // refused, which also keeps four bytes within int32_t. Content 01 00 01 gives 65537. The n > 0
    // test comes before the read of **p.
    if (!ASN1IsNotTypeOf(p, end, &n, 2) || n > 4 || (n > 0 && **p >= 0x80)) return false;
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++) v = v << 8 | *(*p)++;
    *value = int32_t(v);
    return true;
}

bool ASN1GetBitString(const unsigned char** p, const unsigned char* end, ASN1BitString* bits) {
    int32_t n;
    // Tag 3 is BIT STRING. Its first content byte counts the unused bits of the last byte, so it
    // must exist and be at most 7. The count is checked but not handed to the caller.
    if (!ASN1IsNotTypeOf(p, end, &n, 3) || n < 1 || **p > 7) return false;
    bits->data = *p + 1;
    bits->length = uint32_t(n - 1);
    *p += n;
    // bits is already filled in when this test fails; only the return value tells whether it may
    // be used.
    return *p == end;
}

bool ASN1GetBitStringZeros(const unsigned char** p, const unsigned char* end, int32_t* length) {
    int32_t n;
    if (!ASN1IsNotTypeOf(p, end, &n, 3) || n < 2) return false;
    *length = n - 1;
    // The cursor steps over the unused-bits byte whatever its value, and *length has been set by
    // then, so both change even when the result is false.
    return *(*p)++ == 0;
}

void ASN1FreeSequence(ASN1Sequence* list) {
    while (list) {
        // next must be read before the node is released.
        ASN1Sequence* next = list->next;
        std::free(list);
        list = next;
    }
}

ASN1Sequence* ASN1GetSequence(const unsigned char** p, const unsigned char* end, uint32_t tag) {
    int32_t n;
    // 0x30 is SEQUENCE. Its content must be non-empty and reach exactly to end, so the loop below
    // can use end as its limit.
    if (!ASN1IsNotTypeOf(p, end, &n, 0x30) || n == 0 || *p + n != end) return nullptr;
    ASN1Sequence* head = nullptr;
    // tail points at the slot for the next node, first head and then each node's next, so elements
    // keep their order and the first needs no special case.
    ASN1Sequence** tail = &head;
    while (*p < end) {
        // calloc leaves next null, so the list is properly ended at every step and can be freed
        // after a break.
        auto* node = static_cast<ASN1Sequence*>(std::calloc(1, sizeof(ASN1Sequence)));
        if (!node) break;
        *tail = node;
        tail = &node->next;
        node->element.tag = **p;
        int32_t len;
        if (!ASN1IsNotTypeOf(p, end, &len, tag)) break;
        node->element.data = *p;
        node->element.length = len;
        *p += len;
    }
    // Both breaks leave the cursor short of end: the tag reader does not move it on failure. This
    // one test therefore catches a failed allocation and a wrong element, and frees the partial
    // list.
    if (*p != end) {
        ASN1FreeSequence(head);
        return nullptr;
    }
    return head;
}

bool ASN1GetAlgorithm(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid, ASN1Buffer* parameters) {
    int32_t n;
    if (!ASN1IsNotTypeOf(p, end, &n, 0x30) || n == 0) return false;
    const unsigned char* seqEnd = *p + n;
    // n is above 0, so a byte is there to read; the next check makes sure that it is 6, the OID
    // tag.
    oid->tag = **p;
    int32_t len;
    if (!ASN1IsNotTypeOf(p, seqEnd, &len, 6)) return false;
    oid->data = *p;
    oid->length = len;
    *p += len;
    if (*p == seqEnd) {
        *parameters = ASN1Buffer{nullptr, 0, 0};
        return true;
    }
    // Any tag is accepted for the parameters; the caller judges it. The length is bounded by
    // seqEnd, not end, so the element cannot reach outside the sequence.
    parameters->tag = **p;
    (*p)++;
    len = ASN1GetLengthBytes(p, seqEnd);
    if (len < 0) return false;
    parameters->data = *p;
    parameters->length = len;
    *p += len;
    return *p == seqEnd;
}

bool ASN1GetAlgorithmNull(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid) {
    ASN1Buffer params;
    if (!ASN1GetAlgorithm(p, end, oid, &params)) return false;
    // The all-zero buffer that ASN1GetAlgorithm stores when the parameters are absent.
    if (!params.data && params.tag == 0) return true;
    return (params.tag == 5 || params.tag == 0) && params.length == 0;
}

bool OIDGetHashAlgorithm(const ASN1Buffer* oid, hashType* hash) {
    const OidEntry* e = find(kHash, oid);
    if (!e) return false;
    *hash = hashType(e->value);
    return true;
}

bool OIDGetSignatureAlgorithm(const ASN1Buffer* oid, hashType* hash, algorithmType* algorithm) {
    const OidEntry* e = find(kSignature, oid);
    if (!e) return false;
    *hash = hashType(e->value);
    *algorithm = algorithmType(e->value2);
    return true;
}

bool OIDGetPKAlgorithm(const ASN1Buffer* oid, algorithmType* algorithm) {
    // The length is compared first, so memcmp stays within the caller's element.
    if (!oid || !oid->data || oid->length != int32_t(sizeof kRsaEncryption) ||
        std::memcmp(oid->data, kRsaEncryption, sizeof kRsaEncryption) != 0)
        return false;
    *algorithm = algorithmRSA;
    return true;
}

bool OIDGetX509EXTType(const ASN1Buffer* oid, int32_t* flag) {
    const OidEntry* e = find(kExt, oid);
    if (!e) return false;
    *flag = int32_t(e->value);
    return true;
}

// Searches kHash in reverse, from value to OID. The returned pointer refers to the static table:
// it stays valid for the whole run and must not be freed.
bool OIDGetByHash(hashType hash, const unsigned char** oid, int32_t* length) {
    for (const OidEntry* e = kHash; e->length; e++)
        if (hashType(e->value) == hash) {
            *oid = e->oid;
            *length = e->length;
            return true;
        }
    return false;
}

}  // namespace Orvane
