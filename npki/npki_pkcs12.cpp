/*
 * Turns a PKCS#12 file into pairs of certificate and private key: the DER is parsed and its MAC
 * checked, the safes and their bags are gathered into one Contents, then each key gets the first
 * certificate that matches it. The MAC check also settles which form an empty password takes, and
 * the later decryption uses that same form. Encrypted parts have their scheme checked before
 * OpenSSL runs it. A failure at any step ends the read and leaves the caller no pairs.
 */
#include "npki_pkcs12.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

#include "npki_context.h"
#include "npki_match.h"
#include "openssl_der.h"
#include "openssl_free.h"

namespace {

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12, PKCS12_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, NPKI_FreePkcs8>>;

// Frees the elements together with the stack; sk_PKCS7_free alone would leave them allocated.
void FreeSafes(STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslFree<STACK_OF(PKCS7), FreeSafes>>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslFree<STACK_OF(PKCS12_SAFEBAG), FreeBags>>;

// Filled from all safes before any pairing, since a key and its certificate often lie in different
// safes, in either order.
struct Contents {
    std::vector<std::vector<unsigned char>> certificates;
    std::vector<NpkiPrivateKey> keys;
};

// text borrows the caller's bytes, which need not end in a zero, so length must go with it. Null
// text means no password, which PKCS#12 key derivation treats differently from an empty string.
struct Password {
    const char *text;
    int length;
};

NpkiStatus Damaged(std::string &error, const std::string &what) {
    error = "the PKCS#12 file is damaged (" + what + ")";
    ERR_clear_error();
    return NPKI_DAMAGED;
}

// Decides by OpenSSL's error queue, so callers empty it just before decrypting; an older entry
// could pass for the reason of this failure.
NpkiStatus NotDecrypted(std::string &error, const char *what) {
    if (NpkiQueueSaysWrongPassword()) return NPKI_WrongPassword(error);
    return Damaged(error, std::string(what) + " does not decrypt");
}

// The scheme of a shrouded bag or an encrypted safe, checked before OpenSSL runs it.
NpkiStatus CheckScheme(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, std::string &error) {
    // Also catches the null that TakeSafes passes when the encrypted content is absent.
    if (alg == nullptr) return Damaged(error, "an encrypted part names no scheme");
    int block = 0;
    std::string what;
    const NpkiStatus status = NPKI_CheckPbe(ctx, alg, block, what);
    if (status == NPKI_DAMAGED) return Damaged(error, what);
    if (status != NPKI_OK) {
        ERR_clear_error();
        error = "the PKCS#12 file uses an " + what;
    }
    return status;
}

// Appends to contents and calls itself for nested bags; what was added before a failure stays
// there, and NPKI_ReadPkcs12 discards it.
NpkiStatus TakeBags(OSSL_LIB_CTX *ctx, const STACK_OF(PKCS12_SAFEBAG) * bags, const Password &password,
                    Contents &contents, std::string &error, int depth) {
    // Depth starts at 0 for a safe's own bags, so levels 0 to 4 are read and a sixth is refused;
    // this bounds the recursion on a damaged file.
    if (depth > 4) return Damaged(error, "safe contents nested too deep");
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_certBag: {
                // This break leaves only the switch: a certificate of another type is skipped, not
                // refused.
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
                X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
                const int n = cert ? i2d_X509(cert.get(), nullptr) : -1;
                if (n <= 0) return Damaged(error, "a certificate does not read");
                std::vector<unsigned char> der(static_cast<size_t>(n));
                // i2d_X509 moves the pointer it is given past the written bytes, so it gets a
                // copy; the earlier call with null only measured the length.
                unsigned char *p = der.data();
                i2d_X509(cert.get(), &p);
                contents.certificates.push_back(std::move(der));
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR *alg = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
                if (const NpkiStatus checked = CheckScheme(ctx, alg, error); checked != NPKI_OK) return checked;
                ERR_clear_error();
                Pkcs8Ptr p8(PKCS12_decrypt_skey_ex(bag, password.text, password.length, ctx, nullptr));
                if (!p8) return NotDecrypted(error, "the key bag");
                NpkiPrivateKey key;
                const NpkiStatus status = NPKI_KeyFromPkcs8(ctx, p8.get(), key, error);
                if (status != NPKI_OK) return status;
                contents.keys.push_back(std::move(key));
                break;
            }
            // An unencrypted key. The PrivateKeyInfo still belongs to the bag, so it must not go
            // into a Pkcs8Ptr, which would free it a second time.
            case NID_keyBag: {
                NpkiPrivateKey key;
                const NpkiStatus status = NPKI_KeyFromPkcs8(ctx, PKCS12_SAFEBAG_get0_p8inf(bag), key, error);
                if (status != NPKI_OK) return status;
                contents.keys.push_back(std::move(key));
                break;
            }
            case NID_safeContentsBag: {
                const NpkiStatus status = TakeBags(ctx, PKCS12_SAFEBAG_get0_safes(bag), password, contents, error,
                                                   depth + 1);
                if (status != NPKI_OK) return status;
                break;
            }
            default: break;  // CRLs, secrets: nothing for a token
        }
    }
    return NPKI_OK;
}

