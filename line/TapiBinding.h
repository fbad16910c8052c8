// The line device's binding to the telephony service. The service library
// ("TAPI32", the file libtapi32.so) is loaded by name on the first call of
// any wrapper, never linked: a machine without it still runs the program,
// and only telephony operations fail. A failed load is tried again on the
// next call; once loaded, the library stays until the process ends.
//
// Each wrapper has the arguments and result of its line function, and
// answers -13931 when the library cannot be loaded and -13932 when the
// function is missing from it.
#pragma once

#include "platform/tapi/Tapi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tapi {

// Every name the binding resolves, in the order it resolves them. Sixteen
// of them are called; one the library lacks resolves to nullptr.
constexpr std::array<const char*, 36> BoundFunctionNames{
    "lineGenerateTone",
    "lineMonitorTones",
    "lineSetCallParams",
    "lineHandoff",
    "lineMonitorMedia",
    "lineGenerateDigits",
    "lineMonitorDigits",
    "lineInitialize",
    "lineShutdown",
    "lineNegotiateAPIVersion",
    "lineGetDevCaps",
    "lineOpen",
    "lineMakeCall",
    "lineAccept",
    "lineAnswer",
    "lineDeallocateCall",
    "lineDrop",
    "lineClose",
    "lineGetCountry",
    "lineConfigDialog",
    "lineConfigDialogEdit",
    "lineGetID",
    "lineSetStatusMessages",
    "lineGetStatusMessages",
    "lineGetAddressStatus",
    "lineGetLineDevStatus",
    "lineGetDevConfig",
    "lineSetDevConfig",
    "lineGetCallInfo",
    "lineGetCallStatus",
    "lineSetMediaMode",
    "lineTranslateAddress",
    "lineTranslateDialog",
    "lineSetCurrentLocation",
    "lineSetTollList",
    "lineGetTranslateCaps",
};

// A variable-size record the service filled; the caller owns it.
struct RecordDeleter {
    void operator()(void* record) const noexcept;
};
template <class R>
using TapiRecord = std::unique_ptr<R, RecordDeleter>;

// The environment variable that names the library file to load instead
// (a full path).
constexpr const char* LibraryOverrideVariable = "KAVENO_TAPI_LIBRARY";

// The library file that the first call will load: the first readable one of
// the places searched; empty when none is there (the system's search path is
// then the last resort).
std::string libraryLocation();

bool isLoaded();
// The entry point resolved for BoundFunctionNames[index]; nullptr when the
// library lacks it or is not loaded.
void* entryPoint(std::size_t index);
// Forgets the library so that the next call loads it again. For tests: no
// handle or callback of the service may be in use.
void unloadLibrary();

std::int32_t lineInitialize(HLINEAPP* lphLineApp, void* hInstance, LINECALLBACK lpfnCallback, const char* lpszAppName,
                            std::uint32_t* lpdwNumDevs);
std::int32_t lineShutdown(HLINEAPP hLineApp);
std::int32_t lineNegotiateAPIVersion(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPILowVersion,
                                     std::uint32_t dwAPIHighVersion, std::uint32_t* lpdwAPIVersion,
                                     LINEEXTENSIONID* lpExtensionID);
std::int32_t lineOpen(HLINEAPP hLineApp, std::uint32_t dwDeviceID, HLINE* lphLine, std::uint32_t dwAPIVersion,
                      std::uint32_t dwExtVersion, std::uintptr_t dwCallbackInstance, std::uint32_t dwPrivileges,
                      std::uint32_t dwMediaModes, const LINECALLPARAMS* lpCallParams);
std::int32_t lineClose(HLINE hLine);
std::int32_t lineSetStatusMessages(HLINE hLine, std::uint32_t dwLineStates, std::uint32_t dwAddressStates);
std::int32_t lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, std::uint32_t dwCountryCode,
                          const LINECALLPARAMS* lpCallParams);
std::int32_t lineDrop(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);
std::int32_t lineAccept(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);
std::int32_t lineAnswer(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);
std::int32_t lineDeallocateCall(HCALL hCall);
std::int32_t lineGetID(HLINE hLine, std::uint32_t dwAddressID, HCALL hCall, std::uint32_t dwSelect,
                       VARSTRING* lpDeviceID, const char* lpszDeviceClass);
std::int32_t lineMonitorDigits(HCALL hCall, std::uint32_t dwDigitModes);

// The three records of variable size are asked for with 240, 296 and 36
// bytes first; a record refused as too small is asked for again with 1024
// bytes, and one whose needed size exceeds it once more with exactly that
// size. When a repeated call fails the record is released and `record`
// stays empty; after a failed first call `record` holds the untouched one.
std::int32_t lineGetDevCaps(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPIVersion,
                            std::uint32_t dwExtVersion, TapiRecord<LINEDEVCAPS>& record);
std::int32_t lineGetCallInfo(HCALL hCall, TapiRecord<LINECALLINFO>& record);
std::int32_t lineGetCallStatus(HCALL hCall, TapiRecord<LINECALLSTATUS>& record);

}  // namespace tapi
