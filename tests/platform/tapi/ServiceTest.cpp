/*
 * Exercises the simulated telephony service through its public line functions: usage handles,
 * version negotiation, variable-size records, request ids with later LINE_REPLY messages, call
 * progress, incoming offers, injected faults and the configuration file. Tests run on a virtual
 * loop, so time moves only through m_loop.advance, runUntil or runUntilIdle, and every timing
 * check is exact to the millisecond. The tapiSim* functions drive the network side: they inject
 * faults, offer calls, change line state, add lines and read back kept records of calls, messages
 * and record queries.
 */
#include "TapiFixture.h"

#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using TapiService = TapiFixture;

// Sizes in these records count the terminating zero. So "Simulated Voice Modem", 21 characters,
// has size 22 and 21 are copied; size 0 means the text was left out.
std::string recordText(const void* record, std::uint32_t offset, std::uint32_t size)
{
    if (size == 0)
        return {};
    const char* base = static_cast<const char*>(record) + offset;
    return std::string(base, size - 1);  // sizes count the terminating zero
}

// ---- usage handles and records -------------------------------------------

TEST_F(TapiService, SeveralUsageHandlesEachHearAboutTheirOwnLines)
{
    // A second usage handle sees the same two lines and is told about device-state changes only
    // through its own open line.
    HLINEAPP second = 0;
    std::uint32_t count = 0;
    ASSERT_EQ(lineInitialize(&second, nullptr, recordMessage, "", &count), 0);
    EXPECT_NE(second, m_app);
    EXPECT_EQ(count, 2u);
    const HLINE mine = openLine(0);
    const HLINE theirs = openLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE, second);

    // One state change on device 0 reaches both handles, in the order they opened, each with its
    // own line handle.
    tapiSimLineDevState(0, LINEDEVSTATE_MAINTENANCE, 0, 0);
    m_loop.runUntilIdle();
    const auto delivered = tapisim::messages(LINE_LINEDEVSTATE);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].app, m_app);
    EXPECT_EQ(delivered[0].hDevice, mine);
    EXPECT_EQ(delivered[1].app, second);
    EXPECT_EQ(delivered[1].hDevice, theirs);

    EXPECT_EQ(lineShutdown(second), 0);
    // A handle is valid for one shutdown only, and lines opened through it go with it.
    EXPECT_EQ(lineShutdown(second), LINEERR_INVALAPPHANDLE);
    EXPECT_EQ(lineClose(theirs), LINEERR_INVALLINEHANDLE);  // went with its usage handle
    EXPECT_EQ(lineClose(mine), 0);
}

TEST_F(TapiService, InitializeRefusedWithReinitThenSucceeds)
{
    // The fault applies to one call only. The refused call must leave both out-parameters
    // untouched, which the sentinel 99 shows.
    tapiSimInjectFault("lineInitialize", TAPISIM_REFUSE, LINEERR_REINIT, 1);
    HLINEAPP app = 0;
    std::uint32_t count = 99;
    EXPECT_EQ(lineInitialize(&app, nullptr, recordMessage, "x", &count), LINEERR_REINIT);
    EXPECT_EQ(app, 0u);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(lineInitialize(&app, nullptr, recordMessage, "x", &count), 0);
    EXPECT_NE(app, 0u);
    // A missing callback or a missing handle pointer is refused before anything is set up.
    EXPECT_EQ(lineInitialize(&app, nullptr, nullptr, "x", &count), LINEERR_INVALPOINTER);
    EXPECT_EQ(lineInitialize(nullptr, nullptr, recordMessage, "x", &count), LINEERR_INVALPOINTER);
    lineShutdown(app);
}

TEST_F(TapiService, NegotiatesExactlyVersionOnePointFour)
{
    struct Case {
        std::uint32_t device, low, high;
        std::int32_t result;
    };
    // Success needs the asked range to include 1.4. 1.0 to 2.0 includes it, but 1.0 to 1.3 and 1.5
    // to 2.0 do not. Device 2 does not exist with two lines configured.
    const Case cases[] = {
        {0, 0x00010004, 0x00010004, 0},
        {1, 0x00010000, 0x00020000, 0},
        {0, 0x00010000, 0x00010003, LINEERR_INCOMPATIBLEAPIVERSION},
        {0, 0x00010005, 0x00020000, LINEERR_INCOMPATIBLEAPIVERSION},
        {2, 0x00010004, 0x00010004, LINEERR_BADDEVICEID},
    };
    for (const Case& c : cases) {
        std::uint32_t version = 0;
        LINEEXTENSIONID ext{1, 2, 3, 4};
        EXPECT_EQ(lineNegotiateAPIVersion(m_app, c.device, c.low, c.high, &version, &ext), c.result) << c.device;
        if (c.result == 0) {
            EXPECT_EQ(version, TAPI_VERSION_1_4);
            // On success the extension id comes back all zero, whatever was passed in.
            EXPECT_EQ(ext.dwExtensionID0 | ext.dwExtensionID1 | ext.dwExtensionID2 | ext.dwExtensionID3, 0u);
        }
    }
}

