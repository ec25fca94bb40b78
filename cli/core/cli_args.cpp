#include "cli_args.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Contains(const std::vector<std::string> &list, const std::string &s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool TakesPin(const CommandSpec &spec) { return spec.token && spec.pin; }

// The command's --help on standard output: its usage line with the token
// options it takes, its description, and those options explained.
void PrintHelp(const CommandSpec &spec) {
    std::string usage = spec.usage;
    if (spec.token) usage += std::string(usage.empty() ? "" : " ") + "[--module PATH] [--token LABEL|URI]";
    if (TakesPin(spec)) usage += " [--pin-stdin]";
    std::printf("usage: reviv %s %s\n%s", spec.name, usage.c_str(), spec.description);
    if (!spec.token) return;
    std::printf(
        "Token options:\n"
        "  --module PATH   the PKCS#11 module (default: $REVIV_MODULE)\n"
        "  --token LABEL|URI  the token of that label, or of a PKCS#11 URI (pkcs11:token=...;\n"
        "                  serial=...); see reviv tokens (default: the last initialised one)\n");
    if (TakesPin(spec)) std::printf("  --pin-stdin     read the PIN as one line of standard input instead of asking\n");
}

}  // namespace

int UsageError(const CommandSpec &spec, const std::string &message) {
    std::fprintf(stderr, "reviv %s: %s (see --help)\n", spec.name, message.c_str());
    return kUsageStatus;
}

int ParseArgs(const CommandSpec &spec, int argc, char **argv, Args &args) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp(spec);
            return 0;
        }
        const bool value = Contains(spec.values, a) || (spec.token && (a == "--module" || a == "--token"));
        const bool flag = Contains(spec.flags, a) || (TakesPin(spec) && a == "--pin-stdin");
        if (spec.token && !spec.pin && a == "--pin-stdin")
            return UsageError(spec, std::string(spec.name) + " needs no PIN: it takes no --pin-stdin");
        if (value) {
            if (i + 1 >= argc) return UsageError(spec, a + " needs a value");
            args.values[a] = argv[++i];
        } else if (flag) {
            args.flags.insert(a);
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return UsageError(spec, "unknown option '" + a + "'");
        } else {
            if (a == "--") {
                while (++i < argc) args.positional.push_back(argv[i]);
                break;
            }
            args.positional.push_back(a);
        }
    }
    if (args.positional.size() < spec.minPositional || args.positional.size() > spec.maxPositional)
        return UsageError(spec, "wrong number of arguments");
    return -1;
}
