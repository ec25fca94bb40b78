#include "platform/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct TraceSink {
    bool chosen = false;  // REVIV_TRACE read, or a sink set
    bool off = false;
    FILE *file = nullptr;  // null: the standard error stream
};

TraceSink g_trace;
std::mutex g_traceLock;  // lines may come from a dialog's thread

#ifdef _WIN32
constexpr char kAppend[] = "a";
#else
constexpr char kAppend[] = "ae";  // not inherited by the helper programs
#endif

bool Choose(const char *sink) {
    if (g_trace.file != nullptr) std::fclose(g_trace.file);
    g_trace = {true, false, nullptr};
    if (sink == nullptr || *sink == '\0' || !std::strcmp(sink, "stderr")) return true;
    if (!std::strcmp(sink, "off")) {
        g_trace.off = true;
        return true;
    }
    g_trace.file = std::fopen(sink, kAppend);
    if (g_trace.file != nullptr) return true;
    // Lines asked for are not dropped: they go where they went before.
    std::fprintf(stderr, "REVIV_TRACE: cannot open %s: %s; the trace goes to standard error\n", sink,
                 std::strerror(errno));
    return false;
}

}  // namespace

void HSM_Trace(const char *format, ...) {
    const std::lock_guard lock(g_traceLock);
    if (!g_trace.chosen) Choose(std::getenv("REVIV_TRACE"));
    if (g_trace.off) return;
    FILE *out = g_trace.file != nullptr ? g_trace.file : stderr;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    // A host that ends abruptly keeps its lines.
    if (out != stderr) std::fflush(out);
}

bool PLT_SetTraceSink(const char *sink) {
    const std::lock_guard lock(g_traceLock);
    return Choose(sink);
}