TEST_F(TapiService, DevCapsFillWhatFitsAndSayWhatIsNeeded)
{
    alignas(4) unsigned char buffer[240] = {};
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer);
    caps->dwTotalSize = sizeof buffer;
    // 240 bytes holds the whole record, so used and needed sizes agree.
    ASSERT_EQ(lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, caps), 0);
    EXPECT_EQ(recordText(caps, caps->dwLineNameOffset, caps->dwLineNameSize), "Simulated Voice Modem");
    EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM);
    EXPECT_EQ(caps->dwLineFeatures, LINEFEATURE_MAKECALL);
    EXPECT_EQ(caps->dwUsedSize, caps->dwNeededSize);
    const std::uint32_t needed = caps->dwNeededSize;

    // Room for the fixed part only: the texts are left out and counted.
    std::memset(buffer, 0, sizeof buffer);
    // With room for the fixed part only, the fixed fields are still filled, the texts get size 0,
    // and the needed size stays what the full record takes.
    caps->dwTotalSize = sizeof(LINEDEVCAPS);
    ASSERT_EQ(lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, caps), 0);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwUsedSize, sizeof(LINEDEVCAPS));
    EXPECT_EQ(caps->dwLineNameSize, 0u);
    EXPECT_EQ(caps->dwMediaModes, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM);

    caps->dwTotalSize = sizeof(LINEDEVCAPS) - 1;
    EXPECT_EQ(lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, caps), LINEERR_STRUCTURETOOSMALL);
    // The size is still one short here, yet the answer is the version error. So the version is
    // checked first, and that call, like the null one, is not among the three recorded queries.
    EXPECT_EQ(lineGetDevCaps(m_app, 0, 0x00020000, 0, caps), LINEERR_INCOMPATIBLEAPIVERSION);
    EXPECT_EQ(lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, nullptr), LINEERR_INVALPOINTER);

    const auto queries = tapisim::recordQueries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[2].totalSize, sizeof(LINEDEVCAPS) - 1);
    EXPECT_EQ(queries[2].result, LINEERR_STRUCTURETOOSMALL);
}

TEST_F(TapiService, EveryRecordQueryRefusesARecordSmallerThanItsFixedPartAndLeavesItAlone)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    struct Case {
        const char* function;
        std::uint32_t fixedSize;
        std::function<std::int32_t(void*)> query;
    };
    // Each query takes its record as a raw buffer so the same checks run on all four record types.
    const Case cases[] = {
        {"lineGetDevCaps", sizeof(LINEDEVCAPS),
         [&](void* r) { return lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, static_cast<LINEDEVCAPS*>(r)); }},
        {"lineGetCallStatus", sizeof(LINECALLSTATUS),
         [&](void* r) { return lineGetCallStatus(call, static_cast<LINECALLSTATUS*>(r)); }},
        {"lineGetCallInfo", sizeof(LINECALLINFO),
         [&](void* r) { return lineGetCallInfo(call, static_cast<LINECALLINFO*>(r)); }},
        {"lineGetID", sizeof(VARSTRING),
         [&](void* r) { return lineGetID(line, 0, 0, LINECALLSELECT_LINE, static_cast<VARSTRING*>(r), "wave/out"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        alignas(4) unsigned char buffer[512];
        auto ask = [&](std::uint32_t total) {
            // The buffer is filled with 0xA5 and only dwTotalSize is written. Any byte the query
            // touches past the first four would show.
            std::memset(buffer, 0xA5, sizeof buffer);
            std::memcpy(buffer, &total, sizeof total);
            return c.query(buffer);
        };
        const std::size_t before = tapisim::recordQueries().size();
        EXPECT_EQ(ask(c.fixedSize - 1), LINEERR_STRUCTURETOOSMALL);
        EXPECT_TRUE(std::all_of(buffer + 4, buffer + sizeof buffer, [](unsigned char b) { return b == 0xA5; }));

        // A larger minimum refuses even the whole fixed part.
        tapiSimSetMinimumRecordSize(c.function, c.fixedSize + 8);
        EXPECT_EQ(ask(c.fixedSize), LINEERR_STRUCTURETOOSMALL);
        EXPECT_EQ(ask(c.fixedSize + 8), 0);
        std::uint32_t used = 0;
        // dwUsedSize is the third 32-bit field, after total and needed size, hence offset 8.
        std::memcpy(&used, buffer + 8, sizeof used);
        EXPECT_GE(used, c.fixedSize);

        const auto queries = tapisim::recordQueries();
        // Each case adds exactly three recorded queries, the first of which already reports the
        // size it would need.
        ASSERT_EQ(queries.size(), before + 3);
        EXPECT_STREQ(queries[before].function, c.function);
        EXPECT_EQ(queries[before].totalSize, c.fixedSize - 1);
        EXPECT_EQ(queries[before].result, LINEERR_STRUCTURETOOSMALL);
        EXPECT_GE(queries[before].neededSize, c.fixedSize);
        EXPECT_EQ(queries[before + 1].result, LINEERR_STRUCTURETOOSMALL);
        EXPECT_EQ(queries[before + 2].result, 0);
    }
}

TEST_F(TapiService, OpenChecksVersionPrivilegesAndMediaModes)
{
    struct Case {
        std::uint32_t device, version, privileges, media;
        std::int32_t result;
    };
    // Privilege NONE with no media only watches and succeeds. Owning needs a media mode the device
    // has: device 1 lacks automated voice. Privilege 8, version 2.0 and device 5 fail on their own
    // checks.
    const Case cases[] = {
        {0, TAPI_VERSION_1_4, LINECALLPRIVILEGE_NONE, 0, 0},
        {0, TAPI_VERSION_1_4, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE, 0},
        {1, TAPI_VERSION_1_4, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE, LINEERR_INVALMEDIAMODE},
        {0, TAPI_VERSION_1_4, LINECALLPRIVILEGE_OWNER, 0, LINEERR_INVALMEDIAMODE},
        {0, TAPI_VERSION_1_4, 8, LINEMEDIAMODE_AUTOMATEDVOICE, LINEERR_INVALPRIVSELECT},
        {0, 0x00020000, LINECALLPRIVILEGE_NONE, 0, LINEERR_INCOMPATIBLEAPIVERSION},
        {5, TAPI_VERSION_1_4, LINECALLPRIVILEGE_NONE, 0, LINEERR_BADDEVICEID},
    };
    for (const Case& c : cases) {
        HLINE line = 0;
        EXPECT_EQ(lineOpen(m_app, c.device, &line, c.version, 0, Instance, c.privileges, c.media, nullptr), c.result)
            << c.device << " " << c.privileges << " " << c.media;
    }
    HLINE line = openLine();
    // Bits outside the known line-state and address-state sets are refused.
    EXPECT_EQ(lineSetStatusMessages(line, 0x2000000, 0), LINEERR_INVALLINESTATE);
    EXPECT_EQ(lineSetStatusMessages(line, 0, 0x200), LINEERR_INVALADDRESSSTATE);
}

TEST_F(TapiService, LineIdsAnswerWaveDevicesAndThePort)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    alignas(4) unsigned char buffer[64] = {};
    auto* id = reinterpret_cast<VARSTRING*>(buffer);
    // `total` lets a case shrink the room the query may fill.
    auto ask = [&](HLINE l, HCALL c, std::uint32_t select, const char* cls, std::uint32_t total = sizeof buffer) {
        std::memset(buffer, 0, sizeof buffer);
        id->dwTotalSize = total;
        return lineGetID(l, 0, c, select, id, cls);
    };
    auto value = [&] {
        std::uint32_t v = 0;
        // The id is a 32-bit value at the start of the string part, copied out because the offset
        // need not be aligned.
        std::memcpy(&v, buffer + id->dwStringOffset, 4);
        return v;
    };
    // A call's wave/out is the same device lineWaveOut gives for the line's name, as 4 binary
    // bytes.
    ASSERT_EQ(ask(0, call, LINECALLSELECT_CALL, "wave/out"), 0);
    EXPECT_EQ(id->dwStringFormat, STRINGFORMAT_BINARY);
    EXPECT_EQ(id->dwStringSize, 4u);
    EXPECT_EQ(value(), lineWaveOut("Simulated Voice Modem"));
    ASSERT_EQ(ask(line, 0, LINECALLSELECT_LINE, "wave/in"), 0);
    EXPECT_EQ(value(), 2000u);
    ASSERT_EQ(ask(line, 0, LINECALLSELECT_LINE, "comm/datamodem"), 0);
    EXPECT_EQ(value(), 0xFFFFFFFFu);  // a simulated line has no port to hand over
    // For comm/datamodem the line's name follows the 4-byte port value, so the text starts 4 bytes
    // in and is 4 bytes shorter.
    EXPECT_EQ(recordText(buffer, id->dwStringOffset + 4, id->dwStringSize - 4), "Simulated Voice Modem");

    // Room for the fixed part only: the 4 id bytes are counted in the needed size and left out.
    ASSERT_EQ(ask(line, 0, LINECALLSELECT_LINE, "wave/out", sizeof(VARSTRING)), 0);
    EXPECT_EQ(id->dwNeededSize, sizeof(VARSTRING) + 4);
    EXPECT_EQ(id->dwStringSize, 0u);

    // Selecting the call with no call handle, an unknown class, an unknown select value, and
    // wave/out on the line opened without voice media are each refused.
    EXPECT_EQ(ask(line, 0, LINECALLSELECT_CALL, "wave/out"), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(ask(line, 0, LINECALLSELECT_LINE, "video/in"), LINEERR_INVALDEVICECLASS);
    EXPECT_EQ(ask(line, 0, 8, "wave/out"), LINEERR_INVALCALLSELECT);
    const HLINE dataLine = openLine(1, LINECALLPRIVILEGE_NONE, 0);
    EXPECT_EQ(ask(dataLine, 0, LINECALLSELECT_LINE, "wave/out"), LINEERR_INVALDEVICECLASS);
}

// ---- requests and call progress ------------------------------------------

TEST_F(TapiService, RequestsAnswerWithAnIdNowAndTheReplyLater)
{
    const HLINE line = openLine();
    HCALL call = 0;
    const LINECALLPARAMS p = voiceParams();
    // The request id comes back at once and the call handle is set before any reply.
    const std::int32_t id = lineMakeCall(line, &call, "600", 0, &p);
    ASSERT_GT(id, 0);
    EXPECT_NE(call, 0u);
    m_loop.runUntilIdle();
    EXPECT_TRUE(received().empty());  // nothing from inside the request, nothing before its time
    m_loop.advance(19);
    EXPECT_TRUE(received().empty());
    // The reply lands exactly at 20 ms, with the dial-tone state right behind it.
    m_loop.advance(1);
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].message, LINE_REPLY);
    EXPECT_EQ(received()[0].p1, std::uintptr_t(id));
    EXPECT_EQ(received()[0].p2, 0u);
    EXPECT_EQ(received()[0].instance, Instance);
    EXPECT_EQ(received()[1].message, LINE_CALLSTATE);
    EXPECT_EQ(received()[1].p1, LINECALLSTATE_DIALTONE);

    m_loop.advance(5000);
    const std::int32_t dropId = lineDrop(call, nullptr, 0);
    // Request ids grow, so the later drop has a larger id than the call.
    ASSERT_GT(dropId, id);
    m_loop.advance(20);
    EXPECT_EQ(messages(LINE_REPLY, std::uintptr_t(dropId)).size(), 1u);
}

