// The telephony service's interface: line devices at version 1.4, reached
// through a usage handle. The service lives in libtapi32.so, which programs
// load at run time by name; nothing links to it except tests.
//
// Messages about lines and calls reach the usage handle's callback through
// the message loop of the thread that initialised it, never from inside the
// function that caused them, and never once the line or call they concern
// has been closed or deallocated. Asynchronous requests return a positive
// request identifier at once; LINE_REPLY carries it in dwParam1 and the
// outcome (0 or LINEERR_* as a 32-bit value) in dwParam2 later.
//
// Records with variable parts (LINEDEVCAPS, LINECALLINFO, LINECALLSTATUS,
// VARSTRING) are filled as far as the caller's dwTotalSize allows: a record
// smaller than its fixed part is refused with LINEERR_STRUCTURETOOSMALL; when
// the variable parts do not fit, dwNeededSize says how much is needed and the
// variable parts are left empty.
#pragma once

#include <cstdint>

using HLINEAPP = std::uint32_t;
using HLINE = std::uint32_t;
using HCALL = std::uint32_t;

// Line messages; hDevice is a line or call handle, dwInstance the value given
// to lineOpen (0 for messages about no open line).
using LINECALLBACK = void (*)(std::uint32_t hDevice, std::uint32_t dwMessage, std::uintptr_t dwInstance,
                              std::uintptr_t dwParam1, std::uintptr_t dwParam2, std::uintptr_t dwParam3);

constexpr std::uint32_t TAPI_VERSION_1_4 = 0x00010004;

// Results: 0, a positive request identifier, or LINEERR_* (0x80000000 + n).
constexpr std::int32_t lineErr(std::uint32_t n) { return static_cast<std::int32_t>(0x80000000u | n); }

constexpr std::int32_t LINEERR_ALLOCATED = lineErr(0x01);
constexpr std::int32_t LINEERR_BADDEVICEID = lineErr(0x02);
constexpr std::int32_t LINEERR_BEARERMODEUNAVAIL = lineErr(0x03);
constexpr std::int32_t LINEERR_CALLUNAVAIL = lineErr(0x05);
constexpr std::int32_t LINEERR_INCOMPATIBLEAPIVERSION = lineErr(0x0C);
constexpr std::int32_t LINEERR_INCOMPATIBLEEXTVERSION = lineErr(0x0D);
constexpr std::int32_t LINEERR_INVALADDRESS = lineErr(0x10);
constexpr std::int32_t LINEERR_INVALADDRESSID = lineErr(0x11);
constexpr std::int32_t LINEERR_INVALADDRESSSTATE = lineErr(0x13);
constexpr std::int32_t LINEERR_INVALAPPHANDLE = lineErr(0x14);
constexpr std::int32_t LINEERR_INVALBEARERMODE = lineErr(0x16);
constexpr std::int32_t LINEERR_INVALCALLHANDLE = lineErr(0x18);
constexpr std::int32_t LINEERR_INVALCALLPARAMS = lineErr(0x19);
constexpr std::int32_t LINEERR_INVALCALLSELECT = lineErr(0x1B);
constexpr std::int32_t LINEERR_INVALCALLSTATE = lineErr(0x1C);
constexpr std::int32_t LINEERR_INVALDEVICECLASS = lineErr(0x23);
constexpr std::int32_t LINEERR_INVALDIGITMODE = lineErr(0x27);
constexpr std::int32_t LINEERR_INVALLINEHANDLE = lineErr(0x2B);
constexpr std::int32_t LINEERR_INVALLINESTATE = lineErr(0x2C);
constexpr std::int32_t LINEERR_INVALMEDIAMODE = lineErr(0x2F);
constexpr std::int32_t LINEERR_INVALPARAM = lineErr(0x32);
constexpr std::int32_t LINEERR_INVALPOINTER = lineErr(0x35);
constexpr std::int32_t LINEERR_INVALPRIVSELECT = lineErr(0x36);
constexpr std::int32_t LINEERR_LINEMAPPERFAILED = lineErr(0x40);
constexpr std::int32_t LINEERR_NODEVICE = lineErr(0x42);
constexpr std::int32_t LINEERR_NODRIVER = lineErr(0x43);
constexpr std::int32_t LINEERR_NOMEM = lineErr(0x44);
constexpr std::int32_t LINEERR_NOTOWNER = lineErr(0x46);
constexpr std::int32_t LINEERR_OPERATIONFAILED = lineErr(0x48);
constexpr std::int32_t LINEERR_OPERATIONUNAVAIL = lineErr(0x49);
constexpr std::int32_t LINEERR_RESOURCEUNAVAIL = lineErr(0x4B);
constexpr std::int32_t LINEERR_STRUCTURETOOSMALL = lineErr(0x4D);
constexpr std::int32_t LINEERR_UNINITIALIZED = lineErr(0x50);
constexpr std::int32_t LINEERR_REINIT = lineErr(0x52);

