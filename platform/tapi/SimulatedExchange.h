// A simulated telephone network behind the service's line devices: every
// number behaves by the first rule that matches it, on the loop's clock. It
// keeps the history of every call (what was dialled, how it went, which keys
// the far party pressed, and the audio it heard) for tests to read back.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/TelephonyConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform::telephony {

// One call as the network saw it.
struct NetCall {
    NetCallId id = 0;
    std::uint32_t device = 0;
    bool incoming = false;
    std::string dialString;  // as the line received it (outgoing calls)
    std::string number;      // the digits routed on, or the caller's number
    NumberRule rule;         // how the far party behaves
    std::uint32_t mediaMode = 0;
    std::string outcome;     // "dialling", "ringing", "answered", "busy", ...
    std::string keysPressed;
    std::string keysReported;  // the keys an application was told about
    bool connected = false;
    bool ended = false;      // the far side will report nothing more
    bool callerIdKnown = false;
    std::uint64_t startedAt = 0, answeredAt = 0, endedAt = 0;
    // What the far party heard. The wave layer appends to it while a prompt
    // plays into the call.
    std::vector<std::uint8_t> heardAudio;
    std::vector<TimerId> timers;
};

class SimulatedExchange final : public LineBackend {
public:
    SimulatedExchange(LineEvents& events, const NetworkTiming& timing, std::vector<NumberRule> rules);
    ~SimulatedExchange() override;
    SimulatedExchange(const SimulatedExchange&) = delete;
    SimulatedExchange& operator=(const SimulatedExchange&) = delete;

    NetCallId dial(std::uint32_t device, const std::string& dialString, const DialPlan& plan) override;
    void answer(NetCallId call) override;
    void hangUp(NetCallId call, const char* reason) override;

    // A call from `number` arrives on `device`: it rings until answered or
    // until the network gives up.
    NetCallId offer(std::uint32_t device, const std::string& number, std::uint32_t mediaMode);
    // Rules added here are tried before every earlier one.
    void addRuleFirst(NumberRule rule);

    NetCall* call(NetCallId id);
    const std::deque<NetCall>& calls() const { return m_calls; }
    // The connected call on a line device, if any.
    NetCall* connectedCall(std::uint32_t device);

private:
    NumberRule ruleFor(const std::string& number) const;
    NetCall& newCall(std::uint32_t device, bool incoming, const std::string& number);
    void after(NetCall& c, std::uint64_t ms, std::function<void(NetCall&)> step);
    void progress(NetCall& c, std::uint32_t state, std::uint32_t mode);
    void end(NetCall& c, const char* outcome);
    void reachCallee(NetCall& c);
    void connect(NetCall& c);
    void ring(NetCall& c, std::uint32_t count);

    LineEvents& m_events;
    NetworkTiming m_timing;
    std::vector<NumberRule> m_rules;
    std::deque<NetCall> m_calls;  // ids are 1 + index; references stay valid
};

} // namespace platform::telephony
