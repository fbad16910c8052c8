/*
 * Simulates the network side of one telephone line on the loop's timers. Each call lives in
 * m_calls under an increasing id, and its behaviour comes from the first matching number rule,
 * copied into the call when it is made. Outgoing calls step through dial tone, dialling and
 * proceeding to reachCallee, and offered calls ring until they are answered or given up. connect
 * replaces the pending timers with the far party's key presses and hang-up. Every scheduled step
 * looks its call up again by id, so steps of a forgotten call do nothing; what tests read back
 * lands in the LineEvents call records.
 */
#include "platform/tapi/SimulatedExchange.h"

#include <algorithm>
#include <limits>

namespace platform::telephony {
namespace {

// Keeps a delay within the 32-bit range the timer takes: anything above UINT32_MAX - 1 ms, such as
// 5,000,000,000, becomes 4,294,967,294.
std::uint32_t clampMs(std::uint64_t ms)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max() - 1));
}

}  // namespace

SimulatedExchange::SimulatedExchange(const LineConfig& config, const BackendContext& context)
    : m_events(context.events),
      m_timing(context.timing),
      m_rules(context.rules),
      m_mediaModes(config.mediaModes)
{
    // The sink exists only when the line has wave devices; without them waveOutput returns an
    // empty pointer.
    if (config.waveDevices) {
        // What plays on the line's wave output is what the far party of the
        // connected call hears.
        m_waveOut = std::make_shared<CallSink>([this](std::span<const std::uint8_t> samples) {
            // Audio played while no call is connected (m_connected is 0), or for a call LineEvents
            // keeps no record of, is dropped; otherwise it is appended to that call's heardAudio.
            if (CallRecord* r = m_connected ? m_events.record(m_connected) : nullptr)
                r->heardAudio.insert(r->heardAudio.end(), samples.begin(), samples.end());
        });
    }
}

// Without a shared rule list, every number gets the default rule.
NumberRule SimulatedExchange::ruleFor(const std::string& number) const
{
    if (const NumberRule* r = m_rules ? findRule(*m_rules, number) : nullptr)
        return *r;
    return NumberRule{};  // a number nobody described answers after two rings
}

SimulatedExchange::NetCall* SimulatedExchange::call(NetCallId id)
{
    const auto it = m_calls.find(id);
    return it == m_calls.end() ? nullptr : &it->second;
}

// Ids count up from 1, so 0 can mean "no call" in m_connected. The rule is copied into the call,
// so later changes to the shared rules do not touch a call in progress.
SimulatedExchange::NetCall& SimulatedExchange::newCall(bool incoming, const std::string& number)
{
    const NetCallId id = m_nextId++;
    NetCall& c = m_calls[id];
    c.id = id;
    c.incoming = incoming;
    c.number = number;
    c.rule = ruleFor(number);
    if (CallRecord* r = m_events.record(id)) {
        r->incoming = incoming;
        r->number = number;
        r->startedAt = platform::now();
    }
    return c;
}

// The step captures the id, not the reference: when the timer fires after the call was erased,
// call(id) finds nothing and the step is skipped.
void SimulatedExchange::after(NetCall& c, std::uint64_t ms, std::function<void(NetCall&)> step)
{
    c.timers.start(clampMs(ms), [this, id = c.id, step = std::move(step)] {
        if (NetCall* nc = call(id))
            step(*nc);
    });
}

void SimulatedExchange::note(NetCallId id, const char* outcome)
{
    if (CallRecord* r = m_events.record(id))
        r->outcome = outcome;
}

// Clearing m_connected stops the wave sink from writing into a finished call's record. Erasing the
// NetCall destroys its TimerSet along with the timers it holds.
void SimulatedExchange::forget(NetCall& c)
{
    if (CallRecord* r = m_events.record(c.id))
        r->endedAt = platform::now();
    if (m_connected == c.id)
        m_connected = 0;
    m_calls.erase(c.id);
}

void SimulatedExchange::finish(NetCall& c, const char* outcome, std::uint32_t state, std::uint32_t mode)
{
    // The id is copied first because forget erases the NetCall that c refers to. Reporting last
    // means a callProgress handler already sees the call gone from liveCalls.
    const NetCallId id = c.id;
    note(id, outcome);
    forget(c);
    m_events.callProgress(id, state, mode);
}

// Even the dial tone goes through a timer, so dial returns its id before any progress is reported.
// Example with dialToneMs 1000, digitMs 100, pauseMs 2000, five digits and one pause: DIALING at
// 1000, PROCEEDING at 1000 + 500 + 2000 = 3500, and the callee is reached at 3500 + proceedMs.
NetCallId SimulatedExchange::dial(const std::string& dialString, const DialPlan& plan)
{
    NetCall& c = newCall(false, plan.digits);
    if (CallRecord* r = m_events.record(c.id))
        r->dialString = dialString;
    note(c.id, "dialling");
    after(c, 0, [this](NetCall& nc) { m_events.callProgress(nc.id, LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL); });
    std::uint64_t t = m_timing.dialToneMs;
    after(c, t, [this](NetCall& nc) { m_events.callProgress(nc.id, LINECALLSTATE_DIALING, 0); });
    // 64-bit arithmetic, so long digit strings and many pauses do not wrap before clampMs.
    t += std::uint64_t(plan.digits.size()) * m_timing.digitMs + std::uint64_t(plan.pauses) * m_timing.pauseMs;
    after(c, t, [this](NetCall& nc) { m_events.callProgress(nc.id, LINECALLSTATE_PROCEEDING, 0); });
    after(c, t + m_timing.proceedMs, [this](NetCall& nc) { reachCallee(nc); });
    return c.id;
}