// Line messages (dwMessage).
constexpr std::uint32_t LINE_ADDRESSSTATE = 0;
constexpr std::uint32_t LINE_CALLINFO = 1;
constexpr std::uint32_t LINE_CALLSTATE = 2;
constexpr std::uint32_t LINE_CLOSE = 3;
constexpr std::uint32_t LINE_GENERATE = 7;
constexpr std::uint32_t LINE_LINEDEVSTATE = 8;
constexpr std::uint32_t LINE_MONITORDIGITS = 9;
constexpr std::uint32_t LINE_MONITORMEDIA = 10;
constexpr std::uint32_t LINE_MONITORTONE = 11;
constexpr std::uint32_t LINE_REPLY = 12;
constexpr std::uint32_t LINE_REQUEST = 13;
constexpr std::uint32_t LINE_CREATE = 19;

// Call states (LINE_CALLSTATE dwParam1), with the mode in dwParam2.
constexpr std::uint32_t LINECALLSTATE_IDLE = 0x1;
constexpr std::uint32_t LINECALLSTATE_OFFERING = 0x2;
constexpr std::uint32_t LINECALLSTATE_ACCEPTED = 0x4;
constexpr std::uint32_t LINECALLSTATE_DIALTONE = 0x8;
constexpr std::uint32_t LINECALLSTATE_DIALING = 0x10;
constexpr std::uint32_t LINECALLSTATE_RINGBACK = 0x20;
constexpr std::uint32_t LINECALLSTATE_BUSY = 0x40;
constexpr std::uint32_t LINECALLSTATE_SPECIALINFO = 0x80;
constexpr std::uint32_t LINECALLSTATE_CONNECTED = 0x100;
constexpr std::uint32_t LINECALLSTATE_PROCEEDING = 0x200;
constexpr std::uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;
constexpr std::uint32_t LINECALLSTATE_UNKNOWN = 0x8000;

constexpr std::uint32_t LINEDIALTONEMODE_NORMAL = 0x1;
constexpr std::uint32_t LINEBUSYMODE_STATION = 0x1;
constexpr std::uint32_t LINESPECIALINFO_NOCIRCUIT = 0x1;
constexpr std::uint32_t LINESPECIALINFO_CUSTIRREG = 0x2;

constexpr std::uint32_t LINEDISCONNECTMODE_NORMAL = 0x1;
constexpr std::uint32_t LINEDISCONNECTMODE_UNKNOWN = 0x2;
constexpr std::uint32_t LINEDISCONNECTMODE_REJECT = 0x4;
constexpr std::uint32_t LINEDISCONNECTMODE_BUSY = 0x20;
constexpr std::uint32_t LINEDISCONNECTMODE_NOANSWER = 0x40;
constexpr std::uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x800;
constexpr std::uint32_t LINEDISCONNECTMODE_NODIALTONE = 0x1000;

// Line device states (LINE_LINEDEVSTATE dwParam1; lineSetStatusMessages).
constexpr std::uint32_t LINEDEVSTATE_OTHER = 0x1;
constexpr std::uint32_t LINEDEVSTATE_RINGING = 0x2;  // dwParam3: ring count from 1
constexpr std::uint32_t LINEDEVSTATE_CONNECTED = 0x4;
constexpr std::uint32_t LINEDEVSTATE_DISCONNECTED = 0x8;
constexpr std::uint32_t LINEDEVSTATE_INSERVICE = 0x40;
constexpr std::uint32_t LINEDEVSTATE_OUTOFSERVICE = 0x80;
constexpr std::uint32_t LINEDEVSTATE_MAINTENANCE = 0x100;
constexpr std::uint32_t LINEDEVSTATE_REINIT = 0x40000;  // dwParam2: 0, LINE_LINEDEVSTATE or LINE_CREATE
constexpr std::uint32_t LINEDEVSTATE_ALL = 0x1FFFFFF;
constexpr std::uint32_t LINEADDRESSSTATE_ALL = 0x1FF;