// One expected call state and its time in ms after the request.
struct Step {
    std::uint32_t state, mode;
    std::uint64_t at;  // ms after the request
};

struct Sequence {
    const char* name;
    const char* dial;
    std::vector<Step> steps;
    const char* outcome;
};

// Failure output names a case by its dial string only.
void PrintTo(const Sequence& s, std::ostream* os) { *os << '"' << s.dial << '"'; }

class CallSequence : public TapiFixture, public ::testing::WithParamInterface<Sequence> {};

TEST_P(CallSequence, FollowsTheNumbersRuleOnTheNetworksClock)
{
    const HLINE line = openLine();
    HCALL call = 0;
    const LINECALLPARAMS p = voiceParams();
    // Times are taken from here so every step reads as ms after the request.
    const std::uint64_t start = m_loop.now();
    ASSERT_GT(lineMakeCall(line, &call, GetParam().dial, 0, &p), 0);
    // 70 s covers the latest step, no answer at 62320 ms.
    m_loop.advance(70000);

    std::vector<Step> seen;
    for (const auto& r : messages(LINE_CALLSTATE))
        seen.push_back(Step{std::uint32_t(r.p1), std::uint32_t(r.p2), r.at - start});
    const std::vector<Step>& want = GetParam().steps;
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].state, want[i].state) << i;
        EXPECT_EQ(seen[i].mode, want[i].mode) << i;
        EXPECT_EQ(seen[i].at, want[i].at) << i;
    }
    const auto calls = tapisim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dialString, GetParam().dial);
    EXPECT_EQ(calls[0].outcome, GetParam().outcome);
}

