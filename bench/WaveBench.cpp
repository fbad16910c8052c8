// CPU cost of converting prompt audio for a call: a 44.1 kHz stereo 16-bit
// source streamed through the format mapper to 8 kHz 16-bit mono in the
// player's 48,000-byte buffers, beside sox converting the same bytes in the
// same run (its CPU time, start-up included, from the child's usage). Rows
// for 1 s of audio and for a 60 s prompt, where sox's start-up is spread out.
// BM_RememberedPrompt is what the second and later calls of a broadcast pay
// for the same prompt: the wave layer answers it from memory.
#include "platform/wave/CachingMapper.h"
#include "platform/wave/FormatMapper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint32_t SourceRate = 44100;
constexpr std::size_t PlayerChunk = 48000;
const char* SourceFile = "/tmp/kaveno-wave-bench.raw";
const char* SoxOutput = "/tmp/kaveno-wave-bench-8k.raw";

// Speech-like enough for a resampler: a few partials with a slow sweep.
std::vector<std::uint8_t> prompt(std::size_t seconds)
{
    const std::size_t frames = SourceRate * seconds;
    std::vector<std::uint8_t> out(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / SourceRate;
        const double f = 300 + 200 * std::sin(2 * M_PI * 0.5 * t);
        const double v = 6000 * std::sin(2 * M_PI * f * t) + 3000 * std::sin(2 * M_PI * 3 * f * t) +
            1500 * std::sin(2 * M_PI * 7100 * t);
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        for (int c = 0; c < 2; ++c) {
            out[i * 4 + 2 * c] = static_cast<std::uint8_t>(s & 0xFF);
            out[i * 4 + 2 * c + 1] = static_cast<std::uint8_t>(s >> 8);
        }
    }
    return out;
}

void BM_Mapper(benchmark::State& state)
{
    const auto source = prompt(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> out;
    out.reserve(PlayerChunk);
    std::size_t produced = 0;
    for (auto _ : state) {
        platform::FormatMapper mapper({platform::WaveTagPcm, 2, SourceRate, 16}, platform::telephoneFormat());
        produced = 0;
        for (std::size_t at = 0; at < source.size(); at += PlayerChunk) {
            out.clear();
            mapper.convert(std::span(source).subspan(at, std::min(PlayerChunk, source.size() - at)), out);
            produced += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_s"] = double(state.range(0));
    state.counters["out_bytes"] = double(produced);
}

void BM_RememberedPrompt(benchmark::State& state)
{
    const auto source = prompt(static_cast<std::size_t>(state.range(0)));
    const platform::WaveFormat cd{platform::WaveTagPcm, 2, SourceRate, 16};
    std::vector<std::uint8_t> out;
    auto playOnce = [&] {
        platform::CachingMapper mapper(cd, platform::telephoneFormat());
        out.clear();
        for (std::size_t at = 0; at < source.size(); at += PlayerChunk)
            mapper.convert(std::span(source).subspan(at, std::min(PlayerChunk, source.size() - at)), out);
        mapper.drain(out);
    };
    platform::forgetRememberedConversion();
    playOnce();  // the broadcast's first call converts
    for (auto _ : state) {
        playOnce();
        benchmark::DoNotOptimize(out.data());
    }
    platform::forgetRememberedConversion();
    state.counters["audio_s"] = double(state.range(0));
}

double childCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool haveSox()
{
    for (const char* dir : {"/usr/bin/sox", "/usr/local/bin/sox", "/bin/sox"})
        if (::access(dir, X_OK) == 0)
            return true;
    return false;
}

// sox on the same raw data, started directly (no shell); the iteration time
// is the child's CPU time.
void BM_Sox(benchmark::State& state)
{
    if (!haveSox()) {
        state.SkipWithError("sox is not installed: no comparison row");
        return;
    }
    const auto source = prompt(static_cast<std::size_t>(state.range(0)));
    std::FILE* f = std::fopen(SourceFile, "wb");
    std::fwrite(source.data(), 1, source.size(), f);
    std::fclose(f);
    const std::string rate = std::to_string(SourceRate);
    std::vector<std::string> args{"sox", "-t",     "raw", "-r",       rate, "-e",  "signed", "-b",
                                  "16",  "-c",     "2",   SourceFile, "-t", "raw", "-r",     "8000",
                                  "-e",  "signed", "-b",  "16",       "-c", "1",   SoxOutput};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        const double before = childCpuSeconds();
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox failed");
            break;
        }
        state.SetIterationTime(childCpuSeconds() - before);
    }
    state.counters["audio_s"] = double(state.range(0));
    std::remove(SourceFile);
    std::remove(SoxOutput);
}

}  // namespace

BENCHMARK(BM_Mapper)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RememberedPrompt)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->Arg(1)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