constexpr std::uint32_t LINEMEDIAMODE_UNKNOWN = 0x2;
constexpr std::uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
constexpr std::uint32_t LINEMEDIAMODE_AUTOMATEDVOICE = 0x8;
constexpr std::uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
constexpr std::uint32_t LINEMEDIAMODE_G3FAX = 0x20;

constexpr std::uint32_t LINEFEATURE_MAKECALL = 0x8;

constexpr std::uint32_t LINECALLPRIVILEGE_NONE = 0x1;
constexpr std::uint32_t LINECALLPRIVILEGE_MONITOR = 0x2;
constexpr std::uint32_t LINECALLPRIVILEGE_OWNER = 0x4;

constexpr std::uint32_t LINECALLINFOSTATE_CALLERID = 0x8000;

constexpr std::uint32_t LINECALLPARTYID_BLOCKED = 0x1;
constexpr std::uint32_t LINECALLPARTYID_OUTOFAREA = 0x2;
constexpr std::uint32_t LINECALLPARTYID_NAME = 0x4;
constexpr std::uint32_t LINECALLPARTYID_ADDRESS = 0x8;
constexpr std::uint32_t LINECALLPARTYID_UNKNOWN = 0x20;
constexpr std::uint32_t LINECALLPARTYID_UNAVAIL = 0x40;

constexpr std::uint32_t LINECALLORIGIN_OUTBOUND = 0x1;
constexpr std::uint32_t LINECALLORIGIN_EXTERNAL = 0x4;

constexpr std::uint32_t LINEDIGITMODE_DTMF = 0x2;

constexpr std::uint32_t LINECALLSELECT_LINE = 0x1;
constexpr std::uint32_t LINECALLSELECT_ADDRESS = 0x2;
constexpr std::uint32_t LINECALLSELECT_CALL = 0x4;

constexpr std::uint32_t LINEBEARERMODE_VOICE = 0x1;
constexpr std::uint32_t LINECALLPARAMFLAGS_IDLE = 0x2;
constexpr std::uint32_t LINEADDRESSMODE_ADDRESSID = 0x1;

constexpr std::uint32_t STRINGFORMAT_ASCII = 0x1;
constexpr std::uint32_t STRINGFORMAT_BINARY = 0x4;