NpkiStatus TakeSafes(OSSL_LIB_CTX *ctx, PKCS12 *p12, const Password &password, Contents &contents, std::string &error) {
    SafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return Damaged(error, "its safes do not read");
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *safe = sk_PKCS7_value(safes.get(), i);
        BagsPtr bags;
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data:
                bags.reset(PKCS12_unpack_p7data(safe));
                if (!bags) return Damaged(error, "a safe does not read");
                break;
            case NID_pkcs7_encrypted: {
                const PKCS7_ENCRYPT *encrypted = safe->d.encrypted;
                // Either pointer can be null when the optional content is missing, so both are
                // tested before the algorithm is read.
                const X509_ALGOR *alg = encrypted != nullptr && encrypted->enc_data != nullptr
                                            ? encrypted->enc_data->algorithm
                                            : nullptr;
                if (const NpkiStatus checked = CheckScheme(ctx, alg, error); checked != NPKI_OK) return checked;
                ERR_clear_error();
                bags.reset(PKCS12_unpack_p7encdata(safe, password.text, password.length));
                if (!bags) return NotDecrypted(error, "an encrypted safe");
                break;
            }
            default:
                error = "the PKCS#12 file holds a safe encrypted for a recipient (" + NpkiOidText(safe->type) +
                        "), which needs that recipient's key";
                return NPKI_UNKNOWN_SCHEME;
        }
        const NpkiStatus status = TakeBags(ctx, bags.get(), password, contents, error, 0);
        if (status != NPKI_OK) return status;
    }
    return NPKI_OK;
}

// Certificates that match no key, such as those of issuers, are dropped: one key and three
// certificates give one pair. A key without a certificate fails the whole file.
NpkiStatus Pair(OSSL_LIB_CTX *ctx, Contents &contents, std::vector<NpkiPair> &pairs, std::string &error) {
    if (contents.keys.empty()) {
        error = "the PKCS#12 file holds no private key";
        return NPKI_DAMAGED;
    }
    for (NpkiPrivateKey &key : contents.keys) {
        const std::vector<unsigned char> *found = nullptr;
        for (const auto &certificate : contents.certificates) {
            bool matches = false;
            const NpkiStatus status = NPKI_KeyMatchesCertificate(ctx, key, certificate, matches, error);
            if (status != NPKI_OK) return status;
            if (matches) {
                found = &certificate;
                break;
            }
        }
        if (found == nullptr) {
            error = "the PKCS#12 file holds a private key without its certificate";
            return NPKI_DAMAGED;
        }
        // The certificate is copied because another key may match it too; the key is moved, so
        // contents.keys holds only emptied entries afterwards.
        pairs.push_back(NpkiPair{*found, std::move(key)});
    }
    return NPKI_OK;
}

}  // namespace

NpkiStatus NPKI_ReadPkcs12(OSSL_LIB_CTX *ctx, std::span<const unsigned char> file,
                           std::span<const unsigned char> password, std::vector<NpkiPair> &pairs, std::string &error) {
    pairs.clear();
    // The MAC check and the decryption of the safes take no library context
    // of their own in OpenSSL 3.0 (RC2-40 bags need the legacy provider).
    NpkiDefaultContextScope scope(ctx);
    ERR_clear_error();
    size_t used = 0;
    Pkcs12Ptr p12 = ParseDerPrefix<PKCS12, d2i_PKCS12, PKCS12_free>(file, used);
    if (!p12) return Damaged(error, "not a DER PKCS#12 file, or cut short");
    // The parser stops at the end of the outer structure and reports its length in used, so a
    // smaller value than the file's size means trailing bytes.
    if (used != file.size()) return Damaged(error, "bytes after its end");

    // An empty span may have a null data(), which OpenSSL would take as no password, so the empty
    // string stands in for it.
    Password pass{password.empty() ? "" : reinterpret_cast<const char *>(password.data()),
                  static_cast<int>(password.size())};
    // Without a MAC, decryption is the first test of the password; a file that has no encrypted
    // part either is read whatever the password.
    if (PKCS12_mac_present(p12.get())) {
        const ASN1_INTEGER *iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
        uint64_t count = 1;  // absent: 1
        // Tested before PKCS12_verify_mac, which would run that many rounds: 10,000,000 passes,
        // while 0, 10,000,001 and a negative number are refused.
        if (iterations != nullptr &&
            (ASN1_INTEGER_get_uint64(&count, iterations) != 1 || count == 0 || count > kNpkiMaxIterations))
            return Damaged(error, "impossible MAC iteration count");
        // The queue must be empty here, because the test after a failed verification takes any
        // entry as a MAC that could not be computed.
        ERR_clear_error();
        bool verified = PKCS12_verify_mac(p12.get(), pass.text, pass.length) == 1;
        // Some exporters take an empty password as none at all.
        if (!verified && pass.length == 0 && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
            verified = true;
            // The safes are decrypted with pass as well, so they must get the form that the MAC
            // accepted.
            pass.text = nullptr;
        }
        if (!verified) {
            // A MAC that differs leaves no error; one that cannot be computed does.
            if (ERR_peek_error() != 0) {
                error = "the PKCS#12 file's MAC cannot be computed (" + NpkiOpensslError("unknown MAC") + ")";
                return NPKI_UNKNOWN_SCHEME;
            }
            return NPKI_WrongPassword(error);
        }
    }

    Contents contents;
    NpkiStatus status = TakeSafes(ctx, p12.get(), pass, contents, error);
    if (status == NPKI_OK) status = Pair(ctx, contents, pairs, error);
    // Pair may have added some pairs before a later key failed; the caller must not see a partial
    // result.
    if (status != NPKI_OK) pairs.clear();
    return status;
}
