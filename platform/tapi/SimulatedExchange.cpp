#include "platform/tapi/SimulatedExchange.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace platform::telephony {
namespace {

std::uint32_t clampMs(std::uint64_t ms)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max() - 1));
}

} // namespace

SimulatedExchange::SimulatedExchange(LineEvents& events, const NetworkTiming& timing, std::vector<NumberRule> rules)
    : m_events(events), m_timing(timing), m_rules(std::move(rules))
{
}

SimulatedExchange::~SimulatedExchange()
{
    for (NetCall& c : m_calls)
        for (TimerId t : c.timers)
            stopTimer(t);
}

void SimulatedExchange::addRuleFirst(NumberRule rule) { m_rules.insert(m_rules.begin(), std::move(rule)); }

NumberRule SimulatedExchange::ruleFor(const std::string& number) const
{
    if (const NumberRule* r = findRule(m_rules, number))
        return *r;
    return NumberRule{};  // a number nobody described answers after two rings
}

NetCall* SimulatedExchange::call(NetCallId id)
{
    return id >= 1 && id <= m_calls.size() ? &m_calls[id - 1] : nullptr;
}

NetCall* SimulatedExchange::connectedCall(std::uint32_t device)
{
    for (NetCall& c : m_calls)
        if (c.device == device && c.connected && !c.ended)
            return &c;
    return nullptr;
}

NetCall& SimulatedExchange::newCall(std::uint32_t device, bool incoming, const std::string& number)
{
    NetCall& c = m_calls.emplace_back();
    c.id = static_cast<NetCallId>(m_calls.size());
    c.device = device;
    c.incoming = incoming;
    c.number = number;
    c.rule = ruleFor(number);
    c.startedAt = platform::now();
    return c;
}

void SimulatedExchange::after(NetCall& c, std::uint64_t ms, std::function<void(NetCall&)> step)
{
    const NetCallId id = c.id;
    auto self = std::make_shared<TimerId>(0);
    *self = startTimer(
        clampMs(ms),
        [this, id, self, step = std::move(step)] {
            NetCall* nc = call(id);
            if (!nc)
                return;
            std::erase(nc->timers, *self);  // fired: nothing left to stop
            if (!nc->ended)
                step(*nc);
        },
        false);
    c.timers.push_back(*self);
}

void SimulatedExchange::progress(NetCall& c, std::uint32_t state, std::uint32_t mode)
{
    m_events.callProgress(c.id, state, mode);
}

void SimulatedExchange::end(NetCall& c, const char* outcome)
{
    if (c.ended)
        return;
    c.ended = true;
    c.outcome = outcome;
    c.endedAt = platform::now();
    for (TimerId t : c.timers)
        stopTimer(t);
    c.timers.clear();
}

NetCallId SimulatedExchange::dial(std::uint32_t device, const std::string& dialString, const DialPlan& plan)
{
    NetCall& c = newCall(device, false, plan.digits);
    c.dialString = dialString;
    c.outcome = "dialling";
    after(c, 0, [this](NetCall& nc) { progress(nc, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL); });
    std::uint64_t t = m_timing.dialToneMs;
    after(c, t, [this](NetCall& nc) { progress(nc, LINECALLSTATE_DIALING, 0); });
    t += std::uint64_t(plan.digits.size()) * m_timing.digitMs + std::uint64_t(plan.pauses) * m_timing.pauseMs;
    after(c, t, [this](NetCall& nc) { progress(nc, LINECALLSTATE_PROCEEDING, 0); });
    after(c, t + m_timing.proceedMs, [this](NetCall& nc) { reachCallee(nc); });
    return c.id;
}

void SimulatedExchange::reachCallee(NetCall& c)
{
    const NumberRule& r = c.rule;
    switch (r.outcome) {
    case Outcome::Busy:
        end(c, "busy");
        if (r.busyAsDisconnect)
            progress(c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
        else
            progress(c, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
        return;
    case Outcome::Unobtainable:
        end(c, "unobtainable");
        progress(c, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG);
        return;
    case Outcome::Answer:
        if (r.rings == 0) {
            connect(c);
            return;
        }
        break;
    case Outcome::NoAnswer:
        break;
    }
    c.outcome = "ringing";
    progress(c, LINECALLSTATE_RINGBACK, 0);
    const std::uint64_t answerAt = std::uint64_t(r.rings) * m_timing.ringMs;
    if (r.outcome == Outcome::Answer && answerAt < m_timing.giveUpMs) {
        after(c, answerAt, [this](NetCall& nc) { connect(nc); });
    } else {
        after(c, m_timing.giveUpMs, [this](NetCall& nc) {
            end(nc, "no answer");
            progress(nc, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
        });
    }
}

void SimulatedExchange::connect(NetCall& c)
{
    for (TimerId t : c.timers)  // ringing and giving up are over
        stopTimer(t);
    c.timers.clear();
    c.connected = true;
    c.answeredAt = platform::now();
    c.outcome = "answered";
    progress(c, LINECALLSTATE_CONNECTED, 0);
    for (const KeyPress& k : c.rule.keys) {
        after(c, k.afterMs, [this, key = k.digit](NetCall& nc) {
            nc.keysPressed += key;
            m_events.keyPressed(nc.id, key);
        });
    }
    if (c.rule.hangUpAfterMs) {
        after(c, *c.rule.hangUpAfterMs, [this](NetCall& nc) {
            end(nc, "hung up by far end");
            progress(nc, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        });
    }
}

NetCallId SimulatedExchange::offer(std::uint32_t device, const std::string& number, std::uint32_t mediaMode)
{
    NetCall& c = newCall(device, true, number);
    c.mediaMode = mediaMode;
    c.outcome = "ringing";
    m_events.incomingCall(device, c.id);
    ring(c, 1);
    after(c, m_timing.callerIdMs, [this](NetCall& nc) {
        nc.callerIdKnown = true;
        m_events.callerIdentified(nc.id);
    });
    after(c, m_timing.giveUpMs, [this](NetCall& nc) {
        end(nc, "caller gave up");
        progress(nc, LINECALLSTATE_IDLE, 0);
    });
    return c.id;
}

void SimulatedExchange::ring(NetCall& c, std::uint32_t count)
{
    m_events.lineRinging(c.id, count);
    // One ring at a time: the give-up timer ends the chain.
    after(c, m_timing.ringMs, [this, count](NetCall& nc) { ring(nc, count + 1); });
}

void SimulatedExchange::answer(NetCallId id)
{
    NetCall* c = call(id);
    if (c && !c->ended && !c->connected)
        connect(*c);
}

void SimulatedExchange::hangUp(NetCallId id, const char* reason)
{
    NetCall* c = call(id);
    if (!c)
        return;
    if (c->ended) {
        // The far side had finished already; the outcome stays what it was.
        return;
    }
    end(*c, reason);
}

} // namespace platform::telephony
