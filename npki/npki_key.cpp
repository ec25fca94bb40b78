/*
 * Turns a private key file, DER or PEM and encrypted or not, into the RSA key octets and the
 * random value stored beside them. Decode settles the form, NPKI_DecryptKeyFile picks the path for
 * it, and the paths that succeed all end in NPKI_KeyFromPkcs8, which fills the result. SEED
 * schemes are decrypted step by step here, while other PKCS#8 encryption goes to OpenSSL after
 * NPKI_CheckPbe has looked at its parameters. OpenSSL's error queue is shared state: it is cleared
 * before the calls whose errors are judged, since a leftover entry could pass for a wrong
 * password.
 */
#include "npki_key.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "npki_context.h"
#include "openssl_der.h"
#include "openssl_free.h"

namespace {

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslFree<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslFree<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD, EVP_MD_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER, EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, NPKI_FreePkcs8>>;

const char *kSeedCbcOid = "1.2.410.200004.1.4";
// Schemes are compared as dotted text, which NpkiOidText gives whether or not OpenSSL has a name
// for the OID.
const char *kSeedCbcWithSha1Oid = "1.2.410.200004.1.15";
// The fixed IV of seedCBC.
const unsigned char kSeedCbcIv[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5'};
// Gives an empty password a valid address to point at; its length is still passed as 0.
const unsigned char kEmpty[1] = {0};

// Empties the queue because the reason is given in what, and OpenSSL's entries would otherwise
// wait for the next one who asks.
NpkiStatus Damaged(std::string &error, const std::string &what) {
    ERR_clear_error();
    error = "the key file is damaged (" + what + ")";
    return NPKI_DAMAGED;
}

NpkiStatus UnknownScheme(std::string &error, const char *what, const ASN1_OBJECT *oid) {
    ERR_clear_error();
    error = std::string("unknown ") + what + " " + NpkiOidText(oid);
    return NPKI_UNKNOWN_SCHEME;
}

// Takes its reason from the queue, so nothing may clear the queue between the failed call and this
// one.
NpkiStatus Failed(std::string &error, const char *what) {
    error = std::string(what) + ": " + NpkiOpensslError("no reason given");
    return NPKI_FAILED;
}

// The parameters of an algorithm as the DER SEQUENCE they must be; empty when they are not one.
std::span<const unsigned char> SequenceParameters(const X509_ALGOR *alg) {
    // The span covers the full encoding, header included, and borrows from alg, which must outlive
    // it.
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, alg);
    if (type != V_ASN1_SEQUENCE || value == nullptr) return {};
    const auto *seq = static_cast<const ASN1_STRING *>(value);
    return {ASN1_STRING_get0_data(seq), static_cast<size_t>(ASN1_STRING_length(seq))};
}

// PBEPARAM is a salt and an iteration count. The SEED schemes and the older PKCS#5 and PKCS#12
// schemes share this shape.
auto PbeParameters(const X509_ALGOR *alg) {
    return ParseDer<PBEPARAM, d2i_PBEPARAM, PBEPARAM_free>(SequenceParameters(alg));
}

// Accepts 1 to kNpkiMaxIterations. A negative count or one beyond 64 bits fails in the conversion,
// and the upper limit keeps a file from holding the tool in key derivation for very long.
bool IterationsPossible(const ASN1_INTEGER *count) {
    uint64_t iterations = 0;
    return count != nullptr && ASN1_INTEGER_get_uint64(&iterations, count) == 1 && iterations != 0 &&
           iterations <= kNpkiMaxIterations;
}

// Reads the plaintext as a PrivateKeyInfo; a structure that does not read
// after decryption means the password was wrong.
NpkiStatus FinishPlaintext(OSSL_LIB_CTX *ctx, NpkiSecret &plain, NpkiPrivateKey &key, std::string &error) {
    // The second test of the password. A wrong key still gives valid looking padding about once in
    // 256 times, and then the plaintext is noise that does not parse.
    const Pkcs8Ptr p8 = ParseDer<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, NPKI_FreePkcs8>(plain.span());
    if (!p8) return NPKI_WrongPassword(error);
    return NPKI_KeyFromPkcs8(ctx, p8.get(), key, error);
}

// seedCBC and seedCBCWithSHA1: PBKDF1-SHA1 over password and salt gives 20
// octets; the key is the first 16, the IV fixed or from SHA-1 of the last 4.
NpkiStatus DecryptSeed(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, bool ivFromDigest, const ASN1_OCTET_STRING *ciphertext,
                       std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error) {
    const auto params = PbeParameters(alg);
    if (!params) return Damaged(error, "its parameters are not salt and iteration count");
    uint64_t iterations = 0;
    // Tested here and not by IterationsPossible because the value itself is needed below, where it
    // is narrowed to unsigned int.
    if (ASN1_INTEGER_get_uint64(&iterations, params->iter) != 1 || iterations == 0 || iterations > kNpkiMaxIterations)
        return Damaged(error, "impossible iteration count");
    const int saltLength = ASN1_STRING_length(params->salt);
    if (saltLength <= 0) return Damaged(error, "empty salt");
    const int length = ASN1_STRING_length(ciphertext);
    // Padding fills the last 16-octet block, so 48 octets can be right, but 40 leave 8 over.
    // Finding this before decryption lets a cut file be called damaged and not a wrong password.
    if (length <= 0 || length % 16 != 0) return Damaged(error, "the ciphertext is not whole SEED blocks");

    KdfPtr kdf(EVP_KDF_fetch(ctx, "PBKDF1", nullptr));
    if (!kdf) return Failed(error, "PBKDF1 is not available");
    KdfCtxPtr kctx(EVP_KDF_CTX_new(kdf.get()));
    if (!kctx) return Failed(error, "PBKDF1 does not start");
    unsigned int iter = static_cast<unsigned int>(iterations);
    char digestName[] = "SHA1";
    // The array holds pointers, not copies: password, salt, iter and digestName must live until
    // the derivation is done. The casts are there because OSSL_PARAM has no const form; these
    // values are input only.
    const OSSL_PARAM kdfParams[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<unsigned char *>(password.empty() ? kEmpty : password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<unsigned char *>(ASN1_STRING_get0_data(params->salt)),
                                          static_cast<size_t>(saltLength)),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    NpkiSecret derived;
    // 20 octets are one SHA-1 result, the most that PBKDF1 can give with this digest.
    derived.Allocate(20);
    if (EVP_KDF_derive(kctx.get(), derived.data(), derived.size(), kdfParams) != 1)
        return Failed(error, "PBKDF1 failed");

    NpkiSecret iv;
    if (ivFromDigest) {
        MdPtr sha1(EVP_MD_fetch(ctx, "SHA1", nullptr));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        // Hashes octets 16 to 19, the part of the derived value that the cipher key does not use.
        if (!sha1 || EVP_Digest(derived.data() + 16, 4, digest, &digestLength, sha1.get(), nullptr) != 1)
            return Failed(error, "SHA-1 failed");
        // The digest has 20 octets and the IV takes the first 16.
        iv.Assign(digest, 16);
        OPENSSL_cleanse(digest, sizeof digest);
    } else {
        iv.Assign(kSeedCbcIv, sizeof kSeedCbcIv);
    }

    CipherPtr seed(EVP_CIPHER_fetch(ctx, "SEED-CBC", nullptr));
    if (!seed) return Failed(error, "SEED-CBC is not available");
    CipherCtxPtr cctx(EVP_CIPHER_CTX_new());
    // SEED has a 16-octet key, so only the first 16 of the 20 derived octets are read here.
    if (!cctx || EVP_DecryptInit_ex2(cctx.get(), seed.get(), derived.data(), iv.data(), nullptr) != 1)
        return Failed(error, "SEED-CBC does not start");
    NpkiSecret plain;
    // EVP asks for room of one block beyond the input while it decrypts, so 48 octets of
    // ciphertext get 64.
    plain.Allocate(static_cast<size_t>(length) + 16);
    int produced = 0, last = 0;
    if (EVP_DecryptUpdate(cctx.get(), plain.data(), &produced, ASN1_STRING_get0_data(ciphertext), length) != 1)
        return Failed(error, "SEED-CBC failed");
    // The ciphertext is known to be whole blocks by now, so what fails here is the padding, the
    // usual sign of a wrong password.
    if (EVP_DecryptFinal_ex(cctx.get(), plain.data() + produced, &last) != 1) return NPKI_WrongPassword(error);
    // Cuts the padding off. With 48 octets of ciphertext and 5 of padding, the update gives 32,
    // the final call 11, and 43 remain.
    plain.Shrink(static_cast<size_t>(produced + last));
    return FinishPlaintext(ctx, plain, key, error);
}

// PBES2: what OpenSSL does not know is named before it runs, and an
// iteration count no file has is refused.
NpkiStatus CheckPbes2(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, int &block, std::string &what) {
    // Looks at the key derivation first and the cipher second. block is set only on success;
    // otherwise what has the reason.
    const auto params = ParseDer<PBE2PARAM, d2i_PBE2PARAM, PBE2PARAM_free>(SequenceParameters(alg));
    // Here and below, the comma first stores the reason in what and then returns the status after
    // it.
    if (!params) return what = "its PBES2 parameters do not read", NPKI_DAMAGED;
    const ASN1_OBJECT *kdfOid = nullptr;
    X509_ALGOR_get0(&kdfOid, nullptr, nullptr, params->keyfunc);
    // Only the parameters of PBKDF2 are looked into. Another derivation that OpenSSL lists, such
    // as scrypt, passes by its OID, and its parameters are left to the decryption.
    if (OBJ_obj2nid(kdfOid) == NID_id_pbkdf2) {
        const auto kdf = ParseDer<PBKDF2PARAM, d2i_PBKDF2PARAM, PBKDF2PARAM_free>(SequenceParameters(params->keyfunc));
        if (!kdf) return what = "its PBKDF2 parameters do not read", NPKI_DAMAGED;
        if (!IterationsPossible(kdf->iter)) return what = "impossible iteration count", NPKI_DAMAGED;
        // The function may be left out, which stands for HMAC with SHA-1, so there is nothing to
        // look up then.
        if (kdf->prf != nullptr) {
            const ASN1_OBJECT *prfOid = nullptr;
            X509_ALGOR_get0(&prfOid, nullptr, nullptr, kdf->prf);
            if (!EVP_PBE_find_ex(EVP_PBE_TYPE_PRF, OBJ_obj2nid(prfOid), nullptr, nullptr, nullptr, nullptr))
                return what = "unknown key derivation function " + NpkiOidText(prfOid), NPKI_UNKNOWN_SCHEME;
        }
    } else if (!EVP_PBE_find_ex(EVP_PBE_TYPE_KDF, OBJ_obj2nid(kdfOid), nullptr, nullptr, nullptr, nullptr)) {
        return what = "unknown key derivation " + NpkiOidText(kdfOid), NPKI_UNKNOWN_SCHEME;
    }
    const ASN1_OBJECT *cipherOid = nullptr;
    X509_ALGOR_get0(&cipherOid, nullptr, nullptr, params->encryption);
    const int nid = OBJ_obj2nid(cipherOid);
    // Fetched from ctx, the context that decrypts later, so a cipher its providers do not have is
    // named here and not in the middle of decryption.
    CipherPtr cipher(nid == NID_undef ? nullptr : EVP_CIPHER_fetch(ctx, OBJ_nid2sn(nid), nullptr));
    if (!cipher) return what = "unknown cipher " + NpkiOidText(cipherOid), NPKI_UNKNOWN_SCHEME;
    block = EVP_CIPHER_get_block_size(cipher.get());
    return NPKI_OK;
}

NpkiStatus DecryptByOpenssl(OSSL_LIB_CTX *ctx, const X509_SIG *sig, std::span<const unsigned char> password,
                            NpkiPrivateKey &key, std::string &error) {
    // The queue is judged after a failure, so it must hold nothing but the errors of this
    // decryption.
    ERR_clear_error();
    // The length goes along with the pointer, so the password needs no terminating zero.
    Pkcs8Ptr p8(PKCS8_decrypt_ex(sig, password.empty() ? "" : reinterpret_cast<const char *>(password.data()),
                                 static_cast<int>(password.size()), ctx, nullptr));
    if (!p8) {
        if (NpkiQueueSaysWrongPassword()) return NPKI_WrongPassword(error);
        error = "the key file does not decrypt (" + NpkiOpensslError("its parameters are not usable") + ")";
        return NPKI_DAMAGED;
    }
    return NPKI_KeyFromPkcs8(ctx, p8.get(), key, error);
}

// EncryptedPrivateKeyInfo: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
NpkiStatus DecryptEncrypted(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der,
                            std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error) {
    // Parsing a prefix and comparing its length tells a structure that does not read from a
    // complete one with more bytes behind it.
    size_t used = 0;
    const auto sig = ParseDerPrefix<X509_SIG, d2i_X509_SIG, X509_SIG_free>(der, used);
    if (!sig) return Damaged(error, "not an encrypted private key, or cut short");
    if (used != der.size()) return Damaged(error, "bytes after the key");
    const X509_ALGOR *alg = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(sig.get(), &alg, &ciphertext);
    const ASN1_OBJECT *scheme = nullptr;
    X509_ALGOR_get0(&scheme, nullptr, nullptr, alg);

    const std::string oid = NpkiOidText(scheme);
    // These two come before NPKI_CheckPbe because they are not among the password schemes that
    // OpenSSL decrypts by itself.
    if (oid == kSeedCbcOid || oid == kSeedCbcWithSha1Oid)
        return DecryptSeed(ctx, alg, oid == kSeedCbcWithSha1Oid, ciphertext, password, key, error);
    int block = 0;
    std::string what;
    const NpkiStatus checked = NPKI_CheckPbe(ctx, alg, block, what);
    // Damaged puts what inside its own sentence; for an unknown scheme what is the full message
    // already.
    if (checked == NPKI_DAMAGED) return Damaged(error, what);
    if (checked != NPKI_OK) {
        ERR_clear_error();
        error = what;
        return checked;
    }
    const int length = ASN1_STRING_length(ciphertext);
    // A block of 0 means that the cipher was not found and 1 that it is a stream cipher; neither
    // sets a rule for the length. With a block of 8, 1224 octets pass and 1220 do not.
    if (length <= 0 || (block > 1 && length % block != 0))
        return Damaged(error, "the ciphertext is not whole cipher blocks");
    return DecryptByOpenssl(ctx, sig.get(), password, key, error);
}

NpkiStatus FromPkcs8(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, NpkiPrivateKey &key, std::string &error) {
    const Pkcs8Ptr p8 = ParseDer<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, NPKI_FreePkcs8>(der);
    if (!p8) return Damaged(error, "the PKCS#8 key does not read, or is cut short");
    return NPKI_KeyFromPkcs8(ctx, p8.get(), key, error);
}

// An RSAPrivateKey, given the PrivateKeyInfo around it that the rest of the tool takes.
NpkiStatus FromPkcs1(OSSL_LIB_CTX *ctx, std::span<const unsigned char> der, NpkiPrivateKey &key, std::string &error) {
    // Reads the key and encodes it again as PKCS#8, so that one function fills the result for
    // every form. That new structure has no attributes, so such a key comes without a random
    // value.
    const PkeyPtr pkey = ParseRsaPrivateKey(ctx, der);
    if (!pkey) return Damaged(error, "the PKCS#1 RSA key does not read, or is cut short");
    const Pkcs8Ptr p8(EVP_PKEY2PKCS8(pkey.get()));
    if (!p8) return Failed(error, "the key does not encode");
    return NPKI_KeyFromPkcs8(ctx, p8.get(), key, error);
}

// The forms a key file comes in.
enum class Form {
    kEncryptedPkcs8,  // EncryptedPrivateKeyInfo, DER or PEM "ENCRYPTED PRIVATE KEY"
    kPkcs8,           // PrivateKeyInfo, DER or PEM "PRIVATE KEY"
    kPkcs1,           // RSAPrivateKey, DER or PEM "RSA PRIVATE KEY"
    kEncryptedPkcs1,  // PEM "RSA PRIVATE KEY" with "Proc-Type: 4,ENCRYPTED"
};

// der owns nothing. It points into the caller's file or into pem, so the file must outlive this,
// and after a change to pem the span has to be taken again.
struct Decoded {
    Form form = Form::kEncryptedPkcs8;
    std::span<const unsigned char> der;  // of the file, or of pem
    NpkiSecret pem;                      // the contents of a PEM block
    std::string header;                  // the PEM block's header lines
};

// One DER header at the start of in: tag, header length and contents length
// (the contents may lie past the end of in).
bool Header(std::span<const unsigned char> in, unsigned &tag, size_t &header, size_t &length) {
    // Tags that run over several octets, marked by 0x1f in the low bits, do not occur in the keys
    // read here and are refused.
    if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return false;
    tag = in[0];
    length = in[1];
    header = 2;
    if (length & 0x80) {
        const size_t octets = length & 0x7f;
        // No octets would be the indefinite length, which DER does not have. Up to 4 are read: 30
        // 82 04 bd gives a contents length of 0x04bd = 1213 and a header of 4.
        if (octets == 0 || octets > 4 || in.size() < 2 + octets) return false;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = length << 8 | in[2 + i];
        header += octets;
    }
    return true;
}

// The form of a DER key by its first elements: SEQUENCE { SEQUENCE ... } is
// encrypted, SEQUENCE { INTEGER, SEQUENCE ... } a PrivateKeyInfo, SEQUENCE {
// INTEGER, INTEGER ... } an RSAPrivateKey.
bool DerForm(std::span<const unsigned char> der, Form &form) {
    unsigned tag = 0;
    size_t header = 0, length = 0;
    if (!Header(der, tag, header, length) || tag != 0x30) return false;
    // Stays within der because Header returned true only when all of its octets were there. The
    // outer length is not compared with the file; this function looks at the shape, and the parser
    // that follows reads the rest.
    std::span<const unsigned char> inner = der.subspan(header);
    if (!Header(inner, tag, header, length)) return false;
    if (tag == 0x30) return form = Form::kEncryptedPkcs8, true;
    // The first element is a version number to step over. Subtracting the header from the size,
    // and not adding it to the length, leaves no sum that could overflow. For 02 01 00 the next
    // element starts at offset 3.
    if (tag != 0x02 || length > inner.size() - header) return false;
    inner = inner.subspan(header + length);
    if (!Header(inner, tag, header, length)) return false;
    if (tag == 0x30) return form = Form::kPkcs8, true;
    if (tag == 0x02) return form = Form::kPkcs1, true;
    return false;
}

// The first PEM block of a private key in text. OpenSSL's copy of the
// contents is wiped before it is freed.
NpkiStatus ReadPem(std::span<const unsigned char> text, Decoded &out, std::string &error) {
    // The BIO reads from text without copying it, so text has to stay in place while the loop
    // runs.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return Failed(error, "no memory for the PEM text");
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long length = 0;
        // The end of the text and a block that does not read both end the loop and lead to the
        // error after it.
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
        const std::string blockName = name;
        out.header = header;
        // Copied before OpenSSL's buffer is wiped and freed. A later block replaces this one, so a
        // certificate ahead of the key does no harm.
        out.pem.Assign(data, static_cast<size_t>(length));
        OPENSSL_cleanse(data, static_cast<size_t>(length));
        OPENSSL_free(data);
        OPENSSL_free(name);
        OPENSSL_free(header);
        out.der = out.pem.span();
        if (blockName == PEM_STRING_PKCS8) return out.form = Form::kEncryptedPkcs8, NPKI_OK;
        if (blockName == PEM_STRING_PKCS8INF) return out.form = Form::kPkcs8, NPKI_OK;
        if (blockName == PEM_STRING_RSA) {
            // Both kinds have the same block name; only the header line about encryption tells
            // them apart.
            out.form = out.header.find("ENCRYPTED") != std::string::npos ? Form::kEncryptedPkcs1 : Form::kPkcs1;
            return NPKI_OK;
        }
        const size_t suffix = blockName.rfind(" PRIVATE KEY");
        // 12 is the length of " PRIVATE KEY", so the name must end with it: in "EC PRIVATE KEY" it
        // starts at 2, and 2 + 12 = 14 is the whole name. Such a key ends the search, while blocks
        // that are no keys are passed over.
        if (suffix != std::string::npos && suffix + 12 == blockName.size()) {
            ERR_clear_error();
            error = "unknown key type (not RSA): a PEM block of " + blockName;
            return NPKI_UNKNOWN_SCHEME;
        }
    }
    out.pem.Clear();
    return Damaged(error, "no private key among its PEM blocks");
}

// Only finds the form and the bytes, and needs no password. With DER, out.der points into file;
// with PEM, into out.pem.
NpkiStatus Decode(std::span<const unsigned char> file, Decoded &out, std::string &error) {
    out = Decoded{};
    if (file.empty()) {
        error = "the key file is empty";
        return NPKI_DAMAGED;
    }
    out.der = file;
    // 0x30 is the tag of a SEQUENCE, with which all the DER forms start.
    if (file[0] == 0x30) {
        if (!DerForm(file, out.form)) return Damaged(error, "not a private key, or cut short");
        return NPKI_OK;
    }
    static const char kBegin[] = "-----BEGIN ";
    const auto *begin = reinterpret_cast<const unsigned char *>(kBegin);
    // The marker may stand anywhere, since PEM files often have lines of plain text before the
    // block. The - 1 leaves out the terminating zero of kBegin.
    if (std::search(file.begin(), file.end(), begin, begin + sizeof kBegin - 1) == file.end())
        return Damaged(error, "neither DER nor PEM");
    return ReadPem(file, out, error);
}

// OpenSSL's password callback; u is the span that DecryptPkcs1 passes. A password longer than the
// buffer fails with -1, as a shortened one would give another key and look like a wrong password.
int PemPassword(char *buf, int size, int, void *u) {
    const auto *password = static_cast<const std::span<const unsigned char> *>(u);
    if (password->size() > static_cast<size_t>(size)) return -1;
    if (!password->empty()) std::memcpy(buf, password->data(), password->size());
    return static_cast<int>(password->size());
}

// "Proc-Type: 4,ENCRYPTED" and "DEK-Info: cipher,IV": the key of the cipher
// from the password by OpenSSL's EVP_BytesToKey (MD5).
NpkiStatus DecryptPkcs1(OSSL_LIB_CTX *ctx, Decoded &decoded, std::span<const unsigned char> password,
                        NpkiPrivateKey &key, std::string &error) {
    // The cipher and MD5 are fetched from the default context: ours, for DES and SEED.
    NpkiDefaultContextScope scope(ctx);
    ERR_clear_error();
    EVP_CIPHER_INFO cipher;
    // A copy, because PEM_get_EVP_CIPHER_INFO takes the header as writable text.
    std::string header = decoded.header;
    // The call can also succeed with a null cipher, when the header names no encryption.
    if (PEM_get_EVP_CIPHER_INFO(header.data(), &cipher) != 1 || cipher.cipher == nullptr) {
        error = "unknown PEM encryption (" + NpkiOpensslError("its DEK-Info does not read") + ")";
        return NPKI_UNKNOWN_SCHEME;
    }
    long length = static_cast<long>(decoded.pem.size());
    // Decrypts in place: the plaintext overwrites the ciphertext in pem, and length becomes the
    // shorter size without padding.
    if (PEM_do_header(&cipher, decoded.pem.data(), &length, PemPassword, &password) != 1) {
        if (NpkiQueueSaysWrongPassword()) return NPKI_WrongPassword(error);
        error = "the key does not decrypt (" + NpkiOpensslError("no reason given") + ")";
        return NPKI_DAMAGED;
    }
    decoded.pem.Shrink(static_cast<size_t>(length));
    // A key that does not read after the padding did: a wrong password too.
    if (!ParseRsaPrivateKey(ctx, decoded.pem.span())) return NPKI_WrongPassword(error);
    // Parses the key a second time. FromPkcs1 alone would report a key that does not read as
    // damaged, and after a decryption that answer is wrong.
    return FromPkcs1(ctx, decoded.pem.span(), key, error);
}

}  // namespace

