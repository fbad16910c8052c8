// The seam between the telephony service and what is behind one line
// device. Each line device of the configuration gets its own back end,
// created by name from its `backend=` (see makeLineBackend). The service
// talks to the line only through LineBackend, and the back end reports only
// through the LineEvents it was given; neither reads the other's insides.
//
// Threads: every call in both directions happens on the loop's thread. A
// back end whose library runs its own loop keeps it on a thread of its own
// that touches nothing of the service, and hands its events to the loop's
// thread through a descriptor watched with platform::watchFd (an eventfd or
// a pipe), calling LineEvents only from that watch's callback.
//
// Ownership: the service owns the back end and destroys it when the line
// device goes (a reset or another configuration). A back end stops its
// timers, watches and threads in its destructor and reports nothing from it.
#pragma once

#include "platform/tapi/DialString.h"
#include "platform/tapi/TelephonyConfig.h"
#include "platform/wave/WaveSink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::telephony {

using NetCallId = std::uint32_t;  // a call as the back end knows it; never 0

// Who is calling, as a LINECALLINFO shows it: LINECALLPARTYID_* flags, with
// the number and name when the flags say they are there.
struct CallerIdentity {
    std::uint32_t flags = LINECALLPARTYID_UNKNOWN;
    std::string number;
    std::string name;
};

// One call as a test reads it back. Kept only while the test-control
// interface asks for records (tapiSimKeepRecords); the shipped program never
// does, so nothing of it grows there.
struct CallRecord {
    std::uint32_t device = 0;
    bool incoming = false;
    std::string dialString;  // as the line received it (outgoing calls)
    std::string number;  // the digits routed on, or the caller's number
    std::string outcome;  // "dialling", "ringing", "answered", "busy", ...
    std::string keysPressed;  // by the far party, as far as the back end knows
    std::string keysReported;  // delivered to the application
    std::uint64_t startedAt = 0, answeredAt = 0, endedAt = 0;
    std::vector<std::uint8_t> heardAudio;  // what the far party heard
};

// What a back end tells the service about its line.
class LineEvents {
public:
    virtual ~LineEvents() = default;
    // A call moved to a LINECALLSTATE_* with its mode.
    virtual void callProgress(NetCallId call, std::uint32_t state, std::uint32_t mode) = 0;
    // A call arrives; it is offered to the line's owners. mediaMode 0: unknown.
    virtual void incomingCall(NetCallId call, std::uint32_t mediaMode) = 0;
    // The line rings for an incoming call, `count` times so far.
    virtual void lineRinging(NetCallId call, std::uint32_t count) = 0;
    virtual void callerIdentified(NetCallId call, const CallerIdentity& caller) = 0;
    // The far party pressed a key (0-9 * # A-D).
    virtual void keyPressed(NetCallId call, char key) = 0;
    // The line went out of service (LINEDEVSTATE_OUTOFSERVICE, with a reason
    // for the operator) or came back (LINEDEVSTATE_INSERVICE). Going out of
    // service ends the line's calls; the back end reports nothing more about them.
    virtual void lineState(std::uint32_t devState, const std::string& reason) = 0;
    // The record of a call for tests, created on first use; null while no
    // records are kept.
    virtual CallRecord* record(NetCallId call) = 0;
};

class LineBackend {
public:
    virtual ~LineBackend() = default;

    // Media modes the line can carry now (LINEMEDIAMODE_*), within what the
    // configuration allows: a modem without voice mode drops voice.
    virtual std::uint32_t mediaModes() const = 0;
    // Provider text of the line's capabilities.
    virtual std::string providerInfo() const = 0;
    // The line's "wave/out" device: what plays on it goes to the far party
    // of the call on the line. Null when the line has none.
    virtual std::shared_ptr<WaveSink> waveOutput() = 0;
    // An application opened the line (first open) or closed it (last close).
    // A line that is out of service tries to come back on open; the result
    // is 0 or a LINEERR_* for lineOpen.
    virtual std::int32_t open() { return 0; }
    virtual void close() {}

    // Whether this line may dial the string (already accepted by the
    // service's dial-string rules). A refused string never reaches the line.
    virtual bool accepts(const std::string& dialString, const DialPlan& plan) const = 0;
    // Starts dialling: the first progress report follows later, never from
    // inside this call.
    virtual NetCallId dial(const std::string& dialString, const DialPlan& plan) = 0;
    // Our side picks up an offered call.
    virtual void answer(NetCallId call) = 0;
    // Our side is gone (dropped, line closed, line out of service): the far
    // party hears the hang-up and nothing more is reported about the call.
    virtual void hangUp(NetCallId call, const char* reason) = 0;
};

// What a back end gets besides its line's configuration.
struct BackendContext {
    std::uint32_t device;  // the line device's identifier
    LineEvents& events;
    const NetworkTiming& timing;  // the simulated network's timing
    // The simulated network's rules, shared by every simulated line; tests
    // may add rules while lines exist.
    std::shared_ptr<std::vector<NumberRule>> rules;
};

// Creates the back end named by config.backend; null with `problem` set when
// it cannot be made (an unknown name, a port that does not open is not such
// a problem: that line starts out of service).
std::unique_ptr<LineBackend> makeLineBackend(const LineConfig& config, const BackendContext& context,
                                             std::string& problem);

}  // namespace platform::telephony