// Dial tone when the reply comes (20 ms), dialling 500 ms later, 100 ms per
// digit and 2 s per pause, 1.5 s to the far end, 5 s per ring, 60 s of
// ringing before the network gives up.
const Step DialTone{LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL, 20};
// 520 = 20 ms reply + 500 ms. Proceeding at 820 follows from three digits at 100 ms each.
const Step Dialing{LINECALLSTATE_DIALING, 0, 520};
const Step Proceeding{LINECALLSTATE_PROCEEDING, 0, 820};

// The numbers map as follows: 100 is answered after two rings, 200 and 201 are busy in two forms,
// 300 is not answered, 400 hangs up after answering, 500 is unobtainable, and 600 answers at once.
// Ringback is 820 + 1500 = 2320. Two 5 s rings give 12320, and 60 s of ringing gives 62320.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CallSequence,
    ::testing::Values(
        Sequence{
            "Answered",
            "100",
            {DialTone, Dialing, Proceeding, {LINECALLSTATE_RINGBACK, 0, 2320}, {LINECALLSTATE_CONNECTED, 0, 12320}},
            "answered"},
        Sequence{"Busy",
                 "200",
                 {DialTone, Dialing, Proceeding, {LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, 2320}},
                 "busy"},
        Sequence{"BusyAsDisconnection",
                 "201",
                 {DialTone, Dialing, Proceeding, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, 2320}},
                 "busy"},
        Sequence{"NoAnswer",
                 "300",
                 {DialTone,
                  Dialing,
                  Proceeding,
                  {LINECALLSTATE_RINGBACK, 0, 2320},
                  {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, 62320}},
                 "no answer"},
        Sequence{"FarEndHangsUp",
                 "400",
                 {DialTone,
                  Dialing,
                  Proceeding,
                  {LINECALLSTATE_RINGBACK, 0, 2320},
                  {LINECALLSTATE_CONNECTED, 0, 7320},
                  {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, 17320}},
                 "hung up by far end"},
        Sequence{"Unobtainable",
                 "500",
                 {DialTone, Dialing, Proceeding, {LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG, 2320}},
                 "unobtainable"},
        Sequence{"AnsweredAtOnce",
                 "600",
                 {DialTone, Dialing, Proceeding, {LINECALLSTATE_CONNECTED, 0, 2320}},
                 "answered"},
        // A pause and a number no rule names: answered after two rings.
        Sequence{"PauseAndNoRule",
                 "9,6-00",
                 {DialTone,
                  Dialing,
                  {LINECALLSTATE_PROCEEDING, 0, 2920},
                  {LINECALLSTATE_RINGBACK, 0, 4420},
                  {LINECALLSTATE_CONNECTED, 0, 14420}},
                 "answered"}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST_F(TapiService, DropEndsTheCallWithIdleAndOnlyThenItCanBeDeallocated)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "100");
    m_loop.advance(12300 + 1000);  // connected a second ago
    // A connected call cannot be deallocated; it has to go idle first.
    EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLSTATE);
    const std::int32_t id = lineDrop(call, nullptr, 0);
    ASSERT_GT(id, 0);
    m_loop.advance(20);
    const auto states = callStates(call);
    EXPECT_EQ(states.back(), LINECALLSTATE_IDLE);
    // Once idle, a second drop is refused, and the handle can be deallocated exactly once.
    EXPECT_EQ(lineDrop(call, nullptr, 0), LINEERR_INVALCALLSTATE);
    EXPECT_EQ(lineDeallocateCall(call), 0);
    EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLHANDLE);
    m_loop.advance(10000);
    const auto net = tapisim::calls().at(0);
    EXPECT_EQ(net.outcome, "hung up by us");
    EXPECT_EQ(net.keysPressed, "");  // the callee's keys were due after we hung up
}

TEST_F(TapiService, NothingIsKeptOfEndedCallsUnlessATestAsks)
{
    // With records off, calls, messages and record queries are not kept, though messages are still
    // delivered.
    tapiSimKeepRecords(0);
    const HLINE line = openLine();
    // Answered and dropped, busy, hung up by the far end: every way out.
    for (const char* number : {"100", "200", "400", "100"}) {
        const HCALL call = placeCall(line, number);
        lineMonitorDigits(call, LINEDIGITMODE_DTMF);
        m_loop.advance(30000);
        // Any call not already idle is dropped, with 20 ms for the drop's reply, so deallocation
        // can succeed.
        if (callStates(call).back() != LINECALLSTATE_IDLE) {
            lineDrop(call, nullptr, 0);
            m_loop.advance(20);
        }
        EXPECT_EQ(lineDeallocateCall(call), 0) << number;
        m_loop.advance(60000);  // whatever the far side had planned is over
    }
    EXPECT_FALSE(messages(LINE_MONITORDIGITS).empty());  // keys still went out
    // Live calls reach zero as well, so nothing survives deallocation.
    EXPECT_EQ(tapiSimLiveCalls(), 0u);
    EXPECT_EQ(tapiSimCallCount(), 0u);
    EXPECT_EQ(tapiSimMessageCount(), 0u);
    EXPECT_EQ(tapiSimRecordQueryCount(), 0u);
    tapiSimKeepRecords(1);
    placeCall(line, "600");
    EXPECT_EQ(tapiSimCallCount(), 1u);  // kept again once asked
}

