// Control of the telephony service for tests: describe lines and numbers,
// offer incoming calls, inject faults, and read back what happened (messages
// delivered to applications, records asked for, every call a line saw with
// its dial string, keys and audio). Nothing is kept for reading back until a
// test asks with tapiSimKeepRecords(1). Exported by libtapi32.so beside the
// line functions; a test that links the library and a program that loads it
// by name reach the same service.
#pragma once

#include "platform/tapi/Tapi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// How an injected fault shows.
constexpr std::uint32_t TAPISIM_REFUSE = 1;  // the function returns `result` at once
constexpr std::uint32_t TAPISIM_FAIL_REPLY = 2;  // a request id now, LINE_REPLY with `result` later
constexpr std::uint32_t TAPISIM_NO_REPLY = 3;  // a request id now, then nothing ever happens
constexpr std::uint32_t TAPISIM_LATE_REPLY = 4;  // the request takes effect as usual; its (successful)
                                                 // LINE_REPLY comes `result` ms after that

// A message as delivered to an application's callback.
struct TapiSimMessage {
    std::uint64_t time;  // loop clock, ms
    HLINEAPP app;
    std::uint32_t hDevice;
    std::uint32_t message;
    std::uintptr_t instance, param1, param2, param3;
};

// One request for a variable-size record.
struct TapiSimRecordQuery {
    const char* function;  // "lineGetDevCaps", "lineGetCallInfo", "lineGetCallStatus", "lineGetID"
    std::uint32_t totalSize;
    std::uint32_t neededSize;
    std::int32_t result;
};

// One call as its line saw it (kept records only). Texts stay valid until
// the next control or line function call.
struct TapiSimCall {
    std::uint32_t deviceId;
    std::uint32_t incoming;
    const char* dialString;  // as received from the line
    const char* number;  // the digits routed on, or the caller's number
    const char* outcome;  // "dialling", "ringing", "answered", "busy", "no answer", "unobtainable",
                          // "hung up by us", "hung up by far end", "caller gave up", "cut off"
    const char* keysPressed;  // by the far party
    const char* keysReported;  // those delivered as LINE_MONITORDIGITS
    std::uint64_t startedAt, answeredAt, endedAt;  // loop clock, ms; 0 when not (yet)
    std::uint64_t audioBytes;
};

// Forgets every usage handle, line, call, fault and log entry and reads the
// configuration file again (or takes the built-in default).
void tapiSimReset();
// Keep (1) or stop keeping and forget (0) what tests read back: messages,
// record queries and calls. The choice outlasts resets.
void tapiSimKeepRecords(std::uint32_t keep);
// Calls the service holds now.
std::size_t tapiSimLiveCalls();
// Resets and takes this text as the configuration; returns the number of
// problems (at least 1 when the service itself failed).
std::uint32_t tapiSimLoadConfig(const char* text);
// The configuration file the service looks for.
const char* tapiSimConfigPath();
std::uint32_t tapiSimProblemCount();
const char* tapiSimProblem(std::uint32_t index);

// A "number" line without its keyword, tried before all earlier rules; 0 or -1.
std::int32_t tapiSimAddRule(const char* rule);
// A "line" line without its keyword: a new line device, announced with
// LINE_CREATE to every application. Returns its identifier or -1.
std::int32_t tapiSimAddLine(const char* line);

// The next `count` calls of `function` fail as `kind` says.
void tapiSimInjectFault(const char* function, std::uint32_t kind, std::int32_t result, std::uint32_t count);
// Records smaller than `bytes` are refused as too small, as by a service
// whose fixed parts are larger.
void tapiSimSetMinimumRecordSize(const char* function, std::uint32_t bytes);

// A call from `from` arrives on a simulated line device; mediaMode 0 means
// unknown. Returns the call's record index (0 while no records are kept) or -1.
std::int32_t tapiSimOfferCall(std::uint32_t deviceId, const char* from, std::uint32_t mediaMode);
// Sends LINE_LINEDEVSTATE to every open line of the device (REINIT: to every
// application). Disconnected, out of service and maintenance cut the device's
// calls and refuse new ones until it is connected or in service again.
std::int32_t tapiSimLineDevState(std::uint32_t deviceId, std::uint32_t state, std::uint32_t param2,
                                 std::uint32_t param3);
// The service closes every open line of the device: LINE_CLOSE to each owner.
std::int32_t tapiSimCloseLine(std::uint32_t deviceId);
// Puts a call into a state and tells its application, as the network would.
std::int32_t tapiSimSendCallState(HCALL hCall, std::uint32_t state, std::uint32_t mode);
// Delivers any message to the application of an open line, with its instance.
std::int32_t tapiSimSendLineMessage(HLINE hLine, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t param1,
                                    std::uintptr_t param2, std::uintptr_t param3);

std::size_t tapiSimMessageCount();
bool tapiSimGetMessage(std::size_t index, TapiSimMessage* out);
std::size_t tapiSimRecordQueryCount();
bool tapiSimGetRecordQuery(std::size_t index, TapiSimRecordQuery* out);
std::size_t tapiSimCallCount();
bool tapiSimGetCall(std::size_t index, TapiSimCall* out);

// Where the audio of a call goes: the wave device of a line leads to the
// call connected on it (-1: none); what is appended there is what the far
// party heard.
std::int32_t tapiSimCallOnWaveDevice(std::uint32_t waveDeviceId);
std::int32_t tapiSimAppendCallAudio(std::size_t callIndex, const void* data, std::size_t size);
std::size_t tapiSimCallAudio(std::size_t callIndex, void* buffer, std::size_t size);

}  // extern "C"

// Copies of the logs, for test assertions.
namespace tapisim {

struct Call {
    std::uint32_t deviceId = 0;
    bool incoming = false;
    std::string dialString, number, outcome, keysPressed, keysReported;
    std::uint64_t startedAt = 0, answeredAt = 0, endedAt = 0, audioBytes = 0;
};

inline std::vector<TapiSimMessage> messages()
{
    std::vector<TapiSimMessage> out(tapiSimMessageCount());
    for (std::size_t i = 0; i < out.size(); ++i)
        tapiSimGetMessage(i, &out[i]);
    return out;
}

inline std::vector<TapiSimMessage> messages(std::uint32_t message)
{
    std::vector<TapiSimMessage> out;
    for (const auto& m : messages())
        if (m.message == message)
            out.push_back(m);
    return out;
}

inline std::vector<TapiSimRecordQuery> recordQueries()
{
    std::vector<TapiSimRecordQuery> out(tapiSimRecordQueryCount());
    for (std::size_t i = 0; i < out.size(); ++i)
        tapiSimGetRecordQuery(i, &out[i]);
    return out;
}

inline std::vector<Call> calls()
{
    std::vector<Call> out;
    for (std::size_t i = 0; i < tapiSimCallCount(); ++i) {
        TapiSimCall c{};
        tapiSimGetCall(i, &c);
        out.push_back(Call{c.deviceId, c.incoming != 0, c.dialString, c.number, c.outcome, c.keysPressed,
                           c.keysReported, c.startedAt, c.answeredAt, c.endedAt, c.audioBytes});
    }
    return out;
}

}  // namespace tapisim
