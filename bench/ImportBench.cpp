// Import of a large number file, the list alone and through the window's
// import command (which repaints the window first), beside `wc -l` on the
// same file; and the cost of adding a result row at row 10
// and at row 100,000.
#include "app/ResultList.h"
#include "app/ResultListView.h"
#include "app/Unit2.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/ui/Dialogs.h"
#include "rtl/StringList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

const char* NumbersPath = "/tmp/kaveno-bench-numbers.txt";

void makeNumberFile(long count)
{
    struct stat st {};
    if (::stat(NumbersPath, &st) == 0 && st.st_size > 0)
        return;
    std::ofstream out(NumbersPath, std::ios::binary);
    std::string chunk;
    for (long i = 0; i < count; ++i) {
        chunk += std::to_string(13800000000L + i);
        chunk += "\r\n";
        if (chunk.size() > (1 << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
}

long fileSize()
{
    struct stat st {};
    return ::stat(NumbersPath, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// A "Vm...: N kB" figure of this process (VmHWM: peak since the last reset).
long statusKiB(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    const std::string format = std::string(field) + ": %ld";
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, format.c_str(), &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}
long peakKiB() { return statusKiB("VmHWM"); }
long residentKiB() { return statusKiB("VmRSS"); }

void resetPeak()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

class FileAnswer : public platform::ui::DialogProvider {
public:
    int messageBox(const std::string&, const std::string&, platform::ui::MsgIcon, platform::ui::MsgButtons) override
    {
        return platform::ui::IDOK;
    }
    bool inputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    bool fileDialog(const platform::ui::FileDialogRequest&, std::string& path) override
    {
        path = NumbersPath;
        return true;
    }
};

void BM_WcL(benchmark::State& state)
{
    makeNumberFile(state.range(0));
    const std::string cmd = std::string("wc -l ") + NumbersPath + " > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("wc failed");
    state.counters["file_MB"] = static_cast<double>(fileSize()) / 1e6;
}

void BM_Import(benchmark::State& state)
{
    makeNumberFile(state.range(0));
    platform::VirtualLoop loop;
    FileAnswer answer;
    platform::ui::setDialogProvider(&answer);
    TForm1 form;
    double peakRatio = 0;
    const long baseline = residentKiB();  // the window with an empty list
    for (auto _ : state) {
        state.PauseTiming();
        form.NumberList->Clear();
        resetPeak();
        state.ResumeTiming();
        form.SpeedButton1->click();
        state.PauseTiming();
        peakRatio =
            std::max(peakRatio, static_cast<double>(peakKiB() - baseline) * 1024.0 / static_cast<double>(fileSize()));
        if (form.NumberCount != state.range(0))
            state.SkipWithError("wrong count");
        state.ResumeTiming();
    }
    state.counters["peak_mem_per_file_byte"] = peakRatio;
    platform::ui::setDialogProvider(nullptr);
}

// Reading the file into a number list, as the import does after the window
// has repainted: the part of the import that grows with the file.
void BM_ReadList(benchmark::State& state)
{
    makeNumberFile(state.range(0));
    double peakRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const long before = residentKiB();
        state.ResumeTiming();
        TStringList list;
        list.LoadFromFile(NumbersPath);
        state.PauseTiming();
        peakRatio =
            std::max(peakRatio, static_cast<double>(peakKiB() - before) * 1024.0 / static_cast<double>(fileSize()));
        if (list.Count() != state.range(0))
            state.SkipWithError("wrong count");
        state.ResumeTiming();
    }
    state.counters["peak_mem_per_file_byte"] = peakRatio;
}

// Adding a row and scrolling it into view, with `range(0)` rows already there.
void BM_AddRow(benchmark::State& state)
{
    ResultListModel model;
    ResultListView view(&model);
    view.resize(500, 300);
    view.show();
    for (long i = 0; i < state.range(0); ++i)
        model.addRow(ResultRow{std::to_string(13800000000L + i), ""});
    long i = 0;
    for (auto _ : state) {
        model.addRow(ResultRow{std::to_string(i++), "5"});
        view.scrollToRow(model.rowCount() - 1);
        QCoreApplication::processEvents();
    }
}

}  // namespace

BENCHMARK(BM_WcL)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadList)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Import)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddRow)->Arg(10)->Arg(100'000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(NumbersPath);
    return 0;
}
