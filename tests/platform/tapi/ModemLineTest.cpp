// The voice-modem line through the service's line functions, against the
// modem emulator on the virtual loop.
#include "platform/loop/QtLoopDriver.h"
#include "platform/tapi/ModemLine.h"
#include "platform/wave/Wave.h"
#include "platform/wave/WaveDevices.h"
#include "tests/platform/tapi/TapiFixture.h"
#include "tests/support/ModemEmulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace platform::telephony;
using modemtest::Callee;
using modemtest::ModemEmulator;
using modemtest::ModemScript;

namespace {

// Joins every problem the simulated service has recorded, one per line, so a failed assertion
// shows them all.
std::string problems()
{
    std::string all;
    for (std::uint32_t i = 0; i < tapiSimProblemCount(); ++i)
        all += std::string(tapiSimProblem(i)) + "\n";
    return all;
}

// `rings` goes into the callee's ringbacks count; every other field keeps its default.
Callee callee(Callee::Kind kind, unsigned rings = 1)
{
    Callee c;
    c.kind = kind;
    c.ringbacks = rings;
    return c;
}

// Three seconds of samples, DLE bytes among them.
std::string promptBytes(std::size_t bytes = 48000)
{
    // Every seventh byte from index 0 is 0x10. The rest follow (i*29+3)&0xFF, so i=1 gives 32 and
    // i=2 gives 61.
    std::string s(bytes, 0);
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>(i % 7 == 0 ? 0x10 : (i * 29 + 3) & 0xFF);
    return s;
}

// Each test gets a fresh temporary folder that holds both the emulated device and the port's lock
// file. The emulator sits in an optional so each test chooses when it starts.
class ModemLineTest : public TapiTest {
protected:
    std::string m_dir;
    std::optional<ModemEmulator> m_modem;

    ModemLineTest()
    {
        std::string tmpl = std::string(std::getenv("KAVENO_TEST_DIR")) + "/modem-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it is given the string's own buffer. Pointing
        // KAVENO_LOCK_DIR at the folder keeps this test's lock files inside it.
        m_dir = ::mkdtemp(tmpl.data());
        ::setenv("KAVENO_LOCK_DIR", m_dir.c_str(), 1);
    }
    ~ModemLineTest() override
    {
        tapiSimLoadConfig("");  // the line lets go of the port before the modem goes
        m_modem.reset();
        ::unsetenv("KAVENO_LOCK_DIR");
    }

    std::string device() const { return m_dir + "/ttyEMU0"; }

    // A modem line on the emulator, set up and ready.
    void start(ModemScript script = {}, const std::string& options = "")
    {
        // The emulator is created before the configuration names its device, so the device exists
        // when the line sets it up.
        m_modem.emplace(device(), std::move(script));
        ASSERT_EQ(
            tapiSimLoadConfig(("line \"USB Voice Modem\" backend=modem device=" + device() + " " + options).c_str()),
            0u)
            << problems();
        ASSERT_EQ(lineInitialize(&m_app, nullptr, recordMessage, "test", &m_devices), 0);
        // 100 ms of virtual time lets the line's setup exchange with the modem run before the test
        // goes on.
        m_loop.advance(100);
    }

    // `expect` is the result lineOpen must give. State and address messages are switched on only
    // when a handle came back.
    HLINE openLine(std::int32_t expect = 0)
    {
        HLINE line = 0;
        EXPECT_EQ(lineOpen(m_app, 0, &line, TAPI_VERSION_1_4, 0, Instance, LINECALLPRIVILEGE_OWNER,
                           LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
                  expect);
        if (line) {
            EXPECT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL), 0);
        }
        return line;
    }

    HCALL dial(HLINE line, const char* number)
    {
        HCALL call = 0;
        // A positive result is a request id. The 50 ms advance lets the request start on the modem
        // before the caller looks.
        EXPECT_GT(lineMakeCall(line, &call, number, 0, nullptr), 0);
        m_loop.advance(50);
        return call;
    }

    // Every call-state message for this call, as (state, mode) pairs in the order they arrived.
    static std::vector<std::pair<std::uintptr_t, std::uintptr_t>> states(HCALL call)
    {
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
        for (const auto& r : received())
            if (r.message == LINE_CALLSTATE && r.hDevice == call)
                out.emplace_back(r.p1, r.p2);
        return out;
    }

