// The one door to the SIP library. A SIP line talks to its account only
// through this interface: commands go in from the message loop, events come
// back through a descriptor that the loop watches. The real adapter
// (SipLibre.cpp, the only file that includes the library) runs the library
// on a line thread of its own; tests put a fake in its place.
#pragma once

#include "platform/tapi/SipMedia.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::telephony::sip {

using CallTag = std::uint32_t;  // a call as the line and the adapter name it

// One SIP account, as the line's configuration gives it.
struct Account {
    std::string aor;  // sip:1001@pbx.example.net
    std::string user;  // 1001
    std::string domain;  // pbx.example.net (with :port when given)
    std::string password;  // never logged
    std::string registrar;  // empty: no registration
    std::string outbound;  // empty: straight to the domain
    std::string transport = "udp";
    std::vector<Codec> codecs{Codec::Pcmu, Codec::Pcma};
    std::string localHost = "0.0.0.0";
    std::uint16_t localPort = 5070;
    std::uint16_t rtpLow = 40000, rtpHigh = 40100;
    std::uint32_t registerSeconds = 3600;
};

struct Event {
    enum class Kind : std::uint8_t {
        Registered,  // the registrar accepted us (again)
        RegistrationFailed,  // code: final SIP status, 0 for no answer at all
        Progress,  // code: 1xx of an outgoing call
        Answered,  // 200: media runs
        Ended,  // code: final status, 0 when the far end hung up or the network failed
        Key,  // key: RFC 4733 event or in-band tone
        Incoming,  // a call offered to the account: text = caller's number, name = display name
        Failed,  // the line could not start: text says why
    };
    Kind kind;
    CallTag call = 0;
    std::uint16_t code = 0;
    char key = 0;
    bool farHangUp = false;  // Ended by a BYE from the far end
    std::string text;  // reason phrase, or what went wrong
    std::string name;
};

class Adapter {
public:
    virtual ~Adapter() = default;

    // Places a call to `uri`. Progress and the end come back as events.
    virtual void call(CallTag call, const std::string& uri) = 0;
    // Answers an Incoming call.
    virtual void answer(CallTag call) = 0;
    // Our side ends the call: CANCEL before an answer, BYE after, a
    // rejection for an offered call. No Ended event follows.
    virtual void hangUp(CallTag call) = 0;

    // Audio for the connected call, 8 kHz little-endian 16-bit samples as
    // the line's wave device plays them; thread-safe.
    virtual void play(std::span<const std::uint8_t> pcm16le) = 0;
    // Drops what has not been sent yet: the callee hears silence next frame.
    virtual void flush() = 0;

    // Readable while events wait; takeEvents empties it.
    virtual int eventDescriptor() const = 0;
    virtual std::vector<Event> takeEvents() = 0;
};

// Starts the line thread for `account`. Registration (when a registrar is
// given) begins at once. Destroying the adapter ends calls with BYE or
// CANCEL and stops the thread within a second.
std::unique_ptr<Adapter> startLibreAdapter(const Account& account);

}  // namespace platform::telephony::sip
