// A SIP line in the telephony service on the virtual loop, with a fake
// adapter in place of the SIP library: what the adapter reports becomes line
// messages, and what the application asks becomes adapter commands.
#include "platform/tapi/SipLine.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"
#include "tests/platform/tapi/TapiFixture.h"
#include "tests/support/SimProblems.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace platform::telephony;
using Kind = sip::Event::Kind;

namespace {

// Commands as text ("call 1 sip:...", "hangup 1"); events are handed in
// through a real eventfd, which the loop watches.
class FakeAdapter final : public sip::Adapter {
public:
    // Creates a nonblocking eventfd that the line's loop watches through eventDescriptor. report
    // raises its counter and takeEvents drains it.
    explicit FakeAdapter(const sip::Account& account) : account(account)
    {
        m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~FakeAdapter() override { ::close(m_fd); }

    void call(sip::CallTag tag, const std::string& uri) override
    {
        commands.push_back("call " + std::to_string(tag) + " " + uri);
    }
    void answer(sip::CallTag tag) override { commands.push_back("answer " + std::to_string(tag)); }
    void hangUp(sip::CallTag tag) override { commands.push_back("hangup " + std::to_string(tag)); }
    // Counts bytes, not samples: at 8 kHz 16-bit mono, 100 ms is 1600.
    void play(std::span<const std::uint8_t> pcm) override { played += pcm.size(); }
    void flush() override { ++flushes; }
    int eventDescriptor() const override { return m_fd; }
    // Reading the eventfd resets its counter to zero. Several reports before one read therefore
    // wake the loop once, and all their events come back together. The read result is ignored; on
    // a zero counter a nonblocking read just fails.
    std::vector<sip::Event> takeEvents() override
    {
        std::uint64_t n = 0;
        [[maybe_unused]] const auto r = ::read(m_fd, &n, sizeof n);
        return std::exchange(m_events, {});
    }

    // The event is queued before the eventfd is raised, so it is already waiting when the loop
    // wakes and calls takeEvents.
    void report(sip::Event e)
    {
        m_events.push_back(std::move(e));
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto w = ::write(m_fd, &one, sizeof one);
    }

    // The account the factory was handed, so a test can check what the line passed, such as a
    // password read from a file.
    sip::Account account;
    std::vector<std::string> commands;
    std::size_t played = 0;
    int flushes = 0;

private:
    int m_fd;
    std::vector<sip::Event> m_events;
};

class SipLineTest : public TapiFixture {
protected:
    // The most recent adapter the factory built; the returned unique_ptr owns it, and this is only
    // a borrowed pointer.
    FakeAdapter* adapter = nullptr;

    SipLineTest()
    {
        // Every SIP line the service builds gets a FakeAdapter, and the fixture keeps a pointer to
        // the latest one.
        setSipAdapterFactory([this](const sip::Account& account) {
            auto a = std::make_unique<FakeAdapter>(account);
            adapter = a.get();
            return a;
        });
    }
    ~SipLineTest() override
    {
        // The service is reset first; then the hook is cleared, so nothing later calls a lambda
        // that captures this fixture.
        tapiSimReset();
        setSipAdapterFactory(nullptr);
    }

    // Loads one SIP line with these options and starts using the service on it.
    void load(const std::string& options)
    {
        // Clearing the record keeps earlier messages out of this test's checks. The loaded config
        // holds only the SIP line "Office SIP", and by the end of lineInitialize the factory must
        // have built an adapter.
        received().clear();
        ASSERT_EQ(tapiSimLoadConfig(("line \"Office SIP\" backend=sip " + options + "\n").c_str()), 0u)
            << tapiSimProblem(0);
        ASSERT_EQ(lineInitialize(&m_app, nullptr, recordMessage, "test", &m_devices), 0);
        ASSERT_NE(adapter, nullptr);
        m_loop.runUntilIdle();
    }
    void say(sip::Event e)
    {
        // The event goes in through the eventfd, and the loop runs until idle so each check after
        // say sees its effects.
        adapter->report(std::move(e));
        m_loop.runUntilIdle();
    }
    static sip::Event event(Kind kind, sip::CallTag call = 1, std::uint16_t code = 0, std::string text = {})
    {
        // The key value is 0, the flag is false and the second text is empty; the Key and far-end
        // hangup cases build their events in full instead.
        return sip::Event{kind, call, code, 0, false, std::move(text), {}};
    }
    // A call placed and answered; returns its handle.
    HCALL connected(HLINE line, const char* number = "2001")
    {
        // Assumes the call carries tag 1, which holds for the first outgoing call on a freshly
        // loaded line ("call 1 ..." in the commands).
        const HCALL call = placeCall(line, number);
        say(event(Kind::Answered, 1, 200));
        return call;
    }
    static std::string problems() { return simProblems(); }
};

TEST_F(SipLineTest, OutgoingCallFollowsTheResponsesAndReportsKeys)
{
    // The dialled number becomes an address of its keys at the account's domain. 100 gives
    // proceeding, 180 ringback, 183 nothing new, and 200 connected, after dialing.
    load("account=sip:1001@pbx.example.net");
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "+86 138-0000-0000");
    EXPECT_EQ(adapter->commands, std::vector<std::string>{"call 1 sip:+8613800000000@pbx.example.net"});
    m_loop.runUntilIdle();
    say(event(Kind::Progress, 1, 100, "Trying"));
    say(event(Kind::Progress, 1, 180, "Ringing"));
    say(event(Kind::Progress, 1, 183, "Session Progress"));  // still ringing: no second report
    say(event(Kind::Answered, 1, 200));
    EXPECT_EQ(callStates(call),
              (std::vector<std::uintptr_t>{LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_RINGBACK,
                                           LINECALLSTATE_CONNECTED}));

