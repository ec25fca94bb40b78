// NPKI certificate folders on disk: ~/NPKI/<CA>/USER/<name>/ with signCert.der
// and signPri.key, and kmCert.der and kmPri.key when the CA issued both pairs.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

#include "npki_cert.h"

// A key file or certificate is a few kilobytes; anything far larger is not one.
inline constexpr size_t kNpkiFileLimit = 64 * 1024;

struct NpkiFolderFiles {
    std::vector<unsigned char> signCert, signKey;  // always both
    std::vector<unsigned char> kmCert, kmKey;      // both or neither
    bool km = false;
};

// Reads the files of one certificate folder; names are matched without
// regard to case, as folders copied from Windows have them. False with the
// reason in error when the signing pair is incomplete, a file does not read,
// or only half of the key-management pair is there.
bool NPKI_ReadFolder(const std::string &dir, NpkiFolderFiles &files, std::string &error);

struct NpkiFolder {
    std::string path;
    bool signPair = false, kmPair = false;  // certificate and key file both present
    NpkiCertificate sign, km;               // read when the certificate is there
    std::string problem;                    // a certificate that did not read or expired, a file missing or empty
};

// The places where the system keeps them: npki_places.h.

// The certificate folders at root: root itself when it is one, its
// subfolders that are, and those of <root>/<CA>/USER/, in name order. No
// password is asked: only the certificates are read.
std::vector<NpkiFolder> NPKI_ListFolders(OSSL_LIB_CTX *ctx, const std::string &root);

// Whether the certificate's validity ended before now.
bool NPKI_HasExpired(const NpkiCertificate &certificate);
