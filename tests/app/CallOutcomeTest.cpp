/*
 * Tests for CallProgress, which takes the device's log codes and call-state reports for one call
 * and classifies how the call ended. begin() starts a call, and outcome(keys) gives the result,
 * where keys says whether the callee pressed any. Each table case replays a recorded sequence of
 * reports in order.
 */
#include "app/CallOutcome.h"

#include "line/AdTapi.h"
#include "platform/tapi/Tapi.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

// A call state and the mode that goes with it, passed as the two values of a LINE_CALLSTATE
// status.
struct State {
    std::uint32_t state, mode;
};
using Report = std::variant<TTapiLogCode, State>;

}  // namespace

// The reports the line device gives for each way a call ends, in order.
TEST(CallProgress, OutcomeFollowsTheDeviceReports)
{
    // The field keys is the flag given to outcome(). Only the case where the far end hangs up
    // after a key sets it, and that case expects Keys.
    const struct {
        const char* name;
        std::vector<Report> reports;
        bool keys;
        CallOutcome outcome;
    } cases[] = {
        {"answered",
         {tlCallStarted, tlDialing, State{LINECALLSTATE_CONNECTED, 0}, tlConnected},
         false,
         CallOutcome::Answered},
        {"answered, keys, far end hangs up",
         {tlDialing, State{LINECALLSTATE_CONNECTED, 0}, tlReceivedDigit,
          State{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL}, tlDropped, tlCallFinished},
         true,
         CallOutcome::Keys},
        {"busy state",
         {tlDialing, tlBusy, State{LINECALLSTATE_BUSY, 1}, tlDropped, tlCallFinished, tlDialFailed},
         false,
         CallOutcome::Busy},
        {"busy disconnect",
         {tlDialing, State{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY}, tlBusy, tlDropped, tlDialFailed},
         false,
         CallOutcome::Busy},
        {"no answer",
         {tlDialing, State{LINECALLSTATE_RINGBACK, 0}, State{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER},
          tlDropped, tlDialFailed},
         false,
         CallOutcome::NoAnswer},
        {"no dial tone",
         {tlDialing, State{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE}, tlDropped, tlDialFailed},
         false,
         CallOutcome::NoDialTone},
        {"rejected",
         {tlDialing, State{LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT}, tlDialFailed},
         false,
         CallOutcome::Failed},
        {"special information",
         {tlDialing, State{LINECALLSTATE_SPECIALINFO, 2}, tlDropped, tlDialFailed},
         false,
         CallOutcome::Failed},
        {"line gone before any state",
         {tlDialing, tlDropped, tlCallFinished, tlDialFailed},
         false,
         CallOutcome::Failed},
        {"refused at once",
         {tlCallStarted, tlDialing, tlDialFailed, tlDropped, tlCallFinished, tlDialFailed},
         false,
         CallOutcome::NotDialable},
    };
    // Each case uses a new CallProgress, so no reports carry over between cases.
    for (const auto& c : cases) {
        CallProgress progress;
        progress.begin();
        for (const Report& r : c.reports) {
            // Log codes go to log(). States go to status() as LINE_CALLSTATE with the state and
            // mode cast to int32.
            if (const auto* code = std::get_if<TTapiLogCode>(&r))
                progress.log(*code);
            else
                progress.status(LINE_CALLSTATE, static_cast<std::int32_t>(std::get<State>(r).state),
                                static_cast<std::int32_t>(std::get<State>(r).mode));
        }
        EXPECT_EQ(progress.outcome(c.keys), c.outcome) << c.name;
    }
}

// begin() clears the previous call. The tlBusy from the first call does not turn the second into
// Busy: gaveUp gives NoAnswer, and connected then gives Answered.
TEST(CallProgress, EachCallStartsAfresh)
{
    CallProgress progress;
    progress.begin();
    progress.log(tlBusy);
    progress.begin();
    progress.gaveUp();  // the window stopped waiting for it to connect
    EXPECT_EQ(progress.outcome(false), CallOutcome::NoAnswer);
    progress.begin();
    progress.connected();
    EXPECT_EQ(progress.outcome(false), CallOutcome::Answered);
}
