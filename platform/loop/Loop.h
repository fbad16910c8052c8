// The one UI-thread message loop: message targets (stand-ins for hidden
// windows), posted and sent messages, timers, the tick count and Sleep.
// How time passes and how the loop blocks is decided by the installed
// LoopDriver: the real clock under Qt, or the virtual clock in tests.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using TargetId = std::uint32_t;  // 0 means "no target"
using TimerId = std::uint64_t;  // 0 means "no timer"
using WatchId = std::uint64_t;  // 0 means "no watch"

using MessageHandler = std::function<std::intptr_t(std::uint32_t code, std::uintptr_t wParam, std::intptr_t lParam)>;
using TimerCallback = std::function<void()>;
using ErrorHandler = std::function<void(std::exception_ptr)>;

// What a descriptor watch waits for, and what its callback is told.
enum FdEvents : unsigned {
    FdReadable = 1,  // data, end of file, a hang-up or an error: a read says which
    FdWritable = 2,
};
using FdCallback = std::function<void(unsigned events)>;

constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

// Decides what "now" is and how the loop waits. One is installed at a time.
class LoopDriver {
public:
    virtual ~LoopDriver() = default;
    virtual std::uint64_t now() = 0;  // milliseconds
    virtual void sleep(std::uint32_t ms) = 0;  // blocks the thread, dispatches nothing
    virtual void waitUntil(std::uint64_t deadline) = 0;  // block until woken or the deadline
    virtual void wake() {}  // something became pending
    virtual void timersChanged(std::uint64_t /*nextDue*/) {}  // earliest timer moved
    virtual void pumpPlatform() {}  // let the toolkit handle its own events
    // A descriptor watch was added or changed (events 0: removed). The loop
    // itself polls watched descriptors whenever it dispatches; a driver that
    // blocks in a toolkit must wake up when one becomes ready.
    virtual void watchChanged(WatchId /*watch*/, int /*fd*/, unsigned /*events*/) {}
    virtual void run();  // default: generic loop until quit
    virtual void quit() {}
};

// Installs a driver; returns the previous one. With none installed the loop
// runs on the real clock without a toolkit.
std::unique_ptr<LoopDriver> setDriver(std::unique_ptr<LoopDriver> driver);
LoopDriver& driver();

// Where a target, timer, message or watch was made: named by the loop's
// leftover report when a test ends with it still registered. Our own small
// type, because not every compiler we build with (clang 14 for the fuzz
// targets) has std::source_location; the builtins it rests on are in all.
class Origin {
public:
    static constexpr Origin current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    const char* function = __builtin_FUNCTION()) noexcept
    {
        return Origin(file, line, function);
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr const char* function_name() const noexcept { return m_function; }

private:
    constexpr Origin(const char* file, unsigned line, const char* function) noexcept
        : m_file(file),
          m_line(line),
          m_function(function)
    {
    }
    const char* m_file;
    unsigned m_line;
    const char* m_function;
};

// Message targets. A destroyed target never receives another message.
TargetId createTarget(MessageHandler handler, bool topLevel = false, Origin origin = Origin::current());
void destroyTarget(TargetId target);
bool targetExists(TargetId target);
bool postMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                 Origin origin = Origin::current());
void broadcastMessage(std::uint32_t code, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                      Origin origin = Origin::current());
std::intptr_t sendMessage(TargetId target, std::uint32_t code, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

// Window timers deliver WM_TIMER with the timer id as wParam.
bool setTimer(TargetId target, std::uintptr_t id, std::uint32_t intervalMs, Origin origin = Origin::current());
bool killTimer(TargetId target, std::uintptr_t id);

// Callback timers, for components that own no target.
TimerId startTimer(std::uint32_t intervalMs, TimerCallback callback, bool repeat = true,
                   Origin origin = Origin::current());
void stopTimer(TimerId timer);

// Descriptor watches: `callback` runs on the loop's thread whenever the
// descriptor is ready for one of `events`, until the watch is removed. A
// watch is level-triggered: a readable descriptor that is not read is
// reported again, so a callback reads what there is (and removes its watch
// at end of file). Watch writability only while there is something to write.
WatchId watchFd(int fd, unsigned events, FdCallback callback, Origin origin = Origin::current());
void setWatchEvents(WatchId watch, unsigned events);
void unwatchFd(WatchId watch);
// For drivers without a toolkit: blocks until a watched descriptor is ready
// or timeoutMs (-1: no limit) has passed. Returns whether one is ready.
bool waitForWatches(int timeoutMs);

std::uint32_t tickCount();
std::uint64_t now();
void sleepMs(std::uint32_t ms);

// Dispatches posted messages and timers that are due now, then returns.
void processMessages();
// Waits until a message is pending, a timer is due or a watched descriptor
// is ready, at most timeoutMs.
// Returns whether something is pending.
bool waitMessage(std::uint32_t timeoutMs);
bool hasPending();

void run();
void quit();

// Receives every exception that escapes a dispatched handler.
void setErrorHandler(ErrorHandler handler);
void reportError(std::exception_ptr error);
// Runs `f`; what it throws goes to reportError instead of up the stack.
template <class F>
void runReportingErrors(F&& f)
{
    try {
        f();
    } catch (...) {
        reportError(std::current_exception());
    }
}

// What is still registered: one line per target, timer, message queued for a
// live target, and descriptor watch, each with where it was made. A test that
// ends with any of these left has not cleaned up after itself.
std::vector<std::string> leftovers();

// Forgets every target, message and timer (used between tests).
void resetLoop();

}  // namespace platform
