#include "line/TapiErrors.h"

#include "platform/tapi/Tapi.h"
#include "rtl/Component.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>

namespace {

// Runs `raise` and hands back what it threw, or nothing.
template <class E = EAPDException>
std::optional<E> caught(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

TEST(TapiErrors, EveryCodedClassIsRaisedWithItsCodeAndMessage)
{
#define KAVENO_CHECK_ERROR(name, base, code, text)                                                     \
    if (code != ecTapiUnexpected) {                                                                    \
        const auto e = caught<name>([] { CheckException(nullptr, code); });                            \
        EXPECT_TRUE(e) << #name;                                                                       \
        if (e) {                                                                                       \
            EXPECT_EQ(e->ErrorCode, code) << #name;                                                    \
            EXPECT_EQ(e->Message, text) << #name;                                                      \
            EXPECT_TRUE(dynamic_cast<const base*>(&*e)) << #name;                                      \
        }                                                                                              \
        EXPECT_EQ(ErrorMessage(code), text) << #name;                                                  \
    }
    KAVENO_APD_ERRORS(KAVENO_CHECK_ERROR)
#undef KAVENO_CHECK_ERROR
}

TEST(TapiErrors, CallUnavailableIsATapiErrorOfTheDeviceFamily)
{
    EXPECT_THROW(CheckException(nullptr, -13805), ETapi);
    const auto e = caught<ETapiCallUnavail>([] { CheckException(nullptr, -13805); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode, -13805);
    EXPECT_STREQ(e->what(), "Call unavailable");
    EXPECT_TRUE(caught<EGeneral>([] { CheckException(nullptr, -1005); }));
}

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
    for (const Case& c : cases)
        EXPECT_EQ(TapiResultToCode(c.result), c.code) << c.result;

    const auto reinit = caught<ETapiReinit>([] { CheckTapiResult(nullptr, LINEERR_REINIT); });
    ASSERT_TRUE(reinit);
    EXPECT_EQ(reinit->ErrorCode, -13882);
    EXPECT_EQ(reinit->Message, "Reinit failed");
    EXPECT_EQ(CheckTapiResult(nullptr, 0), 0);
}

TEST(TapiErrors, AMissingLibraryIsReportedAsSuchWhereAResultWasExpected)
{
    const auto load = caught<ETapiLoadFail>([] { CheckTapiResult(nullptr, ecTapiLoadFail); });
    ASSERT_TRUE(load);
    EXPECT_EQ(load->ErrorCode, -13931);
    EXPECT_EQ(load->Message, "Failed to find/load TAPI.DLL");
    EXPECT_THROW(CheckTapiResult(nullptr, ecTapiGetAddrFail), ETapiGetAddrFail);
}

TEST(TapiErrors, PositiveCodesAndLoadingRaiseNothing)
{
    EXPECT_EQ(CheckException(nullptr, 0), 0);
    EXPECT_EQ(CheckException(nullptr, 7), 7);
    EXPECT_EQ(CheckException(nullptr, INT_MAX), INT_MAX);
    TComponent loading(nullptr);
    loading.BeginLoading();
    EXPECT_EQ(CheckException(&loading, -13805), -13805);
    loading.EndLoading();
    EXPECT_THROW(CheckException(&loading, -13805), ETapiCallUnavail);
}

TEST(TapiErrors, CodesWithoutAClassRaiseTheGeneralExceptionWithCodeZero)
{
    // Unknown codes and the codes that are only ever raised directly.
    const std::int32_t codes[] = {-5, -13849, -13933, ecTapiUnexpected, ecTapiWaveReadFail, INT_MIN};
    for (std::int32_t code : codes) {
        try {
            CheckException(nullptr, code);
            ADD_FAILURE() << code << " raised nothing";
        } catch (const ETapi&) {
            ADD_FAILURE() << code << " raised a telephony class";
        } catch (const EAPDException& e) {
            EXPECT_EQ(e.ErrorCode, 0) << code;
            EXPECT_EQ(e.Message, "Zadi exception") << code;
        }
    }
}

TEST(TapiErrors, MessagesComeFromTheTableByAbsoluteCodeThenFromTheSystem)
{
    EXPECT_EQ(ErrorMessage(13805), "Call unavailable");
    EXPECT_EQ(ErrorMessage(-13934), "Unexpected TAPI error");
    EXPECT_EQ(ErrorMessage(-13940), "Unable to read wave file data");
    EXPECT_EQ(ErrorMessage(2), "No such file or directory");  // not in the table: the system's text
    EXPECT_EQ(ErrorMessage(99999), "");                       // the system has none either
    EXPECT_EQ(ErrorMessage(-99999), "");
    EXPECT_EQ(ErrorMessage(INT_MIN), "");
    EXPECT_EQ(CleanMessageText("Access\r\n\tdenied.  \r\n"), "Access denied. ");
}

} // namespace
