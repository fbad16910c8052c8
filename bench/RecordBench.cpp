// CPU cost of recording a prompt: the wave audio device takes a null sound
// card's capture every 20 ms of the virtual clock into memory, then saves
// the WAV file. Rows for 10 s and for 5 minutes of recording; the time per
// row is processor time for the whole recording and its save.
#include "platform/loop/VirtualLoop.h"
#include "platform/mci/Mci.h"
#include "platform/wave/NullSoundCard.h"
#include "platform/wave/WavFile.h"
#include "platform/wave/WaveDevices.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const char* Element = "/tmp/kaveno-record-bench.wav";
const char* Saved = "/tmp/kaveno-record-bench-saved.wav";

void BM_RecordAndSave(benchmark::State& state)
{
    const auto seconds = static_cast<std::uint64_t>(state.range(0));
    platform::VirtualLoop loop;
    auto card = std::make_shared<platform::NullSoundCard>(platform::NullSoundCard::Options{true, {}, false});
    platform::ScopedDefaultOutput speaker{card};
    platform::ScopedDefaultInput microphone{card};
    std::ofstream(Element, std::ios::binary) << platform::wavHeader(platform::telephoneFormat(), 0);
    std::vector<std::uint8_t> voice(seconds * 16000);
    for (std::size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        card->setCaptureSignal(voice);
        MCI_OPEN_PARMS open{0, 0, "", Element, nullptr};
        mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT, &open);
        MCI_RECORD_PARMS record{};
        mciSendCommand(open.wDeviceID, MCI_RECORD, 0, &record);
        loop.advance(seconds * 1000);
        mciSendCommand(open.wDeviceID, MCI_STOP, MCI_WAIT, nullptr);
        MCI_SAVE_PARMS save{0, Saved};
        if (mciSendCommand(open.wDeviceID, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE, &save) != 0)
            state.SkipWithError("save failed");
        mciSendCommand(open.wDeviceID, MCI_CLOSE, MCI_WAIT, nullptr);
    }
    state.counters["recorded_s"] = static_cast<double>(seconds);
    std::remove(Element);
    std::remove(Saved);
}
BENCHMARK(BM_RecordAndSave)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
