/*
 * Keeps all loop state in one function-local LoopState and drives it through the installed
 * LoopDriver, which supplies the clock, blocking and wake-ups. Posted messages wait in a FIFO
 * queue, timers in a map ordered by (due, seq), and descriptor watches in a map checked with
 * poll(). processMessages drains the queue and the due timers in turn, then dispatches ready
 * watches once. Window timers are callback timers that post WM_TIMER and are tracked per (target,
 * id), so destroyTarget can drop them. Handlers run through runReportingErrors, so an exception
 * goes to the error handler instead of unwinding the loop.
 */
#include "platform/loop/Loop.h"

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

// The default driver counts milliseconds on the steady clock since its construction; only a
// watched descriptor or the deadline ends its waits.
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
        // Without a toolkit only a watched descriptor can end the wait early.
        const auto n = now();
        if (deadline <= n)
            return;
        const std::uint64_t ms = deadline - n;
        // UINT64_MAX means no deadline and becomes poll's -1. Other waits are capped at the
        // largest int, so a deadline 5000 ms ahead polls with 5000.
        waitForWatches(deadline == UINT64_MAX ? -1 : static_cast<int>(std::min<std::uint64_t>(ms, 0x7FFFFFFF)));
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

struct Posted {
    TargetId target;
    std::uint32_t code;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    Origin origin;
};

struct Timer {
    std::uint32_t interval;
    bool repeat;
    TimerCallback callback;
    std::uint64_t due;
    std::uint64_t seq;  // breaks ties: earlier set fires first
    Origin origin;
};

struct Target {
    MessageHandler handler;
    bool topLevel;
    Origin origin;
};

struct Watch {
    int fd;
    unsigned events;
    std::shared_ptr<FdCallback> callback;  // kept alive while it runs
    Origin origin;
    bool running = false;  // a nested dispatch skips it
};

// For every live timer, schedule holds exactly one entry, keyed by that timer's current (due,
// seq); eraseTimer relies on this to find and drop it.
struct LoopState {
    std::unique_ptr<LoopDriver> driver = std::make_unique<RealClockDriver>();
    std::unordered_map<TargetId, Target> targets;
    TargetId nextTarget = 1;
    std::deque<Posted> queue;
    std::unordered_map<TimerId, Timer> timers;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TimerId> schedule;  // (due, seq) -> timer
    // Maps (target, caller's timer id) to the callback timer that posts WM_TIMER, so setTimer can
    // replace it and destroyTarget can drop it.
    std::map<std::pair<TargetId, std::uintptr_t>, TimerId> windowTimers;
    std::map<WatchId, Watch> watches;  // in the order they were added
    WatchId nextWatch = 1;
    TimerId nextTimer = 1;
    std::uint64_t nextSeq = 1;
    ErrorHandler errorHandler;
    bool quitRequested = false;
};

LoopState& state()
{
    // Being a function-local static, the state is built on first use, whatever order other statics
    // start in.
    static LoopState s;
    return s;
}

void schedule(TimerId id, Timer& t)
{
    auto& s = state();
    // Each scheduling gets a fresh seq, so two timers due in the same millisecond both keep a map
    // entry and fire in the order they were scheduled.
    t.seq = s.nextSeq++;
    s.schedule.emplace(std::make_pair(t.due, t.seq), id);
}

void notifyTimers()
{
    auto& s = state();
    // Gives the driver the earliest due time so it can arm its own wake-up; nothing is sent when
    // no timer is left.
    if (!s.schedule.empty())
        s.driver->timersChanged(s.schedule.begin()->first.first);
}

bool dispatchOnePosted()
{
    auto& s = state();
    if (s.queue.empty())
        return false;
    // The message is copied and popped before dispatch, so a handler that calls processMessages
    // itself never runs it again.
    Posted m = s.queue.front();
    s.queue.pop_front();
    auto it = s.targets.find(m.target);
    // A message whose target was destroyed after posting is dropped, but it still counts as
    // dispatched so the caller keeps draining.
    if (it == s.targets.end())
        return true;
    MessageHandler handler = it->second.handler;  // the handler may destroy its target
    runReportingErrors([&] { handler(m.code, m.wParam, m.lParam); });
    return true;
}

