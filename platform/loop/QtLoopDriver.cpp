/*
 * Runs the loop on Qt: the clock is a QElapsedTimer, blocking uses Qt's own event wait, and every
 * wake-up ends in processMessages. Wake-ups come from a single-shot precise QTimer armed for the
 * earliest loop timer, a queued call posted by wake(), and socket notifiers for watched
 * descriptors. All of these are connected through one context QObject. run and quit hand over to
 * QCoreApplication::exec and quit.
 */
#include "platform/loop/QtLoopDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <map>
#include <memory>

namespace platform {
namespace {

class QtLoopDriver final : public LoopDriver {
public:
    QtLoopDriver()
    {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_context, [] { processMessages(); });
    }

    std::uint64_t now() override { return static_cast<std::uint64_t>(m_clock.elapsed()); }
    void sleep(std::uint32_t ms) override { QThread::msleep(ms); }

    void waitUntil(std::uint64_t deadline) override
    {
        // Block in Qt's dispatcher: a posted message wakes it, and so does a
        // guard timer at the deadline. No spinning.
        const std::uint64_t n = now();
        if (deadline <= n)
            return;
        QTimer guard;
        guard.setSingleShot(true);
        guard.setTimerType(Qt::PreciseTimer);
        if (deadline != UINT64_MAX)
            guard.start(static_cast<int>(std::min<std::uint64_t>(deadline - n, 0x7FFFFFFF)));
        // Returns once Qt has handled at least one event; the guard timer's own event is enough,
        // and the guard is destroyed on return.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void wake() override
    {
        // At most one queued call is outstanding, so many posts made before Qt runs cost a single
        // processMessages.
        if (m_wakePending)
            return;
        m_wakePending = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_wakePending = false;
                processMessages();
            },
            Qt::QueuedConnection);
    }

    void timersChanged(std::uint64_t nextDue) override
    {
        const std::uint64_t n = now();
        // A due time that has already passed arms the timer with 0, so it fires on the next Qt
        // pass.
        m_timer.start(nextDue > n ? static_cast<int>(std::min<std::uint64_t>(nextDue - n, 0x7FFFFFFF)) : 0);
    }

    void pumpPlatform() override
    {
        // processEvents can run slots that call processMessages, which pumps again; the flag
        // limits that recursion to one level.
        if (m_pumping)
            return;
        m_pumping = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_pumping = false;
    }

    void watchChanged(WatchId watch, int fd, unsigned events) override
    {
        // Notifiers only wake Qt's dispatcher; the loop polls and dispatches.
        auto& n = m_notifiers[watch];
        setNotifier(n.read, fd, QSocketNotifier::Read, events & FdReadable);
        setNotifier(n.write, fd, QSocketNotifier::Write, events & FdWritable);
        if (!events)
            m_notifiers.erase(watch);
    }

    void run() override { QCoreApplication::exec(); }
    void quit() override { QCoreApplication::quit(); }

private:
    struct Notifiers {
        std::unique_ptr<QSocketNotifier> read, write;
    };

    void setNotifier(std::unique_ptr<QSocketNotifier>& n, int fd, QSocketNotifier::Type type, bool wanted)
    {
        if (!wanted) {
            n.reset();
            return;
        }
        // An existing notifier for the same descriptor is kept; a different fd gets a new
        // notifier.
        if (n && n->socket() == fd)
            return;
        n = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(n.get(), &QSocketNotifier::activated, &m_context, [] { processMessages(); });
    }

    std::map<WatchId, Notifiers> m_notifiers;
    QElapsedTimer m_clock;
    QObject m_context;
    QTimer m_timer;
    bool m_wakePending = false;
    bool m_pumping = false;
};

}  // namespace

void installQtLoopDriver() { setDriver(std::make_unique<QtLoopDriver>()); }

}  // namespace platform