void SimulatedExchange::reachCallee(NetCall& c)
{
    const NumberRule& r = c.rule;
    // Busy and unobtainable end the call at once, and an answering rule with zero rings connects
    // without ringback. Everything else falls through to ringing.
    switch (r.outcome) {
    case Outcome::Busy:
        if (r.busyAsDisconnect)
            finish(c, "busy", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
        else
            finish(c, "busy", LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
        return;
    case Outcome::Unobtainable:
        finish(c, "unobtainable", LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG);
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
    note(c.id, "ringing");
    m_events.callProgress(c.id, LINECALLSTATE_RINGBACK, 0);
    // Example: rings 3 and ringMs 4000 give answerAt 12000. With giveUpMs 30000 the call connects
    // at 12000; with giveUpMs 10000 it is given up at 10000 instead. NoAnswer rules always take
    // the give-up branch.
    const std::uint64_t answerAt = std::uint64_t(r.rings) * m_timing.ringMs;
    if (r.outcome == Outcome::Answer && answerAt < m_timing.giveUpMs) {
        after(c, answerAt, [this](NetCall& nc) { connect(nc); });
    } else {
        after(c, m_timing.giveUpMs, [this](NetCall& nc) {
            finish(nc, "no answer", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
        });
    }
}

void SimulatedExchange::connect(NetCall& c)
{
    c.timers.clear();  // ringing and giving up are over
    // A later connect moves m_connected to its own call, so the wave output reaches only the most
    // recently connected call.
    m_connected = c.id;
    note(c.id, "answered");
    if (CallRecord* r = m_events.record(c.id))
        r->answeredAt = platform::now();
    m_events.callProgress(c.id, LINECALLSTATE_CONNECTED, 0);
    // Each key press is timed from the moment of connection, so afterMs values are offsets from
    // the answer, not from the previous key.
    for (const KeyPress& k : c.rule.keys) {
        after(c, k.afterMs, [this, key = k.digit](NetCall& nc) {
            if (CallRecord* r = m_events.record(nc.id))
                r->keysPressed += key;
            m_events.keyPressed(nc.id, key);
        });
    }
    // When the rule leaves hangUpAfterMs unset there is no hang-up timer, and the call lasts until
    // our side hangs up.
    if (c.rule.hangUpAfterMs) {
        after(c, *c.rule.hangUpAfterMs, [this](NetCall& nc) {
            finish(nc, "hung up by far end", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        });
    }
}

NetCallId SimulatedExchange::offer(const std::string& number, std::uint32_t mediaMode)
{
    NetCall& c = newCall(true, number);
    const NetCallId id = c.id;
    note(id, "ringing");
    m_events.incomingCall(id, mediaMode);
    // incomingCall may lead to a hang-up, which erases the call and leaves c dangling. The call is
    // therefore looked up again by id, and nothing is scheduled once it is gone.
    if (NetCall* offered = call(id)) {
        ring(*offered, 1);
        after(*offered, m_timing.callerIdMs, [this](NetCall& nc) {
            CallerIdentity who;
            // The number unless the rule says otherwise; the name goes with
            // the number, or alone when the rule asks for it.
            who.flags = nc.rule.callerIdFlags ? nc.rule.callerIdFlags : LINECALLPARTYID_ADDRESS;
            if (who.flags & LINECALLPARTYID_ADDRESS)
                who.number = nc.number;
            // Example: flags holding NAME alone, with a caller name set, give the name without the
            // number. Flags with neither ADDRESS nor NAME keep the name out even when one is set.
            if (!nc.rule.callerName.empty() && (who.flags & (LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME))) {
                who.flags |= LINECALLPARTYID_NAME;
                who.name = nc.rule.callerName;
            }
            m_events.callerIdentified(nc.id, who);
        });
        // The call returns to IDLE rather than DISCONNECTED because the caller left before an
        // answer; connect clears this timer when the answer comes first.
        after(*offered, m_timing.giveUpMs,
              [this](NetCall& nc) { finish(nc, "caller gave up", LINECALLSTATE_IDLE, 0); });
    }
    return id;
}

// The count starts at 1 from offer and grows by one every ringMs.
void SimulatedExchange::ring(NetCall& c, std::uint32_t count)
{
    m_events.lineRinging(c.id, count);
    // One ring at a time: the give-up timer ends the chain.
    after(c, m_timing.ringMs, [this, count](NetCall& nc) { ring(nc, count + 1); });
}

// An unknown id, or the call already connected, is ignored, so a repeated answer does not schedule
// the far side's keys twice.
void SimulatedExchange::answer(NetCallId id)
{
    NetCall* c = call(id);
    if (c && m_connected != id)
        connect(*c);
}

// Unlike finish, this reports no call progress, because our own side ended the call.
void SimulatedExchange::hangUp(NetCallId id, const char* reason)
{
    // A call the far side had finished already keeps its outcome.
    if (NetCall* c = call(id)) {
        note(id, reason);
        forget(*c);
    }
}

}  // namespace platform::telephony
