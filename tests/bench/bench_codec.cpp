// Conversion and DER costs. The conversion loop is set against one bulk
// iconv() call over the same bytes; the ratio lines close the output.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "charset/charset.h"
#include "der/der.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 1 MiB of EUC-KR: runs of KS X 1001 syllables and of ASCII words.
const Bytes &EucKrText() {
    static const Bytes text = [] {
        Bytes t;
        // A fixed seed and a generator whose sequence the C++ standard defines give the same text
        // on each run, so times can be compared between runs.
        std::mt19937 rng(7);
        // A round adds at most 8 syllables and a space, 17 bytes. The loop is last entered at
        // 1048567 bytes or fewer, so the text ends between 1048568 and 1048584 bytes, within 8 of
        // 1 MiB.
        while (t.size() < (1u << 20) - 8) {
            int run = 1 + static_cast<int>(rng() % 8);
            if (rng() % 2) {
                for (int i = 0; i < run; ++i) {
                    // Lead bytes 0xB0 to 0xC8 and trail bytes 0xA1 to 0xFE span the 25*94 = 2350
                    // Hangul syllables of KS X 1001, so each pair is an assigned character and
                    // converts.
                    t.push_back(static_cast<unsigned char>(0xB0 + rng() % 25));
                    t.push_back(static_cast<unsigned char>(0xA1 + rng() % 94));
                }
            } else {
                for (int i = 0; i < run; ++i) t.push_back(static_cast<unsigned char>('a' + rng() % 26));
            }
            t.push_back(' ');
        }
        return t;
    }();
    return text;
}

// Made from the EUC-KR text with the library's own converter, so every character in it has an
// EUC-KR form for the way back. A failure aborts, as no benchmark could use the result.
const Bytes &Utf8Text() {
    static const Bytes text = [] {
        PX_BIN in = {static_cast<int>(EucKrText().size()), const_cast<unsigned char *>(EucKrText().data())};
        PX_BIN out = {0, nullptr};
        if (CS_Convert(&out, &in, CS_EUCKR, CS_UTF8) != 0) std::abort();
        Bytes t(out.data, out.data + out.length);
        PXAPI_BIN_Reset(&out);
        return t;
    }();
    return text;
}

