/*
 * Checks how telephony result values and negative device error codes become exception classes,
 * error codes and message texts. Small helpers run a throwing lambda and capture what escaped,
 * either as an optional of one expected class or as an exception_ptr. That pointer can then be
 * tested against any class, or read back as the common base EAPDException. Two hand-written tables
 * give each code its class test, its default constructor and its expected message. The table tests
 * walk every row, while the other tests pin single cases such as zero and positive values, a
 * loading component, unknown codes and message cleanup.
 */
#include "line/TapiErrors.h"

#include "platform/tapi/Tapi.h"
#include "rtl/Component.h"

#include <gtest/gtest.h>

#include <climits>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace {

// Runs `raise` and hands back what it threw, or nothing.
template <class E = EAPDException>
std::optional<E> caught(const std::function<void()>& raise)
{
    // Only E and its subclasses are caught here. Any other exception passes out of the helper and
    // fails the calling test as an unexpected throw, rather than showing up as an empty optional.
    try {
        raise();
    } catch (const E& e) {
        // The optional is built as a copy of type E, so a subclass is sliced down to E. Callers
        // then read only members that E itself has.
        return e;
    }
    // Reached only when raise returned without throwing.
    return std::nullopt;
}

// Rethrows the captured exception and reports whether it matches E, base classes included, so one
// exception_ptr can be tested against several classes in turn. It expects a non-null pointer, and
// the tests assert that before calling.
template <class E>
bool isA(std::exception_ptr raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// What `raise` threw, or null.
std::exception_ptr raisedBy(const std::function<void()>& raise)
{
    // Catches everything, so the tests can inspect a throw of any class, not only EAPDException.
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    // A null result means raise returned normally; ASSERT_TRUE treats it as false.
    return nullptr;
}

// Recovers the EAPDException base of a captured exception so its ErrorCode and Message can be
// compared. Any other exception becomes one with code 1 and a fixed text that no row expects, so a
// foreign exception fails both comparisons instead of escaping the test.
EAPDException asDeviceError(std::exception_ptr raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const EAPDException& e) {
        return e;
    } catch (...) {
        return EAPDException(1, "not a device error");
    }
}

// Default-constructs E and returns it as its EAPDException base. This is how the tables check that
// a class built with no arguments already carries its own code and message.
template <class E>
EAPDException made()
{
    return E();
}

// A class of the error model, named for the failure message.
#define KAVENO_ROW(name) #name, &isA < name>, &made < name>

// One telephony result: the negative code it maps to, the raw result value, then the class name
// for failure traces, the class test, the default constructor and the expected message. The macro
// fills the three middle fields from a single class name, so a row cannot pair one class's test
// with another class's constructor.
struct ResultRow {
    std::int32_t code, result;
    const char* name;
    bool (*is)(std::exception_ptr);
    EAPDException (*make)();
    const char* message;
};