TEST_F(TapiService, KeysAreReportedOnlyOnAMonitoredCall)
{
    const HLINE line = openLine();
    // The first call is never monitored, so its keys are pressed but not reported.
    const HCALL unwatched = placeCall(line, "100");
    m_loop.advance(20000);
    EXPECT_TRUE(messages(LINE_MONITORDIGITS).empty());
    lineDrop(unwatched, nullptr, 0);
    m_loop.advance(20);
    lineDeallocateCall(unwatched);

    const HCALL watched = placeCall(line, "100");
    ASSERT_TRUE(m_loop.runUntil(
        [&] { return !callStates(watched).empty() && callStates(watched).back() == LINECALLSTATE_CONNECTED; }));
    const std::uint64_t answered = m_loop.now();
    // Mode 1 is not a digit mode the service takes.
    EXPECT_EQ(lineMonitorDigits(watched, 1), LINEERR_INVALDIGITMODE);
    ASSERT_EQ(lineMonitorDigits(watched, LINEDIGITMODE_DTMF), 0);
    m_loop.advance(5000);
    const auto digits = messages(LINE_MONITORDIGITS);
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[0].p1, std::uintptr_t('5'));
    EXPECT_EQ(digits[0].p2, LINEDIGITMODE_DTMF);
    EXPECT_EQ(digits[0].hDevice, watched);
    // For "100" the callee presses '5' 3000 ms and '#' 4000 ms after the answer.
    EXPECT_EQ(digits[0].at - answered, 3000u);
    EXPECT_EQ(digits[1].p1, std::uintptr_t('#'));
    EXPECT_EQ(digits[1].at - answered, 4000u);

    const auto net = tapisim::calls();
    EXPECT_EQ(net[0].keysPressed, "5#");
    EXPECT_EQ(net[0].keysReported, "");
    EXPECT_EQ(net[1].keysReported, "5#");
}

TEST_F(TapiService, ALineDeviceCarriesOneCallAtATime)
{
    const HLINE line = openLine();
    HLINEAPP other = 0;
    std::uint32_t count = 0;
    ASSERT_EQ(lineInitialize(&other, nullptr, recordMessage, "", &count), 0);
    // The same device opened through another handle shares the first call's one slot.
    const HLINE sameDevice = openLine(0, LINECALLPRIVILEGE_NONE, 0, other);
    const HLINE otherDevice = openLine(1, LINECALLPRIVILEGE_NONE, 0, other);
    placeCall(line, "100");
    HCALL call = 0;
    LINECALLPARAMS data = voiceParams();
    // Device 0 already carries a call, so a second one is refused whoever asks.
    EXPECT_EQ(lineMakeCall(sameDevice, &call, "200", 0, &data), LINEERR_CALLUNAVAIL);
    data.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    EXPECT_GT(lineMakeCall(otherDevice, &call, "200", 0, &data), 0);
    data.dwMediaMode = LINEMEDIAMODE_AUTOMATEDVOICE;  // the data-only line cannot carry voice
    // Device 1 already carries the data call, yet the answer is a media error, so the media mode
    // is checked before the one-call rule.
    EXPECT_EQ(lineMakeCall(otherDevice, &call, "200", 0, &data), LINEERR_INVALMEDIAMODE);
    m_loop.advance(1000);  // the data call's reply
    lineShutdown(other);
}

TEST_F(TapiService, UndialableAddressesAreRefusedBeforeTheNetwork)
{
    const HLINE line = openLine();
    const LINECALLPARAMS p = voiceParams();
    const std::string tooLong(256, '1');
    // Each is refused before the network: empty, a letter, a newline, 256 characters, or a null
    // pointer. The handle stays 0.
    for (const char* address : {"", "555a1234", "555\n1234", tooLong.c_str(), static_cast<const char*>(nullptr)}) {
        HCALL call = 0;
        EXPECT_EQ(lineMakeCall(line, &call, address, 0, &p), LINEERR_INVALADDRESS);
        EXPECT_EQ(call, 0u);
    }
    m_loop.advance(1000);
    EXPECT_EQ(tapiSimCallCount(), 0u);
    EXPECT_TRUE(received().empty());
}

// ---- incoming calls -------------------------------------------------------

TEST_F(TapiService, OfferedCallRingsIdentifiesTheCallerAndIsAnswered)
{
    // Only an owner with automated voice is offered the call as a call state; the offer carries
    // that privilege.
    const HLINE line = openLine(0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE);
    const std::uint64_t start = m_loop.now();
    ASSERT_EQ(tapiSimOfferCall(0, "5550100", 0), 0);
    m_loop.runUntilIdle();
    const auto offered = messages(LINE_CALLSTATE);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].p1, LINECALLSTATE_OFFERING);
    EXPECT_EQ(offered[0].p3, LINECALLPRIVILEGE_OWNER);
    const HCALL call = offered[0].hDevice;
    const auto ring = messages(LINE_LINEDEVSTATE);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].hDevice, line);
    EXPECT_EQ(ring[0].p1, LINEDEVSTATE_RINGING);
    // The first ring comes with the offer, with ring count 1.
    EXPECT_EQ(ring[0].p3, 1u);

    alignas(4) unsigned char buffer[296] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer);
    info->dwTotalSize = sizeof buffer;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);  // not sent by the network yet
    EXPECT_EQ(info->dwMediaMode, LINEMEDIAMODE_UNKNOWN);
    EXPECT_EQ(info->dwOrigin, LINECALLORIGIN_EXTERNAL);

    m_loop.advance(1000);
    const auto callerId = messages(LINE_CALLINFO);
    ASSERT_EQ(callerId.size(), 1u);
    EXPECT_EQ(callerId[0].p1, LINECALLINFOSTATE_CALLERID);
    // Caller id follows one second after the offer and fills both number and name.
    EXPECT_EQ(callerId[0].at - start, 1000u);
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
    EXPECT_EQ(recordText(buffer, info->dwCallerIDOffset, info->dwCallerIDSize), "5550100");
    EXPECT_EQ(recordText(buffer, info->dwCallerIDNameOffset, info->dwCallerIDNameSize), "Zhang San");

    m_loop.advance(4000);
    // Five seconds in, the second ring carries count 2.
    EXPECT_EQ(messages(LINE_LINEDEVSTATE).back().p3, 2u);
    EXPECT_EQ(lineAnswer(call + 1000, nullptr, 0), LINEERR_INVALCALLHANDLE);
    ASSERT_GT(lineAccept(call, nullptr, 0), 0);
    m_loop.advance(20);
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_ACCEPTED);
    // Accepting moves the call to ACCEPTED, and accepting again is refused.
    EXPECT_EQ(lineAccept(call, nullptr, 0), LINEERR_INVALCALLSTATE);
    ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
    m_loop.advance(20);
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_CONNECTED);
    ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
    // After the answer the caller presses '7' within a second, reported because monitoring is on.
    m_loop.advance(1000);
    ASSERT_EQ(messages(LINE_MONITORDIGITS).size(), 1u);
    EXPECT_EQ(messages(LINE_MONITORDIGITS)[0].p1, std::uintptr_t('7'));
    m_loop.advance(60000);
    EXPECT_EQ(tapisim::calls().at(0).outcome, "answered");  // answered calls do not give up
}