    // Digit monitoring must be on before Key events reach the application as LINE_MONITORDIGITS,
    // with the key character in p1.
    ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
    say(sip::Event{Kind::Key, 1, 0, '5', false, {}, {}});
    say(sip::Event{Kind::Key, 1, 0, '#', false, {}, {}});
    const auto digits = messages(LINE_MONITORDIGITS);
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[0].p1, std::uintptr_t('5'));
    EXPECT_EQ(digits[1].p1, std::uintptr_t('#'));

    // lineDrop returns a positive request id and completes later; advancing 100 ms lets the line
    // send hangup and report idle.
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    m_loop.advance(100);
    EXPECT_EQ(adapter->commands.back(), "hangup 1");
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_IDLE);
}

TEST_F(SipLineTest, FinalResponsesEndTheCallAsTheDeviceUnderstandsIt)
{
    struct Case {
        sip::Event end;
        bool answeredFirst;
        std::uint32_t state, mode;
    };
    // Failures before an answer follow sipCallStep's mapping. An Ended event with the flag set, on
    // an answered call, gives a NORMAL disconnect.
    const Case cases[] = {
        {event(Kind::Ended, 1, 486, "Busy Here"), false, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION},
        {event(Kind::Ended, 1, 600, "Busy Everywhere"), false, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION},
        {event(Kind::Ended, 1, 480, "Temporarily Unavailable"), false, LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_NOANSWER},
        {event(Kind::Ended, 1, 603, "Decline"), false, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT},
        {event(Kind::Ended, 1, 407, "Proxy Authentication Required"), false, LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_REJECT},
        {event(Kind::Ended, 1, 0, "Network is unreachable"), false, LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_UNAVAIL},
        {sip::Event{Kind::Ended, 1, 0, 0, true, "hung up by the far end", {}}, true, LINECALLSTATE_DISCONNECTED,
         LINEDISCONNECTMODE_NORMAL},
    };
    for (const Case& c : cases) {
        // load clears the record and lineShutdown ends the handle, so each case's last
        // LINE_CALLSTATE is its own ending.
        load("account=sip:1001@pbx");
        const HLINE line = openLine();
        const HCALL call = c.answeredFirst ? connected(line) : placeCall(line, "2001");
        say(c.end);
        const auto states = messages(LINE_CALLSTATE);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back().hDevice, call);
        EXPECT_EQ(states.back().p1, c.state) << c.end.code;
        EXPECT_EQ(states.back().p2, c.mode) << c.end.code;
        lineShutdown(m_app);
    }
}