// Written out row by row, not taken from the list the classes are made from.
const ResultRow ResultRows[] = {
    {-13801, static_cast<std::int32_t>(0x80000001u), KAVENO_ROW(ETapiAllocated), "Already allocated"},
    {-13802, static_cast<std::int32_t>(0x80000002u), KAVENO_ROW(ETapiBadDeviceID), "Bad device ID"},
    {-13803, static_cast<std::int32_t>(0x80000003u), KAVENO_ROW(ETapiBearerModeUnavail), "Bearer mode unavailable"},
    {-13805, static_cast<std::int32_t>(0x80000005u), KAVENO_ROW(ETapiCallUnavail), "Call unavailable"},
    {-13806, static_cast<std::int32_t>(0x80000006u), KAVENO_ROW(ETapiCompletionOverrun), "Completion overrun"},
    {-13807, static_cast<std::int32_t>(0x80000007u), KAVENO_ROW(ETapiConferenceFull), "Conference full"},
    {-13808, static_cast<std::int32_t>(0x80000008u), KAVENO_ROW(ETapiDialBilling), "Dial failed"},
    {-13809, static_cast<std::int32_t>(0x80000009u), KAVENO_ROW(ETapiDialDialtone), "Dial failed, no dialtone"},
    {-13810, static_cast<std::int32_t>(0x8000000Au), KAVENO_ROW(ETapiDialPrompt), "Dial failed"},
    {-13811, static_cast<std::int32_t>(0x8000000Bu), KAVENO_ROW(ETapiDialQuiet), "Dial failed"},
    {-13812, static_cast<std::int32_t>(0x8000000Cu), KAVENO_ROW(ETapiIncompatibleApiVersion),
     "Incompatible API version"},
    {-13813, static_cast<std::int32_t>(0x8000000Du), KAVENO_ROW(ETapiIncompatibleExtVersion),
     "Incompatible EXT version"},
    {-13814, static_cast<std::int32_t>(0x8000000Eu), KAVENO_ROW(ETapiIniFileCorrupt), "INI file corrupt"},
    {-13815, static_cast<std::int32_t>(0x8000000Fu), KAVENO_ROW(ETapiInUse), "Resource in use"},
    {-13816, static_cast<std::int32_t>(0x80000010u), KAVENO_ROW(ETapiInvalAddress), "Invalid address"},
    {-13817, static_cast<std::int32_t>(0x80000011u), KAVENO_ROW(ETapiInvalAddressID), "Invalid address ID"},
    {-13818, static_cast<std::int32_t>(0x80000012u), KAVENO_ROW(ETapiInvalAddressMode), "Invalid address mode"},
    {-13819, static_cast<std::int32_t>(0x80000013u), KAVENO_ROW(ETapiInvalAddressState), "Invalid address state"},
    {-13820, static_cast<std::int32_t>(0x80000014u), KAVENO_ROW(ETapiInvalAppHandle), "Invalid application handle"},
    {-13821, static_cast<std::int32_t>(0x80000015u), KAVENO_ROW(ETapiInvalAppName), "Invalid Application name"},
    {-13822, static_cast<std::int32_t>(0x80000016u), KAVENO_ROW(ETapiInvalBearerMode), "Invalid bearer mode"},
    {-13823, static_cast<std::int32_t>(0x80000017u), KAVENO_ROW(ETapiInvalCallComplMode),
     "Invalid call completion mode"},
    {-13824, static_cast<std::int32_t>(0x80000018u), KAVENO_ROW(ETapiInvalCallHandle), "Invalid call handle"},
    {-13825, static_cast<std::int32_t>(0x80000019u), KAVENO_ROW(ETapiInvalCallParams), "Invalid call parameters"},
    {-13826, static_cast<std::int32_t>(0x8000001Au), KAVENO_ROW(ETapiInvalCallPrivilege), "Invalid call privilege"},
    {-13827, static_cast<std::int32_t>(0x8000001Bu), KAVENO_ROW(ETapiInvalCallSelect), "Invalid call select"},
    {-13828, static_cast<std::int32_t>(0x8000001Cu), KAVENO_ROW(ETapiInvalCallState), "Invalid call state"},
    {-13829, static_cast<std::int32_t>(0x8000001Du), KAVENO_ROW(ETapiInvalCallStatelist), "Invalid call state list"},
    {-13830, static_cast<std::int32_t>(0x8000001Eu), KAVENO_ROW(ETapiInvalCard), "Invalid card"},
    {-13831, static_cast<std::int32_t>(0x8000001Fu), KAVENO_ROW(ETapiInvalCompletionID), "Invalid completion ID"},
    {-13832, static_cast<std::int32_t>(0x80000020u), KAVENO_ROW(ETapiInvalConfCallHandle),
     "Invalid conference call handle"},
    {-13833, static_cast<std::int32_t>(0x80000021u), KAVENO_ROW(ETapiInvalConsultCallHandle),
     "Invalid consultation call handle"},
    {-13834, static_cast<std::int32_t>(0x80000022u), KAVENO_ROW(ETapiInvalCountryCode), "Invalid country code"},
    {-13835, static_cast<std::int32_t>(0x80000023u), KAVENO_ROW(ETapiInvalDeviceClass), "Invalid device class"},
    {-13836, static_cast<std::int32_t>(0x80000024u), KAVENO_ROW(ETapiInvalDeviceHandle), "Invalid device handle"},
    {-13837, static_cast<std::int32_t>(0x80000025u), KAVENO_ROW(ETapiInvalDialParams), "Invalid dial params"},
    {-13838, static_cast<std::int32_t>(0x80000026u), KAVENO_ROW(ETapiInvalDigitList), "Invalid digit list"},
    {-13839, static_cast<std::int32_t>(0x80000027u), KAVENO_ROW(ETapiInvalDigitMode), "Invalid digit mode"},
    {-13840, static_cast<std::int32_t>(0x80000028u), KAVENO_ROW(ETapiInvalDigits), "Invalid digits"},
    {-13841, static_cast<std::int32_t>(0x80000029u), KAVENO_ROW(ETapiInvalExtVersion), "Invalid ext version"},
    {-13842, static_cast<std::int32_t>(0x8000002Au), KAVENO_ROW(ETapiInvalGroupID), "Invalid group ID"},
    {-13843, static_cast<std::int32_t>(0x8000002Bu), KAVENO_ROW(ETapiInvalLineHandle), "Invalid line handle"},
    {-13844, static_cast<std::int32_t>(0x8000002Cu), KAVENO_ROW(ETapiInvalLineState), "Invalid line state"},
    {-13845, static_cast<std::int32_t>(0x8000002Du), KAVENO_ROW(ETapiInvalLocation), "Invalid location"},
    {-13846, static_cast<std::int32_t>(0x8000002Eu), KAVENO_ROW(ETapiInvalMediaList), "Invalid media list"},
    {-13847, static_cast<std::int32_t>(0x8000002Fu), KAVENO_ROW(ETapiInvalMediaMode), "Invalid media mode"},
    {-13848, static_cast<std::int32_t>(0x80000030u), KAVENO_ROW(ETapiInvalMessageID), "Invalid message ID"},
    {-13850, static_cast<std::int32_t>(0x80000032u), KAVENO_ROW(ETapiInvalParam), "Invalid parameter"},
    {-13851, static_cast<std::int32_t>(0x80000033u), KAVENO_ROW(ETapiInvalParkID), "Invalid park ID"},
    {-13852, static_cast<std::int32_t>(0x80000034u), KAVENO_ROW(ETapiInvalParkMode), "Invalid park mode"},
    {-13853, static_cast<std::int32_t>(0x80000035u), KAVENO_ROW(ETapiInvalPointer), "Invalid pointer"},
    {-13854, static_cast<std::int32_t>(0x80000036u), KAVENO_ROW(ETapiInvalPrivSelect), "Invalid privilege select"},
    {-13855, static_cast<std::int32_t>(0x80000037u), KAVENO_ROW(ETapiInvalRate), "Invalid rate"},
    {-13856, static_cast<std::int32_t>(0x80000038u), KAVENO_ROW(ETapiInvalRequestMode), "Invalid request mode"},
    {-13857, static_cast<std::int32_t>(0x80000039u), KAVENO_ROW(ETapiInvalTerminalID), "Invalid terminal ID"},
    {-13858, static_cast<std::int32_t>(0x8000003Au), KAVENO_ROW(ETapiInvalTerminalMode), "Invalid terminal mode"},
    {-13859, static_cast<std::int32_t>(0x8000003Bu), KAVENO_ROW(ETapiInvalTimeout), "Invalid timeout"},
    {-13860, static_cast<std::int32_t>(0x8000003Cu), KAVENO_ROW(ETapiInvalTone), "Invalid tone"},
    {-13861, static_cast<std::int32_t>(0x8000003Du), KAVENO_ROW(ETapiInvalToneList), "Invalid tone list"},
    {-13862, static_cast<std::int32_t>(0x8000003Eu), KAVENO_ROW(ETapiInvalToneMode), "Invalid tone mode"},
    {-13863, static_cast<std::int32_t>(0x8000003Fu), KAVENO_ROW(ETapiInvalTransferMode), "Invalid transfer mode"},
    {-13864, static_cast<std::int32_t>(0x80000040u), KAVENO_ROW(ETapiLineMapperFailed), "Line mapper failed"},
    {-13865, static_cast<std::int32_t>(0x80000041u), KAVENO_ROW(ETapiNoConference), "No conference"},
    {-13866, static_cast<std::int32_t>(0x80000042u), KAVENO_ROW(ETapiNoDevice), "No device"},
    {-13867, static_cast<std::int32_t>(0x80000043u), KAVENO_ROW(ETapiNoDriver), "No driver"},
    {-13868, static_cast<std::int32_t>(0x80000044u), KAVENO_ROW(ETapiNoMem), "No memory"},
    {-13869, static_cast<std::int32_t>(0x80000045u), KAVENO_ROW(ETapiNoRequest), "No request"},
    {-13870, static_cast<std::int32_t>(0x80000046u), KAVENO_ROW(ETapiNotOwner), "Not owner"},
    {-13871, static_cast<std::int32_t>(0x80000047u), KAVENO_ROW(ETapiNotRegistered), "Not registered"},
    {-13872, static_cast<std::int32_t>(0x80000048u), KAVENO_ROW(ETapiOperationFailed), "Operation failed"},
    {-13873, static_cast<std::int32_t>(0x80000049u), KAVENO_ROW(ETapiOperationUnavail), "Operation unavailable"},
    {-13874, static_cast<std::int32_t>(0x8000004Au), KAVENO_ROW(ETapiRateUnavail), "Rate unavailable"},
    {-13875, static_cast<std::int32_t>(0x8000004Bu), KAVENO_ROW(ETapiResourceUnavail), "Resource unavailable"},
    {-13876, static_cast<std::int32_t>(0x8000004Cu), KAVENO_ROW(ETapiRequestOverrun), "Request overrun"},
    {-13877, static_cast<std::int32_t>(0x8000004Du), KAVENO_ROW(ETapiStructureTooSmall), "Structure too small"},
    {-13878, static_cast<std::int32_t>(0x8000004Eu), KAVENO_ROW(ETapiTargetNotFound), "Target not found"},
    {-13879, static_cast<std::int32_t>(0x8000004Fu), KAVENO_ROW(ETapiTargetSelf), "Target is self"},
    {-13880, static_cast<std::int32_t>(0x80000050u), KAVENO_ROW(ETapiUninitialized), "Uninitialized"},
    {-13881, static_cast<std::int32_t>(0x80000051u), KAVENO_ROW(ETapiUserUserInfoTooBig), "User info too big"},
    {-13882, static_cast<std::int32_t>(0x80000052u), KAVENO_ROW(ETapiReinit), "Reinit failed"},
    {-13883, static_cast<std::int32_t>(0x80000053u), KAVENO_ROW(ETapiAddressBlocked), "Address blocked"},
    {-13884, static_cast<std::int32_t>(0x80000054u), KAVENO_ROW(ETapiBillingRejected), "Billing rejected"},
    {-13885, static_cast<std::int32_t>(0x80000055u), KAVENO_ROW(ETapiInvalFeature), "Invalid feature"},
    {-13886, static_cast<std::int32_t>(0x80000056u), KAVENO_ROW(ETapiNoMultipleInstance), "No multiple instance"},
};