TEST_F(TapiService, WithoutAnOwnerTheCallOnlyRingsUntilTheCallerGivesUp)
{
    const HLINE watcher = openLine(0, LINECALLPRIVILEGE_NONE, 0);
    HLINE quiet = 0;  // never asked for state messages
    ASSERT_EQ(lineOpen(m_app, 0, &quiet, TAPI_VERSION_1_4, 0, Instance, LINECALLPRIVILEGE_NONE, 0, nullptr), 0);
    ASSERT_EQ(tapiSimOfferCall(0, "5550199", 0), 0);
    m_loop.advance(61000);
    // With no owner no call-state messages arrive, only rings, and only on the line that asked for
    // state messages.
    EXPECT_TRUE(messages(LINE_CALLSTATE).empty());
    const auto rings = messages(LINE_LINEDEVSTATE);
    // Rings at 0, 5, … 55 s make twelve before the caller gives up at 60 s.
    EXPECT_EQ(rings.size(), 12u);  // one every 5 s until the caller gives up at 60 s
    for (const auto& r : rings)
        EXPECT_EQ(r.hDevice, watcher);
    EXPECT_EQ(tapisim::calls().at(0).outcome, "caller gave up");
    // Device 7 does not exist and the number must be digits, so both offers fail with -1.
    EXPECT_EQ(tapiSimOfferCall(7, "1", 0), -1);
    EXPECT_EQ(tapiSimOfferCall(0, "not a number", 0), -1);
}

TEST_F(TapiService, AnUnansweredOfferGoesIdleAndAHiddenCallerStaysHidden)
{
    openLine();
    ASSERT_EQ(tapiSimOfferCall(0, "5550199", 0), 0);
    m_loop.advance(2000);
    const HCALL call = messages(LINE_CALLSTATE).at(0).hDevice;
    alignas(4) unsigned char buffer[296] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer);
    info->dwTotalSize = sizeof buffer;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    // For 5550199 the caller id arrives blocked, with no number.
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_BLOCKED);
    EXPECT_EQ(info->dwCallerIDSize, 0u);
    // 2 s + 58 s brings the offer to 60 s, when the caller gives up and the call goes idle.
    m_loop.advance(58000);
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_IDLE);
}

// ---- injected faults ------------------------------------------------------

TEST_F(TapiService, ARefusedRequestFailsAtOnceAndNeverReachesTheNetwork)
{
    const HLINE line = openLine();
    tapiSimInjectFault("lineMakeCall", TAPISIM_REFUSE, LINEERR_CALLUNAVAIL, 1);
    HCALL call = 0;
    const LINECALLPARAMS p = voiceParams();
    // A refused request returns its error instead of an id, and no reply, call state or network
    // call follows.
    EXPECT_EQ(lineMakeCall(line, &call, "100", 0, &p), LINEERR_CALLUNAVAIL);
    m_loop.advance(5000);
    EXPECT_EQ(tapiSimCallCount(), 0u);
    EXPECT_TRUE(received().empty());
    EXPECT_GT(lineMakeCall(line, &call, "100", 0, &p), 0);  // one refusal only
    m_loop.advance(1000);  // its reply
}

TEST_F(TapiService, AFailedReplyLeavesNoCall)
{
    const HLINE line = openLine();
    tapiSimInjectFault("lineMakeCall", TAPISIM_FAIL_REPLY, LINEERR_OPERATIONFAILED, 1);
    HCALL call = 0;
    const LINECALLPARAMS p = voiceParams();
    // With a failed reply the request still gets an id; the failure only comes in LINE_REPLY.
    const std::int32_t id = lineMakeCall(line, &call, "100", 0, &p);
    ASSERT_GT(id, 0);
    m_loop.advance(5000);
    const auto replies = messages(LINE_REPLY);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].p1, std::uintptr_t(id));
    EXPECT_EQ(replies[0].p2, std::uintptr_t(0x80000048u));
    // The handle set by lineMakeCall never becomes a call: no states, drop refused, nothing on the
    // network.
    EXPECT_TRUE(callStates(call).empty());
    EXPECT_EQ(lineDrop(call, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(tapiSimCallCount(), 0u);
}

TEST_F(TapiService, AReplyThatNeverComesLeavesTheCallAsItWas)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    m_loop.advance(3000);
    tapiSimInjectFault("lineDrop", TAPISIM_NO_REPLY, 0, 1);
    const std::int32_t id = lineDrop(call, nullptr, 0);
    ASSERT_GT(id, 0);
    m_loop.advance(120000);
    // Two minutes pass with no reply for the drop and the call still connected.
    EXPECT_TRUE(messages(LINE_REPLY, std::uintptr_t(id)).empty());
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_CONNECTED);
    // Closing the line still ends it.
    EXPECT_EQ(lineClose(line), 0);
    EXPECT_EQ(tapisim::calls().at(0).outcome, "hung up by us");
}