// Checks the scheme and its parameters without a password and without decrypting. block starts at
// 0 and gets the cipher's block size when that is known.
NpkiStatus NPKI_CheckPbe(OSSL_LIB_CTX *ctx, const X509_ALGOR *alg, int &block, std::string &what) {
    block = 0;
    const ASN1_OBJECT *scheme = nullptr;
    X509_ALGOR_get0(&scheme, nullptr, nullptr, alg);
    const int nid = OBJ_obj2nid(scheme);
    if (nid == NID_pbes2) return CheckPbes2(ctx, alg, block, what);
    int cipherNid = NID_undef;
    // The outer table lists whole schemes, where one OID fixes both digest and cipher; the lookup
    // also gives the cipher's number.
    if (nid == NID_undef || !EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, nid, &cipherNid, nullptr, nullptr, nullptr))
        return what = "unknown encryption scheme " + NpkiOidText(scheme), NPKI_UNKNOWN_SCHEME;
    // PKCS#5 v1 and PKCS#12 schemes: salt and iteration count.
    const auto params = PbeParameters(alg);
    if (!params) return what = "its parameters are not salt and iteration count", NPKI_DAMAGED;
    if (!IterationsPossible(params->iter)) return what = "impossible iteration count", NPKI_DAMAGED;
    CipherPtr cipher(cipherNid == NID_undef ? nullptr : EVP_CIPHER_fetch(ctx, OBJ_nid2sn(cipherNid), nullptr));
    // A cipher that cannot be fetched is not an error here. block stays 0, the caller skips its
    // length test, and the decryption reports the failure.
    if (cipher) block = EVP_CIPHER_get_block_size(cipher.get());
    return NPKI_OK;
}

