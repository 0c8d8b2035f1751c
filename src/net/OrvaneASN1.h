#pragma once
// DER reading (ITU-T X.690) for key and certificate parsing, and the OID tables that map hash,
// signature, public-key and extension OIDs to the library's selectors. Nothing is copied: every
// reader walks a cursor over the caller's bytes, reads only below `end` (one past the enclosing
// element) and on success leaves the cursor after what it read. On failure the cursor position is
// unspecified and the caller abandons the element. No state; any thread.
#include "net/OrvaneHash.h"

#include <cstdint>

namespace Orvane {

// Public-key algorithm selector.
enum algorithmType : uint32_t {
    algorithmNone = 0,
    algorithmRSA = 1,
};

// Flags of the certificate extensions the parser knows (a certificate's extensionFlags).
enum : uint32_t {
    x509ExtKeyUsage = 4,
    x509ExtSubjectAltName = 32,
    x509ExtBasicConstraints = 256,
    x509ExtExtendedKeyUsage = 2048,
    x509ExtNsCertType = 65536,
};

// A view of one element's content inside the caller's buffer; all zero means absent.
struct ASN1Buffer {
    const unsigned char* data;
    uint32_t tag;    // the element's tag byte
    int32_t length;  // content length
};

struct ASN1BitString {
    const unsigned char* data;  // after the unused-bits byte
    uint32_t length;            // without that byte
};

// Singly linked list of elements; nodes allocated one by one, released with ASN1FreeSequence.
struct ASN1Sequence {
    ASN1Sequence* next;
    ASN1Buffer element;
};

// The length at the cursor (definite, 1 to 4 length bytes, within the remaining bytes); the
// cursor moves past the length bytes. -1 when invalid.
int32_t ASN1GetLengthBytes(const unsigned char** p, const unsigned char* end);
// The optional-element test: true when a byte remains and it is not `tag`; cursor unchanged.
bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, uint32_t tag);
// The expected-tag read: true when the next byte is `tag` and a valid length follows; the cursor
// then stands at the content and `length` holds its size.
[[nodiscard]] bool ASN1IsNotTypeOf(const unsigned char** p, const unsigned char* end, int32_t* length, uint32_t tag);
[[nodiscard]] bool ASN1GetBoolValue(const unsigned char** p, const unsigned char* end, bool* value);
// Non-negative INTEGER of at most 4 content bytes.
[[nodiscard]] bool ASN1GetInt(const unsigned char** p, const unsigned char* end, int32_t* value);
// BIT STRING ending exactly at `end`.
[[nodiscard]] bool ASN1GetBitString(const unsigned char** p, const unsigned char* end, ASN1BitString* bits);
// BIT STRING of at least one content byte after the unused-bits byte; the cursor is left at the
// bits and `length` holds their byte count; true only when no bits are unused.
[[nodiscard]] bool ASN1GetBitStringZeros(const unsigned char** p, const unsigned char* end, int32_t* length);
// A non-empty SEQUENCE ending exactly at `end` whose elements all carry `tag`, as a new list; null
// on failure.
[[nodiscard]] ASN1Sequence* ASN1GetSequence(const unsigned char** p, const unsigned char* end, uint32_t tag);
void ASN1FreeSequence(ASN1Sequence* list);
// AlgorithmIdentifier: an OID, then nothing or exactly one element (the parameters).
[[nodiscard]] bool ASN1GetAlgorithm(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid,
                                    ASN1Buffer* parameters);
// The same, the parameters absent or an empty NULL (tag 5) or tag 0.
[[nodiscard]] bool ASN1GetAlgorithmNull(const unsigned char** p, const unsigned char* end, ASN1Buffer* oid);

// OID lookups: exact length and bytes; the outputs are written only when found.
bool OIDGetHashAlgorithm(const ASN1Buffer* oid, hashType* hash);
bool OIDGetSignatureAlgorithm(const ASN1Buffer* oid, hashType* hash, algorithmType* algorithm);
bool OIDGetPKAlgorithm(const ASN1Buffer* oid, algorithmType* algorithm);
bool OIDGetX509EXTType(const ASN1Buffer* oid, int32_t* flag);
// The DER content bytes of a hash's OID.
bool OIDGetByHash(hashType hash, const unsigned char** oid, int32_t* length);

}  // namespace Orvane
