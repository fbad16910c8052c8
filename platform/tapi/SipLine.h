// A line device on a SIP account (`line ... backend=sip`): the back end
// that turns the service's requests into commands for the SIP adapter, and
// the adapter's events into call states, keys and line states. It lives on
// the loop's thread; the adapter runs the library on a thread of its own
// and wakes this side through a watched descriptor. Owned by the service,
// one per line.
#pragma once

#include "platform/loop/Loop.h"
#include "platform/tapi/LineBackend.h"
#include "platform/tapi/SipAdapter.h"
#include "platform/tapi/SipConfig.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::telephony {

using SipAdapterFactory = std::function<std::unique_ptr<sip::Adapter>(const sip::Account&)>;

// The adapter SIP lines start with: the library's, unless a test installed
// another (null puts the library's back).
void setSipAdapterFactory(SipAdapterFactory factory);
SipAdapterFactory sipAdapterFactory();

class SipLine final : public LineBackend {
public:
    // Starts the adapter (and with it registration); a line whose password
    // file cannot be read starts out of service.
    SipLine(std::string name, const SipSettings& settings, const BackendContext& context,
            const SipAdapterFactory& factory);
    ~SipLine() override;
    SipLine(const SipLine&) = delete;
    // The SIP library runs one loop per program: one SIP line at a time.
    static bool exists() { return s_lines > 0; }
    SipLine& operator=(const SipLine&) = delete;

    std::uint32_t mediaModes() const override { return LINEMEDIAMODE_AUTOMATEDVOICE; }
    std::string providerInfo() const override { return "SIP account " + m_account.aor; }
    std::shared_ptr<WaveSink> waveOutput() override { return m_waveOut; }
    // A SIP address takes numbers in international form too.
    bool accepts(const std::string&, const DialPlan&) const override { return true; }
    NetCallId dial(const std::string& dialString, const DialPlan& plan) override;
    void answer(NetCallId call) override;
    void hangUp(NetCallId call, const char* reason) override;

private:
    struct Call {
        bool incoming = false;
        std::uint32_t state = 0;  // the last state reported
        TimerId timer = 0;  // ring timeout (outgoing) or the next ring (incoming)
        std::string address;  // what we called, or the caller
    };

    void pumpEvents();
    void handle(const sip::Event& e);
    void report(NetCallId id, std::uint32_t state, std::uint32_t mode);
    void ended(NetCallId id, const sip::Event& e);
    void setService(bool inService, const std::string& reason);
    void outcome(NetCallId id, const std::string& text);
    void forget(NetCallId id);

    std::uint32_t m_device;
    std::string m_name;
    LineEvents& m_events;
    sip::Account m_account;
    std::uint32_t m_ringTimeoutMs;
    std::unique_ptr<sip::Adapter> m_adapter;
    std::shared_ptr<WaveSink> m_waveOut;
    WatchId m_watch = 0;
    TimerId m_startTimer = 0;
    bool m_inService = true;  // as the service starts every line
    std::string m_reason;  // why it is out of service
    std::map<NetCallId, Call> m_calls;
    NetCallId m_nextId = 1;  // incoming calls carry the adapter's ids, which never meet these
    static inline int s_lines = 0;
};

}  // namespace platform::telephony