NpkiKeyForm NPKI_KeyFileForm(std::span<const unsigned char> file) {
    Decoded decoded;
    std::string error;
    // The reason is dropped, as the caller learns only whether a password is needed. Nothing is
    // decrypted, so a file called encrypted may still turn out to be damaged.
    if (Decode(file, decoded, error) != NPKI_OK) return NPKI_KEY_UNREADABLE;
    return decoded.form == Form::kEncryptedPkcs8 || decoded.form == Form::kEncryptedPkcs1 ? NPKI_KEY_ENCRYPTED
                                                                                          : NPKI_KEY_PLAIN;
}

NpkiStatus NPKI_DecryptKeyFile(OSSL_LIB_CTX *ctx, std::span<const unsigned char> file,
                               std::span<const unsigned char> password, NpkiPrivateKey &key, std::string &error) {
    // Emptied before anything can fail, so no key from an earlier call is left in it after an
    // error.
    key = NpkiPrivateKey{};
    ERR_clear_error();
    Decoded decoded;
    if (const NpkiStatus status = Decode(file, decoded, error); status != NPKI_OK) return status;
    switch (decoded.form) {
        case Form::kEncryptedPkcs8: return DecryptEncrypted(ctx, decoded.der, password, key, error);
        case Form::kPkcs8: return FromPkcs8(ctx, decoded.der, key, error);
        case Form::kPkcs1: return FromPkcs1(ctx, decoded.der, key, error);
        case Form::kEncryptedPkcs1: return DecryptPkcs1(ctx, decoded, password, key, error);
    }
    return Damaged(error, "not a private key");
}