TEST_F(TapiService, ALineClosedByTheServiceTellsItsOwnerAndDropsWhatWasPending)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    m_loop.advance(3000);
    // This drop is pending when the service closes the line, and its reply must never come.
    const std::int32_t drop = lineDrop(call, nullptr, 0);
    ASSERT_EQ(tapiSimCloseLine(0), 0);
    m_loop.advance(1000);
    const auto closed = messages(LINE_CLOSE);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].hDevice, line);
    EXPECT_EQ(closed[0].instance, Instance);
    EXPECT_TRUE(messages(LINE_REPLY, std::uintptr_t(drop)).empty());
    EXPECT_EQ(lineClose(line), LINEERR_INVALLINEHANDLE);
    // Closing by the service ends the call and both handles, and the network records it as cut
    // off.
    EXPECT_EQ(lineGetCallStatus(call, nullptr), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(tapisim::calls().at(0).outcome, "cut off");
}

TEST_F(TapiService, ALineThatGoesDownCutsItsCallAndRefusesNewOnesUntilItIsBack)
{
    const std::pair<std::uint32_t, std::uint32_t> downAndUp[] = {
        {LINEDEVSTATE_OUTOFSERVICE, LINEDEVSTATE_INSERVICE},
        {LINEDEVSTATE_MAINTENANCE, LINEDEVSTATE_INSERVICE},
        {LINEDEVSTATE_DISCONNECTED, LINEDEVSTATE_CONNECTED},
    };
    const HLINE line = openLine();
    const LINECALLPARAMS p = voiceParams();
    for (const auto& [down, up] : downAndUp) {
        received().clear();
        const HCALL call = placeCall(line, "100");
        m_loop.advance(13000);  // connected; the callee's keys are due in 2 s
        ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
        ASSERT_EQ(tapiSimLineDevState(0, down, 0, 0), 0);
        m_loop.advance(10000);
        const auto state = messages(LINE_LINEDEVSTATE);
        // One device-state message, not the callee's keys due 2 s later, since the call is cut
        // off.
        ASSERT_EQ(state.size(), 1u) << down;
        EXPECT_EQ(state[0].p1, down);
        EXPECT_TRUE(messages(LINE_MONITORDIGITS).empty()) << down;
        EXPECT_EQ(tapisim::calls().back().outcome, "cut off");

        HCALL refused = 0;
        // The cut-off call can still be dropped and deallocated.
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        m_loop.advance(20);
        EXPECT_EQ(lineDeallocateCall(call), 0);
        // While down, new calls are refused; bringing the line back lets "600" connect again.
        EXPECT_EQ(lineMakeCall(line, &refused, "100", 0, &p), LINEERR_RESOURCEUNAVAIL) << down;
        tapiSimLineDevState(0, up, 0, 0);
        const HCALL again = placeCall(line, "600");
        lineDrop(again, nullptr, 0);
        m_loop.advance(20);
        lineDeallocateCall(again);
    }
}

TEST_F(TapiService, ReinitReachesEveryApplicationNewLinesAreAnnounced)
{
    HLINEAPP idle = 0;
    std::uint32_t count = 0;
    ASSERT_EQ(lineInitialize(&idle, nullptr, recordMessage, "", &count), 0);
    const HLINE line = openLine();

    // The REINIT message carries LINE_CREATE and 5 as its extra parameters, passed through
    // unchanged.
    ASSERT_EQ(tapiSimLineDevState(0, LINEDEVSTATE_REINIT, LINE_CREATE, 5), 0);
    ASSERT_EQ(tapiSimAddLine("\"Second Modem\" media=voice"), 2);
    // Adding a line returns its device index, 2 after the two defaults. A second line with the
    // same name is refused with -1.
    EXPECT_EQ(tapiSimAddLine("\"Second Modem\" media=voice"), -1);
    m_loop.runUntilIdle();

    const auto reinit = tapisim::messages(LINE_LINEDEVSTATE);
    ASSERT_EQ(reinit.size(), 2u);
    EXPECT_EQ(reinit[0].hDevice, line);  // through the open line, with its instance
    EXPECT_EQ(reinit[0].instance, Instance);
    EXPECT_EQ(reinit[0].param1, LINEDEVSTATE_REINIT);
    EXPECT_EQ(reinit[0].param2, LINE_CREATE);
    EXPECT_EQ(reinit[0].param3, 5u);
    // A handle with an open line hears REINIT through it with its instance. A handle with none
    // hears it once, with instance 0.
    EXPECT_EQ(reinit[1].app, idle);  // no open line: once, without an instance
    EXPECT_EQ(reinit[1].instance, 0u);

    const auto created = tapisim::messages(LINE_CREATE);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].param1, 2u);
    EXPECT_EQ(created[1].app, idle);
    std::uint32_t version = 0;
    LINEEXTENSIONID ext{};
    // The new device 2 can be negotiated at once by a handle that existed before it.
    EXPECT_EQ(lineNegotiateAPIVersion(idle, 2, TAPI_VERSION_1_4, TAPI_VERSION_1_4, &version, &ext), 0);
    HLINEAPP later = 0;
    ASSERT_EQ(lineInitialize(&later, nullptr, recordMessage, "", &count), 0);
    EXPECT_EQ(count, 3u);
    lineShutdown(later);
    lineShutdown(idle);
}

TEST_F(TapiService, DigitMonitoringCanBeRefused)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    m_loop.advance(3000);
    // The refusal applies once; the next request succeeds.
    tapiSimInjectFault("lineMonitorDigits", TAPISIM_REFUSE, LINEERR_OPERATIONUNAVAIL, 1);
    EXPECT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
}

