// The exported control functions of the simulated exchange (SimControl.h).
// No exception leaves the library: a failure inside the service gives the
// function's own failure value.
#include "platform/tapi/Service.h"

#include <algorithm>
#include <cstring>

using platform::telephony::CallRecord;
using platform::telephony::Service;

namespace {

// Every exported function reaches the one per-process service through this accessor.
Service& service() { return Service::instance(); }

// Looks up a kept call record by index. A null result means there is no such call, and each caller
// turns that into its own failure value: false, -1 or 0.
CallRecord* netCall(std::size_t index) { return service().callRecord(index); }

// Copies one entry of a journal out; false when there is no such entry.
template <class T>
bool copyEntry(const std::vector<T>& journal, std::size_t index, T* out)
{
    // A null `out` or an index at or past the end gives false and leaves `out` untouched;
    // otherwise the whole entry is copied.
    if (!out || index >= journal.size())
        return false;
    *out = journal[index];
    return true;
}

// Runs `f` and returns its value, but any exception becomes `failed`, so nothing unwinds across
// the extern "C" boundary. For example, if addRule throws, tapiSimAddRule returns -1.
template <class R, class F>
R guarded(R failed, F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return failed;
    }
}

// Same as above for functions with no result. An exception is swallowed, and the caller gets no
// sign that the call failed.
template <class F>
void guarded(F&& f) noexcept
{
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void tapiSimReset()
{
    guarded([] { service().reset(); });
}

void tapiSimKeepRecords(std::uint32_t keep)
{
    guarded([&] { service().keepRecords(keep != 0); });
}

std::size_t tapiSimLiveCalls() { return service().liveCalls(); }

std::uint32_t tapiSimLoadConfig(const char* text)
{
    // A null text is parsed as empty text. If parsing or loading throws, the result is 1, which
    // keeps the promise of at least one problem when the service itself failed.
    return guarded(1u,
                   [&] { return service().loadConfig(platform::telephony::parseTelephonyConfig(text ? text : "")); });
}

const char* tapiSimConfigPath()
{
    // The static string keeps the returned pointer valid after return. Each call overwrites it, so
    // a pointer from an earlier call sees the newest path.
    static std::string path;
    return guarded("", [] {
        path = platform::telephony::telephonyConfigPath();
        return path.c_str();
    });
}

std::uint32_t tapiSimProblemCount() { return static_cast<std::uint32_t>(service().problems().size()); }

const char* tapiSimProblem(std::uint32_t index)
{
    const auto& p = service().problems();
    // An index out of range gives an empty string, never null. The pointer stays valid only while
    // the problem list is unchanged.
    return index < p.size() ? p[index].c_str() : "";
}

std::int32_t tapiSimAddRule(const char* rule)
{
    // The service's bool becomes the 0 / -1 convention of the control functions.
    return guarded(-1, [&] { return service().addRule(rule) ? 0 : -1; });
}

std::int32_t tapiSimAddLine(const char* line)
{
    return guarded(-1, [&] { return service().addLine(line); });
}

void tapiSimInjectFault(const char* function, std::uint32_t kind, std::int32_t result, std::uint32_t count)
{
    guarded([&] { service().injectFault(function, kind, result, count); });
}

void tapiSimSetMinimumRecordSize(const char* function, std::uint32_t bytes)
{
    guarded([&] { service().setMinimumRecordSize(function, bytes); });
}

std::int32_t tapiSimOfferCall(std::uint32_t deviceId, const char* from, std::uint32_t mediaMode)
{
    return guarded(-1, [&] { return service().offerCall(deviceId, from, mediaMode); });
}

std::int32_t tapiSimLineDevState(std::uint32_t deviceId, std::uint32_t state, std::uint32_t param2,
                                 std::uint32_t param3)
{
    // The functions that report line errors use LINEERR_OPERATIONFAILED as their failure value.
    return guarded(LINEERR_OPERATIONFAILED, [&] { return service().lineDevState(deviceId, state, param2, param3); });
}

std::int32_t tapiSimCloseLine(std::uint32_t deviceId)
{
    return guarded(LINEERR_OPERATIONFAILED, [&] { return service().closeDevice(deviceId); });
}

std::int32_t tapiSimSendCallState(HCALL hCall, std::uint32_t state, std::uint32_t mode)
{
    return guarded(LINEERR_OPERATIONFAILED, [&] { return service().sendCallState(hCall, state, mode); });
}

std::int32_t tapiSimSendLineMessage(HLINE hLine, std::uint32_t hDevice, std::uint32_t message, std::uintptr_t param1,
                                    std::uintptr_t param2, std::uintptr_t param3)
{
    return guarded(LINEERR_OPERATIONFAILED,
                   [&] { return service().sendLineMessage(hLine, hDevice, message, param1, param2, param3); });
}

std::size_t tapiSimMessageCount() { return service().messages().size(); }

bool tapiSimGetMessage(std::size_t index, TapiSimMessage* out) { return copyEntry(service().messages(), index, out); }

std::size_t tapiSimRecordQueryCount() { return service().recordQueries().size(); }

bool tapiSimGetRecordQuery(std::size_t index, TapiSimRecordQuery* out)
{
    return copyEntry(service().recordQueries(), index, out);
}

std::size_t tapiSimCallCount() { return service().callRecords().size(); }

bool tapiSimGetCall(std::size_t index, TapiSimCall* out)
{
    // The text pointers below point into the record's own strings. audioBytes is the length of the
    // audio appended for the call so far.
    const CallRecord* c = netCall(index);
    if (!out || !c)
        return false;
    *out = TapiSimCall{c->device,
                       c->incoming ? 1u : 0u,
                       c->dialString.c_str(),
                       c->number.c_str(),
                       c->outcome.c_str(),
                       c->keysPressed.c_str(),
                       c->keysReported.c_str(),
                       c->startedAt,
                       c->answeredAt,
                       c->endedAt,
                       c->heardAudio.size()};
    return true;
}

std::int32_t tapiSimCallOnWaveDevice(std::uint32_t waveDeviceId) { return service().callOnWaveDevice(waveDeviceId); }

std::int32_t tapiSimAppendCallAudio(std::size_t callIndex, const void* data, std::size_t size)
{
    CallRecord* c = netCall(callIndex);
    // Null data with a nonzero size is refused. Null data with size 0 is accepted and appends
    // nothing.
    if (!c || (!data && size))
        return -1;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Guarded because growing the buffer can throw.
    return guarded(-1, [&] {
        c->heardAudio.insert(c->heardAudio.end(), bytes, bytes + size);
        return 0;
    });
}

std::size_t tapiSimCallAudio(std::size_t callIndex, void* buffer, std::size_t size)
{
    const CallRecord* c = netCall(callIndex);
    if (!c)
        return 0;
    // At most `size` bytes are copied, but the full length is returned, so passing size 0 or a
    // null buffer asks for the length. For example, with 100 bytes held and size 40, 40 bytes are
    // copied and 100 is returned.
    const std::size_t n = std::min(size, c->heardAudio.size());
    if (buffer && n)
        std::memcpy(buffer, c->heardAudio.data(), n);
    return c->heardAudio.size();
}

}  // extern "C"