// Codes raised by the device layer itself, not produced from a telephony result, so no result
// value is stored. -1005 is the only row whose class is expected to come from EGeneral rather than
// ETapi.
struct DeviceRow {
    std::int32_t code;
    const char* name;
    bool (*is)(std::exception_ptr);
    EAPDException (*make)();
    const char* message;
};

// Code -13934 is listed here only for its message and default constructor. The test skips raising
// it, because CheckException turns it into the general exception.
const DeviceRow DeviceRows[] = {
    {-1005, KAVENO_ROW(EPortNotAssigned), "ComPort component not assigned"},
    {-13928, KAVENO_ROW(ETapiBusy), "TAPI already open, dialing or answering"},
    {-13929, KAVENO_ROW(ETapiNotSet), "TapiMode not set in TApdComPort"},
    {-13930, KAVENO_ROW(ETapiNoSelect), "No TAPI device selected"},
    {-13931, KAVENO_ROW(ETapiLoadFail), "Failed to find/load TAPI.DLL"},
    {-13932, KAVENO_ROW(ETapiGetAddrFail), "Failed to get TAPI address"},
    {-13934, KAVENO_ROW(ETapiUnexpected), "Unexpected TAPI error"},
    {-13935, KAVENO_ROW(ETapiVoiceNotSupported), "TAPI device does not support voice extensions"},
    {-13936, KAVENO_ROW(ETapiWaveFail), "TAPI wave file error"},
    {-13942, KAVENO_ROW(ETapiTranslateFail), "Unable to translate address"},
};
#undef KAVENO_ROW

