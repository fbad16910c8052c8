/*
 * Checks the binding that loads the telephony library by name and forwards each line function to
 * it: a failing load, missing entry points, which functions resolve, and how variable-size records
 * are fetched. Before and after each test the fixture clears the library override and unloads the
 * library, so each test loads it afresh. It also loads a one-line voice configuration into the
 * simulator with record keeping on. Line messages go to a C callback that collects the device
 * handle of each call-state message, and offeredCall reads that list to get the handle of an
 * incoming call.
 */
#include "line/TapiBinding.h"

#include "line/TapiErrors.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/SimControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A function-local static lets the C callback, which gets no context pointer, reach the list; the
// fixture clears it for each test.
std::vector<std::uint32_t>& callsSeen()
{
    static std::vector<std::uint32_t> calls;  // hDevice of every LINE_CALLSTATE
    return calls;
}

// Passed to lineInitialize; only LINE_CALLSTATE messages are kept, with hDevice taken as the call
// handle.
extern "C" void onLineMessage(std::uint32_t hDevice, std::uint32_t message, std::uintptr_t, std::uintptr_t,
                              std::uintptr_t, std::uintptr_t)
{
    if (message == LINE_CALLSTATE)
        callsSeen().push_back(hDevice);
}

// Returns the position of name in BoundFunctionNames for entryPoint, or the list size when the
// name is absent.
std::size_t indexOf(const std::string& name)
{
    for (std::size_t i = 0; i < tapi::BoundFunctionNames.size(); ++i)
        if (name == tapi::BoundFunctionNames[i])
            return i;
    return tapi::BoundFunctionNames.size();
}

class TapiBinding : public ::testing::Test {
protected:
    platform::VirtualLoop m_loop;

    TapiBinding()
    {
        ::unsetenv(tapi::LibraryOverrideVariable);
        tapi::unloadLibrary();
        callsSeen().clear();
        tapiSimKeepRecords(1);
        tapiSimLoadConfig("line \"Simulated Voice Modem\" media=voice\n");
    }
    ~TapiBinding() override
    {
        ::unsetenv(tapi::LibraryOverrideVariable);
        tapi::unloadLibrary();
    }

    HLINEAPP initialize()
    {
        HLINEAPP app = 0;
        std::uint32_t count = 0;
        // The count filled in by lineInitialize is discarded here; only success and the app handle
        // matter.
        EXPECT_EQ(tapi::lineInitialize(&app, nullptr, onLineMessage, "test", &count), 0);
        return app;
    }

    // An incoming call from `from`, offered to an owner line and identified.
    HCALL offeredCall(HLINEAPP app, const char* from)
    {
        HLINE line = 0;
        EXPECT_EQ(tapi::lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 1, LINECALLPRIVILEGE_OWNER,
                                 LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
                  0);
        EXPECT_EQ(tapiSimOfferCall(0, from, 0), 0);
        // Two seconds of loop time let the simulator deliver the offering call-state message; a
        // result of 0 means none came.
        m_loop.advance(2000);
        return callsSeen().empty() ? 0 : callsSeen().front();
    }
};

TEST_F(TapiBinding, WithoutTheLibraryEveryCallFailsAndTheNextOneTriesAgain)
{
    ::setenv(tapi::LibraryOverrideVariable, "/nonexistent/libtapi32.so", 1);
    HLINEAPP app = 0;
    std::uint32_t count = 0;
    EXPECT_EQ(tapi::lineInitialize(&app, nullptr, onLineMessage, "", &count), ecTapiLoadFail);
    EXPECT_EQ(tapi::lineShutdown(1), ecTapiLoadFail);
    tapi::TapiRecord<LINEDEVCAPS> caps;
    EXPECT_EQ(tapi::lineGetDevCaps(1, 0, TAPI_VERSION_1_4, 0, caps), ecTapiLoadFail);
    EXPECT_FALSE(caps);
    EXPECT_FALSE(tapi::isLoaded());

    ::unsetenv(tapi::LibraryOverrideVariable);
    EXPECT_EQ(tapi::lineInitialize(&app, nullptr, onLineMessage, "", &count), 0);
    EXPECT_TRUE(tapi::isLoaded());
    EXPECT_EQ(count, 1u);
    tapi::lineShutdown(app);
}

TEST_F(TapiBinding, AFunctionTheLibraryLacksAnswersItsOwnCode)
{
    ::setenv(tapi::LibraryOverrideVariable, KAVENO_TAPI_STUB, 1);
    HLINEAPP app = 0;
    std::uint32_t count = 9;
    EXPECT_EQ(tapi::lineInitialize(&app, nullptr, onLineMessage, "", &count), 0);
    // The 9 set beforehand shows that the stub's initialize wrote 0.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(tapi::lineShutdown(app), ecTapiGetAddrFail);
    tapi::TapiRecord<LINECALLSTATUS> status;
    EXPECT_EQ(tapi::lineGetCallStatus(1, status), ecTapiGetAddrFail);
    EXPECT_NE(tapi::entryPoint(indexOf("lineInitialize")), nullptr);
    EXPECT_EQ(tapi::entryPoint(indexOf("lineShutdown")), nullptr);
}

