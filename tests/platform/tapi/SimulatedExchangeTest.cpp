// The simulated exchange on its own: what each rule makes of a call, on the
// network's clock, and that a call our side ends reports nothing more.
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimulatedExchange.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace platform::telephony;

namespace {

// Turns a call state constant into the short word used in the expected logs; a state missing from
// the table shows as its number, so an unexpected state still fails a comparison readably.
std::string stateName(std::uint32_t state)
{
    static const std::map<std::uint32_t, const char*> names{
        {LINECALLSTATE_IDLE, "idle"},
        {LINECALLSTATE_DIALTONE, "dialtone"},
        {LINECALLSTATE_DIALING, "dialing"},
        {LINECALLSTATE_RINGBACK, "ringback"},
        {LINECALLSTATE_BUSY, "busy"},
        {LINECALLSTATE_SPECIALINFO, "specialinfo"},
        {LINECALLSTATE_CONNECTED, "connected"},
        {LINECALLSTATE_PROCEEDING, "proceeding"},
        {LINECALLSTATE_DISCONNECTED, "disconnected"},
    };
    const auto it = names.find(state);
    return it == names.end() ? std::to_string(state) : it->second;
}

// Everything the exchange reports, as "<ms since made> <what>" lines.
class Events : public LineEvents {
public:
    void callProgress(NetCallId, std::uint32_t state, std::uint32_t mode) override
    {
        // A zero mode adds nothing, so the log reads "dialing" but "dialtone/1" or "busy/<mode>".
        add(stateName(state) + (mode ? "/" + std::to_string(mode) : ""));
    }
    void incomingCall(NetCallId, std::uint32_t mode) override { add("incoming/" + std::to_string(mode)); }
    void lineRinging(NetCallId, std::uint32_t count) override { add("ring " + std::to_string(count)); }
    void callerIdentified(NetCallId, const CallerIdentity& who) override
    {
        add("caller " + std::to_string(who.flags) + " " + who.number + " " + who.name);
    }
    void keyPressed(NetCallId, char key) override { add(std::string("key ") + key); }
    void lineState(std::uint32_t devState, const std::string&) override { add("line " + std::to_string(devState)); }
    // std::map::operator[] creates an empty record the first time a call is asked for, and the
    // pointer stays valid because map entries do not move when others are added.
    CallRecord* record(NetCallId call) override { return &records[call]; }

    // Taken when the Events object is built, so every logged time counts from that moment; for an
    // Exchange this is just before the exchange exists.
    const std::uint64_t start = platform::now();
    std::vector<std::string> log;
    std::map<NetCallId, CallRecord> records;

private:
    void add(const std::string& what) { log.push_back(std::to_string(platform::now() - start) + " " + what); }
};

struct Exchange {
    // The members are initialised in declaration order, so events, timing and m_rules already
    // exist when the exchange is handed references to them.
    explicit Exchange(std::vector<NumberRule> rules)
        : m_rules(std::make_shared<std::vector<NumberRule>>(std::move(rules))),
          exchange(LineConfig{}, BackendContext{1, events, timing, m_rules})
    {
    }
    NetCallId dial(const std::string& digits) { return exchange.dial(digits, DialPlan{digits, 0, false}); }

    platform::VirtualLoop loop;
    Events events;
    // With these, dialling three digits gives dial tone at 0, dialling at 500, proceeding at 800
    // (500 + 3 × 100) and the callee at 2300 (800 + 1500).
    NetworkTiming timing;  // dial tone 500, 100 a digit, proceeding 1500, ring 5000, give up 60000
    std::shared_ptr<std::vector<NumberRule>> m_rules;
    SimulatedExchange exchange;
};

// Concatenates the parts in the order given, so a common prefix and a per-case tail compare as one
// log.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Leaves the pattern empty unless given; the first test overwrites it with "123" for every case
// anyway.
NumberRule ruleOf(Outcome outcome, unsigned rings = 2, const char* pattern = "")
{
    NumberRule r;
    r.pattern = pattern;
    r.outcome = outcome;
    r.rings = rings;
    return r;
}

// Dialling three digits: the callee is reached at 2300.
const std::vector<std::string> DiallingEvents{"0 dialtone/1", "500 dialing", "800 proceeding"};

}  // namespace