// For each row, the raw result must map to its code. Raising it must give both the row's own class
// and the ETapi family. The raised code and message, the table text and the default-constructed
// exception must all agree. In every row the code is -13800 minus the low part of the result; for
// example, 0x80000005 gives -13805.
TEST(TapiErrors, EveryTelephonyResultRaisesItsClassCodeAndMessage)
{
    for (const ResultRow& row : ResultRows) {
        // Names the row in any failure, since the loop's EXPECTs would otherwise report only the
        // compared values.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TapiResultToCode(row.result), row.code);
        // With a null component, the call is expected to throw for every row.
        const std::exception_ptr raised = raisedBy([&] { CheckTapiResult(nullptr, row.result); });
        // This is an ASSERT rather than an EXPECT because the checks below rethrow the pointer and
        // cannot run on null.
        ASSERT_TRUE(raised);
        EXPECT_TRUE(row.is(raised));
        EXPECT_TRUE(isA<ETapi>(raised));
        EXPECT_EQ(asDeviceError(raised).ErrorCode, row.code);
        EXPECT_EQ(asDeviceError(raised).Message, row.message);
        // ErrorMessage is also checked on its own, so the lookup text must match the thrown
        // message even without raising.
        EXPECT_EQ(ErrorMessage(row.code), row.message);
        // Catches a class whose default constructor carries a different code or message from the
        // one the raising path builds.
        const EAPDException byDefault = row.make();
        EXPECT_EQ(byDefault.ErrorCode, row.code);
        EXPECT_EQ(byDefault.Message, row.message);
    }
}