TEST_F(SipLineTest, AnUnansweredCallIsCancelledAfterTheRingTimeout)
{
    // With ring_timeout=30s the call is still ringing 29 999 ms after it was dialled; one more
    // millisecond cancels it with mode NOANSWER.
    load("account=sip:1001@pbx ring_timeout=30s");
    const HLINE line = openLine();
    const HCALL call = placeCall(line, "2001");
    say(event(Kind::Progress, 1, 180, "Ringing"));
    // The timeout runs from the first call-state message (dialing), so advancing to dialled + 29
    // 999 leaves exactly 1 ms to go.
    const std::uint64_t dialled = messages(LINE_CALLSTATE).front().at;
    m_loop.advance(dialled + 29'999 - m_loop.now());
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_RINGBACK);
    m_loop.advance(1);
    m_loop.runUntilIdle();
    EXPECT_EQ(adapter->commands.back(), "hangup 1");
    EXPECT_EQ(messages(LINE_CALLSTATE).back().p1, LINECALLSTATE_DISCONNECTED);
    EXPECT_EQ(messages(LINE_CALLSTATE).back().p2, LINEDISCONNECTMODE_NOANSWER);
    // The 487 arrives after the call is already disconnected and must leave the NOANSWER mode in
    // place.
    say(event(Kind::Ended, 1, 487, "Request Terminated"));  // the CANCEL's answer changes nothing
    EXPECT_EQ(messages(LINE_CALLSTATE).back().p2, LINEDISCONNECTMODE_NOANSWER);
}

TEST_F(SipLineTest, InServiceOnlyWhileRegistered)
{
    // With a registrar, lineMakeCall fails with RESOURCEUNAVAIL until a Registered event puts the
    // line in service.
    load("account=sip:1001@pbx password=s3cret registrar=sip:pbx");
    const HLINE line = openLine();
    HCALL call = 0;
    const LINECALLPARAMS params = voiceParams();
    EXPECT_EQ(lineMakeCall(line, &call, "2001", 0, &params), LINEERR_RESOURCEUNAVAIL);

    say(event(Kind::Registered, 0, 200, "OK"));
    EXPECT_TRUE(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE).size() == 1);
    call = placeCall(line, "2001");
    EXPECT_EQ(adapter->commands.back(), "call 1 sip:2001@pbx");
    say(event(Kind::Answered, 1, 200));

    // The registrar refuses the password: the call is cut, the line waits
    // out of service with a reason that names the account.
    say(event(Kind::RegistrationFailed, 0, 403, "Forbidden"));
    // Losing registration puts the line out of service once and sends hangup for the connected
    // call.
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE).size(), 1u);
    EXPECT_EQ(adapter->commands.back(), "hangup 1");
    // The problem names the account, the registrar and the response, never the password.
    EXPECT_NE(problems().find("authentication failed for sip:1001@pbx at sip:pbx (403 Forbidden)"), std::string::npos)
        << problems();
    EXPECT_EQ(problems().find("s3cret"), std::string::npos);
    EXPECT_EQ(lineMakeCall(line, &call, "2001", 0, &params), LINEERR_RESOURCEUNAVAIL);

    // Code 0 with system text means the registrar did not answer, and that text is quoted.
    say(event(Kind::RegistrationFailed, 0, 0, "Connection timed out"));
    EXPECT_NE(problems().find("registrar sip:pbx does not answer (Connection timed out)"), std::string::npos);
    say(event(Kind::Registered, 0, 200, "OK"));
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE).size(), 2u);
    // The old call is dropped and deallocated before the next one, which goes out as tag 2 after
    // tag 1.
    lineDrop(call, nullptr, 0);
    m_loop.advance(100);
    ASSERT_EQ(lineDeallocateCall(call), 0);
    placeCall(line, "2002");
    EXPECT_EQ(adapter->commands.back(), "call 2 sip:2002@pbx");
}

TEST_F(SipLineTest, IncomingCallRingsWithTheCallersIdentityAndIsAnswered)
{
    load("account=sip:1001@pbx");
    openLine();
    constexpr sip::CallTag Incoming = 0x80000001u;
    // The Incoming event's two texts become the caller ID address and name; this tag has its high
    // bit set.
    say(sip::Event{Kind::Incoming, Incoming, 0, 0, false, "1002", "Li Si"});
    const auto offered = messages(LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    ASSERT_EQ(offered.size(), 1u);
    const HCALL call = offered[0].hDevice;
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING).size(), 1u);
    // While the call is offered, ringing is reported at once and again after 5000 ms.
    m_loop.advance(5000);
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING).size(), 2u);

    // LINECALLINFO carries its strings after the struct, at the offsets it reports. That is why an
    // 8-aligned 1024-byte buffer is passed with dwTotalSize set.
    alignas(8) unsigned char buffer[1024] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer);
    info->dwTotalSize = sizeof buffer;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + info->dwCallerIDOffset), "1002");
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + info->dwCallerIDNameOffset), "Li Si");

    // lineAnswer completes later; the answer command goes out once the loop has run for 100 ms.
    ASSERT_GT(lineAnswer(call, nullptr, 0), 0);
    m_loop.advance(100);
    ASSERT_FALSE(adapter->commands.empty());
    EXPECT_EQ(adapter->commands.back(), "answer " + std::to_string(Incoming));
    say(event(Kind::Answered, Incoming, 200));
    EXPECT_EQ(callStates(call).back(), LINECALLSTATE_CONNECTED);
    m_loop.advance(10000);
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING).size(), 2u);  // answered: no more rings
}