// The logged times follow from the timing: two rings answer at 12300 (2300 + 2 × 5000), and the
// network gives up at 62300 (2300 + 60000), which is before a 13-ring answer at 67300; keys and
// the far-end hang-up count from the connect at 12300.
TEST(SimulatedExchange, EachRuleGivesItsCourseAndOutcome)
{
    NumberRule keysThenHangUp;
    keysThenHangUp.keys = {{'5', 1000}, {'#', 2000}};
    keysThenHangUp.hangUpAfterMs = 3000;
    NumberRule busyDisconnect = ruleOf(Outcome::Busy);
    busyDisconnect.busyAsDisconnect = true;

    const struct {
        const char* name;
        NumberRule rule;
        std::vector<std::string> course;  // after dialling
        const char* outcome;
        const char* keys;
    } cases[] = {
        {"answers after two rings", {}, {"2300 ringback", "12300 connected"}, "answered", ""},
        {"answers at once", ruleOf(Outcome::Answer, 0), {"2300 connected"}, "answered", ""},
        {"busy", ruleOf(Outcome::Busy), {"2300 busy/" + std::to_string(LINEBUSYMODE_STATION)}, "busy", ""},
        {"busy as disconnection",
         busyDisconnect,
         {"2300 disconnected/" + std::to_string(LINEDISCONNECTMODE_BUSY)},
         "busy",
         ""},
        {"unobtainable",
         ruleOf(Outcome::Unobtainable),
         {"2300 specialinfo/" + std::to_string(LINESPECIALINFO_CUSTIRREG)},
         "unobtainable",
         ""},
        {"no answer",
         ruleOf(Outcome::NoAnswer),
         {"2300 ringback", "62300 disconnected/" + std::to_string(LINEDISCONNECTMODE_NOANSWER)},
         "no answer",
         ""},
        {"answers later than the network waits",
         ruleOf(Outcome::Answer, 13),
         {"2300 ringback", "62300 disconnected/" + std::to_string(LINEDISCONNECTMODE_NOANSWER)},
         "no answer",
         ""},
        {"presses keys, then hangs up",
         keysThenHangUp,
         {"2300 ringback", "12300 connected", "13300 key 5", "14300 key #",
          "15300 disconnected/" + std::to_string(LINEDISCONNECTMODE_NORMAL)},
         "hung up by far end",
         "5#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NumberRule rule = c.rule;
        rule.pattern = "123";
        Exchange x({rule});
        const NetCallId id = x.dial("123");
        // Runs well past the 62300 give-up, so each case reaches its last event.
        x.loop.advance(100000);
        EXPECT_EQ(x.events.log, joined({DiallingEvents, c.course}));
        EXPECT_EQ(x.events.records[id].outcome, c.outcome);
        EXPECT_EQ(x.events.records[id].keysPressed, c.keys);
        // A call whose last event is "connected" is still live; every other course has ended it.
        const bool ended = !x.events.log.back().ends_with(" connected");
        EXPECT_EQ(x.exchange.liveCalls(), ended ? 0u : 1u);
        // Ends the live call so nothing is still running when the case finishes.
        if (!ended)
            x.exchange.hangUp(id, "dropped");
    }
}

TEST(SimulatedExchange, CallOurSideEndsReportsNothingMore)
{
    // Hung up while dialling, while ringing, and while connected with a key
    // to come: the call is forgotten with our reason and its timers go.
    NumberRule keys = ruleOf(Outcome::Answer, 2, "123");
    keys.keys = {{'1', 1000}};
    keys.hangUpAfterMs = 5000;
    // At 1000 the call is still dialling, at 5000 it is ringing (ringback from 2300), and at 12800
    // it is connected (from 12300) with the key due at 13300.
    for (const std::uint64_t at : {1000u, 5000u, 12800u}) {
        SCOPED_TRACE(at);
        Exchange x({keys});
        const NetCallId id = x.dial("123");
        x.loop.advance(at);
        const auto before = x.events.log;
        x.exchange.hangUp(id, "dropped");
        // The second call must not change the recorded outcome or end time; the checks below still
        // expect "dropped" and the first hang-up's time.
        x.exchange.hangUp(id, "again");  // a call already gone is left alone
        x.loop.advance(100000);
        EXPECT_EQ(x.events.log, before);
        EXPECT_EQ(x.events.records[id].outcome, "dropped");
        // The end time is recorded at the moment of our hang-up, measured from the same start as
        // the log.
        EXPECT_EQ(x.events.records[id].endedAt - x.events.start, at);
        EXPECT_EQ(x.exchange.liveCalls(), 0u);
    }

    // An exchange destroyed with a call in progress stops its timers.
    platform::VirtualLoop loop;
    Events events;
    NetworkTiming timing;
    {
        // No rules at all; the dial is made only to have timers pending when the exchange goes.
        SimulatedExchange exchange(LineConfig{}, BackendContext{1, events, timing, nullptr});
        exchange.dial("9", DialPlan{"9", 0, false});
        // Past the 500 ms dial tone, so the call is part-way through dialling when the exchange is
        // destroyed.
        loop.advance(600);
    }
    const auto before = events.log;
    loop.advance(100000);
    EXPECT_EQ(events.log, before);
}

TEST(SimulatedExchange, IncomingCallRingsShowsTheCallerAndEndsAnsweredOrGivenUp)
{
    const std::string both = std::to_string(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
    const std::string mode = std::to_string(LINEMEDIAMODE_AUTOMATEDVOICE);
    NumberRule named = ruleOf(Outcome::Answer, 2, "555");
    named.callerName = "王";
    {
        Exchange x({named});
        const NetCallId id = x.exchange.offer("555", LINEMEDIAMODE_AUTOMATEDVOICE);
        // Rings come every 5000 ms from 0 and caller identity follows at 1000, so answering at
        // 7000 falls between ring 2 and the ring due at 10000.
        x.loop.advance(7000);
        x.exchange.answer(id);
        x.loop.advance(100000);
        EXPECT_EQ(x.events.log,
                  (std::vector<std::string>{"0 incoming/" + mode, "0 ring 1", "1000 caller " + both + " 555 王",
                                            "5000 ring 2", "7000 connected"}));
        EXPECT_EQ(x.events.records[id].outcome, "answered");
        EXPECT_TRUE(x.events.records[id].incoming);
        x.exchange.hangUp(id, "dropped");
    }
    {
        NumberRule hidden = ruleOf(Outcome::Answer, 2, "556");
        hidden.callerIdFlags = LINECALLPARTYID_BLOCKED;
        hidden.callerName = "not shown";
        Exchange x({hidden});
        const NetCallId id = x.exchange.offer("556", 0);
        x.loop.advance(100000);
        ASSERT_GE(x.events.log.size(), 3u);
        // With the blocked flag the caller line carries neither number nor name, hence the two
        // trailing spaces, even though a name is set on the rule.
        EXPECT_EQ(x.events.log[2], "1000 caller " + std::to_string(LINECALLPARTYID_BLOCKED) + "  ");
        // Unanswered, ring n comes at (n − 1) × 5000, so ring 12 is at 55000 and the caller gives
        // up at 60000, leaving the call idle.
        EXPECT_EQ(x.events.log.back(), "60000 idle");
        EXPECT_EQ(x.events.log[x.events.log.size() - 2], "55000 ring 12");
        EXPECT_EQ(x.events.records[id].outcome, "caller gave up");
        EXPECT_EQ(x.exchange.liveCalls(), 0u);
    }
}
