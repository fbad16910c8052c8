#include "platform/loop/Loop.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

class RealClockDriver final : public LoopDriver {
public:
    std::uint64_t now() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - m_start).count());
    }
    void sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void waitUntil(std::uint64_t deadline) override
    {
        // Without a toolkit nothing can post from outside, so sleeping to the deadline is exact.
        const auto n = now();
        if (deadline > n)
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline - n));
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

struct Posted {
    TargetId target;
    std::uint32_t code;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

struct Timer {
    std::uint32_t interval;
    bool repeat;
    TimerCallback callback;
    std::uint64_t due;
    std::uint64_t seq;  // breaks ties: earlier set fires first
};

struct Target {
    MessageHandler handler;
    bool topLevel;
};

struct LoopState {
    std::unique_ptr<LoopDriver> driver = std::make_unique<RealClockDriver>();
    std::unordered_map<TargetId, Target> targets;
    TargetId nextTarget = 1;
    std::deque<Posted> queue;
    std::unordered_map<TimerId, Timer> timers;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TimerId> schedule;  // (due, seq) -> timer
    std::map<std::pair<TargetId, std::uintptr_t>, TimerId> windowTimers;
    TimerId nextTimer = 1;
    std::uint64_t nextSeq = 1;
    ErrorHandler errorHandler;
    bool quitRequested = false;
};

LoopState& state()
{
    static LoopState s;
    return s;
}

template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (...) {
        reportError(std::current_exception());
    }
}

void schedule(TimerId id, Timer& t)
{
    auto& s = state();
    t.seq = s.nextSeq++;
    s.schedule.emplace(std::make_pair(t.due, t.seq), id);
}

void notifyTimers()
{
    auto& s = state();
    if (!s.schedule.empty())
        s.driver->timersChanged(s.schedule.begin()->first.first);
}

bool dispatchOnePosted()
{
    auto& s = state();
    if (s.queue.empty())
        return false;
    Posted m = s.queue.front();
    s.queue.pop_front();
    auto it = s.targets.find(m.target);
    if (it == s.targets.end())
        return true;
    MessageHandler handler = it->second.handler;  // the handler may destroy its target
    guarded([&] { handler(m.code, m.wParam, m.lParam); });
    return true;
}

bool fireOneDueTimer()
{
    auto& s = state();
    if (s.schedule.empty())
        return false;
    auto first = s.schedule.begin();
    if (first->first.first > s.driver->now())
        return false;
    const TimerId id = first->second;
    s.schedule.erase(first);
    auto it = s.timers.find(id);
    if (it == s.timers.end())
        return true;
    TimerCallback cb = it->second.callback;
    if (it->second.repeat) {
        it->second.due = s.driver->now() + it->second.interval;
        schedule(id, it->second);
    } else {
        s.timers.erase(it);
    }
    notifyTimers();
    guarded(cb);
    return true;
}

bool timerDue()
{
    auto& s = state();
    return !s.schedule.empty() && s.schedule.begin()->first.first <= s.driver->now();
}

void eraseTimer(TimerId id)
{
    auto& s = state();
    auto it = s.timers.find(id);
    if (it == s.timers.end())
        return;
    s.schedule.erase(std::make_pair(it->second.due, it->second.seq));
    s.timers.erase(it);
}

} // namespace

void LoopDriver::run()
{
    auto& s = state();
    while (!s.quitRequested) {
        processMessages();
        if (s.quitRequested)
            break;
        waitMessage(Infinite);
    }
}

std::unique_ptr<LoopDriver> setDriver(std::unique_ptr<LoopDriver> d)
{
    auto& s = state();
    auto old = std::move(s.driver);
    s.driver = d ? std::move(d) : std::make_unique<RealClockDriver>();
    return old;
}

LoopDriver& driver() { return *state().driver; }

TargetId createTarget(MessageHandler handler, bool topLevel)
{
    auto& s = state();
    const TargetId id = s.nextTarget++;
    s.targets.emplace(id, Target{std::move(handler), topLevel});
    return id;
}