    std::uint32_t lineMedia()
    {
        // 1024 bytes leaves room for the fixed part and its texts; only the media modes are read
        // back.
        alignas(4) unsigned char buffer[1024] = {};
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer);
        caps->dwTotalSize = sizeof buffer;
        EXPECT_EQ(lineGetDevCaps(m_app, 0, TAPI_VERSION_1_4, 0, caps), 0);
        return caps->dwMediaModes;
    }

    std::vector<std::string> commandsStarting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // rfind at position 0 can only match at the start, so this keeps the commands beginning
        // with `prefix`, in the order the emulator got them.
        for (const auto& c : m_modem->commands())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    // Plays `bytes` (8 kHz 16-bit mono) into the line's wave output.
    static std::unique_ptr<Playing> playPrompt(std::string bytes)
    {
        return play(lineWaveOut("USB Voice Modem"), std::move(bytes));
    }

    // A call to a callee who answers, with the prompt playing for 2 s;
    // `answering` says what the callee does meanwhile.
    struct PromptCall {
        HLINE line;
        HCALL call;
        std::unique_ptr<Playing> playing;
    };
    // The callee answers as "100". Ten seconds gives it time to pick up before the prompt starts.
    PromptCall promptTo(const Callee& answering)
    {
        ModemScript script;
        script.callees["100"] = answering;
        start(script);
        PromptCall c;
        c.line = openLine();
        c.call = dial(c.line, "100");
        m_loop.advance(10000);
        c.playing = playPrompt(promptBytes());
        m_loop.advance(2000);
        return c;
    }
};

}  // namespace

TEST_F(ModemLineTest, ProbingChoosesTheSampleFormatByName)
{
    struct Case {
        std::vector<std::string> formats;
        std::string chosen;
    };
    // Each case expects the format query and then one choice at 8000 Hz. With the emulator's
    // default list the choice is 129. Next to a 16-bit linear format at 11025 Hz it is u-law 7.
    // Next to an a-law format it is 8-bit linear 9.
    const Case cases[] = {
        {ModemScript{}.formats, "AT+VSM=129,8000"},
        {{R"(7,"8-BIT ULAW",8,0,8000,0,0)", R"(2,"16-BIT LINEAR",16,0,(11025),(0),(0))"}, "AT+VSM=7,8000"},
        {{R"(4,"8-bit a-law",8,0,(8000),(0),(0))", R"(9,"8-BIT LINEAR",8,0,(7200-9600),(0),(0))"}, "AT+VSM=9,8000"},
    };
    for (const Case& c : cases) {
        ModemScript script;
        script.formats = c.formats;
        start(script);
        EXPECT_EQ(commandsStarting("AT+VSM="), (std::vector<std::string>{"AT+VSM=?", c.chosen}));
        EXPECT_TRUE(lineMedia() & LINEMEDIAMODE_AUTOMATEDVOICE);
        // Shutting down between cases lets the next start() load a new line against a new
        // emulator.
        lineShutdown(m_app);
    }
}

TEST_F(ModemLineTest, AModemWithoutVoiceIsListedWithoutVoice)
{
    ModemScript script;
    script.voice = false;
    start(script);
    EXPECT_FALSE(lineMedia() & LINEMEDIAMODE_AUTOMATEDVOICE);
    // Asking for automated voice on that line is refused when the line is opened.
    openLine(LINEERR_INVALMEDIAMODE);
}

TEST_F(ModemLineTest, NoDialStringCanCarryACommandToTheModem)
{
    start();
    const HLINE line = openLine();
    // Each string carries a character the dial rules refuse, from a command separator to a
    // carriage return. None may reach the modem as an ATD.
    for (const char* bad : {"555;ATH", "555;", "5550100!", "555@", "555$", "555 ATZ", "555\rATZ", "5a5"}) {
        HCALL call = 0;
        EXPECT_EQ(lineMakeCall(line, &call, bad, 0, nullptr), LINEERR_INVALADDRESS) << bad;
    }
    m_loop.advance(100);
    EXPECT_TRUE(commandsStarting("ATD").empty());
    dial(line, "9,(555) 01-00#");
    // Brackets, space and dash are dropped while the pause comma and '#' are kept, so "9,(555)
    // 01-00#" goes out as ATD9,5550100#.
    EXPECT_EQ(commandsStarting("ATD"),
              std::vector<std::string>{"ATD9,555"
                                       "0100#"});
}

