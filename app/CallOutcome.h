// How a broadcast call ended, told from what the line device reported while
// it ran (its call states with their disconnect modes, and its log codes),
// and how each outcome is written and shown.
#pragma once

#include <cstdint>
#include <string>

enum class CallOutcome : std::uint8_t {
    None,  // a row made without an outcome
    Keys,  // answered, keys pressed
    Answered,  // answered, no key pressed
    Busy,
    NoAnswer,
    NoDialTone,
    Failed,  // refused or failed on the way
    NotDialable,  // refused by the line before any call was placed
    Stopped,  // hung up because the operator closed the window
    Error,  // the prompt could not be played
};
constexpr int CallOutcomeCount = 10;

struct CallOutcomeInfo {
    CallOutcome outcome;
    const char* key;  // in the journal
    const char* text;  // in the tooltip, the export and the clipboard
    const char* image;  // the row's picture
};

const CallOutcomeInfo& outcomeInfo(CallOutcome outcome);
// The outcome a journal key names; None when unknown.
CallOutcome outcomeFromKey(const std::string& key);

// Follows one call through the device's reports, from its dial request to
// its end. Reports of other calls must not reach it between begin() and
// outcome().
class CallProgress {
public:
    void begin();
    // OnTapiStatus and OnTapiLog of the device.
    void status(std::int32_t message, std::int32_t param1, std::int32_t param2);
    void log(int code);
    void connected() { m_connected = true; }
    // The window stopped waiting for a call that never connected.
    void gaveUp();
    // How the call ended; `keys`: the row holds keys.
    CallOutcome outcome(bool keys) const;

private:
    bool m_connected = false;
    int m_lastLog = 0;
    CallOutcome m_cause = CallOutcome::None;
};