bool fireOneDueTimer()
{
    auto& s = state();
    if (s.schedule.empty())
        return false;
    auto first = s.schedule.begin();
    // If the earliest entry is not yet due, none is.
    if (first->first.first > s.driver->now())
        return false;
    const TimerId id = first->second;
    // The entry leaves the schedule before the callback runs, so a nested processMessages cannot
    // fire it twice.
    s.schedule.erase(first);
    auto it = s.timers.find(id);
    if (it == s.timers.end())
        return true;
    // The callback is copied because it may stop this timer, which erases the Timer that holds the
    // original.
    TimerCallback cb = it->second.callback;
    if (it->second.repeat) {
        // The next due time counts from now, not from the old due time: a 100 ms timer handled at
        // 130 ms is next due at 230 ms.
        it->second.due = s.driver->now() + it->second.interval;
        schedule(id, it->second);
    } else {
        // A one-shot timer is forgotten before it runs, so calling stopTimer from its own callback
        // finds nothing to stop.
        s.timers.erase(it);
    }
    notifyTimers();
    runReportingErrors(cb);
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

short pollMask(unsigned events)
{
    // Only readable and writable map to request bits; poll reports hang-ups and errors without
    // being asked.
    return static_cast<short>(((events & FdReadable) ? POLLIN : 0) | ((events & FdWritable) ? POLLOUT : 0));
}

// The ready watches with what they are ready for; timeoutMs as for poll().
std::vector<std::pair<WatchId, unsigned>> readyWatches(int timeoutMs)
{
    auto& s = state();
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, w] : s.watches) {
        // Watches with no events, and watches whose callback is running, are left out of the poll.
        if (!w.events || w.running)
            continue;
        fds.push_back(pollfd{w.fd, pollMask(w.events), 0});
        ids.push_back(id);
    }
    std::vector<std::pair<WatchId, unsigned>> ready;
    if (fds.empty()) {
        // With nothing to poll, the wait becomes a plain sleep; -1 sleeps for the largest int
        // count of milliseconds.
        if (timeoutMs != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 0x7FFFFFFF : timeoutMs));
        return ready;
    }
    int n = 0;
    do
        n = ::poll(fds.data(), fds.size(), timeoutMs);
    while (n < 0 && errno == EINTR);
    // On an error or a timeout n is not positive, so no revents are read.
    for (std::size_t i = 0; n > 0 && i < fds.size(); ++i) {
        const short r = fds[i].revents;
        unsigned events = 0;
        // A hang-up or an error wakes either kind of watch: the read or the
        // write that follows tells the callback what happened.
        const bool broken = r & (POLLHUP | POLLERR | POLLNVAL);
        if (broken || (r & (POLLIN | POLLPRI)))
            events |= FdReadable;
        if (broken || (r & POLLOUT))
            events |= FdWritable;
        if (events)
            ready.emplace_back(ids[i], events);
    }
    return ready;
}

bool dispatchReadyWatches()
{
    auto& s = state();
    if (s.watches.empty())
        return false;
    // Polls without blocking. The list is a snapshot, so callbacks may add or remove watches while
    // it is walked.
    const auto ready = readyWatches(0);
    for (const auto& [id, events] : ready) {
        auto it = s.watches.find(id);  // an earlier callback may have removed it
        if (it == s.watches.end() || it->second.running)
            continue;
        // Masks with the events wanted now, because an earlier callback may have changed them
        // after the poll.
        const unsigned wanted = events & it->second.events;
        if (!wanted)
            continue;
        auto callback = it->second.callback;
        // The running flag keeps a nested processMessages inside this callback from polling the
        // watch and calling it again.
        it->second.running = true;
        runReportingErrors([&] { (*callback)(wanted); });
        // Looked up again because the callback may have removed its own watch.
        if (auto again = s.watches.find(id); again != s.watches.end())
            again->second.running = false;
    }
    // True whenever any watch was ready, even if none of them was dispatched.
    return !ready.empty();
}

