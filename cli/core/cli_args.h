// Arguments of a subcommand, and its --help.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct CommandSpec {
    const char *name;
    const char *usage;                // after "reviv NAME ", without the token options
    const char *description;          // lines after the usage line
    std::vector<std::string> values;  // options that take a value
    std::vector<std::string> flags;   // options without a value
    size_t minPositional = 0, maxPositional = 0;
    bool token = false;  // takes --module PATH and --token LABEL|URI too
    bool pin = true;     // with token: takes --pin-stdin too
};

struct Args {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;

    bool has(const std::string &option) const { return flags.count(option) || values.count(option); }
    const std::string *get(const std::string &option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Exit status of a wrong command line.
inline constexpr int kUsageStatus = 2;

// Fills args. Returns -1 to go on; otherwise the exit status: 0 after --help,
// kUsageStatus after a message on a wrong command line.
int ParseArgs(const CommandSpec &spec, int argc, char **argv, Args &args);
// Prints "reviv NAME: MESSAGE (see --help)" and returns kUsageStatus.
int UsageError(const CommandSpec &spec, const std::string &message);
