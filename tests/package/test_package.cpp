// The installed package: cmake --install into a temporary prefix, the example
// built against it with find_package(Reviv), find_package(reviv) and with pkg-config, run on
// SoftHSM2 against a token prepared with the installed tool.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli/core/cli_files.h"
#include "cli/demo/demo_ca.h"
#include "cli/run_tool.h"
#include "support/softhsm_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kPin = std::string(softhsm::kPin) + "\n";

class Package : public softhsm::SoftHsmTest {};

void Write(const std::string &path, const Bytes &b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Runs a command line through the shell; output of both streams.
softhsm::CommandResult Shell(const std::string &line) { return softhsm::run_command({"sh", "-c", line}); }

}  // namespace

TEST_F(Package, InstalledExampleSignsOnSoftHsm) {
    const std::string dir = token().dir(), prefix = dir + "/prefix", lib = prefix + "/" REVIV_INSTALL_LIBDIR;
    auto r = softhsm::run_command({"cmake", "--install", REVIV_TEST_BINARY_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.output;
    // Both libraries under their SONAME, the headers, the tool, both package files.
    for (const std::string f :
         {lib + "/libreviv.so.0", lib + "/librudoz.so.0", lib + "/libreviv.so", prefix + "/include/reviv.h",
          prefix + "/include/rudoz.h", prefix + "/bin/reviv", lib + "/pkgconfig/reviv.pc",
          lib + "/cmake/Reviv/RevivConfig.cmake", lib + "/cmake/Reviv/reviv-config.cmake"})
        EXPECT_TRUE(fs::exists(f)) << f;
    r = Shell("objdump -p " + lib + "/libreviv.so | grep SONAME");
    EXPECT_NE(r.output.find("libreviv.so.0"), std::string::npos) << r.output;
    // The installed tool runs on the installed library; the tool's private header stays in the tree.
    r = Shell("ldd " + prefix + "/bin/reviv | sed -n 's/^.*libreviv.so.0 => \\([^ ]*\\) .*$/\\1/p'");
    EXPECT_EQ(fs::weakly_canonical(r.output.substr(0, r.output.find('\n'))),
              fs::weakly_canonical(lib + "/libreviv.so.0"))
        << r.output;
    EXPECT_EQ(Shell(prefix + "/bin/reviv --version").status, 0);
    EXPECT_FALSE(fs::exists(prefix + "/include/reviv_private.h"));

    // find_package in a project of its own, by either name users type.
    const std::string build = dir + "/consumer";
    for (const std::string name : {"Reviv", "reviv"}) {
        SCOPED_TRACE(name);
        r = softhsm::run_command({"cmake", "-S", REVIV_TEST_SOURCE_DIR "/tests/package/consumer", "-B", build + name,
                                  "-DREVIV_FIND_NAME=" + name, "-DCMAKE_PREFIX_PATH=" + prefix,
                                  "-DCMAKE_C_FLAGS=" REVIV_TEST_SANITIZE_FLAGS});
        ASSERT_EQ(r.status, 0) << r.output;
        r = softhsm::run_command({"cmake", "--build", build + name});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // pkg-config: the file finds the prefix it was installed into by itself.
    r = Shell("cc " REVIV_TEST_SANITIZE_FLAGS " -o " + dir +
              "/sign_pc " REVIV_TEST_SOURCE_DIR
              "/examples/sign_example.c"
              " $(PKG_CONFIG_PATH=" +
              lib +
              "/pkgconfig pkg-config"
              " --cflags --libs reviv libcrypto) -Wl,-rpath," +
              lib);
    ASSERT_EQ(r.status, 0) << r.output;

    // A token with a signing pair and its certificate, made with the installed tool.
    const std::string tool = prefix + "/bin/reviv";
    auto t = RunProgram(tool, {"genkey", "--pub-out", dir + "/pub.der", "--module", softhsm::kModule, "--pin-stdin"},
                        kPin);
    ASSERT_EQ(t.status, 0) << t.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t.out, m, std::regex("keyid ([0-9a-f]{40})")));
    const std::string keyId = m[1];
    t = RunProgram(tool, {"setkeyuse", keyId, "--module", softhsm::kModule, "--pin-stdin"}, kPin);
    ASSERT_EQ(t.status, 0) << t.err;
    Bytes pub, id;
    std::string error;
    ASSERT_TRUE(ReadFile(dir + "/pub.der", pub, error)) << error;
    ASSERT_TRUE(ParseHex(keyId, id));
    DemoCa ca;
    const Bytes cert = ca.Issue({pub, id, "Package Test", true});
    ASSERT_FALSE(cert.empty());
    Write(dir + "/cert.der", cert);
    const std::string subject = "cn=Package Test,ou=users,o=REVIV Demo,c=KR";
    t = RunProgram(tool,
                   {"put", "--dn", subject, "--keyid", keyId, "--kind", "3", "--in", dir + "/cert.der", "--module",
                    softhsm::kModule, "--pin-stdin"},
                   kPin);
    ASSERT_EQ(t.status, 0) << t.err;

    Bytes message(3000);
    RAND_bytes(message.data(), int(message.size()));
    Write(dir + "/msg", message);
    ASSERT_EQ(
        softhsm::run_command({"openssl", "x509", "-inform", "DER", "-in", dir + "/cert.der", "-out", dir + "/cert.pem"})
            .status,
        0);
    ASSERT_EQ(
        softhsm::run_command({"openssl", "dgst", "-sha256", "-binary", "-out", dir + "/hash", dir + "/msg"}).status, 0);
    // The CMake build takes the PIN from the environment, the pkg-config build from standard input.
    struct Run {
        std::string program;
        bool pinFromEnv;
    };
    for (const Run &run : {Run{build + "Reviv/sign_example", true}, Run{build + "reviv/sign_example", true},
                           Run{dir + "/sign_pc", false}}) {
        SCOPED_TRACE(run.program);
        if (run.pinFromEnv) setenv("REVIV_PIN", softhsm::kPin, 1);
        const std::string sig = run.program + ".sig";
        auto e = RunProgram(run.program, {softhsm::kModule, subject + "-00", dir + "/msg", sig},
                            run.pinFromEnv ? "" : kPin);
        unsetenv("REVIV_PIN");
        EXPECT_EQ(e.status, 0) << e.out << e.err;
        EXPECT_NE(e.out.find("1 certificate(s)\n  " + subject + "-00 (valid until "), std::string::npos) << e.out;
        EXPECT_NE(e.out.find("signed " + dir + "/msg: 256 bytes in " + sig + "\n"), std::string::npos) << e.out;
        auto v = softhsm::run_command({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", dir + "/cert.pem",
                                       "-pkeyopt", "digest:sha256", "-in", dir + "/hash", "-sigfile", sig});
        EXPECT_EQ(v.status, 0) << v.output;
    }
}

// The manual page and the bash completion land where man and bash-completion
// look, and read back: man finds the page by name under the prefix and
// formats it without a warning; the completion completes commands and values.
TEST_F(Package, ManualPageAndCompletionAreInstalled) {
    const std::string prefix = token().dir() + "/prefix";
    auto r = softhsm::run_command({"cmake", "--install", REVIV_TEST_BINARY_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = prefix + "/share/man/man1/reviv.1";
    const std::string completion = prefix + "/share/bash-completion/completions/reviv";
    ASSERT_TRUE(fs::exists(page));
    ASSERT_TRUE(fs::exists(completion));

    r = Shell("MANPATH=" + prefix + "/share/man man -w reviv");
    EXPECT_EQ(r.output, page + "\n");
    r = Shell("MANWIDTH=80 man --warnings -l " + page + " 2>&1 >/dev/null");
    EXPECT_EQ(r.output, "") << "warnings";
    r = Shell("MANWIDTH=80 man -l " + page + " 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    for (const char *text : {"reviv - certificates, keys and signatures", "SYNOPSIS", "COMMANDS", "list [--json]",
                             "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "FILES", "--pin-stdin"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << " in\n" << r.output;

    if (!fs::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "bash-completion is not installed";
    struct Case {
        std::string line;  // what was typed, the cursor at its end
        std::string offered;
    };
    const Case cases[] = {
        {"reviv li", "list"},
        {"reviv s", "setkeyuse sign space select"},
        {"reviv list --", "--json --all --module --token --pin-stdin --help"},
        {"reviv space --", "--module --token --help"},
        {"reviv genkey --j", "--json"},
        {"reviv help se", "setkeyuse select"},
        {"reviv get --what ", "signCert kmCert random"},
        {"reviv delete --kind ", "1 2 3 4 5 6 7 8"},
        {"reviv convert --from euc", "euc-kr euc-jp"},
    };
    for (const Case &c : cases) {
        const std::string script =
            "source /usr/share/bash-completion/bash_completion; source '" + completion + "'; COMP_LINE='" + c.line +
            "'; COMP_POINT=${#COMP_LINE}; "
            "read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
            "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
            "_reviv; echo \"${COMPREPLY[*]}\"";
        r = softhsm::run_command({"bash", "-c", script});
        EXPECT_EQ(r.output, c.offered + "\n") << c.line;
    }
}
