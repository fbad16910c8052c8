// What a SIP line is configured with, and the rules of the SIP back end
// that need no library: the options of `line ... backend=sip`, the meaning
// of SIP responses for a call, the address a dial string calls, and the
// password file.
#pragma once

#include "platform/tapi/DialString.h"
#include "platform/tapi/SipAdapter.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::telephony {

struct SipSettings {
    sip::Account account;  // password included when written in the configuration
    std::string passwordFile;  // read when the line starts
    std::uint32_t ringTimeoutMs = 45000;  // ringing without an answer until we give up
};

// The option names a SIP line takes besides the common ones.
inline constexpr const char* SipOptionNames[] = {"account",   "password", "password_file", "registrar", "outbound",
                                                 "transport", "codecs",   "local",         "rtp_ports", "ring_timeout"};

// From the line's own options. `problem` names the option at fault, never a
// password.
std::optional<SipSettings> parseSipSettings(const std::map<std::string, std::string>& options, std::string& problem);

// What a final or provisional SIP response means for the call.
struct SipCallStep {
    std::uint32_t state;  // LINECALLSTATE_*
    std::uint32_t mode;  // its busy or disconnect mode
    const char* outcome;  // "busy", "no answer", "refused", ...
};
SipCallStep sipCallStep(std::uint16_t code);

// The SIP address a dial string calls on a line of `account`: the dialled
// keys at the account's domain; '#' escaped, a leading '+' kept.
std::string sipAddress(const DialPlan& plan, const sip::Account& account);

// The password of a password file: its first line. The file must be a
// regular file that only its owner can read or write. `problem` never holds
// the password.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem);

}  // namespace platform::telephony