TEST_F(ModemLineTest, ResultsAndEventsBecomeCallStates)
{
    using S = std::pair<std::uintptr_t, std::uintptr_t>;
    // Short names for the (state, mode) pairs a case expects, in order.
    const S tone{LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL}, dialing{LINECALLSTATE_DIALING, 0},
        ringback{LINECALLSTATE_RINGBACK, 0}, connected{LINECALLSTATE_CONNECTED, 0};
    struct Case {
        const char* name;
        Callee callee;
        bool okAtOnce;
        std::vector<S> states;
    };
    // With okAtOnce set, the expected sequence gains PROCEEDING between dialling and ringback.
    // Busy and no dial tone end without any ringback.
    const Case cases[] = {
        {"answered", Callee{}, false, {tone, dialing, ringback, connected}},
        {"answered, ringback gone",
         Callee{},
         true,
         {tone, dialing, {LINECALLSTATE_PROCEEDING, 0}, ringback, connected}},
        {"busy",
         callee(Callee::Kind::Busy),
         false,
         {tone, dialing, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY}}},
        {"no dial tone",
         callee(Callee::Kind::NoDialTone),
         false,
         {tone, dialing, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE}}},
        {"no answer",
         callee(Callee::Kind::NoAnswer),
         false,
         {tone, dialing, ringback, {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER}}},
    };
    for (const Case& c : cases) {
        ModemScript script;
        script.okAtOnce = c.okAtOnce;
        script.callees["5550100"] = c.callee;
        // ringgap=3s is passed as a line option. Sixty seconds of virtual time is enough for every
        // case to reach its last state.
        start(script, "ringgap=3s");
        const HLINE line = openLine();
        const HCALL call = dial(line, "5550100");
        m_loop.advance(60000);
        EXPECT_EQ(states(call), c.states) << c.name;
        // Every case must leave the modem on hook after a drop. Clearing received messages lets
        // the next case's states start empty.
        lineDrop(call, nullptr, 0);
        m_loop.advance(100);
        EXPECT_TRUE(m_modem->onHook()) << c.name;
        lineShutdown(m_app);
        received().clear();
    }
}

TEST_F(ModemLineTest, ThePromptReachesTheCalleeShieldedAndPacedAndAKeyIsReported)
{
    ModemScript script;
    script.transmitReadyMs = 600;  // the prompt piles up while the modem gets ready
    Callee keyed = callee(Callee::Kind::Answer);
    keyed.keyAtMs = 1500;
    keyed.key = '7';
    script.callees["100"] = keyed;
    start(script);
    const HLINE line = openLine();
    const HCALL call = dial(line, "100");
    m_loop.advance(10000);
    ASSERT_EQ(states(call).back().first, LINECALLSTATE_CONNECTED);
    // Digits are only reported once monitoring is on, so this comes before the prompt and the
    // callee's key.
    ASSERT_EQ(lineMonitorDigits(call, LINEDIGITMODE_DTMF), 0);
    const std::string prompt = promptBytes();
    auto playing = playPrompt(prompt);
    m_loop.advance(5000);
    const auto& heard = m_modem->calls().back();
    EXPECT_EQ(heard.heard, prompt);  // every DLE byte arrived as data
    // 8 kHz 16-bit mono is 16 bytes per ms. So the emulator may never have held more than
    // MaxQueuedMs of audio, even while the modem took 600 ms to get ready.
    EXPECT_LE(m_modem->mostBuffered(), MaxQueuedMs * 16);
    ASSERT_EQ(messages(LINE_MONITORDIGITS).size(), 1u);
    EXPECT_EQ(messages(LINE_MONITORDIGITS)[0].p1, std::uintptr_t('7'));
    stop(*playing);
    m_loop.advance(1000);
    EXPECT_FALSE(m_modem->transmitting());  // back in command state
    lineDrop(call, nullptr, 0);
    m_loop.advance(100);
    EXPECT_TRUE(m_modem->onHook());
}

TEST_F(ModemLineTest, TheCalleeHangingUpEndsTheCall)
{
    Callee leaving = callee(Callee::Kind::Answer);
    leaving.hangUpAtMs = 1000;
    // With hangUpAtMs set, the last state by the time promptTo returns must be a normal
    // disconnect.
    const auto [line, call, playing] = promptTo(leaving);
    EXPECT_EQ(states(call).back(),
              std::make_pair(std::uintptr_t(LINECALLSTATE_DISCONNECTED), std::uintptr_t(LINEDISCONNECTMODE_NORMAL)));
    stop(*playing);
    lineDrop(call, nullptr, 0);
    m_loop.advance(1000);
    EXPECT_TRUE(m_modem->onHook());
    EXPECT_FALSE(m_modem->transmitting());
}