std::string NpkiOidText(const ASN1_OBJECT *oid) {
    char text[128];
    const int n = oid == nullptr ? -1 : OBJ_obj2txt(text, sizeof text, oid, 1);
    // OBJ_obj2txt returns the full length even when the text did not fit, so 128 or more means
    // that it was cut.
    if (n <= 0 || n >= static_cast<int>(sizeof text)) return "(unreadable OID)";
    return text;
}

// Frees the structure and wipes its attribute values first, since the random value of the key is
// kept in one of them.
void NPKI_FreePkcs8(PKCS8_PRIV_KEY_INFO *p8) {
    if (p8 == nullptr) return;
    // OpenSSL clears the key octets when it frees them, not the attributes.
    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS8_pkey_get0_attrs(p8);
    // A structure without attributes gives a null stack, whose count is -1, so the loop does not
    // run.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
            ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, j);
            // In these types the union holds no ASN1_STRING: a boolean is stored in place, a NULL
            // has no value, and an OID is an object of another type.
            if (value == nullptr || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_NULL ||
                value->type == V_ASN1_OBJECT)
                continue;
            ASN1_STRING *s = value->value.asn1_string;
            if (s != nullptr && ASN1_STRING_length(s) > 0)
                OPENSSL_cleanse(const_cast<unsigned char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        }
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
}

