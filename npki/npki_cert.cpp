/*
 * Parses a DER certificate with OpenSSL and fills an NpkiCertificate with printable names and
 * dates, a key identifier and a key management flag. Unreadable names or times become placeholder
 * text and do not fail the call; a certificate that does not parse or a key identifier that cannot
 * be computed does.
 */
#include "npki_cert.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "npki_context.h"
#include "openssl_der.h"
#include "openssl_free.h"

namespace {

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD, EVP_MD_free>>;

// Returns an empty string when the name cannot be printed.
std::string NameText(const X509_NAME *name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // UTF-8 as it is, not escaped: the names are mostly Korean.
    if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char *data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before bio is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string TimeText(const ASN1_TIME *time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "(unreadable time)";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

}  // namespace

bool NPKI_ReadCertificate(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, NpkiCertificate &certificate,
                          std::string &error) {
    // Drops values from an earlier call. If the key identifier fails later, the names and dates
    // already read stay filled in.
    certificate = NpkiCertificate{};
    ERR_clear_error();
    const X509Ptr cert = ParseCertificate(ctx, der);
    if (!cert) {
        error = "not a DER certificate (" + NpkiOpensslError("it does not parse") + ")";
        return false;
    }
    certificate.subject = NameText(X509_get_subject_name(cert.get()));
    certificate.issuer = NameText(X509_get_issuer_name(cert.get()));
    certificate.notBefore = TimeText(X509_get0_notBefore(cert.get()));
    certificate.notAfter = TimeText(X509_get0_notAfter(cert.get()));

    if (const ASN1_OCTET_STRING *id = X509_get0_subject_key_id(cert.get()); id != nullptr) {
        const unsigned char *data = ASN1_STRING_get0_data(id);
        certificate.keyId.assign(data, data + ASN1_STRING_length(id));
    } else {
        // Without the extension, the identifier is the SHA-1 of the public key bits, 20 bytes, and
        // is marked as computed.
        MdPtr sha1(EVP_MD_fetch(ctx, "SHA1", nullptr));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!sha1 || X509_pubkey_digest(cert.get(), sha1.get(), digest, &length) != 1) {
            error = "its public key does not read (" + NpkiOpensslError("no key identifier") + ")";
            return false;
        }
        certificate.keyId.assign(digest, digest + length);
        certificate.keyIdComputed = true;
    }

    // UINT32_MAX means the certificate has no key usage extension, which leaves the flag false.
    // Key encipherment alone sets it; key encipherment together with digital signature does not.
    const uint32_t usage = X509_get_key_usage(cert.get());
    certificate.keyManagement = usage != UINT32_MAX && (usage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT)) != 0 &&
                                (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0;
    return true;
}