TEST_F(ModemLineTest, UnpluggedMidPromptTheLineGoesOutOfServiceAndComesBackWhenOpenedAgain)
{
    Callee pulling = callee(Callee::Kind::Answer);
    pulling.unplugAtMs = 1000;
    auto [line, call, playing] = promptTo(pulling);
    // After the pull the line must report out of service exactly once, record a problem and refuse
    // new calls with RESOURCEUNAVAIL.
    EXPECT_FALSE(m_modem->connected());
    EXPECT_EQ(states(call).back().first, LINECALLSTATE_DISCONNECTED);
    EXPECT_EQ(messages(LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE).size(), 1u);
    EXPECT_NE(problems().find("the modem is gone"), std::string::npos) << problems();
    stop(*playing);
    HCALL refused = 0;
    EXPECT_EQ(lineMakeCall(line, &refused, "200", 0, nullptr), LINEERR_RESOURCEUNAVAIL);
    lineDeallocateCall(call);
    lineClose(line);
    // Plugged in again: the next open finds it.
    line = openLine();
    m_loop.advance(100);
    EXPECT_TRUE(m_modem->connected());
    const HCALL again = dial(line, "200");
    m_loop.advance(10000);
    EXPECT_EQ(states(again).back().first, LINECALLSTATE_CONNECTED);
}

TEST_F(ModemLineTest, AModemThatStopsAnsweringTimesOutWithAClearError)
{
    ModemScript script;
    // The emulator stops replying after three commands. With a two-second timeout, three seconds
    // is enough for the line to give up and release the port.
    script.silentAfter = 3;
    start(script, "timeout=2s");
    m_loop.advance(3000);
    EXPECT_NE(problems().find("the modem does not answer"), std::string::npos) << problems();
    EXPECT_FALSE(m_modem->connected());  // the port was let go
    // Opening again retries the modem, which falls silent again. After another three seconds,
    // calls are refused.
    const HLINE line = openLine();  // tried again, and it falls silent again
    m_loop.advance(3000);
    HCALL call = 0;
    EXPECT_EQ(lineMakeCall(line, &call, "100", 0, nullptr), LINEERR_RESOURCEUNAVAIL);
}

TEST_F(ModemLineTest, GarbageFromTheModemIsNotTakenForResults)
{
    ModemScript script;
    // The emulator mixes extra bytes into its output; the call must still reach CONNECTED.
    script.garbage = true;
    start(script);
    const HLINE line = openLine();
    const HCALL call = dial(line, "100");
    m_loop.advance(15000);
    EXPECT_EQ(states(call).back().first, LINECALLSTATE_CONNECTED);
}

TEST_F(ModemLineTest, ARingOffersTheCallWithTheCallersNumberAndAnswerTakesTheLineOffHook)
{
    start();
    const HLINE line = openLine();
    // The emulator rings with caller number 5550100. Exactly one OFFERING state and one call-info
    // message must follow.
    m_modem->ring("5550100");
    m_loop.advance(100);
    const auto offered = messages(LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    ASSERT_EQ(offered.size(), 1u);
    const HCALL call = static_cast<HCALL>(offered[0].hDevice);
    EXPECT_EQ(messages(LINE_CALLINFO).size(), 1u);
    alignas(4) unsigned char buffer[1024] = {};
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer);
    info->dwTotalSize = sizeof buffer;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS);
    // The caller number is read from the record at its offset as a zero-terminated string.
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + info->dwCallerIDOffset), "5550100");
    EXPECT_GT(lineAnswer(call, nullptr, 0), 0);
    m_loop.advance(100);
    EXPECT_EQ(states(call).back().first, LINECALLSTATE_CONNECTED);
    EXPECT_EQ(m_modem->calls().back().outcome, "answered");
    lineDrop(call, nullptr, 0);
    m_loop.advance(100);
    lineDeallocateCall(call);

    // A caller who sends only a name is not shown with the number before.
    m_modem->write("\r\nRING\r\n\r\nNAME = Li Si\r\n");
    m_loop.advance(100);
    const auto second = messages(LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    ASSERT_EQ(second.size(), 2u);
    std::memset(buffer, 0, sizeof buffer);
    info->dwTotalSize = sizeof buffer;
    ASSERT_EQ(lineGetCallInfo(static_cast<HCALL>(second[1].hDevice), info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_NAME);
    // No number this time: size 0 and only the NAME flag, so nothing carries over from the first
    // caller.
    EXPECT_EQ(info->dwCallerIDSize, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + info->dwCallerIDNameOffset), "Li Si");
    (void)line;
}