bool watchReady()
{
    auto& s = state();
    // Polls with a zero timeout, so every hasPending call costs one poll() while any watch exists.
    return !s.watches.empty() && !readyWatches(0).empty();
}

}  // namespace

void LoopDriver::run()
{
    auto& s = state();
    // Dispatches everything pending, then blocks until more arrives. A quit set by a handler is
    // checked again before blocking.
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
    // Passing null reinstalls a real-clock driver, so there is always a driver to call.
    s.driver = d ? std::move(d) : std::make_unique<RealClockDriver>();
    return old;
}

LoopDriver& driver() { return *state().driver; }

TargetId createTarget(MessageHandler handler, bool topLevel, Origin origin)
{
    auto& s = state();
    // Ids start at 1 and are never reused, which keeps 0 free to mean no target.
    const TargetId id = s.nextTarget++;
    s.targets.emplace(id, Target{std::move(handler), topLevel, origin});
    return id;
}

void destroyTarget(TargetId target)
{
    auto& s = state();
    s.targets.erase(target);
    // The target's window timers go with it, so no repeating timer outlives the target and keeps
    // firing.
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

bool postMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam, Origin origin)
{
    auto& s = state();
    if (!s.targets.count(target))
        return false;
    s.queue.push_back(Posted{target, code, wParam, lParam, origin});
    // Lets a driver that is blocked in a toolkit come back and dispatch the new message.
    s.driver->wake();
    return true;
}

void broadcastMessage(std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam, Origin origin)
{
    auto& s = state();
    // targets is unordered; collecting the ids in a std::map queues the messages in ascending id,
    // which is creation order.
    std::map<TargetId, bool> ordered;  // deterministic order
    for (const auto& [id, t] : s.targets)
        if (t.topLevel)
            ordered.emplace(id, true);
    for (const auto& entry : ordered)
        s.queue.push_back(Posted{entry.first, code, wParam, lParam, origin});
    if (!ordered.empty())
        s.driver->wake();
}

std::intptr_t sendMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam)
{
    auto& s = state();
    auto it = s.targets.find(target);
    if (it == s.targets.end())
        return 0;
    // The handler is called at once, bypassing the queue and runReportingErrors, so an exception
    // reaches the caller; an unknown target yields 0.
    MessageHandler handler = it->second.handler;
    return handler(code, wParam, lParam);
}

