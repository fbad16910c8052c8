// Start-up: wall time from starting the program to its first painted window
// (the splash) and to its main window's first paint (after the two-second
// splash), beside a minimal Qt Widgets program's first paint, on the display
// the benchmark runs on (scripts/bench uses Xvfb when there is none). Each
// iteration is the best of five starts, so that other work on the machine
// does not decide the figure. "Cold" rows run each start after the page
// cache was dropped, where the system allows it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string binDir()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

bool dropPageCache()
{
    ::sync();
    std::ofstream f("/proc/sys/vm/drop_caches");
    f << "3\n";
    f.flush();
    return f.good();
}

// Seconds from spawning `program` with KAVENO_STARTUP_PROBE=`probe` to its end.
double startOnce(const std::string& program, const char* probe, const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string("KAVENO_STARTUP_PROBE=") + probe);
    env.push_back("XDG_CONFIG_HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State& state, const char* program, const char* probe, bool cold)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    char home[] = "/tmp/kaveno-startup-XXXXXX";
    if (!::mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = binDir() + program;
    for (auto _ : state) {
        double best = -1;
        for (int i = 0; i < 5; ++i) {
            if (cold && !dropPageCache()) {
                state.SkipWithError("the page cache cannot be dropped here");
                break;
            }
            const double s = startOnce(path, probe, home);
            if (s < 0) {
                state.SkipWithError("the program did not start and end cleanly");
                break;
            }
            best = best < 0 ? s : std::min(best, s);
        }
        if (best < 0)
            break;
        state.SetIterationTime(best);
    }
    std::system((std::string("rm -rf ") + home).c_str());
}

void BM_MinimalQtFirstPaint(benchmark::State& s) { run(s, "minimal_qt", "first", false); }
void BM_KavenoFirstPaint(benchmark::State& s) { run(s, "kaveno", "first", false); }
void BM_KavenoMainWindowPaint(benchmark::State& s) { run(s, "kaveno", "main", false); }
void BM_MinimalQtFirstPaintCold(benchmark::State& s) { run(s, "minimal_qt", "first", true); }
void BM_KavenoFirstPaintCold(benchmark::State& s) { run(s, "kaveno", "first", true); }

}  // namespace

BENCHMARK(BM_MinimalQtFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KavenoFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KavenoMainWindowPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MinimalQtFirstPaintCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KavenoFirstPaintCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
