/*
 * Maps each CallOutcome to its journal key, display text and picture through one table indexed by
 * the enum's value, and turns a line device's call-state and log reports into one outcome for a
 * call. CallProgress is reset by begin(), fed by status(), log(), connected() and gaveUp() while
 * the call runs, and read by outcome() at its end; once connected, later status reports no longer
 * change the cause.
 */
#include "app/CallOutcome.h"

#include "line/AdTapi.h"
#include "platform/tapi/Tapi.h"

#include <iterator>

namespace {

// Rows sit in enum order, so a row's index equals its outcome's value; outcomeInfo depends on
// that.
const CallOutcomeInfo Outcomes[] = {
    {CallOutcome::None, "", "", ":/images/row.svg"},
    {CallOutcome::Keys, "keys", "已接听，有按键", ":/images/outcome-keys.svg"},
    {CallOutcome::Answered, "answered", "已接听，无按键", ":/images/outcome-answered.svg"},
    {CallOutcome::Busy, "busy", "占线", ":/images/outcome-busy.svg"},
    {CallOutcome::NoAnswer, "no-answer", "无人接听", ":/images/outcome-no-answer.svg"},
    {CallOutcome::NoDialTone, "no-dial-tone", "无拨号音", ":/images/outcome-no-dial-tone.svg"},
    {CallOutcome::Failed, "failed", "呼叫失败", ":/images/outcome-failed.svg"},
    {CallOutcome::NotDialable, "not-dialable", "号码无法拨打", ":/images/outcome-not-dialable.svg"},
    {CallOutcome::Stopped, "stopped", "操作员中止", ":/images/outcome-stopped.svg"},
    {CallOutcome::Error, "error", "出错", ":/images/outcome-error.svg"},
};

static_assert(std::size(Outcomes) == CallOutcomeCount);

}  // namespace

const CallOutcomeInfo& outcomeInfo(CallOutcome outcome)
{
    const auto i = static_cast<std::size_t>(outcome);
    // An out-of-range value falls back to the None row, with its empty key and text.
    return i < std::size(Outcomes) ? Outcomes[i] : Outcomes[0];
}

CallOutcome outcomeFromKey(const std::string& key)
{
    for (const CallOutcomeInfo& info : Outcomes)
        if (!key.empty() && key == info.key)
            return info.outcome;
    return CallOutcome::None;
}

void CallProgress::begin() { *this = CallProgress(); }

void CallProgress::status(std::int32_t message, std::int32_t param1, std::int32_t param2)
{
    // Only call-state messages count, and none after the call connected, so the disconnect that
    // ends an answered call cannot set a cause.
    if (static_cast<std::uint32_t>(message) != LINE_CALLSTATE || m_connected)
        return;
    const auto state = static_cast<std::uint32_t>(param1), mode = static_cast<std::uint32_t>(param2);
    if (state == LINECALLSTATE_CONNECTED)
        m_connected = true;
    else if (state == LINECALLSTATE_BUSY)
        m_cause = CallOutcome::Busy;
    else if (state == LINECALLSTATE_SPECIALINFO)
        m_cause = CallOutcome::Failed;
    else if (state == LINECALLSTATE_DISCONNECTED && m_cause == CallOutcome::None)
        m_cause = mode == LINEDISCONNECTMODE_BUSY   ? CallOutcome::Busy
            : mode == LINEDISCONNECTMODE_NOANSWER   ? CallOutcome::NoAnswer
            : mode == LINEDISCONNECTMODE_NODIALTONE ? CallOutcome::NoDialTone
                                                    : CallOutcome::Failed;
}

void CallProgress::log(int code)
{
    if (code == tlBusy && !m_connected)
        m_cause = CallOutcome::Busy;
    // A dial request that the line refuses is followed at once by the
    // failure, before any call exists; every later failure comes after the
    // line was released.
    else if (code == tlDialFailed && m_lastLog == tlDialing && m_cause == CallOutcome::None)
        m_cause = CallOutcome::NotDialable;
    m_lastLog = code;
}

void CallProgress::gaveUp()
{
    if (m_cause == CallOutcome::None)
        m_cause = CallOutcome::NoAnswer;
}

CallOutcome CallProgress::outcome(bool keys) const
{
    if (m_connected)
        return keys ? CallOutcome::Keys : CallOutcome::Answered;
    // A call that never connected and left no cause, for example because no report arrived at all,
    // counts as Failed.
    return m_cause == CallOutcome::None ? CallOutcome::Failed : m_cause;
}
