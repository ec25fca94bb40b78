/*
 * Finds certificate folders under a root and describes them, or loads the files of one folder for
 * use. Both paths look names up through FindEntry and read through ReadSmallFile, but they treat
 * trouble differently: Describe gathers it in problem and still returns a folder, while
 * NPKI_ReadFolder stops at the first fault with a reason in error. Filesystem calls take an
 * error_code, so a folder that cannot be listed counts as one without entries.
 */
#include "npki_folder.h"

#include <strings.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "npki/npki_path.h"

namespace fs = std::filesystem;

namespace {

// The entry of dir whose name equals name but for case; empty when none.
fs::path FindEntry(const fs::path &dir, const char *name) {
    std::error_code ec;
    // The exact name wins; the scan runs only without it, and then the first match in directory
    // order is taken.
    if (fs::exists(dir / name, ec)) return dir / name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (strcasecmp(NPKI_PathText(it->path().filename()).c_str(), name) == 0) return it->path();
    }
    return {};
}

// now in UTC into tm; false when there is none.
bool UtcTime(std::time_t now, std::tm &tm) {
#ifdef _WIN32
    // Microsoft's gmtime_s takes the result first and returns zero on success; gmtime_r has the
    // time first and returns a pointer.
    return gmtime_s(&tm, &now) == 0;
#else
    return gmtime_r(&now, &tm) != nullptr;
#endif
}

// Replaces data with the whole file. On false data may hold a part of it, so it counts only on
// true.
bool ReadSmallFile(const fs::path &path, std::vector<unsigned char> &data, std::string &error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = NPKI_PathText(path) + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = NPKI_PathText(path) + ": cannot be read";
        return false;
    }
    data.clear();
    char chunk[4096];
    // The last short read fails but still has gcount() octets to keep. A file of 5000 octets comes
    // as 4096, then 904, and the third read, with none, ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.insert(data.end(), chunk, chunk + in.gcount());
        // Checked after each chunk, so a huge file is dropped early. 65536 octets, 16 full chunks,
        // still pass; one octet more is refused.
        if (data.size() > kNpkiFileLimit) {
            error = NPKI_PathText(path) + ": larger than a certificate or key file can be";
            return false;
        }
    }
    if (in.bad()) {
        error = NPKI_PathText(path) + ": cannot be read";
        return false;
    }
    return true;
}

// The signing certificate alone decides: a folder without its key is still listed, so that
// Describe can report the key as missing.
bool IsCertificateFolder(const fs::path &dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && !FindEntry(dir, "signCert.der").empty();
}

// Does not fail: whatever is wrong is joined into problem with "; " between the parts, and the
// certificate fields that could not be read stay as they were.
NpkiFolder Describe(OSSL_LIB_CTX *ctx, const fs::path &dir) {
    NpkiFolder folder;
    folder.path = NPKI_PathText(dir);
    const fs::path signCert = FindEntry(dir, "signCert.der"), signKey = FindEntry(dir, "signPri.key");
    const fs::path kmCert = FindEntry(dir, "kmCert.der"), kmKey = FindEntry(dir, "kmPri.key");
    folder.signPair = !signCert.empty() && !signKey.empty();
    folder.kmPair = !kmCert.empty() && !kmKey.empty();
    auto note = [&](const std::string &text) {
        if (!folder.problem.empty()) folder.problem += "; ";
        folder.problem += text;
    };
    auto read = [&](const fs::path &path, NpkiCertificate &certificate) {
        std::vector<unsigned char> der;
        std::string error;
        if (!ReadSmallFile(path, der, error)) return note(error);
        if (!NPKI_ReadCertificate(ctx, der, certificate, error))
            return note(NPKI_PathText(path.filename()) + ": " + error);
        if (NPKI_HasExpired(certificate))
            note(NPKI_PathText(path.filename()) + ": the certificate expired on " + certificate.notAfter);
    };
    // A key file is read only with its password; an empty one is no key at all.
    auto empty = [&](const fs::path &path) {
        std::error_code ec;
        // A size that cannot be had adds no note; only a size known to be zero does.
        if (fs::file_size(path, ec) == 0 && !ec) note(NPKI_PathText(path.filename()) + " is empty");
    };
    if (!signCert.empty()) read(signCert, folder.sign);
    if (signKey.empty())
        note("signPri.key is missing");
    else
        empty(signKey);
    if (!kmCert.empty()) read(kmCert, folder.km);
    // True when just one of the two is there. Neither is normal, as not every folder has a
    // key-management pair.
    if (kmCert.empty() != kmKey.empty()) note(kmCert.empty() ? "kmCert.der is missing" : "kmPri.key is missing");
    if (!kmKey.empty()) empty(kmKey);
    return folder;
}

