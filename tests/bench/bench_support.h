// Shared by the benchmark programs: a throwaway SoftHSM2 token, side-by-side
// timing of the library against a reference, and the closing ratio lines.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "reviv.h"

namespace bench {

inline constexpr const char *kModule = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr const char *kPin = "1234";

// A token directory of its own, label "bench", user PIN 1234, removed at the end.
struct ThrowawayToken {
    std::string dir;
    bool ready = false;
    explicit ThrowawayToken(const char *prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir = tmpl;
        std::filesystem::create_directory(dir + "/tokens");
        const std::string conf = dir + "/softhsm2.conf";
        FILE *f = std::fopen(conf.c_str(), "w");
        if (f == nullptr) return;
        std::fprintf(f, "directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n",
                     dir.c_str());
        std::fclose(f);
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        ready = std::system(
                    "softhsm2-util --init-token --free --label bench --pin 1234 --so-pin 5678 "
                    ">/dev/null 2>&1") == 0;
    }
    ~ThrowawayToken() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    ThrowawayToken(const ThrowawayToken &) = delete;
    ThrowawayToken &operator=(const ThrowawayToken &) = delete;

    // Loads SoftHSM2 through the library, opens the session and logs in;
    // says what went wrong on stderr.
    bool OpenSession(const char *program) const {
        if (!ready) {
            std::fprintf(stderr, "%s: no SoftHSM2 token could be made\n", program);
            return false;
        }
        if (PXAPI_HSM_LoadHSM(kModule) != 0 || PXAPI_HSM_Open() != 0 || PXAPI_HSM_Login(kPin) != 0) {
            std::fprintf(stderr, "%s: no session on the token\n", program);
            return false;
        }
        return true;
    }
};

// name -> library time over the reference's, in the order first measured.
inline std::vector<std::pair<std::string, double>> &Ratios() {
    static std::vector<std::pair<std::string, double>> ratios;
    return ratios;
}

inline void Record(const std::string &name, double value) {
    for (auto &r : Ratios())
        if (r.first == name) {
            r.second = value;
            return;
        }
    Ratios().emplace_back(name, value);
}

// Library and reference alternate, `batch` calls at a time, each batch timed
// on its own and the order swapped every round, so that the drift of a shared
// machine falls on both alike. The ratio is the median of the per-round ratios.
// reset runs after each call, untimed: it puts back what a call changed (the
// objects it wrote to the token, say).
template <typename Library, typename Reference, typename Reset>
void Paired(benchmark::State &state, const char *name, int batch, Library library, Reference reference, Reset reset) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    bool libraryFirst = true;
    for (auto _ : state) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const bool runLibrary = (k == 0) == libraryFirst;
            bool ok = true, resetOk = true;
            Clock::duration spent{};
            for (int i = 0; i < batch && ok && resetOk; ++i) {
                const auto start = Clock::now();
                ok = runLibrary ? library() : reference();
                spent += Clock::now() - start;
                resetOk = reset();
            }
            t[runLibrary ? 0 : 1] = std::chrono::duration<double>(spent).count();
            if (!ok || !resetOk) {
                state.SkipWithError(!resetOk     ? "putting the token back failed"
                                    : runLibrary ? "a library call failed"
                                                 : "a reference call failed");
                return;
            }
        }
        libraryFirst = !libraryFirst;
        if (t[1] > 0) ratios.push_back(t[0] / t[1]);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    state.counters["ratio"] = median;
    Record(name, median);
}

template <typename Library, typename Reference>
void Paired(benchmark::State &state, const char *name, int batch, Library library, Reference reference) {
    Paired(state, name, batch, library, reference, [] { return true; });
}

// Google Benchmark without colour codes, which would stick to the ratio lines.
inline void Initialize(int argc, char **argv) {
    static std::vector<char *> args;
    static std::string color = "--benchmark_color=false";
    args.assign(argv, argv + argc);
    args.insert(args.begin() + 1, color.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

inline void PrintRatios() {
    std::fflush(stdout);
    for (const auto &[name, value] : Ratios()) std::printf("ratio %s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

}  // namespace bench
