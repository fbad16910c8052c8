// The exported line functions. No exception leaves the library: a failure
// inside the service becomes a telephony result.
#include "platform/tapi/Service.h"

#include <new>

using platform::telephony::Service;

namespace {

// Runs one request on the process-wide service and turns any exception into a result: allocation
// failure becomes LINEERR_NOMEM, anything else LINEERR_OPERATIONFAILED. Being noexcept, it keeps C
// callers from ever receiving a C++ exception.
template <class F>
std::int32_t guarded(F&& f) noexcept
{
    try {
        // The instance is fetched inside the try, so a failure while reaching the service is
        // converted as well.
        return f(Service::instance());
    } catch (const std::bad_alloc&) {
        return LINEERR_NOMEM;
    } catch (...) {
        return LINEERR_OPERATIONFAILED;
    }
}

}  // namespace

extern "C" {

// The service keeps the callback; the messages it later receives come through the message loop of
// the thread making this call.
std::int32_t lineInitialize(HLINEAPP* lphLineApp, void*, LINECALLBACK lpfnCallback, const char* lpszAppName,
                            std::uint32_t* lpdwNumDevs)
{
    return guarded([&](Service& s) { return s.initialize(lphLineApp, lpfnCallback, lpszAppName, lpdwNumDevs); });
}

std::int32_t lineShutdown(HLINEAPP hLineApp)
{
    return guarded([&](Service& s) { return s.shutdown(hLineApp); });
}

std::int32_t lineNegotiateAPIVersion(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPILowVersion,
                                     std::uint32_t dwAPIHighVersion, std::uint32_t* lpdwAPIVersion,
                                     LINEEXTENSIONID* lpExtensionID)
{
    // The service chooses the version inside the caller's range and writes it through
    // lpdwAPIVersion; this layer only forwards and converts exceptions.
    return guarded([&](Service& s) {
        return s.negotiateApiVersion(hLineApp, dwDeviceID, dwAPILowVersion, dwAPIHighVersion, lpdwAPIVersion,
                                     lpExtensionID);
    });
}

std::int32_t lineGetDevCaps(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPIVersion,
                            std::uint32_t dwExtVersion, LINEDEVCAPS* lpLineDevCaps)
{
    // A record smaller than its fixed part is refused by the service; when only the variable parts
    // lack room, dwNeededSize tells the caller how much to allocate for a second try.
    return guarded(
        [&](Service& s) { return s.getDevCaps(hLineApp, dwDeviceID, dwAPIVersion, dwExtVersion, lpLineDevCaps); });
}

std::int32_t lineOpen(HLINEAPP hLineApp, std::uint32_t dwDeviceID, HLINE* lphLine, std::uint32_t dwAPIVersion,
                      std::uint32_t dwExtVersion, std::uintptr_t dwCallbackInstance, std::uint32_t dwPrivileges,
                      std::uint32_t dwMediaModes, const LINECALLPARAMS* lpCallParams)
{
    // dwCallbackInstance comes back as dwInstance in every message about the opened line.
    return guarded([&](Service& s) {
        return s.open(hLineApp, dwDeviceID, lphLine, dwAPIVersion, dwExtVersion, dwCallbackInstance, dwPrivileges,
                      dwMediaModes, lpCallParams);
    });
}

std::int32_t lineClose(HLINE hLine)
{
    return guarded([&](Service& s) { return s.close(hLine); });
}

std::int32_t lineSetStatusMessages(HLINE hLine, std::uint32_t dwLineStates, std::uint32_t dwAddressStates)
{
    return guarded([&](Service& s) { return s.setStatusMessages(hLine, dwLineStates, dwAddressStates); });
}

std::int32_t lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, std::uint32_t,
                          const LINECALLPARAMS* lpCallParams)
{
    // A positive result is a request identifier, not success: LINE_REPLY carries the outcome
    // later, and the handle written to lphCall may be used only after a successful reply.
    return guarded([&](Service& s) { return s.makeCall(hLine, lphCall, lpszDestAddress, lpCallParams); });
}

std::int32_t lineDrop(HCALL hCall, const char*, std::uint32_t)
{
    return guarded([&](Service& s) { return s.drop(hCall); });
}

std::int32_t lineAccept(HCALL hCall, const char*, std::uint32_t)
{
    return guarded([&](Service& s) { return s.accept(hCall); });
}

std::int32_t lineAnswer(HCALL hCall, const char*, std::uint32_t)
{
    return guarded([&](Service& s) { return s.answer(hCall); });
}

std::int32_t lineDeallocateCall(HCALL hCall)
{
    // After deallocation no message about this call reaches the callback.
    return guarded([&](Service& s) { return s.deallocateCall(hCall); });
}

std::int32_t lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo)
{
    return guarded([&](Service& s) { return s.getCallInfo(hCall, lpCallInfo); });
}

std::int32_t lineGetCallStatus(HCALL hCall, LINECALLSTATUS* lpCallStatus)
{
    return guarded([&](Service& s) { return s.getCallStatus(hCall, lpCallStatus); });
}

std::int32_t lineGetID(HLINE hLine, std::uint32_t dwAddressID, HCALL hCall, std::uint32_t dwSelect,
                       VARSTRING* lpDeviceID, const char* lpszDeviceClass)
{
    // The device class picks the answer: the wave classes give a 4-byte wave device identifier,
    // the data-modem class a port handle and the line name.
    return guarded(
        [&](Service& s) { return s.getId(hLine, dwAddressID, hCall, dwSelect, lpDeviceID, lpszDeviceClass); });
}

std::int32_t lineMonitorDigits(HCALL hCall, std::uint32_t dwDigitModes)
{
    // LINEDIGITMODE_DTMF starts LINE_MONITORDIGITS reports for the call and 0 stops them.
    return guarded([&](Service& s) { return s.monitorDigits(hCall, dwDigitModes); });
}

}  // extern "C"