// Each round also pays for the output buffer that the library hands out and the reset that
// releases it, whereas BulkIconv writes into one buffer allocated before its loop.
void ConvertLoop(benchmark::State &state, const Bytes &text, int from, int to) {
    PX_BIN in = {static_cast<int>(text.size()), const_cast<unsigned char *>(text.data())};
    for (auto _ : state) {
        PX_BIN out = {0, nullptr};
        if (CS_Convert(&out, &in, from, to) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data);
        PXAPI_BIN_Reset(&out);
    }
    // Throughput counts input bytes here and in BulkIconv, so the two rates can be set side by
    // side.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BulkIconv(benchmark::State &state, const Bytes &text, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    // Room for the worst case: a two-byte EUC-KR character grows to three bytes of UTF-8 and ASCII
    // stays at one, so three times the input is always enough, and the other direction shrinks.
    Bytes out(text.size() * 3 + 4);
    for (auto _ : state) {
        // Null buffers put the descriptor back in its initial state, so that a round does not
        // depend on the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and counts both sizes down, so all four are set again each
        // round.
        char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(text.data()));
        char *dst = reinterpret_cast<char *>(out.data());
        size_t left = text.size(), room = out.size();
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Convert_EucKrToUtf8(benchmark::State &s) { ConvertLoop(s, EucKrText(), CS_EUCKR, CS_UTF8); }
void BM_Iconv_EucKrToUtf8(benchmark::State &s) { BulkIconv(s, EucKrText(), "UTF-8", "EUC-KR"); }
void BM_Convert_Utf8ToEucKr(benchmark::State &s) { ConvertLoop(s, Utf8Text(), CS_UTF8, CS_EUCKR); }
void BM_Iconv_Utf8ToEucKr(benchmark::State &s) { BulkIconv(s, Utf8Text(), "EUC-KR", "UTF-8"); }

// The function names become the benchmark names, and main looks the times up by them; a renamed
// function needs its string there changed too, or its ratio line disappears.
BENCHMARK(BM_Convert_EucKrToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_EucKrToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Utf8ToEucKr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_Utf8ToEucKr)->Unit(benchmark::kMillisecond);

Bytes Modulus() {
    Bytes m(256);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(0xC3 ^ (i * 7));
    return m;
}

void BM_Der_WritePublicKey(benchmark::State &state) {
    Bytes modulus = Modulus(), exponent = {0x01, 0x00, 0x01}, buf(1024);
    for (auto _ : state) {
        // The length goes in as the room in buf and comes out as the bytes written, so it has to
        // be set anew each round.
        PX_BIN out = {1024, buf.data()};
        DER_CTX ctx;
        DER_ITEM item;
        DER_InitWriter(&ctx, &out);
        DER_OpenConstructed(&ctx, 0x30);
        DER_PutItem(&ctx, DER_SetItem(&item, modulus.data(), 256), 0x02);
        DER_PutItem(&ctx, DER_SetItem(&item, exponent.data(), 3), 0x02);
        DER_CloseConstructed(&ctx, nullptr);
        DER_FreeWriter(&ctx);
        // 4 header bytes and 257 content bytes make 261 for the modulus, 2 and 3 make 5 for the
        // exponent, and the outer SEQUENCE header adds 4: 270.
        if (out.length != 270) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(buf.data());
    }
}

void BM_Der_ReadPublicKey(benchmark::State &state) {
    Bytes modulus = Modulus(), exponent = {0x01, 0x00, 0x01}, buf(1024);
    PX_BIN out = {1024, buf.data()};
    DER_CTX ctx;
    DER_ITEM item;
    // The key is encoded once, outside the timing; out then holds the encoded length, which bounds
    // the reader in the loop.
    DER_InitWriter(&ctx, &out);
    DER_OpenConstructed(&ctx, 0x30);
    DER_PutItem(&ctx, DER_SetItem(&item, modulus.data(), 256), 0x02);
    DER_PutItem(&ctx, DER_SetItem(&item, exponent.data(), 3), 0x02);
    DER_CloseConstructed(&ctx, nullptr);
    DER_FreeWriter(&ctx);
    for (auto _ : state) {
        DER_ITEM n{}, e{};
        DER_InitReader(&ctx, &out);
        DER_EnterConstructed(&ctx, nullptr, 0x30);
        DER_GetItem(&ctx, &n, 0x02);
        DER_GetItem(&ctx, &e, 0x02);
        DER_LeaveConstructed(&ctx, nullptr);
        DER_FreeReader(&ctx);
        // The modulus must come back as 256 bytes, not 257: the reader is expected to drop the
        // leading zero that the encoding carries.
        if (n.length != 256 || e.length != 3) state.SkipWithError("wrong contents");
        benchmark::DoNotOptimize(n.data);
    }
}

BENCHMARK(BM_Der_WritePublicKey);
BENCHMARK(BM_Der_ReadPublicKey);

// Keeps each run's time per iteration so that the ratios can follow the table.
// Without colour codes, which would stick to the ratio lines.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> perIteration;
    // Keeps only plain runs, not aggregates such as means, and skips those without iterations to
    // avoid dividing by zero. A repeated name overwrites the earlier time. The base class still
    // has to be called, as it prints the table.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                perIteration[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    bench::Initialize(argc, argv);
    // Build the tables and the texts before anything is timed.
    EucKrText();
    Utf8Text();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    // A ratio above 1 means the library takes longer than iconv. When a filter leaves out either
    // benchmark, its name is not in the map and no ratio is recorded.
    auto ratio = [&](const char *name, const char *loop, const char *bulk) {
        auto a = recorder.perIteration.find(loop), b = recorder.perIteration.find(bulk);
        if (a != recorder.perIteration.end() && b != recorder.perIteration.end() && b->second > 0)
            bench::Record(name, a->second / b->second);
    };
    ratio("convert_euckr_to_utf8_vs_iconv", "BM_Convert_EucKrToUtf8", "BM_Iconv_EucKrToUtf8");
    ratio("convert_utf8_to_euckr_vs_iconv", "BM_Convert_Utf8ToEucKr", "BM_Iconv_Utf8ToEucKr");
    bench::PrintRatios();
    return 0;
}