NpkiStatus NPKI_KeyFromPkcs8(OSSL_LIB_CTX *ctx, const PKCS8_PRIV_KEY_INFO *p8, NpkiPrivateKey &key,
                             std::string &error) {
    key = NpkiPrivateKey{};
    const ASN1_OBJECT *algorithm = nullptr;
    const unsigned char *rsa = nullptr;
    int rsaLength = 0;
    // rsa points into p8 and is copied further down, while p8 is still alive.
    if (PKCS8_pkey_get0(&algorithm, &rsa, &rsaLength, nullptr, p8) != 1 || rsaLength <= 0)
        return Damaged(error, "no private key in it");
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption) return UnknownScheme(error, "key type (not RSA)", algorithm);
    // Only a test that the octets are a key OpenSSL can read; the result takes the octets
    // themselves and not this object.
    PkeyPtr pkey(EVP_PKCS82PKEY_ex(p8, ctx, nullptr));
    if (!pkey) return Damaged(error, "the RSA key does not read");

    // Built apart from key and moved there at the end, so that an error on the way leaves key
    // empty.
    NpkiPrivateKey out;
    out.pkcs1.Assign(rsa, static_cast<size_t>(rsaLength));

    const STACK_OF(X509_ATTRIBUTE) *attributes = PKCS8_pkey_get0_attrs(p8);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        // Other attributes are ignored. A key without the random value is still a success, with
        // random left empty.
        if (NpkiOidText(X509_ATTRIBUTE_get0_object(attribute)) != kNpkiRandomOid) continue;
        const ASN1_TYPE *value = X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0)
                                                                      : nullptr;
        // The count is tested first, so an attribute with no value or with several ends up here as
        // null.
        if (value == nullptr || value->type != V_ASN1_BIT_STRING || ASN1_STRING_length(value->value.bit_string) <= 0)
            return Damaged(error, "its random value is not one BIT STRING");
        const ASN1_BIT_STRING *bits = value->value.bit_string;
        const size_t octets = static_cast<size_t>(ASN1_STRING_length(bits));
        const long flags = bits->flags;
        // With the flag set, the low three bits of flags count the unused bits at the end. 20
        // octets with none unused are 160 bits, and with 3 unused 157.
        const size_t unused = (flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<size_t>(flags & 0x07) : 0;
        out.random.Assign(ASN1_STRING_get0_data(bits), octets);
        out.randomBits = octets * 8 - unused;
        break;
    }
    key = std::move(out);
    return NPKI_OK;
}

// Clears the queue too, so that the decryption error behind this answer cannot be taken for the
// result of a later attempt.
NpkiStatus NPKI_WrongPassword(std::string &error) {
    ERR_clear_error();
    error = "wrong password";
    return NPKI_WRONG_PASSWORD;
}