TEST_F(TapiBinding, LoadsTheServiceBesideTheProgramAndReachesTheSameInstance)
{
    const HLINEAPP app = initialize();
    const char* called[] = {"lineInitialize",    "lineShutdown",       "lineNegotiateAPIVersion",
                            "lineGetDevCaps",    "lineOpen",           "lineSetStatusMessages",
                            "lineMakeCall",      "lineDrop",           "lineAccept",
                            "lineAnswer",        "lineDeallocateCall", "lineClose",
                            "lineGetCallStatus", "lineGetCallInfo",    "lineGetID",
                            "lineMonitorDigits"};
    std::size_t resolved = 0;
    // Counts every resolved entry point; since this must equal the 16 names listed, no other bound
    // name resolves.
    for (std::size_t i = 0; i < tapi::BoundFunctionNames.size(); ++i)
        resolved += tapi::entryPoint(i) != nullptr;
    EXPECT_EQ(resolved, std::size(called));
    for (const char* name : called)
        EXPECT_NE(tapi::entryPoint(indexOf(name)), nullptr) << name;
    // The copy the test links and the copy loaded by name are one service.
    EXPECT_EQ(::lineShutdown(app), 0);
    EXPECT_EQ(tapi::lineShutdown(app), LINEERR_INVALAPPHANDLE);
}

TEST_F(TapiBinding, RecordsThatFitTakeOneCall)
{
    const HLINEAPP app = initialize();
    tapi::TapiRecord<LINEDEVCAPS> caps;
    ASSERT_EQ(tapi::lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps), 0);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->dwTotalSize, 240u);
    EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_AUTOMATEDVOICE);

    const HCALL call = offeredCall(app, "5550100");
    tapi::TapiRecord<LINECALLSTATUS> status;
    ASSERT_EQ(tapi::lineGetCallStatus(call, status), 0);
    EXPECT_EQ(status->dwTotalSize, 36u);
    EXPECT_EQ(status->dwCallState, LINECALLSTATE_OFFERING);
    const auto queries = tapisim::recordQueries();
    // One query for each record: the first size asked with fits, so there is no retry.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].totalSize, 240u);
    EXPECT_EQ(queries[1].totalSize, 36u);
    tapi::lineShutdown(app);
}

TEST_F(TapiBinding, ACallInfoOver1024BytesIsAskedForAThirdTimeWithExactlyTheNeededSize)
{
    const std::string name(1100, 'N');
    ASSERT_EQ(tapiSimAddRule(("5550100 answer name=\"" + name + "\"").c_str()), 0);
    // A service whose fixed call-info part exceeds the first 296 bytes.
    tapiSimSetMinimumRecordSize("lineGetCallInfo", 300);
    const HLINEAPP app = initialize();
    const HCALL call = offeredCall(app, "5550100");

    tapi::TapiRecord<LINECALLINFO> info;
    ASSERT_EQ(tapi::lineGetCallInfo(call, info), 0);
    const auto queries = tapisim::recordQueries();
    // 296 bytes is below the 300-byte fixed part and is refused; 1024 succeeds but reports a
    // larger needed size because of the 1100-character name; the third query asks with exactly
    // that size.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].totalSize, 296u);
    EXPECT_EQ(queries[0].result, LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(queries[1].totalSize, 1024u);
    EXPECT_EQ(queries[1].result, 0);
    EXPECT_GT(queries[1].neededSize, 1024u);
    EXPECT_EQ(queries[2].totalSize, queries[1].neededSize);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dwTotalSize, queries[1].neededSize);
    // The size counts the terminating zero, so it is 1101, and the name is read as a C string at
    // its offset.
    ASSERT_EQ(info->dwCallerIDNameSize, name.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.get()) + info->dwCallerIDNameOffset), name);
    tapi::lineShutdown(app);
}

TEST_F(TapiBinding, AFailedRepeatReleasesTheRecord)
{
    // A minimum of 2000 is above the 1024-byte repeat as well, so the second query fails too, the
    // record is released and no third query is made.
    tapiSimSetMinimumRecordSize("lineGetCallInfo", 2000);
    const HLINEAPP app = initialize();
    const HCALL call = offeredCall(app, "5550100");
    tapi::TapiRecord<LINECALLINFO> info;
    EXPECT_EQ(tapi::lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    EXPECT_FALSE(info);
    EXPECT_EQ(tapisim::recordQueries().size(), 2u);

    // A first call that fails leaves the caller the record it asked with.
    EXPECT_EQ(tapi::lineGetCallInfo(0, info), LINEERR_INVALCALLHANDLE);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dwTotalSize, 296u);
    EXPECT_EQ(info->dwNeededSize, 0u);
    tapi::lineShutdown(app);
}

}  // namespace