void destroyTarget(TargetId target)
{
    auto& s = state();
    s.targets.erase(target);
    for (auto it = s.windowTimers.begin(); it != s.windowTimers.end();) {
        if (it->first.first == target) {
            eraseTimer(it->second);
            it = s.windowTimers.erase(it);
        } else {
            ++it;
        }
    }
}

bool targetExists(TargetId target) { return state().targets.count(target) != 0; }

bool postMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam)
{
    auto& s = state();
    if (!s.targets.count(target))
        return false;
    s.queue.push_back(Posted{target, code, wParam, lParam});
    s.driver->wake();
    return true;
}

void broadcastMessage(std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam)
{
    auto& s = state();
    std::map<TargetId, bool> ordered;  // deterministic order
    for (const auto& [id, t] : s.targets)
        if (t.topLevel)
            ordered.emplace(id, true);
    for (const auto& entry : ordered)
        s.queue.push_back(Posted{entry.first, code, wParam, lParam});
    if (!ordered.empty())
        s.driver->wake();
}

std::intptr_t sendMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam)
{
    auto& s = state();
    auto it = s.targets.find(target);
    if (it == s.targets.end())
        return 0;
    MessageHandler handler = it->second.handler;
    return handler(code, wParam, lParam);
}

bool setTimer(TargetId target, std::uintptr_t id, std::uint32_t intervalMs)
{
    auto& s = state();
    if (!s.targets.count(target))
        return false;
    killTimer(target, id);
    const TimerId t = startTimer(intervalMs, [target, id] { postMessage(target, WM_TIMER, id, 0); });
    s.windowTimers[{target, id}] = t;
    return true;
}

bool killTimer(TargetId target, std::uintptr_t id)
{
    auto& s = state();
    auto it = s.windowTimers.find({target, id});
    if (it == s.windowTimers.end())
        return false;
    eraseTimer(it->second);
    s.windowTimers.erase(it);
    return true;
}

TimerId startTimer(std::uint32_t intervalMs, TimerCallback callback, bool repeat)
{
    auto& s = state();
    const TimerId id = s.nextTimer++;
    Timer t{intervalMs, repeat, std::move(callback), s.driver->now() + intervalMs, 0};
    auto [it, _] = s.timers.emplace(id, std::move(t));
    schedule(id, it->second);
    notifyTimers();
    return id;
}

void stopTimer(TimerId timer) { eraseTimer(timer); }

std::uint64_t now() { return state().driver->now(); }
std::uint32_t tickCount() { return static_cast<std::uint32_t>(now()); }
void sleepMs(std::uint32_t ms) { state().driver->sleep(ms); }

bool hasPending() { return !state().queue.empty() || timerDue(); }

void processMessages()
{
    auto& s = state();
    s.driver->pumpPlatform();
    for (;;) {
        while (dispatchOnePosted()) {
        }
        if (!fireOneDueTimer())
            break;
    }
    notifyTimers();  // a driver timer that fired early must be armed again
}

bool waitMessage(std::uint32_t timeoutMs)
{
    auto& s = state();
    if (hasPending())
        return true;
    const std::uint64_t start = s.driver->now();
    std::uint64_t target = timeoutMs == Infinite ? UINT64_MAX : start + timeoutMs;
    if (!s.schedule.empty())
        target = std::min(target, s.schedule.begin()->first.first);
    s.driver->waitUntil(target);
    return hasPending();
}

void run()
{
    state().quitRequested = false;
    state().driver->run();
}

void quit()
{
    state().quitRequested = true;
    state().driver->quit();
    state().driver->wake();
}

void setErrorHandler(ErrorHandler handler) { state().errorHandler = std::move(handler); }

void reportError(std::exception_ptr error)
{
    auto& s = state();
    if (s.errorHandler) {
        ErrorHandler h = s.errorHandler;
        try {
            h(error);
        } catch (...) {
            std::fputs("error display failed\n", stderr);
        }
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unhandled error: %s\n", e.what());
    } catch (...) {
        std::fputs("unhandled error\n", stderr);
    }
}

void resetLoop()
{
    auto& s = state();
    s.targets.clear();
    s.queue.clear();
    s.timers.clear();
    s.schedule.clear();
    s.windowTimers.clear();
    s.quitRequested = false;
}

} // namespace platform