std::vector<fs::path> Subfolders(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) out.push_back(it->path());
    }
    // Directory iteration has no promised order; sorting gives the same list on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// files is emptied first and km is set last, after both key-management files were read. On false
// files may be partly filled and must not be used.
bool NPKI_ReadFolder(const std::string &text, NpkiFolderFiles &files, std::string &error) {
    files = NpkiFolderFiles{};
    const fs::path top = NPKI_Path(text);
    std::error_code ec;
    if (!fs::is_directory(top, ec)) {
        error = text + ": not a folder";
        return false;
    }
    const fs::path signCert = FindEntry(top, "signCert.der"), signKey = FindEntry(top, "signPri.key");
    if (signCert.empty() || signKey.empty()) {
        error = text + ": " + (signCert.empty() ? "signCert.der" : "signPri.key") + " is missing";
        return false;
    }
    if (!ReadSmallFile(signCert, files.signCert, error) || !ReadSmallFile(signKey, files.signKey, error)) return false;
    const fs::path kmCert = FindEntry(top, "kmCert.der"), kmKey = FindEntry(top, "kmPri.key");
    // No key-management pair at all is a success with km false; half a pair is an error.
    if (kmCert.empty() && kmKey.empty()) return true;
    if (kmCert.empty() || kmKey.empty()) {
        error = text + ": " + (kmCert.empty() ? "kmCert.der" : "kmPri.key") + " is missing beside its pair";
        return false;
    }
    if (!ReadSmallFile(kmCert, files.kmCert, error) || !ReadSmallFile(kmKey, files.kmKey, error)) return false;
    files.km = true;
    return true;
}

// A root that is itself a certificate folder gives a list of one, and its subfolders are not
// searched. Otherwise a subfolder that is a certificate folder is taken as it is, and the others
// are searched through their USER entry.
std::vector<NpkiFolder> NPKI_ListFolders(OSSL_LIB_CTX *ctx, const std::string &root) {
    std::vector<NpkiFolder> out;
    const fs::path top = NPKI_Path(root);
    if (IsCertificateFolder(top)) {
        out.push_back(Describe(ctx, top));
        return out;
    }
    for (const fs::path &sub : Subfolders(top)) {
        if (IsCertificateFolder(sub)) {
            out.push_back(Describe(ctx, sub));
            continue;
        }
        // <root>/<CA>/USER/<name>/
        const fs::path user = FindEntry(sub, "USER");
        if (user.empty()) continue;
        for (const fs::path &name : Subfolders(user)) {
            if (IsCertificateFolder(name)) out.push_back(Describe(ctx, name));
        }
    }
    return out;
}

// Compares with the present time to the second. A certificate whose notAfter equals the current
// second has not expired yet, and neither has any when the clock cannot be put into text.
bool NPKI_HasExpired(const NpkiCertificate &certificate) {
    // The texts are "YYYY-MM-DD HH:MM:SS UTC": they sort as the times do.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[32];
    if (!UtcTime(now, tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return false;
    // A notAfter that is empty or does not start with a digit is no date, so its place in the sort
    // order would mean nothing.
    return !certificate.notAfter.empty() && certificate.notAfter[0] >= '0' && certificate.notAfter[0] <= '9' &&
           certificate.notAfter < text;
}
