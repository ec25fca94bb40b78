// Peak memory of the demo: `reviv demo` run as a child process (it makes and
// removes its own SoftHSM2 token), its maximum resident set from wait4().
// Ends with the line "peak_kib demo <KiB>".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"

namespace {

const std::string kTool = std::string(REVIV_TEST_BINARY_DIR) + "/reviv";
long g_peakKib = -1;

// The demo's peak resident set in KiB, or -1 when it did not pass.
long RunDemo() {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(kTool.c_str(), "reviv", "demo", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;  // KiB on Linux
}

void BM_DemoPeakMemory(benchmark::State &state) {
    for (auto _ : state) {
        g_peakKib = RunDemo();
        if (g_peakKib < 0) return state.SkipWithError("reviv demo did not pass");
    }
    state.counters["peak_kib"] = static_cast<double>(g_peakKib);
}

}  // namespace

int main(int argc, char **argv) {
    bench::Initialize(argc, argv);
    benchmark::RegisterBenchmark("DemoPeakMemory", BM_DemoPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    if (g_peakKib < 0) {
        std::fprintf(stderr, "bench_demo: %s demo did not pass\n", kTool.c_str());
        return 1;
    }
    std::printf("peak_kib demo %ld\n", g_peakKib);
    return 0;
}