TEST_F(SipLineTest, CallerGivingUpEndsTheOfferedCall)
{
    load("account=sip:1001@pbx");
    openLine();
    say(sip::Event{Kind::Incoming, 0x80000001u, 0, 0, false, "1002", {}});
    // A 487 while the call is offered ends it as idle and stops the rings, so 10 s later there is
    // still only one.
    say(event(Kind::Ended, 0x80000001u, 487, "Request Terminated"));
    EXPECT_EQ(messages(LINE_CALLSTATE).back().p1, LINECALLSTATE_IDLE);
    m_loop.advance(10000);
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING).size(), 1u);
}

TEST_F(SipLineTest, ThePromptOnTheLinesWaveDeviceGoesToTheCallAndAResetSilencesIt)
{
    load("account=sip:1001@pbx");
    connected(openLine());
    // 16000 bytes is one second at 8 kHz 16-bit mono; after 100 ms, 1600 bytes (800 samples) reach
    // the adapter. waveOutReset flushes the adapter once, and no more bytes reach it afterwards.
    const auto playing = play(lineWaveOut("Office SIP"), std::string(16000, 3));  // 1 s
    m_loop.advance(100);
    EXPECT_EQ(adapter->played, 1600u);
    EXPECT_EQ(adapter->flushes, 0);
    waveOutReset(playing->out);
    EXPECT_EQ(adapter->flushes, 1);
    m_loop.advance(100);
    EXPECT_EQ(adapter->played, 1600u);
    stop(*playing);
    m_loop.runUntilIdle();
}

TEST_F(SipLineTest, PasswordFromAFileOnlyItsOwnerReads)
{
    // The file is written and set to mode 0600 before loading, so the adapter's account carries
    // its first line as the password.
    const std::string path = std::string(std::getenv("KAVENO_TEST_DIR")) + "/sip-line-password";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("fil3pw\n", f);
        std::fclose(f);
    }
    ::chmod(path.c_str(), 0600);
    load("account=sip:1001@pbx password_file=" + path);
    EXPECT_EQ(adapter->account.password, "fil3pw");

    ::chmod(path.c_str(), 0644);
    // Cleared so a newly built adapter would show; it stays null because mode 0644 makes the line
    // refuse its password.
    adapter = nullptr;
    ASSERT_EQ(tapiSimLoadConfig(("line \"Office SIP\" backend=sip account=sip:1001@pbx password_file=" + path).c_str()),
              0u);
    m_loop.runUntilIdle();
    EXPECT_EQ(adapter, nullptr);  // no account without its password
    EXPECT_NE(problems().find("chmod 600"), std::string::npos) << problems();
    EXPECT_EQ(problems().find("fil3pw"), std::string::npos);
    ::unlink(path.c_str());
}

TEST_F(SipLineTest, ConfigurationMistakesAreReportedWithoutThePassword)
{
    // Each line shows one mistake. A has an account without sip: and B has no account. C puts an
    // account on a simulated line, and E is a second SIP line after D. In F, the blank after
    // "password=" leaves a stray word. None of these problems may quote the password.
    tapiSimLoadConfig("line \"A\" backend=sip password=s3cret account=1001@pbx\n"
                      "line \"B\" backend=sip password=s3cret\n"
                      "line \"C\" backend=simulated account=sip:1001@pbx\n"
                      "line \"D\" backend=sip account=sip:1001@pbx password=s3cret\n"
                      "line \"E\" backend=sip account=sip:1002@pbx password=s3cret\n"
                      "line \"F\" backend=sip account=sip:1002@pbx password= s3cret\n");
    const std::string all = problems();
    EXPECT_NE(all.find("E: a program has at most one sip line"), std::string::npos) << all;
    EXPECT_NE(all.find("unexpected word (after an option with a blank?)"), std::string::npos) << all;
    EXPECT_NE(all.find("bad value for 'account'"), std::string::npos) << all;
    EXPECT_NE(all.find("a sip line needs account=sip:user@host"), std::string::npos) << all;
    EXPECT_NE(all.find("unknown option 'account'"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

}  // namespace