// Filled by lineNegotiateAPIVersion; this service has no extensions.
struct LINEEXTENSIONID {
    std::uint32_t dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// What a line device is and can do. Texts count their terminating zero.
struct LINEDEVCAPS {
    std::uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    std::uint32_t dwProviderInfoSize, dwProviderInfoOffset;
    std::uint32_t dwLineNameSize, dwLineNameOffset;
    std::uint32_t dwPermanentLineID;
    std::uint32_t dwStringFormat;
    std::uint32_t dwNumAddresses;
    std::uint32_t dwMaxNumActiveCalls;
    std::uint32_t dwBearerModes;
    std::uint32_t dwMediaModes;
    std::uint32_t dwMonitorDigitModes;
    std::uint32_t dwLineStates;
    std::uint32_t dwLineFeatures;
};

// What is known about one call: its line, media, origin and parties.
struct LINECALLINFO {
    std::uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    HLINE hLine;
    std::uint32_t dwLineDeviceID;
    std::uint32_t dwAddressID;
    std::uint32_t dwBearerMode;
    std::uint32_t dwRate;
    std::uint32_t dwMediaMode;
    std::uint32_t dwCallID;
    std::uint32_t dwCallStates;
    std::uint32_t dwMonitorDigitModes;
    std::uint32_t dwOrigin;
    std::uint32_t dwCallerIDFlags;
    std::uint32_t dwCallerIDSize, dwCallerIDOffset;
    std::uint32_t dwCallerIDNameSize, dwCallerIDNameOffset;
    std::uint32_t dwCalledIDFlags;
    std::uint32_t dwCalledIDSize, dwCalledIDOffset;
    std::uint32_t dwCalledIDNameSize, dwCalledIDNameOffset;
};

// The call's current state.
struct LINECALLSTATUS {
    std::uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    std::uint32_t dwCallState;
    std::uint32_t dwCallStateMode;
    std::uint32_t dwCallPrivilege;
    std::uint32_t dwCallFeatures;
    std::uint32_t dwDevSpecificSize, dwDevSpecificOffset;
};

// A variable-length answer (lineGetID): dwStringSize bytes at dwStringOffset.
struct VARSTRING {
    std::uint32_t dwTotalSize, dwNeededSize, dwUsedSize;
    std::uint32_t dwStringFormat;
    std::uint32_t dwStringSize, dwStringOffset;
};

// How an outgoing call is to be placed. Fields left 0 take the defaults.
struct LINECALLPARAMS {
    std::uint32_t dwTotalSize;
    std::uint32_t dwBearerMode;
    std::uint32_t dwMinRate, dwMaxRate;
    std::uint32_t dwMediaMode;
    std::uint32_t dwCallParamFlags;
    std::uint32_t dwAddressMode;
    std::uint32_t dwAddressID;
    std::uint32_t dwDialPause, dwDialSpeed, dwDigitDuration, dwWaitForDialtone;
    std::uint32_t dwOrigAddressSize, dwOrigAddressOffset;
    std::uint32_t dwDisplayableAddressSize, dwDisplayableAddressOffset;
    std::uint32_t dwCalledPartySize, dwCalledPartyOffset;
    std::uint32_t dwCommentSize, dwCommentOffset;
    std::uint32_t dwUserUserInfoSize, dwUserUserInfoOffset;
    std::uint32_t dwHighLevelCompSize, dwHighLevelCompOffset;
    std::uint32_t dwLowLevelCompSize, dwLowLevelCompOffset;
    std::uint32_t dwDevSpecificSize, dwDevSpecificOffset;
};

static_assert(sizeof(LINEDEVCAPS) <= 240, "the device's first capability record must hold the fixed part");
static_assert(sizeof(LINECALLINFO) <= 296, "the device's first call-info record must hold the fixed part");
static_assert(sizeof(LINECALLSTATUS) == 36, "the device's call-status record is exactly the fixed part");
static_assert(sizeof(LINECALLPARAMS) == 112, "the device passes a 112-byte call parameter record");

extern "C" {

std::int32_t lineInitialize(HLINEAPP* lphLineApp, void* hInstance, LINECALLBACK lpfnCallback, const char* lpszAppName,
                            std::uint32_t* lpdwNumDevs);
std::int32_t lineShutdown(HLINEAPP hLineApp);
std::int32_t lineNegotiateAPIVersion(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPILowVersion,
                                     std::uint32_t dwAPIHighVersion, std::uint32_t* lpdwAPIVersion,
                                     LINEEXTENSIONID* lpExtensionID);
std::int32_t lineGetDevCaps(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPIVersion,
                            std::uint32_t dwExtVersion, LINEDEVCAPS* lpLineDevCaps);
std::int32_t lineOpen(HLINEAPP hLineApp, std::uint32_t dwDeviceID, HLINE* lphLine, std::uint32_t dwAPIVersion,
                      std::uint32_t dwExtVersion, std::uintptr_t dwCallbackInstance, std::uint32_t dwPrivileges,
                      std::uint32_t dwMediaModes, const LINECALLPARAMS* lpCallParams);
std::int32_t lineClose(HLINE hLine);
std::int32_t lineSetStatusMessages(HLINE hLine, std::uint32_t dwLineStates, std::uint32_t dwAddressStates);
// Asynchronous. *lphCall is written before the function returns; the handle
// is usable once LINE_REPLY reports success.
std::int32_t lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, std::uint32_t dwCountryCode,
                          const LINECALLPARAMS* lpCallParams);
std::int32_t lineDrop(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);  // asynchronous
std::int32_t lineAccept(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);  // asynchronous
std::int32_t lineAnswer(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize);  // asynchronous
std::int32_t lineDeallocateCall(HCALL hCall);
std::int32_t lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo);
std::int32_t lineGetCallStatus(HCALL hCall, LINECALLSTATUS* lpCallStatus);
// Device classes "wave/out" and "wave/in" answer a 4-byte wave device
// identifier; "comm/datamodem" a 4-byte port handle (-1: the line has no
// port) followed by the line name.
std::int32_t lineGetID(HLINE hLine, std::uint32_t dwAddressID, HCALL hCall, std::uint32_t dwSelect,
                       VARSTRING* lpDeviceID, const char* lpszDeviceClass);
// dwDigitModes LINEDIGITMODE_DTMF starts reporting keys as LINE_MONITORDIGITS; 0 stops it.
std::int32_t lineMonitorDigits(HCALL hCall, std::uint32_t dwDigitModes);

}  // extern "C"