TEST_F(TapiService, ScriptedStatesAndMessagesReachTheApplication)
{
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "600");
    m_loop.advance(3000);
    received().clear();
    // Scripted states and messages go to the application unchanged, with the line's instance. An
    // unknown call handle is refused.
    ASSERT_EQ(tapiSimSendCallState(call, LINECALLSTATE_CONNECTED, 0), 0);
    ASSERT_EQ(tapiSimSendLineMessage(line, 0, LINE_REPLY, 4242, 0, 0), 0);
    EXPECT_EQ(tapiSimSendCallState(0, LINECALLSTATE_IDLE, 0), LINEERR_INVALCALLHANDLE);
    m_loop.runUntilIdle();
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].p1, LINECALLSTATE_CONNECTED);
    EXPECT_EQ(received()[1].message, LINE_REPLY);
    EXPECT_EQ(received()[1].p1, 4242u);
    EXPECT_EQ(received()[1].instance, Instance);
}

TEST_F(TapiService, AScriptedDigitWithoutACallMakesNoCall)
{
    const HLINE line = openLine();
    // The scripted digit is delivered even though no call exists, and it creates none.
    ASSERT_EQ(tapiSimSendLineMessage(line, 0, LINE_MONITORDIGITS, '5', LINEDIGITMODE_DTMF, 0), 0);
    m_loop.runUntilIdle();
    EXPECT_EQ(messages(LINE_MONITORDIGITS).size(), 1u);  // delivered as scripted
    alignas(4) unsigned char buffer[sizeof(LINECALLSTATUS)] = {};
    auto* status = reinterpret_cast<LINECALLSTATUS*>(buffer);
    status->dwTotalSize = sizeof buffer;
    EXPECT_EQ(lineGetCallStatus(0, status), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(lineDeallocateCall(0), LINEERR_INVALCALLHANDLE);
    const HCALL call = placeCall(line, "600");  // the line is still free
    EXPECT_NE(call, 0u);
}

TEST_F(TapiService, PromptPlayedOnTheLinesWaveDeviceIsHeardByTheCall)
{
    const HLINE line = openLine();
    placeCall(line, "600");
    m_loop.advance(3000);
    // 1600 bytes is 100 ms at 16 bytes per ms. After 200 ms every byte has reached the call.
    const auto playing = play(lineWaveOut("Simulated Voice Modem"), std::string(1600, 7));  // 100 ms
    m_loop.advance(200);
    EXPECT_EQ(tapisim::calls().at(0).audioBytes, playing->data.size());
    stop(*playing);
    m_loop.runUntilIdle();
}

TEST_F(TapiService, AudioHeardOnALinesWaveDeviceIsKeptPerCall)
{
    const HLINE line = openLine();
    const std::uint32_t wave = lineWaveOut("Simulated Voice Modem");
    // Before any call the line's wave device maps to no call (-1). Afterwards it maps to call 0,
    // and the next device number still maps to none.
    EXPECT_EQ(tapiSimCallOnWaveDevice(wave), -1);
    placeCall(line, "600");
    m_loop.advance(3000);
    ASSERT_EQ(tapiSimCallOnWaveDevice(wave), 0);
    EXPECT_EQ(tapiSimCallOnWaveDevice(wave + 1), -1);
    const char prompt[] = {1, 2, 3, 4};
    ASSERT_EQ(tapiSimAppendCallAudio(0, prompt, sizeof prompt), 0);
    char heard[8] = {};
    // Asking for 8 bytes returns the 4 appended, and the call's audio count shows the same 4.
    EXPECT_EQ(tapiSimCallAudio(0, heard, sizeof heard), 4u);
    EXPECT_EQ(std::memcmp(heard, prompt, 4), 0);
    EXPECT_EQ(tapisim::calls().at(0).audioBytes, 4u);
}

// ---- configuration file ----------------------------------------------------

class ConfigFile : public ::testing::Test {
protected:
    platform::VirtualLoop m_loop;
    // Tests here write into the kaveno folder under XDG_CONFIG_HOME.
    std::string m_folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/kaveno";

    // Removing the file, clearing the variable and resetting the service keep one test's
    // configuration out of the next.
    ~ConfigFile() override
    {
        ::unsetenv("KAVENO_TELEPHONY_CONFIG");
        std::remove((m_folder + "/telephony.conf").c_str());
        tapiSimReset();
    }

    static std::string firstLineName()
    {
        HLINEAPP app = 0;
        std::uint32_t count = 0;
        // No lines, or a failed initialize, give an empty name.
        if (lineInitialize(&app, nullptr, recordMessage, "", &count) != 0 || count == 0)
            return {};
        alignas(4) unsigned char buffer[240] = {};
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer);
        caps->dwTotalSize = sizeof buffer;
        lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, caps);
        return recordText(caps, caps->dwLineNameOffset, caps->dwLineNameSize);
    }
};

TEST_F(ConfigFile, FoundInTheConfigFolderOrWhereTheEnvironmentPoints)
{
    ::unsetenv("KAVENO_TELEPHONY_CONFIG");
    tapiSimReset();
    EXPECT_EQ(firstLineName(), "Simulated Voice Modem");  // no file: the default
    EXPECT_EQ(std::string(tapiSimConfigPath()), m_folder + "/telephony.conf");

    ::mkdir(m_folder.c_str(), 0700);
    // The unknown line "bogus" is counted as one problem while the good line before it is still
    // loaded.
    std::ofstream(m_folder + "/telephony.conf") << "line \"Folder Line\"\nbogus\n";
    tapiSimReset();
    EXPECT_EQ(firstLineName(), "Folder Line");
    EXPECT_EQ(tapiSimProblemCount(), 1u);

    const std::string elsewhere = m_folder + "/elsewhere.conf";
    std::ofstream(elsewhere) << "line \"Pointed Line\"\n";
    ::setenv("KAVENO_TELEPHONY_CONFIG", elsewhere.c_str(), 1);
    tapiSimReset();
    EXPECT_EQ(firstLineName(), "Pointed Line");

    // Something that cannot be read as a file is reported; the default serves.
    ::setenv("KAVENO_TELEPHONY_CONFIG", m_folder.c_str(), 1);
    tapiSimReset();
    EXPECT_EQ(firstLineName(), "Simulated Voice Modem");
    EXPECT_EQ(tapiSimProblemCount(), 1u);
    std::remove(elsewhere.c_str());
}

}  // namespace