// Device codes go straight through CheckException. For each row, the message lookup, the default
// constructor and the raised class are checked.
TEST(TapiErrors, EveryDeviceCodeHasItsClassAndMessage)
{
    for (const DeviceRow& row : DeviceRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ErrorMessage(row.code), row.message);
        const EAPDException byDefault = row.make();
        EXPECT_EQ(byDefault.ErrorCode, row.code);
        EXPECT_EQ(byDefault.Message, row.message);
        // The later unknown-code test expects this code to give the general exception with code 0,
        // so the class checks below would fail for it.
        if (row.code == ecTapiUnexpected)
            continue;  // raised directly only: the rule has no class for it
        const std::exception_ptr raised = raisedBy([&] { CheckException(nullptr, row.code); });
        ASSERT_TRUE(raised);
        EXPECT_TRUE(row.is(raised));
        // -1005 belongs to EGeneral and every other device code to ETapi. The family is checked
        // here alongside the row's own class.
        EXPECT_TRUE(row.code == -1005 ? isA<EGeneral>(raised) : isA<ETapi>(raised));
        EXPECT_EQ(asDeviceError(raised).ErrorCode, row.code);
        EXPECT_EQ(asDeviceError(raised).Message, row.message);
    }
}

// One code traced by hand: -13805 is caught both as ETapi and as ETapiCallUnavail, and its what()
// text equals the table message. Separately, -1005 is caught as EGeneral.
TEST(TapiErrors, CallUnavailableIsATapiErrorOfTheDeviceFamily)
{
    EXPECT_THROW(CheckException(nullptr, -13805), ETapi);
    const auto e = caught<ETapiCallUnavail>([] { CheckException(nullptr, -13805); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode, -13805);
    EXPECT_STREQ(e->what(), "Call unavailable");
    EXPECT_TRUE(caught<EGeneral>([] { CheckException(nullptr, -1005); }));
}

// Zero stays zero, and the named result constants land on the same codes as their table rows.
// lineErr(0x56) is expected to give -13886, the code of the table's last row, whose result ends in
// 0x56.
TEST(TapiErrors, TelephonyResultsBecomeNegativeCodes)
{
    struct Case {
        std::int32_t result, code;
    };
    const Case cases[] = {
        {0, 0},
        {LINEERR_ALLOCATED, -13801},
        {LINEERR_STRUCTURETOOSMALL, -13877},
        {LINEERR_REINIT, -13882},
        {lineErr(0x56), -13886},
    };
    // The raw result is streamed into each failure so the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(TapiResultToCode(c.result), c.code) << c.result;

    const auto reinit = caught<ETapiReinit>([] { CheckTapiResult(nullptr, LINEERR_REINIT); });
    ASSERT_TRUE(reinit);
    EXPECT_EQ(reinit->ErrorCode, -13882);
    EXPECT_EQ(reinit->Message, "Reinit failed");
    // A zero result raises nothing and comes back unchanged.
    EXPECT_EQ(CheckTapiResult(nullptr, 0), 0);
}

// Device codes passed where a telephony result is expected still raise their device classes. The
// load failure keeps code -13931 and its message, and the address failure keeps its class.
TEST(TapiErrors, AMissingLibraryIsReportedAsSuchWhereAResultWasExpected)
{
    const auto load = caught<ETapiLoadFail>([] { CheckTapiResult(nullptr, ecTapiLoadFail); });
    ASSERT_TRUE(load);
    EXPECT_EQ(load->ErrorCode, -13931);
    EXPECT_EQ(load->Message, "Failed to find/load TAPI.DLL");
    EXPECT_THROW(CheckTapiResult(nullptr, ecTapiGetAddrFail), ETapiGetAddrFail);
}

// Zero and positive codes, up to INT_MAX, are handed back unchanged rather than raised.
TEST(TapiErrors, PositiveCodesAndLoadingRaiseNothing)
{
    EXPECT_EQ(CheckException(nullptr, 0), 0);
    EXPECT_EQ(CheckException(nullptr, 7), 7);
    EXPECT_EQ(CheckException(nullptr, INT_MAX), INT_MAX);
    TComponent loading(nullptr);
    loading.BeginLoading();
    // While the component is loading, even a code that has a class is handed back instead of
    // raised.
    EXPECT_EQ(CheckException(&loading, -13805), -13805);
    loading.EndLoading();
    // After EndLoading, the same component no longer holds back the throw. The suppression
    // therefore follows the component's current state.
    EXPECT_THROW(CheckException(&loading, -13805), ETapiCallUnavail);
}

TEST(TapiErrors, CodesWithoutAClassRaiseTheGeneralExceptionWithCodeZero)
{
    // Unknown codes and the codes that are only ever raised directly.
    const std::int32_t codes[] = {-5, -13849, -13933, ecTapiUnexpected, ecTapiWaveReadFail, INT_MIN};
    for (std::int32_t code : codes) {
        // INT_MIN checks the far end of the range. If anything other than an EAPDException is
        // thrown, it escapes the loop and fails the test.
        try {
            CheckException(nullptr, code);
            ADD_FAILURE() << code << " raised nothing";
        } catch (const ETapi&) {
            ADD_FAILURE() << code << " raised a telephony class";
        } catch (const EAPDException& e) {
            // The code passed in is not kept: each of these raises carries 0 and the same fixed
            // message.
            EXPECT_EQ(e.ErrorCode, 0) << code;
            EXPECT_EQ(e.Message, "Zadi exception") << code;
        }
    }
}

// ErrorMessage looks up the absolute value of the code, so 13805 and -13805 share one text. Codes
// absent from the table fall back to the system's text, or to an empty string when the system has
// none. INT_MIN, whose negation does not fit in an int, must also give an empty text.
TEST(TapiErrors, MessagesComeFromTheTableByAbsoluteCodeThenFromTheSystem)
{
    EXPECT_EQ(ErrorMessage(13805), "Call unavailable");
    EXPECT_EQ(ErrorMessage(-13934), "Unexpected TAPI error");
    EXPECT_EQ(ErrorMessage(-13940), "Unable to read wave file data");
    EXPECT_EQ(ErrorMessage(2), "No such file or directory");  // not in the table: the system's text
    EXPECT_EQ(ErrorMessage(99999), "");  // the system has none either
    EXPECT_EQ(ErrorMessage(-99999), "");
    EXPECT_EQ(ErrorMessage(INT_MIN), "");
    // The \r\n\t run becomes one space. The two spaces plus the final \r\n collapse to a single
    // trailing space, which is kept, not trimmed.
    EXPECT_EQ(CleanMessageText("Access\r\n\tdenied.  \r\n"), "Access denied. ");
}

}  // namespace