bool setTimer(TargetId target, std::uintptr_t id, std::uint32_t intervalMs, Origin origin)
{
    auto& s = state();
    if (!s.targets.count(target))
        return false;
    // Setting the same id again replaces the old timer and restarts its interval.
    killTimer(target, id);
    const TimerId t = startTimer(
        intervalMs, [target, id, origin] { postMessage(target, WM_TIMER, id, 0, origin); }, true, origin);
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

TimerId startTimer(std::uint32_t intervalMs, TimerCallback callback, bool repeat, Origin origin)
{
    auto& s = state();
    const TimerId id = s.nextTimer++;
    // The first due time is intervalMs after now; the seq of 0 is replaced by schedule(). An
    // interval of 0 fires on the next processMessages.
    Timer t{intervalMs, repeat, std::move(callback), s.driver->now() + intervalMs, 0, origin};
    auto [it, _] = s.timers.emplace(id, std::move(t));
    schedule(id, it->second);
    notifyTimers();
    return id;
}

void stopTimer(TimerId timer) { eraseTimer(timer); }

std::uint64_t now() { return state().driver->now(); }
// Truncated to 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
std::uint32_t tickCount() { return static_cast<std::uint32_t>(now()); }
void sleepMs(std::uint32_t ms) { state().driver->sleep(ms); }

bool hasPending() { return !state().queue.empty() || timerDue() || watchReady(); }

void processMessages()
{
    auto& s = state();
    s.driver->pumpPlatform();
    for (;;) {
        // Messages are drained before and after each timer, so whatever a timer posts is handled
        // in the same pass; the loop ends once no timer is due.
        while (dispatchOnePosted()) {
        }
        if (!fireOneDueTimer())
            break;
    }
    // Once per pass: a descriptor that stays ready must not keep the loop here.
    if (dispatchReadyWatches())
        while (dispatchOnePosted()) {
        }
    notifyTimers();  // a driver timer that fired early must be armed again
}

bool waitMessage(std::uint32_t timeoutMs)
{
    auto& s = state();
    // Returns without blocking when work is already pending.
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
    // Cleared so that a quit from an earlier run does not end this one at once.
    state().quitRequested = false;
    state().driver->run();
}

void quit()
{
    state().quitRequested = true;
    state().driver->quit();
    // The wake comes after the flag is set, so a loop blocked in waitMessage returns and sees the
    // flag.
    state().driver->wake();
}

WatchId watchFd(int fd, unsigned events, FdCallback callback, Origin origin)
{
    auto& s = state();
    const WatchId id = s.nextWatch++;
    // The callback is held in a shared_ptr so dispatchReadyWatches can keep it alive if the watch
    // is removed while the callback runs.
    s.watches.emplace(id, Watch{fd, events, std::make_shared<FdCallback>(std::move(callback)), origin});
    s.driver->watchChanged(id, fd, events);
    s.driver->wake();
    return id;
}

void setWatchEvents(WatchId watch, unsigned events)
{
    auto& s = state();
    auto it = s.watches.find(watch);
    // If the events are unchanged, the driver is not told.
    if (it == s.watches.end() || it->second.events == events)
        return;
    it->second.events = events;
    s.driver->watchChanged(watch, it->second.fd, events);
    s.driver->wake();
}

void unwatchFd(WatchId watch)
{
    auto& s = state();
    auto it = s.watches.find(watch);
    if (it == s.watches.end())
        return;
    const int fd = it->second.fd;
    s.watches.erase(it);
    // Events of 0 tell the driver to drop what it keeps for this watch.
    s.driver->watchChanged(watch, fd, 0);
}

bool waitForWatches(int timeoutMs) { return !readyWatches(timeoutMs).empty(); }

void setErrorHandler(ErrorHandler handler) { state().errorHandler = std::move(handler); }

void reportError(std::exception_ptr error)
{
    auto& s = state();
    if (s.errorHandler) {
        // The handler is copied because it may install another handler while it runs.
        ErrorHandler h = s.errorHandler;
        try {
            h(error);
        } catch (...) {
            std::fputs("error display failed\n", stderr);
        }
        return;
    }
    try {
        // With no handler installed, the error is rethrown only to read its message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unhandled error: %s\n", e.what());
    } catch (...) {
        std::fputs("unhandled error\n", stderr);
    }
}

namespace {

std::string describe(const char* what, const Origin& origin)
{
    return std::string(what) + " made at " + origin.file_name() + ":" + std::to_string(origin.line()) + " (" +
        origin.function_name() + ")";
}

}  // namespace

std::vector<std::string> leftovers()
{
    auto& s = state();
    std::vector<std::string> left;
    // In creation order, so the report reads the same on every run.
    std::map<TargetId, const Target*> targets;
    for (const auto& [id, t] : s.targets)
        targets.emplace(id, &t);
    for (const auto& [id, t] : targets)
        left.push_back(describe("target", t->origin));
    std::map<TimerId, const Timer*> timers;
    for (const auto& [id, t] : s.timers)
        timers.emplace(id, &t);
    for (const auto& [id, t] : timers)
        left.push_back(describe(t->repeat ? "repeating timer" : "one-shot timer", t->origin));
    // The queue is already in posting order.
    for (const auto& m : s.queue)
        if (s.targets.count(m.target))  // the loop drops those for destroyed targets
            left.push_back(describe(("message " + std::to_string(m.code)).c_str(), m.origin));
    for (const auto& [id, w] : s.watches)
        left.push_back(describe("descriptor watch", w.origin));
    return left;
}

void resetLoop()
{
    auto& s = state();
    s.targets.clear();
    s.queue.clear();
    s.timers.clear();
    s.schedule.clear();
    s.windowTimers.clear();
    // Each watch is removed from the driver before the map is cleared, so no notifier outlives its
    // watch.
    for (const auto& [id, w] : s.watches)
        s.driver->watchChanged(id, w.fd, 0);
    s.watches.clear();
    s.quitRequested = false;
}

}  // namespace platform
