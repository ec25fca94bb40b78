// Whole processes, start-up included: `reviv sign` by display name against
// `pkcs11-tool --sign` on the same SoftHSM2 key and data, `reviv certinfo`
// against `openssl x509 -noout -text` on the same file, and one `reviv import`
// of an NPKI folder against the three `pkcs11-tool --write-object` of the same
// certificate, private key and public key (the token emptied again after
// each, untimed). Each pair of runs alternates its order; the ratio lines
// close the output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "charset/charset.h"
// GCC 12 sees overflows in the vector inserts of the builder that are not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include "cert/cert_builder.h"
#pragma GCC diagnostic pop

extern char **environ;

using namespace certtest;
using support::ToHex;

namespace {

const std::string kTool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";
constexpr int kPairs = 31;

// DigestInfo of SHA-1 over "abc": what both signers sign, as it is.
const Bytes kData = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05,
                     0x00, 0x04, 0x14, 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba,
                     0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

struct Files {
    std::string data, pin, cert, sigByTool, sigByWitness;
};
Files g_files;
std::vector<std::string> g_sign, g_pkcs11Sign, g_certinfo, g_opensslText;
std::vector<std::string> g_import, g_emptyToken;
std::vector<std::vector<std::string>> g_pkcs11Writes;
std::string g_importInput;

// Runs the command with standard input from `input` (or /dev/null) and its
// output discarded; true when it exits with 0.
bool Run(const std::vector<std::string> &command, const std::string &input = "/dev/null") {
    std::vector<char *> argv;
    for (const std::string &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

Bytes ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command line; true when it exits with 0.
bool Shell(const std::string &line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

// An NPKI folder of a new key: signCert.der with its subject key identifier
// and signing use, signPri.key under PBES2 SEED-CBC as newer CAs write it; and
// beside it the same objects as pkcs11-tool writes them (the key in PKCS#8,
// the public key in SubjectPublicKeyInfo). Leaves the key identifier in hex.
bool MakeFolder(const std::string &dir, std::string *keyIdHex) {
    const std::string folder = dir + "/NPKI/yessign/USER/cn=bench";
    std::filesystem::create_directories(folder);
    const std::string pem = dir + "/import.pem";
    if (!Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + pem +
               " -subj '/C=KR/O=REVIV/CN=import bench' -days 30 -addext subjectKeyIdentifier=hash"
               " -addext keyUsage=critical,digitalSignature,nonRepudiation -outform DER -out " +
               folder + "/signCert.der") ||
        !Shell("openssl pkcs8 -topk8 -v2 seed-cbc -iter 2048 -in " + pem + " -outform DER -out " + folder +
               "/signPri.key -passout pass:bench1234 -provider legacy -provider default") ||
        !Shell("openssl pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + dir + "/import.p8") ||
        !Shell("openssl pkey -in " + pem + " -pubout -outform DER -out " + dir + "/import.pub"))
        return false;
    // The extension as openssl writes it: OID 2.5.29.14, OCTET STRING { OCTET STRING (20) }.
    const Bytes cert = ReadBytes(folder + "/signCert.der");
    const Bytes skid = {0x06, 0x03, 0x55, 0x1d, 0x0e, 0x04, 0x16, 0x04, 0x14};
    const auto at = std::search(cert.begin(), cert.end(), skid.begin(), skid.end());
    if (at == cert.end() || cert.end() - at < static_cast<long>(skid.size()) + 20) return false;
    *keyIdHex = ToHex(&*(at + static_cast<long>(skid.size())), 20);
    g_import = {kTool, "import", "--module", bench::kModule, "--password-stdin", "--pin-stdin", folder};
    g_importInput = dir + "/import.input";
    WriteBytes(g_importInput, {'b', 'e', 'n', 'c', 'h', '1', '2', '3', '4', '\n', '1', '2', '3', '4', '\n'});
    const std::vector<std::string> login = {"pkcs11-tool", "--module", bench::kModule, "--token-label",
                                            "bench",       "--login",  "--pin",        bench::kPin};
    const std::pair<const char *, std::string> objects[] = {
        {"cert", folder + "/signCert.der"}, {"privkey", dir + "/import.p8"}, {"pubkey", dir + "/import.pub"}};
    for (const auto &[type, file] : objects) {
        std::vector<std::string> write = login;
        write.insert(write.end(), {"--write-object", file, "--type", type, "--id", *keyIdHex, "--label", "bench"});
        g_pkcs11Writes.push_back(write);
    }
    g_emptyToken = {kTool, "delete", "--module", bench::kModule, "--pin-stdin", "--keyid", *keyIdHex, "--kind", "8"};
    return keyIdHex->size() == 40;
}

// The objects the token holds, as pkcs11-tool lists them.
std::string TokenObjects(const std::string &dir) {
    const std::string out = dir + "/objects.txt";
    std::system(("pkcs11-tool --module " + std::string(bench::kModule) + " --token-label bench --login --pin " +
                 bench::kPin + " --list-objects >" + out + " 2>/dev/null")
                    .c_str());
    const Bytes text = ReadBytes(out);
    return std::string(text.begin(), text.end());
}

std::string EucKrToUtf8(const char *text) {
    PX_BIN in = {static_cast<int>(std::strlen(text)), reinterpret_cast<unsigned char *>(const_cast<char *>(text))};
    PX_BIN out = {0, nullptr};
    std::string utf8;
    if (CS_Convert(&out, &in, CS_EUCKR, CS_UTF8) == 0) utf8.assign(reinterpret_cast<char *>(out.data), out.length);
    PXAPI_BIN_Reset(&out);
    return utf8;
}

// A signing pair on the token with its certificate, as a user has it after
// enrolment; leaves the display name (UTF-8) and the key identifier (hex).
bool Enrol(const bench::ThrowawayToken &token, std::string *displayName, std::string *keyIdHex) {
    if (!token.OpenSession("bench_process")) return false;
    PX_BIN keyId = {0, nullptr}, publicKey = {0, nullptr};
    bool ok = PXAPI_HSM_GenKeyPair(2048, 1, &keyId, &publicKey) == 0 && PXAPI_HSM_SetKeyUse(keyId.data, 1) == 0;
    if (ok) {
        *keyIdHex = ToHex(keyId.data, static_cast<size_t>(keyId.length));
        CertSpec spec;
        spec.serial = "2A";
        spec.subject = {{"C", "KR"},
                        {"O", "REVIV", V_ASN1_UTF8STRING},
                        {"OU", "bench", V_ASN1_UTF8STRING},
                        {"CN", "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99", V_ASN1_UTF8STRING}};  // 홍길동
        spec.issuer = {{"C", "KR"}, {"O", "REVIV"}, {"CN", "REVIV bench CA"}};
        spec.exts = {{"keyUsage", "digitalSignature,nonRepudiation", false, true},
                     {"2.5.29.14", "0414" + *keyIdHex, true}};
        const Bytes der = MakeCert(spec);
        ok = WriteBytes(g_files.cert, der);
        PX_BIN value = {static_cast<int>(der.size()), const_cast<unsigned char *>(der.data())};
        // The subject as the library takes names: EUC-KR, last RDN first.
        ok = ok && PXAPI_HSM_PutInfo("cn=\xC8\xAB\xB1\xE6\xB5\xBF,ou=bench,o=REVIV,c=KR", &keyId, &value,
                                     HSM_OBJ_SIGN_CERT) == 0;
        static HSM_DN_LIST list;
        ok = ok && PXAPI_HSM_GetDnList(&list) == 0 && list.count == 1;
        if (ok) *displayName = EucKrToUtf8(list.items[0].name);
        ok = ok && !displayName->empty();
    }
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&publicKey);
    PXAPI_HSM_Logout();
    PXAPI_HSM_Close();
    PXAPI_HSM_UnloadHSM();
    return ok;
}

void BM_SignProcess(benchmark::State &state) {
    bench::Paired(
        state, "sign_process_vs_pkcs11_tool", 1, [] { return Run(g_sign, g_files.pin); },
        [] { return Run(g_pkcs11Sign); });
}

void BM_ImportProcess(benchmark::State &state) {
    bench::Paired(
        state, "import_vs_pkcs11_tool", 1, [] { return Run(g_import, g_importInput); },
        [] {
            for (const auto &write : g_pkcs11Writes)
                if (!Run(write)) return false;
            return true;
        },
        [] { return Run(g_emptyToken, g_files.pin); });
}

void BM_CertInfoProcess(benchmark::State &state) {
    bench::Paired(
        state, "certinfo_process_vs_openssl", 1, [] { return Run(g_certinfo); }, [] { return Run(g_opensslText); });
}

}  // namespace

int main(int argc, char **argv) {
    bench::ThrowawayToken token("bench_process");
    g_files = {token.dir + "/data.bin", token.dir + "/pin", token.dir + "/cert.der", token.dir + "/tool.sig",
               token.dir + "/witness.sig"};
    std::string displayName, keyIdHex;
    if (!WriteBytes(g_files.data, kData) || !WriteBytes(g_files.pin, {'1', '2', '3', '4', '\n'}) ||
        !Enrol(token, &displayName, &keyIdHex)) {
        std::fprintf(stderr, "bench_process: no enrolled key on the token\n");
        return 1;
    }
    // Both processes read the display name as UTF-8 text.
    setenv("LC_ALL", "C.UTF-8", 1);
    g_sign = {kTool,  "sign",      "--module", bench::kModule, "--pin-stdin", "--raw",
              "--dn", displayName, "--in",     g_files.data,   "--out",       g_files.sigByTool};
    g_pkcs11Sign = {"pkcs11-tool",
                    "--module",
                    bench::kModule,
                    "--token-label",
                    "bench",
                    "--login",
                    "--pin",
                    bench::kPin,
                    "--sign",
                    "--id",
                    keyIdHex,
                    "--mechanism",
                    "RSA-PKCS",
                    "--input-file",
                    g_files.data,
                    "--output-file",
                    g_files.sigByWitness};
    g_certinfo = {kTool, "certinfo", g_files.cert};
    g_opensslText = {"openssl", "x509", "-inform", "DER", "-noout", "-text", "-in", g_files.cert};
    // PKCS#1 v1.5 signatures are deterministic: the two must agree before either is timed.
    if (!Run(g_sign, g_files.pin) || !Run(g_pkcs11Sign) || ReadBytes(g_files.sigByTool).size() != 256 ||
        ReadBytes(g_files.sigByTool) != ReadBytes(g_files.sigByWitness)) {
        std::fprintf(stderr, "bench_process: reviv sign and pkcs11-tool --sign do not give the same signature\n");
        return 1;
    }
    if (!Run(g_certinfo) || !Run(g_opensslText)) {
        std::fprintf(stderr, "bench_process: reviv certinfo or openssl x509 failed on %s\n", g_files.cert.c_str());
        return 1;
    }

    // The import and the three writes leave objects that one delete takes away again.
    std::string importKeyId;
    const std::string before = TokenObjects(token.dir);
    const char *failed = nullptr;
    if (!MakeFolder(token.dir, &importKeyId)) failed = "no NPKI folder could be made";
    if (!failed && !Run(g_import, g_importInput)) failed = "reviv import failed";
    if (!failed &&
        (TokenObjects(token.dir) == before || !Run(g_emptyToken, g_files.pin) || TokenObjects(token.dir) != before))
        failed = "reviv delete does not take the import's objects away";
    for (const auto &write : g_pkcs11Writes)
        if (!failed && !Run(write)) failed = "pkcs11-tool --write-object failed";
    if (!failed &&
        (TokenObjects(token.dir) == before || !Run(g_emptyToken, g_files.pin) || TokenObjects(token.dir) != before))
        failed = "reviv delete does not take pkcs11-tool's objects away";
    if (failed) {
        std::fprintf(stderr, "bench_process: %s\n", failed);
        return 1;
    }

    bench::Initialize(argc, argv);
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("SignProcess", BM_SignProcess)->Unit(benchmark::kMillisecond)->Iterations(kPairs);
    RegisterBenchmark("CertInfoProcess", BM_CertInfoProcess)->Unit(benchmark::kMillisecond)->Iterations(kPairs);
    RegisterBenchmark("ImportProcess", BM_ImportProcess)->Unit(benchmark::kMillisecond)->Iterations(kPairs);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::PrintRatios();
    return 0;
}
