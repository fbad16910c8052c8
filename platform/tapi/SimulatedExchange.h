// A line on the simulated telephone network: every number behaves by the
// first rule that matches it, on the loop's clock. One per simulated line
// device; the rules are shared by all of them. It keeps only the calls in
// progress: what tests read back goes to the call records of LineEvents.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/loop/Timers.h"
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/TelephonyConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::telephony {

class SimulatedExchange final : public LineBackend {
public:
    SimulatedExchange(const LineConfig& config, const BackendContext& context);
    ~SimulatedExchange() override = default;
    SimulatedExchange(const SimulatedExchange&) = delete;
    SimulatedExchange& operator=(const SimulatedExchange&) = delete;

    std::uint32_t mediaModes() const override { return m_mediaModes; }
    std::string providerInfo() const override { return "Simulated exchange"; }
    std::shared_ptr<WaveSink> waveOutput() override { return m_waveOut; }
    // The simulated network routes national numbers only.
    bool accepts(const std::string&, const DialPlan& plan) const override { return !plan.international; }
    NetCallId dial(const std::string& dialString, const DialPlan& plan) override;
    void answer(NetCallId call) override;
    void hangUp(NetCallId call, const char* reason) override;

    // A call from `number` arrives on the line: it rings until answered or
    // until the network gives up.
    NetCallId offer(const std::string& number, std::uint32_t mediaMode);
    // Calls in progress (tests: nothing is left over).
    std::size_t liveCalls() const { return m_calls.size(); }

private:
    struct NetCall {
        NetCallId id = 0;
        bool incoming = false;
        std::string number;
        NumberRule rule;
        TimerSet timers;  // stop when the call is forgotten
    };

    NumberRule ruleFor(const std::string& number) const;
    NetCall& newCall(bool incoming, const std::string& number);
    NetCall* call(NetCallId id);
    void after(NetCall& c, std::uint64_t ms, std::function<void(NetCall&)> step);
    void note(NetCallId id, const char* outcome);
    // The far side is done with the call: it is forgotten, then `state` is reported.
    void finish(NetCall& c, const char* outcome, std::uint32_t state, std::uint32_t mode);
    void forget(NetCall& c);
    void reachCallee(NetCall& c);
    void connect(NetCall& c);
    void ring(NetCall& c, std::uint32_t count);

    LineEvents& m_events;
    const NetworkTiming& m_timing;
    std::shared_ptr<std::vector<NumberRule>> m_rules;
    std::uint32_t m_mediaModes;
    std::shared_ptr<WaveSink> m_waveOut;
    std::unordered_map<NetCallId, NetCall> m_calls;
    NetCallId m_nextId = 1;
    NetCallId m_connected = 0;  // the call the line's wave output reaches
};

}  // namespace platform::telephony
