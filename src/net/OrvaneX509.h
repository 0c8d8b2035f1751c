#pragma once
// X.509 v1 to v3 certificates (RFC 5280) in DER: parsing into a chain of records, verification of
// a server's chain against trusted certificates and a host name, and the trust store of root
// certificates. RSA keys and signatures only; no revocation checking. A chain is used by one
// thread at a time; verification only reads the records, so one trust store may serve any number
// of verifications at once (its keys' caches are filled when it loads).
#include "net/OrvaneASN1.h"
#include "net/OrvaneHash.h"
#include "net/OrvaneRSA.h"

#include <cstdint>

namespace Orvane {

// One attribute of a Name; the attributes of all its RDN sets in encoding order.
struct X509Name {
    ASN1Buffer oid;
    ASN1Buffer value;  // with its string tag
    X509Name* next;
};

struct X509Time {
    int32_t year, month, day, hour, minute, second;  // UTC, month 1 to 12
};

struct X509CRL;  // accepted by X509Verify, not consulted

struct X509Certificate {
    ASN1Buffer raw;  // owned copy of the DER; every other view points into it
    ASN1Buffer tbs;  // the signed bytes, tag and length included
    int32_t version;  // 1 to 3; 0 marks an empty record
    ASN1Buffer serialNumber;
    ASN1Buffer tbsSignatureOid;
    ASN1Buffer issuerRaw;
    ASN1Buffer subjectRaw;
    X509Name issuer;
    X509Name subject;
    X509Time notBefore;
    X509Time notAfter;
    RSAContext* publicKey;  // owned
    ASN1Buffer issuerUniqueID;
    ASN1Buffer subjectUniqueID;
    ASN1Buffer extensions;
    ASN1Sequence* subjectAltNames;  // dNSName and iPAddress entries (element.tag 0x82, 0x87)
    ASN1Sequence* extKeyUsage;      // extended key usage OIDs, when present
    uint32_t extensionFlags;        // x509Ext... flags of the extensions present
    int32_t isCA;
    int32_t maxPathLen;  // pathLenConstraint + 1; 0 = none
    uint8_t keyUsage;    // first byte of the key usage bits
    uint8_t nsCertType;
    ASN1Buffer signatureAlgorithmOid;
    ASN1Buffer signatureValue;
    hashType signatureHash;
    algorithmType signatureAlgorithm;
    X509Certificate* next;  // owned by the chain
};

// Verification flags.
enum : int32_t {
    x509Expired = 1,            // a certificate of the path has a notAfter before now
    x509NameMismatch = 4,       // the expected name matches no subject alternative name (or common name)
    x509NotTrusted = 8,         // a signature does not verify or is too weak, or no trusted end
    x509NotYetValid = 512,      // a certificate of the path has a notBefore after now
    x509UsageNotAllowed = 1024, // the leaf's extended key usage does not allow a TLS server
};

void X509Init(X509Certificate* chain);
// Parses one certificate into the chain's first empty record or a new record at its end; false
// (chain as before) for null arguments or any parse failure.
[[nodiscard]] bool X509ParseDer(X509Certificate* chain, const unsigned char* der, int32_t length);
// Releases everything the chain owns; the first record is zeroed and stays with its owner.
void X509Free(X509Certificate* chain);
// Verifies the chain (leaf first) against the trusted certificates and the expected host name
// (null: none; an IPv4 or IPv6 literal matches iPAddress entries only), at `now` (null: the
// system clock). Fills `flags`; true when they are 0.
bool X509Verify(const X509Certificate* chain, const X509Certificate* trusted, const X509CRL* crl,
                const char* expectedName, int32_t* flags, const X509Time* now);

// Trusted root certificates, read from a PEM bundle. Certificates the parser does not take
// (ECDSA keys, say) are skipped and counted.
struct X509TrustStore {
    X509Certificate roots;
    int32_t loaded;
    int32_t skipped;
};
// Loads `path`, or with null the first readable of the usual system bundles (Debian's
// /etc/ssl/certs/ca-certificates.crt first). False when no file could be read or no root loaded.
[[nodiscard]] bool X509TrustStoreLoad(X509TrustStore* store, const char* path);
void X509TrustStoreFree(X509TrustStore* store);
// The system bundle, loaded once on first use (any thread); null when none loads.
const X509TrustStore* X509SystemTrustStore();

}  // namespace Orvane
