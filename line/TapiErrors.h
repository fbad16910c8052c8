// The line device's error model: exception classes with their error codes,
// the message table, and the rule that turns a code into an exception.
#pragma once

#include "rtl/Exception.h"

#include <cstdint>
#include <string>

// Only pointers to TComponent appear here; CheckException calls its IsLoading, so the
// implementation file includes the full class.
class TComponent;

// The family's base exception: a message and a 32-bit error code.
class EAPDException : public Exception {
public:
    // The message is taken by value and moved into Exception; the entry classes generated below
    // pass their fixed text and code through this constructor.
    EAPDException(std::int32_t errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
    // Public and set at construction; the fallback exception thrown by CheckException for a code
    // without a class carries 0 here, not the original code, so handlers that need the code must
    // catch the specific class.
    std::int32_t ErrorCode;
};

// Base of every class in the list except EPortNotAssigned, so catching ETapi catches all telephony
// errors raised by CheckException, while the fallback EAPDException for unlisted codes is not an
// ETapi.
class ETapi : public EAPDException {
public:
    using EAPDException::EAPDException;
};

// In the list only EPortNotAssigned, code -1005, derives from it; catching EGeneral therefore
// separates that port error from the telephony ones.
class EGeneral : public EAPDException {
public:
    using EAPDException::EAPDException;
};

// Every class with a code: name, base, code, message. The classes, the
// message table and the code-to-class rule are all generated from this list.
#define KAVENO_APD_ERRORS(X)                                                                                           \
    X(ETapiAllocated, ETapi, -13801, "Already allocated")                                                              \
    X(ETapiBadDeviceID, ETapi, -13802, "Bad device ID")                                                                \
    X(ETapiBearerModeUnavail, ETapi, -13803, "Bearer mode unavailable")                                                \
    X(ETapiCallUnavail, ETapi, -13805, "Call unavailable")                                                             \
    X(ETapiCompletionOverrun, ETapi, -13806, "Completion overrun")                                                     \
    X(ETapiConferenceFull, ETapi, -13807, "Conference full")                                                           \
    X(ETapiDialBilling, ETapi, -13808, "Dial failed")                                                                  \
    X(ETapiDialDialtone, ETapi, -13809, "Dial failed, no dialtone")                                                    \
    X(ETapiDialPrompt, ETapi, -13810, "Dial failed")                                                                   \
    X(ETapiDialQuiet, ETapi, -13811, "Dial failed")                                                                    \
    X(ETapiIncompatibleApiVersion, ETapi, -13812, "Incompatible API version")                                          \
    X(ETapiIncompatibleExtVersion, ETapi, -13813, "Incompatible EXT version")                                          \
    X(ETapiIniFileCorrupt, ETapi, -13814, "INI file corrupt")                                                          \
    X(ETapiInUse, ETapi, -13815, "Resource in use")                                                                    \
    X(ETapiInvalAddress, ETapi, -13816, "Invalid address")                                                             \
    X(ETapiInvalAddressID, ETapi, -13817, "Invalid address ID")                                                        \
    X(ETapiInvalAddressMode, ETapi, -13818, "Invalid address mode")                                                    \
    X(ETapiInvalAddressState, ETapi, -13819, "Invalid address state")                                                  \
    X(ETapiInvalAppHandle, ETapi, -13820, "Invalid application handle")                                                \
    X(ETapiInvalAppName, ETapi, -13821, "Invalid Application name")                                                    \
    X(ETapiInvalBearerMode, ETapi, -13822, "Invalid bearer mode")                                                      \
    X(ETapiInvalCallComplMode, ETapi, -13823, "Invalid call completion mode")                                          \
    X(ETapiInvalCallHandle, ETapi, -13824, "Invalid call handle")                                                      \
    X(ETapiInvalCallParams, ETapi, -13825, "Invalid call parameters")                                                  \
    X(ETapiInvalCallPrivilege, ETapi, -13826, "Invalid call privilege")                                                \
    X(ETapiInvalCallSelect, ETapi, -13827, "Invalid call select")                                                      \
    X(ETapiInvalCallState, ETapi, -13828, "Invalid call state")                                                        \
    X(ETapiInvalCallStatelist, ETapi, -13829, "Invalid call state list")                                               \
    X(ETapiInvalCard, ETapi, -13830, "Invalid card")                                                                   \
    X(ETapiInvalCompletionID, ETapi, -13831, "Invalid completion ID")                                                  \
    X(ETapiInvalConfCallHandle, ETapi, -13832, "Invalid conference call handle")                                       \
    X(ETapiInvalConsultCallHandle, ETapi, -13833, "Invalid consultation call handle")                                  \
    X(ETapiInvalCountryCode, ETapi, -13834, "Invalid country code")                                                    \
    X(ETapiInvalDeviceClass, ETapi, -13835, "Invalid device class")                                                    \
    X(ETapiInvalDeviceHandle, ETapi, -13836, "Invalid device handle")                                                  \
    X(ETapiInvalDialParams, ETapi, -13837, "Invalid dial params")                                                      \
    X(ETapiInvalDigitList, ETapi, -13838, "Invalid digit list")                                                        \
    X(ETapiInvalDigitMode, ETapi, -13839, "Invalid digit mode")                                                        \
    X(ETapiInvalDigits, ETapi, -13840, "Invalid digits")                                                               \
    X(ETapiInvalExtVersion, ETapi, -13841, "Invalid ext version")                                                      \
    X(ETapiInvalGroupID, ETapi, -13842, "Invalid group ID")                                                            \
    X(ETapiInvalLineHandle, ETapi, -13843, "Invalid line handle")                                                      \
    X(ETapiInvalLineState, ETapi, -13844, "Invalid line state")                                                        \
    X(ETapiInvalLocation, ETapi, -13845, "Invalid location")                                                           \
    X(ETapiInvalMediaList, ETapi, -13846, "Invalid media list")                                                        \
    X(ETapiInvalMediaMode, ETapi, -13847, "Invalid media mode")                                                        \
    X(ETapiInvalMessageID, ETapi, -13848, "Invalid message ID")                                                        \
    X(ETapiInvalParam, ETapi, -13850, "Invalid parameter")                                                             \
    X(ETapiInvalParkID, ETapi, -13851, "Invalid park ID")                                                              \
    X(ETapiInvalParkMode, ETapi, -13852, "Invalid park mode")                                                          \
    X(ETapiInvalPointer, ETapi, -13853, "Invalid pointer")                                                             \
    X(ETapiInvalPrivSelect, ETapi, -13854, "Invalid privilege select")                                                 \
    X(ETapiInvalRate, ETapi, -13855, "Invalid rate")                                                                   \
    X(ETapiInvalRequestMode, ETapi, -13856, "Invalid request mode")                                                    \
    X(ETapiInvalTerminalID, ETapi, -13857, "Invalid terminal ID")                                                      \
    X(ETapiInvalTerminalMode, ETapi, -13858, "Invalid terminal mode")                                                  \
    X(ETapiInvalTimeout, ETapi, -13859, "Invalid timeout")                                                             \
    X(ETapiInvalTone, ETapi, -13860, "Invalid tone")                                                                   \
    X(ETapiInvalToneList, ETapi, -13861, "Invalid tone list")                                                          \
    X(ETapiInvalToneMode, ETapi, -13862, "Invalid tone mode")                                                          \
    X(ETapiInvalTransferMode, ETapi, -13863, "Invalid transfer mode")                                                  \
    X(ETapiLineMapperFailed, ETapi, -13864, "Line mapper failed")                                                      \
    X(ETapiNoConference, ETapi, -13865, "No conference")                                                               \
    X(ETapiNoDevice, ETapi, -13866, "No device")                                                                       \
    X(ETapiNoDriver, ETapi, -13867, "No driver")                                                                       \
    X(ETapiNoMem, ETapi, -13868, "No memory")                                                                          \
    X(ETapiNoRequest, ETapi, -13869, "No request")                                                                     \
    X(ETapiNotOwner, ETapi, -13870, "Not owner")                                                                       \
    X(ETapiNotRegistered, ETapi, -13871, "Not registered")                                                             \
    X(ETapiOperationFailed, ETapi, -13872, "Operation failed")                                                         \
    X(ETapiOperationUnavail, ETapi, -13873, "Operation unavailable")                                                   \
    X(ETapiRateUnavail, ETapi, -13874, "Rate unavailable")                                                             \
    X(ETapiResourceUnavail, ETapi, -13875, "Resource unavailable")                                                     \
    X(ETapiRequestOverrun, ETapi, -13876, "Request overrun")                                                           \
    X(ETapiStructureTooSmall, ETapi, -13877, "Structure too small")                                                    \
    X(ETapiTargetNotFound, ETapi, -13878, "Target not found")                                                          \
    X(ETapiTargetSelf, ETapi, -13879, "Target is self")                                                                \
    X(ETapiUninitialized, ETapi, -13880, "Uninitialized")                                                              \
    X(ETapiUserUserInfoTooBig, ETapi, -13881, "User info too big")                                                     \
    X(ETapiReinit, ETapi, -13882, "Reinit failed")                                                                     \
    X(ETapiAddressBlocked, ETapi, -13883, "Address blocked")                                                           \
    X(ETapiBillingRejected, ETapi, -13884, "Billing rejected")                                                         \
    X(ETapiInvalFeature, ETapi, -13885, "Invalid feature")                                                             \
    X(ETapiNoMultipleInstance, ETapi, -13886, "No multiple instance")                                                  \
    X(EPortNotAssigned, EGeneral, -1005, "ComPort component not assigned")                                             \
    X(ETapiBusy, ETapi, -13928, "TAPI already open, dialing or answering")                                             \
    X(ETapiNotSet, ETapi, -13929, "TapiMode not set in TApdComPort")                                                   \
    X(ETapiNoSelect, ETapi, -13930, "No TAPI device selected")                                                         \
    X(ETapiLoadFail, ETapi, -13931, "Failed to find/load TAPI.DLL")                                                    \
    X(ETapiGetAddrFail, ETapi, -13932, "Failed to get TAPI address")                                                   \
    X(ETapiUnexpected, ETapi, -13934, "Unexpected TAPI error")                                                         \
    X(ETapiVoiceNotSupported, ETapi, -13935, "TAPI device does not support voice extensions")                          \
    X(ETapiWaveFail, ETapi, -13936, "TAPI wave file error")                                                            \
    X(ETapiTranslateFail, ETapi, -13942, "Unable to translate address")

// Each generated class gets a static Code equal to its list code and an explicit constructor whose
// arguments default to that code and message, so `throw ETapiNoDevice()` carries -13866 and "No
// device". The table in the implementation raises through `name(c, text)`, passing the code it
// matched.
#define KAVENO_DECLARE_ERROR(name, base, code, text)                                                                   \
    class name : public base {                                                                                         \
    public:                                                                                                            \
        static constexpr std::int32_t Code = code;                                                                     \
        explicit name(std::int32_t errorCode = code, std::string message = text) : base(errorCode, std::move(message)) \
        {                                                                                                              \
        }                                                                                                              \
    };
// Expands the list into one class per entry. The same list also builds the message table, which is
// sorted and searched by the absolute value of the code, so each code must be unique by absolute
// value or one entry becomes unreachable. Codes in gaps of the list, such as -13804 or -13933,
// have no entry: ErrorMessage falls back to the system text and CheckException throws the fallback
// exception.
KAVENO_APD_ERRORS(KAVENO_DECLARE_ERROR)
#undef KAVENO_DECLARE_ERROR

// Codes that carry a message but no class of their own.
constexpr std::int32_t ecTapiUnexpected = -13934;
// Added to the message table with no raiser, so ErrorMessage knows its text while CheckException
// on -13940 throws the fallback EAPDException with ErrorCode 0.
constexpr std::int32_t ecTapiWaveReadFail = -13940;
// Must stay equal to ETapiLoadFail::Code: the binding returns this value, TapiResultToCode passes
// it unchanged, and CheckException then finds the list entry and raises ETapiLoadFail.
constexpr std::int32_t ecTapiLoadFail = -13931;
// Must stay equal to ETapiGetAddrFail::Code for the same reason; the binding returns it when the
// library loaded but lacks the called function.
constexpr std::int32_t ecTapiGetAddrFail = -13932;

// The message of an error code: the program's table first, then the
// system's text for that number (blanks for control characters, runs of
// blanks shortened), else empty.
std::string ErrorMessage(std::int32_t code);
// A system text made fit for one line: control characters become blanks and
// runs of blanks shrink to one.
std::string CleanMessageText(const std::string& raw);

// Turns a telephony result (0 or 0x80000000 + n) into the device's error
// code: 0, or -(13800 + n). The binding's codes -13931 and -13932 pass
// unchanged.
std::int32_t TapiResultToCode(std::int32_t result);

// Raises the exception of a negative code (its class, or EAPDException
// "Zadi exception" with ErrorCode 0 when it has none); returns the code
// unchanged when it is 0 or positive, or while `component` is loading.
std::int32_t CheckException(const TComponent* component, std::int32_t code);
// Chains TapiResultToCode and CheckException. Example: a result of 0x80000002 gives n = 2 and code
// -13802, which raises ETapiBadDeviceID; a result of 0 returns 0 without raising, and while
// `component` is loading the negative code is returned instead of raised.
std::int32_t CheckTapiResult(const TComponent* component, std::int32_t result);
