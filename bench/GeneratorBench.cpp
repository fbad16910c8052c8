// The number-list generator's write path writing 10,000,000 numbers to a
// file, beside seq writing the same numbers to a file in the same folder, in
// the same run. Iteration time is wall time, file creation and the final
// rename included; "cpu_ms" is the processor time (seq's from the child's
// usage, start-up included).
#include "tools/NumberListWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that seq runs with this process's own environment.
extern char** environ;

namespace {

constexpr std::int32_t Count = 10'000'000;
constexpr std::uint64_t Slice = 1 << 16;  // what the window writes between two looks at itself

const std::string& folder()
{
    // Made once, on first use, under TMPDIR when it is set and not empty, else under /tmp; if
    // mkdtemp fails, /tmp itself is used.
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kaveno-generator-bench-XXXXXX";
        return std::string(::mkdtemp(tmpl.data()) ? tmpl : "/tmp");
    }();
    return dir;
}

double seconds(const rusage& u)
{
    // User plus system time, with the microseconds summed before dividing, e.g. 2 s 700000 µs plus
    // 1 s 500000 µs gives 3 + 1.2 = 4.2 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ownCpu()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u);
}

double childCpu()
{
    // Counts only children that have been waited for, so BM_Seq reads it again only after waitpid
    // has returned.
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return seconds(u);
}

void BM_Generator(benchmark::State& state)
{
    const std::string target = folder() + "/generated.txt";
    double cpu = 0;
    for (auto _ : state) {
        ::unlink(target.c_str());
        const double cpuBefore = ownCpu();
        const auto start = std::chrono::steady_clock::now();
        NumberListWriter writer(target, "", "", 1, Count);
        // Writes in slices until the writer reports all numbers written; Commit then finishes the
        // file inside the timed span.
        while (!writer.Done())
            writer.WriteSome(Slice);
        writer.Commit();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += ownCpu() - cpuBefore;
    }
    // The size is that of the last iteration's file, left in place until here.
    struct stat st {};
    ::stat(target.c_str(), &st);
    state.counters["bytes"] = double(st.st_size);
    state.counters["cpu_ms"] = 1000 * cpu / double(state.iterations());
    ::unlink(target.c_str());
}

void BM_Seq(benchmark::State& state)
{
    const std::string target = folder() + "/seq.txt";
    const std::string last = std::to_string(Count);
    const char* argv[] = {"seq", "1", last.c_str(), nullptr};
    double cpu = 0;
    for (auto _ : state) {
        ::unlink(target.c_str());
        const double cpuBefore = childCpu();
        const auto start = std::chrono::steady_clock::now();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        int status = 0;
        // Succeeds only if the spawn worked, the wait returned this child, and seq exited normally
        // with status 0.
        const bool ok = ::posix_spawnp(&pid, "seq", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0 &&
            ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        if (!ok) {
            state.SkipWithError("seq failed or is not installed: no comparison row");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += childCpu() - cpuBefore;
    }
    struct stat st {};
    ::stat(target.c_str(), &st);
    state.counters["bytes"] = double(st.st_size);
    // The divisor is kept at least 1 for when seq failed on the first iteration.
    state.counters["cpu_ms"] = 1000 * cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    ::unlink(target.c_str());
}

}  // namespace

// With manual time, the reported time is the wall time passed to SetIterationTime, over exactly
// ten iterations.
BENCHMARK(BM_Generator)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Seq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::rmdir(folder().c_str());
    return 0;
}
