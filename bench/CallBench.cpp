// The program's own cost per broadcast call: CPU time for dial, connect, a
// 10 s prompt, a key, hang-up and the pause, on the virtual loop, so no
// waiting is counted. The whole stack runs: window, line device, binding,
// telephony service with its exchange, wave layer and a null sound card.
// Also the virtual time from the key reaching the device to the prompt's end.
#include "app/ResultList.h"
#include "app/Unit2.h"
#include "line/AdTapi.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimControl.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WaveDevices.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char* NumbersPath = "/tmp/kaveno-call-bench-numbers.txt";
const char* PromptPath = "/tmp/kaveno-call-bench-prompt.wav";

void put32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void put16(std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }

// Ten seconds of 8 kHz 16-bit mono.
void writePrompt()
{
    const std::uint32_t data = 8000 * 2 * 10;
    std::ofstream out(PromptPath, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + data);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, 8000);
    put32(out, 16000);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data);
    for (std::uint32_t i = 0; i < data / 2; ++i)
        put16(out, static_cast<std::uint16_t>(i * 37));
}

class NumberFile : public platform::ui::DialogProvider {
public:
    int messageBox(const std::string& text, const std::string&, platform::ui::MsgIcon,
                   platform::ui::MsgButtons) override
    {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return platform::ui::IDOK;
    }
    bool inputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    bool fileDialog(const platform::ui::FileDialogRequest&, std::string& path) override
    {
        path = NumbersPath;
        return true;
    }
};

// Resident memory of the process, in KiB.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The number list and the prompt.
void writeInputs(int calls)
{
    {
        std::ofstream out(NumbersPath, std::ios::binary);
        for (int i = 0; i < calls; ++i)
            out << 13800000000L + i << "\r\n";
    }
    writePrompt();
}

// The whole stack on the virtual loop, the window ready to broadcast to
// numbers that all answer and press 5 at `keyAt`.
struct Stack {
    platform::VirtualLoop loop;  // first: everything below runs on it
    std::shared_ptr<platform::NullSoundCard> card = std::make_shared<platform::NullSoundCard>();
    platform::ScopedDefaultOutput soundCard{card};
    NumberFile answers;
    std::unique_ptr<TForm1> form;

    explicit Stack(const char* keyAt)
    {
        platform::ui::setDialogProvider(&answers);
        tapiSimLoadConfig((std::string("line \"Simulated Voice Modem\" media=voice\n"
                                       "number . answer rings=1 keys=5@") +
                           keyAt + "\n")
                              .c_str());
        form = std::make_unique<TForm1>();
        form->SpeedButton1->click();
        form->Edit5->setText(PromptPath);
        form->Edit3->setText("");
    }
};

// Processor time of the whole process: the program and the simulated exchange.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void BM_BroadcastCall(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    writeInputs(calls);
    double perCallMs = 0;
    double keyToEndMs = -1;
    for (auto _ : state) {
        state.PauseTiming();
        Stack stack("9500ms");
        platform::VirtualLoop& loop = stack.loop;
        TForm1& form = *stack.form;
        std::uint64_t keyAt = 0, endAt = 0;
        auto onKey = form.ApdTapiDevice1->OnTapiDTMF;
        form.ApdTapiDevice1->OnTapiDTMF = [&](TApdCustomTapiDevice* d, char c, std::int32_t e) {
            keyAt = loop.now();
            onKey(d, c, e);
        };
        auto onWave = form.ApdTapiDevice1->OnTapiWaveNotify;
        form.ApdTapiDevice1->OnTapiWaveNotify = [&](TApdCustomTapiDevice* d, TWaveMessage m) {
            if (m == wnPlayDone)
                endAt = loop.now();
            onWave(d, m);
        };
        state.ResumeTiming();

        const double start = cpuSeconds();
        form.SpeedButton2->click();
        loop.runUntil([&] { return form.ListModel->rowCount() == calls && form.Phase() == TForm1::CallPhase::None; },
                      24ull * 3600 * 1000);
        const double spent = cpuSeconds() - start;

        state.PauseTiming();
        if (form.ListModel->rowCount() != calls || form.ListModel->rows().back().feedback != "5")
            state.SkipWithError("the broadcast did not run as expected");
        perCallMs = spent * 1000.0 / calls;
        keyToEndMs = static_cast<double>(endAt - keyAt);
        platform::ui::setDialogProvider(nullptr);
        state.ResumeTiming();
    }
    state.counters["cpu_ms_per_call"] = perCallMs;
    state.counters["key_to_prompt_end_virtual_ms"] = keyToEndMs;
}

// Memory of a long broadcast: resident size after the first 1,000 calls and
// at the end. Nothing the service or the simulated line keeps may grow with
// the number of calls; only the operator's result rows do.
void BM_BroadcastMemory(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    writeInputs(calls);
    for (auto _ : state) {
        Stack stack("1500ms");
        platform::VirtualLoop& loop = stack.loop;
        TForm1& form = *stack.form;
        form.SpeedButton2->click();
        long early = 0;
        const int mark = std::min(1000, calls);
        loop.runUntil(
            [&] {
                const int rows = form.ListModel->rowCount();
                if (rows == mark && !early)
                    early = residentKiB();
                return rows == calls && form.Phase() == TForm1::CallPhase::None;
            },
            24ull * 3600 * 1000 * 30);
        const long end = residentKiB();
        if (form.ListModel->rowCount() != calls)
            state.SkipWithError("the broadcast did not run as expected");
        state.counters["rss_kib_after_1000"] = static_cast<double>(early);
        state.counters["rss_kib_at_end"] = static_cast<double>(end);
        state.counters["rss_growth_kib_per_1000_calls"] =
            calls > mark ? static_cast<double>(end - early) * 1000.0 / (calls - mark) : 0.0;
        platform::ui::setDialogProvider(nullptr);
    }
}

}  // namespace

BENCHMARK(BM_BroadcastCall)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BroadcastMemory)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window writes its settings and every broadcast its journal: into a
    // folder of this run, never the operator's.
    char folder[] = "/tmp/kaveno-call-bench-XXXXXX";
    if (::mkdtemp(folder)) {
        ::setenv("XDG_CONFIG_HOME", folder, 1);
        ::setenv("XDG_DATA_HOME", folder, 1);
    }
    QApplication app(argc, argv);
    platform::ui::setModalDialogsAllowed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(NumbersPath);
    std::remove(PromptPath);
    std::filesystem::remove_all(folder);
    return 0;
}
