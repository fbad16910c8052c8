// The seam between the telephony service and what is behind its line
// devices: a back end places, answers and ends calls on the far side and
// reports how they progress. The simulated exchange is one; a real voice
// modem would be another.
#pragma once

#include "platform/tapi/DialString.h"

#include <cstdint>
#include <string>

namespace platform::telephony {

using NetCallId = std::uint32_t;  // a call as the network sees it

// What a back end tells the service. Called from loop timers, never from
// inside a request of an application.
class LineEvents {
public:
    virtual ~LineEvents() = default;
    virtual void callProgress(NetCallId call, std::uint32_t state, std::uint32_t mode) = 0;
    virtual void incomingCall(std::uint32_t device, NetCallId call) = 0;
    virtual void lineRinging(NetCallId call, std::uint32_t count) = 0;
    virtual void callerIdentified(NetCallId call) = 0;
    virtual void keyPressed(NetCallId call, char key) = 0;
};

class LineBackend {
public:
    virtual ~LineBackend() = default;
    // Starts dialling at once: the first progress report is dial tone.
    virtual NetCallId dial(std::uint32_t device, const std::string& dialString, const DialPlan& plan) = 0;
    // Our side picks up an offered call.
    virtual void answer(NetCallId call) = 0;
    // Our side is gone (dropped, line closed, line out of service): the far
    // party hears the hang-up and nothing more is reported about the call.
    virtual void hangUp(NetCallId call, const char* reason) = 0;
};

} // namespace platform::telephony
