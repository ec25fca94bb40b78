// A throwaway certification authority for the demo: certifies public keys
// made on the token, whose private halves it never sees.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct DemoCertRequest {
    Bytes rsaPublicKey;      // DER RSAPublicKey, as key generation returns it
    Bytes subjectKeyId;      // the pair's key identifier
    std::string commonName;  // UTF-8
    bool signing;            // digitalSignature,nonRepudiation; else keyEncipherment
};

class DemoCa {
public:
    DemoCa();
    ~DemoCa();
    DemoCa(const DemoCa &) = delete;
    DemoCa &operator=(const DemoCa &) = delete;
    bool ok() const { return key_ != nullptr && cert_ != nullptr; }
    // DER certificate, empty on failure.
    Bytes Issue(const DemoCertRequest &request) const;

private:
    struct evp_pkey_st *key_ = nullptr;
    struct x509_st *cert_ = nullptr;
};

// Verifies a PKCS#1 v1.5 signature over a DigestInfo with the certificate's key.
bool DemoVerify(const Bytes &certificate, const Bytes &digestInfo, const Bytes &signature);
// The DER DigestInfo of SHA-256 over data.
Bytes Sha256DigestInfo(const Bytes &data);
// The same over a whole file or pipe, read in pieces; false with the reason in error.
bool Sha256DigestInfoOfFile(const std::string &path, Bytes &digestInfo, std::string &error);