TEST_F(ModemLineTest, TheLockFileKeepsOtherProgramsOffAndAStaleOneIsTakenOver)
{
    const std::string lock = m_dir + "/LCK..ttyEMU0";
    // The lock names the parent process, which is alive while the test runs. The line must refuse
    // the port and name that pid among its problems.
    std::ofstream(lock) << "     " << ::getppid() << "\n";  // a live process holds it
    start();
    EXPECT_NE(problems().find("in use by process " + std::to_string(::getppid())), std::string::npos) << problems();
    openLine(LINEERR_RESOURCEUNAVAIL);

    // A child that has exited and been reaped leaves a pid with no live process, so its lock is
    // stale. The next open takes it over and writes its own pid.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::ofstream(lock) << "     " << gone << "\n";
    openLine();
    std::ifstream in(lock);
    long owner = 0;
    in >> owner;
    EXPECT_EQ(owner, ::getpid());
}

TEST(SerialPort, ATerminalIsSetRawAndLockedWhileOpen)
{
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty gives a terminal pair. The port opens the slave by its name, and the lock is named
    // LCK.. plus the last part of that path.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string tmpl = std::string(std::getenv("KAVENO_TEST_DIR")) + "/lock-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl.data());
    ::setenv("KAVENO_LOCK_DIR", dir.c_str(), 1);
    const std::string base = std::string(name).substr(std::string(name).rfind('/') + 1);
    const std::string lock = dir + "/LCK.." + base;
    {
        SerialPort port;
        std::string error;
        ASSERT_TRUE(port.open(PortSettings{name, 57600, FlowControl::RtsCts}, error)) << error;
        termios t{};
        ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
        // Raw mode means no line editing, echo, signal keys or output processing. It also requires
        // 8 data bits, RTS/CTS flow control and 57600 baud as asked.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(::cfgetospeed(&t), speed_t(B57600));
        std::ifstream in(lock);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text.size(), 10u);  // ten characters, right-aligned
        EXPECT_EQ(std::stol(text), ::getpid());
        // What the modem sends is there to read, unchanged.
        ASSERT_EQ(::write(master,
                          "OK\r\n\x10"
                          "5",
                          6),
                  6);
        pollfd p{port.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);  // a bound, not a measurement
        char buf[16] = {};
        EXPECT_EQ(::read(port.fd(), buf, sizeof buf), 6);
        EXPECT_EQ(std::string(buf, 6),
                  "OK\r\n\x10"
                  "5");
    }
    EXPECT_FALSE(std::ifstream(lock).good());  // let go with the port
    ::unsetenv("KAVENO_LOCK_DIR");
    ::close(master);
    ::close(slave);
}

TEST(ModemLineOnQt, TheModemIsSetUpThroughQtsOwnDispatching)
{
    // The program's loop: the port's watch wakes Qt's dispatcher.
    platform::resetLoop();
    platform::installQtLoopDriver();
    std::string tmpl = std::string(std::getenv("KAVENO_TEST_DIR")) + "/qt-modem-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl.data());
    ::setenv("KAVENO_LOCK_DIR", dir.c_str(), 1);
    {
        ModemEmulator modem(dir + "/ttyEMU0", ModemScript{});
        ASSERT_EQ(tapiSimLoadConfig(("line \"USB Voice Modem\" backend=modem device=" + dir + "/ttyEMU0").c_str()), 0u);
        // Setup counts as done once the sample format was chosen and the last command sent is a
        // plain AT.
        auto setUp = [&] {
            const auto& c = modem.commands();
            return std::find(c.begin(), c.end(), "AT+VSM=129,8000") != c.end() && c.back() == "AT";
        };
        QElapsedTimer bound;  // a bound, not a measurement
        bound.start();
        // Each pass waits up to 100 ms for Qt events, so the setup only moves on if the port's
        // watch wakes Qt's own dispatcher.
        while (!setUp() && bound.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(setUp());
        tapiSimLoadConfig("");
    }
    ::unsetenv("KAVENO_LOCK_DIR");
    // Resetting the loop and clearing the driver keeps Qt dispatching out of later tests.
    platform::resetLoop();
    platform::setDriver(nullptr);
}
