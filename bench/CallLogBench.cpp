// What the call history costs a broadcast: one history line is an open for
// appending, a write and a close, and a call writes six or seven of them.
// Also the tray tooltip's cut to whole characters of the 8-bit code page.
#include "line/AdTapi.h"
#include "shell/antTaskbarIcon.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace {

const char* HistoryFile = "/tmp/kaveno-call-log-bench.his";

void BM_HistoryLine(benchmark::State& state)
{
    std::remove(HistoryFile);
    TApdTapiLog log(nullptr);
    log.TapiHistoryName = HistoryFile;
    for (auto _ : state)
        log.UpdateLog(tlConnected);
    state.SetItemsProcessed(state.iterations());
    std::remove(HistoryFile);
}
BENCHMARK(BM_HistoryLine);

void BM_HintCut(benchmark::State& state)
{
    const QString hint = QString::fromUtf8("Ostrel电话广播 V2.6 ").repeated(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(CutToCodePageBytes(hint, TantTaskbarIcon::HintLimit));
}
BENCHMARK(BM_HintCut)->Arg(1)->Arg(4);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
