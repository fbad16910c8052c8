// The whole program against real SIP peers from Debian: the main window,
// the real line device and telephony service with a SIP line, a baresip
// callee, and kamailio as a registrar and proxy with digest authentication.
// Each test runs in a network namespace of its own with only loopback
// (tests/support/in-netns), in real time on the Qt loop; every wait is
// bounded and every peer is ended by its process id.
#include "app/ResultList.h"
#include "app/StatusBar.h"
#include "app/Unit2.h"
#include "platform/loop/Loop.h"
#include "platform/loop/QtLoopDriver.h"
#include "platform/tapi/SimControl.h"
#include "platform/tapi/SipMedia.h"
#include "platform/ui/Application.h"
#include "tests/app/ResultRows.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimProblems.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

constexpr int PromptMs = 3000;
// A line that calls the callee directly, without a registrar.
const std::string DirectLine = "line \"Office SIP\" backend=sip account=sip:kaveno@127.0.0.1:5062 "
                               "local=127.0.0.1:5070 rtp_ports=42000-42010";

std::string readFile(const fs::path& path) { return fileContents(path.string()); }

void writeFile(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string fromTemplate(const std::string& name, const std::string& dir)
{
    std::string text = readFile(fs::path(KAVENO_SIP_PEERS) / name);
    for (auto at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
        text.replace(at, 5, dir);
    return text;
}

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v)
{
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// 8 kHz 16-bit mono.
std::string wav(const Samples& s)
{
    std::string data;
    for (std::int16_t v : s)
        data += le16(static_cast<std::uint16_t>(v));
    const std::string fmt = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    const std::string body =
        "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The samples of a 16-bit WAV file (what the callee recorded).
Samples readWav(const fs::path& path)
{
    const std::string b = readFile(path);
    Samples out;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, b.data() + pos + 4, 4);
        if (b.compare(pos, 4, "data") == 0) {
            for (std::size_t i = pos + 8; i + 1 < std::min<std::size_t>(b.size(), pos + 8 + size); i += 2)
                out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | (b[i + 1] << 8)));
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

// A prompt no stretch of which looks like another: a sweep from 300 Hz to
// 3 kHz.
Samples sweep(int ms)
{
    Samples s(static_cast<std::size_t>(ms) * 8);
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double f = 300 + 2700.0 * static_cast<double>(i) / static_cast<double>(s.size());
        phase += 2 * M_PI * f / 8000;
        s[i] = static_cast<std::int16_t>(9000 * std::sin(phase));
    }
    return s;
}

double correlation(const Samples& a, std::size_t aFrom, const Samples& b, std::size_t bFrom, std::size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[aFrom + i], y = b[bFrom + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

bool silent(const Samples& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < std::min(to, s.size()); ++i)
        if (std::abs(s[i]) > 64)
            return false;
    return true;
}

// A peer process, ended by its id.
class Peer {
public:
    Peer(std::vector<std::string> argv, const fs::path& log)
    {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool started() const { return m_pid > 0; }
    void stop()
    {
        if (m_pid <= 0)
            return;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        ::kill(m_pid, SIGTERM);
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || ::poll(&p, 1, 3000) <= 0)
            ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        if (pidfd >= 0)
            ::close(pidfd);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// The callee's control connection (baresip's ctrl_tcp: netstrings of JSON).
// Events are read on a thread of its own; a call to `rejectAor` is turned
// down there as soon as it rings.
class Callee {
public:
    explicit Callee(std::string rejectAor) : m_rejectAor(std::move(rejectAor)) {}
    ~Callee()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connect(int withinMs)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4444);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < withinMs) {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                m_reader = std::thread([this] { read(); });
                return true;
            }
            ::close(m_fd);
            m_fd = -1;
            ::poll(nullptr, 0, 50);  // the peer is still starting
        }
        return false;
    }

    void send(const std::string& command, const std::string& params = {})
    {
        std::string json = "{\"command\":\"" + command + "\"";
        if (!params.empty())
            json += ",\"params\":\"" + params + "\"";
        json += ",\"token\":\"t\"}";
        const std::string frame = std::to_string(json.size()) + ":" + json + ",";
        const std::lock_guard lock(m_writeMutex);
        [[maybe_unused]] const auto n = ::write(m_fd, frame.data(), frame.size());
    }

    // "CALL_ESTABLISHED sip:2001@..." for every event so far.
    std::vector<std::string> events()
    {
        const std::lock_guard lock(m_eventsMutex);
        return m_events;
    }
    bool saw(const std::string& type, const std::string& aor)
    {
        for (const auto& e : events())
            if (e.rfind(type + " ", 0) == 0 && e.find(aor) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::string field(const std::string& json, const std::string& name)
    {
        const auto at = json.find("\"" + name + "\":\"");
        if (at == std::string::npos)
            return {};
        const auto from = at + name.size() + 4;
        return json.substr(from, json.find('"', from) - from);
    }

    void read()
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (;;) {
                const auto colon = buffer.find(':');
                if (colon == std::string::npos)
                    break;
                const std::size_t length = std::stoul(buffer.substr(0, colon));
                if (buffer.size() < colon + 1 + length + 1)
                    break;
                const std::string json = buffer.substr(colon + 1, length);
                buffer.erase(0, colon + 1 + length + 1);
                if (json.find("\"event\":true") == std::string::npos)
                    continue;
                const std::string type = field(json, "type"), aor = field(json, "accountaor");
                {
                    const std::lock_guard lock(m_eventsMutex);
                    m_events.push_back(type + " " + aor);
                }
                if (type == "CALL_INCOMING" && aor.find(m_rejectAor) != std::string::npos && !m_rejectAor.empty())
                    send("hangup");  // turned down while ringing: 486
            }
        }
    }

    std::string m_rejectAor;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_writeMutex, m_eventsMutex;
    std::vector<std::string> m_events;
};

class SipPeers : public ::testing::Test {
protected:
    ScriptedDialogs operatorAnswers;
    fs::path dir;
    std::unique_ptr<TForm1> form;
    std::vector<std::unique_ptr<Peer>> peers;
    std::unique_ptr<Callee> callee;
    Samples prompt = sweep(PromptMs);

    void SetUp() override
    {
        platform::resetLoop();
        platform::installQtLoopDriver();
        auto& app = platform::ui::application();
        app.reset();
        app.initialize();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(std::getenv("KAVENO_TEST_DIR")) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::create_directories(dir / "rec");
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("KAVENO_SIP_TIMING", "1", 1);  // the line reports key-to-silence and CPU per call
        writeFile(dir / "prompt.wav", wav(prompt));
        writeFile(dir / "callee-source.wav", wav(Samples(8000 * 120)));
    }

    void TearDown() override
    {
        form.reset();
        tapiSimReset();
        callee.reset();
        peers.clear();
        platform::ui::application().reset();
        platform::resetLoop();
        platform::setDriver(nullptr);
    }

    void startCallee(const std::string& accounts, const std::string& rejectAor = {})
    {
        const fs::path home = dir / "baresip";
        fs::create_directories(home);
        writeFile(home / "config", fromTemplate("baresip.config", dir.string()));
        writeFile(home / "accounts", fromTemplate(accounts, dir.string()));
        peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"baresip", "-f", home.string(), "-t", "110"},
                                               dir / "baresip.log"));
        ASSERT_TRUE(peers.back()->started());
        callee = std::make_unique<Callee>(rejectAor);
        ASSERT_TRUE(callee->connect(10000)) << readFile(dir / "baresip.log");
    }

    void startProxy()
    {
        writeFile(dir / "kamailio.cfg", fromTemplate("kamailio.cfg", dir.string()));
        fs::create_directories(dir / "kamailio-run");
        peers.push_back(std::make_unique<Peer>(
            std::vector<std::string>{"kamailio", "-f", (dir / "kamailio.cfg").string(), "-DD", "-E", "-n", "1", "-m",
                                     "32", "-M", "4", "-Y", (dir / "kamailio-run").string()},
            dir / "kamailio.log"));
        ASSERT_TRUE(peers.back()->started());
        // Ready once it answers a request: a REGISTER sent earlier would be
        // refused by the closed port and only tried again much later.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5060);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in self = a;
        self.sin_port = htons(5999);  // where the Via below asks for the answer
        ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const std::string options = "OPTIONS sip:127.0.0.1:5060 SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-probe\r\n"
                                    "From: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\n"
                                    "Call-ID: probe\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                                    "Content-Length: 0\r\n\r\n";
        bool ready = false;
        QElapsedTimer waited;
        waited.start();
        while (!ready && waited.elapsed() < 10000) {
            [[maybe_unused]] const auto n = ::send(fd, options.data(), options.size(), 0);
            pollfd p{fd, POLLIN, 0};
            char reply[2048];
            ready = ::poll(&p, 1, 100) > 0 && ::recv(fd, reply, sizeof reply, 0) > 0;
            if (!ready)
                ::poll(nullptr, 0, 100);  // refused at once: the port is not open yet
        }
        ::close(fd);
        ASSERT_TRUE(ready) << readFile(dir / "kamailio.log");
    }

    // Pumps the program's loop in real time until `done`, at most `ms`.
    bool runUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer t;
        t.start();
        QTimer tick;
        tick.start(5);
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    void runFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        runUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
    }

    void loadLine(const std::string& lineConfig)
    {
        ASSERT_EQ(tapiSimLoadConfig(lineConfig.c_str()), 0u) << tapiSimProblem(0);
    }

    void startBroadcast(const std::string& numbers)
    {
        form = std::make_unique<TForm1>(TForm1::Options{(dir / "kaveno").string(), {}});
        platform::ui::application().MainForm = form.get();
        writeFile(dir / "numbers.txt", numbers);
        operatorAnswers.files.push_back((dir / "numbers.txt").string());
        form->SpeedButton1->click();
        form->Edit5->setText(QString::fromStdString((dir / "prompt.wav").string()));
        form->Edit3->setText("");
        form->SpeedButton2->click();
    }

    int rowCount() const { return form->ListModel->rowCount(); }
    const ResultRow& row(int i) const { return form->ListModel->rows().at(static_cast<std::size_t>(i)); }
    bool finished() const
    {
        return form->StatusBar1->PanelText(4).toStdString() == "广播全部结束！" &&
            form->Phase() == TForm1::CallPhase::None;
    }
    static bool problemSaid(const std::string& text) { return simProblems().find(text) != std::string::npos; }
    static std::string problems() { return simProblems(); }

    // What the callee heard on its only answered call.
    Samples heard() const
    {
        for (const auto& e : fs::directory_iterator(dir / "rec"))
            if (e.path().string().ends_with("-dec.wav"))
                return readWav(e.path());
        return {};
    }

    // The callee answers, hears about a second of the prompt and presses 5:
    // the prompt stops, the key is the call's feedback.
    // The callee at `aor` has answered and the prompt plays.
    void waitForPrompt(const std::string& aor)
    {
        ASSERT_TRUE(runUntil([&] { return callee->saw("CALL_ESTABLISHED", aor); }, 20000)) << problems();
        ASSERT_TRUE(runUntil([&] { return form->Phase() == TForm1::CallPhase::Playing; }, 5000));
    }

    // One number, straight to a callee that answers; returns once the
    // prompt plays.
    void broadcastToAnsweringCallee()
    {
        startCallee("baresip.accounts");
        loadLine(DirectLine + "\n");
        startBroadcast("2001\r\n");
        waitForPrompt("sip:2001@");
    }

    void answerAndPressFive(const std::string& aor)
    {
        waitForPrompt(aor);
        runFor(1000);
        callee->send("sndcode", "5");
    }

    // The prompt after G.711, heard from its start up to the key, and
    // silence after it.
    void expectPromptCutShort()
    {
        Samples expected;
        for (std::int16_t s : prompt)
            expected.push_back(platform::telephony::sip::decodeSample(
                platform::telephony::sip::Codec::Pcmu,
                platform::telephony::sip::encodeSample(platform::telephony::sip::Codec::Pcmu, s)));
        const Samples got = heard();
        ASSERT_GT(got.size(), 4000u);
        // Where the prompt starts in the recording.
        std::size_t start = 0;
        while (start < got.size() && std::abs(got[start]) < 256)
            ++start;
        ASSERT_LT(start + 4000, got.size()) << "the callee heard nothing";
        std::size_t best = start;
        double bestScore = -1;
        for (std::size_t at = start >= 200 ? start - 200 : 0; at < start + 200; ++at) {
            const double c = correlation(got, at, expected, 0, 1600);
            if (c > bestScore) {
                bestScore = c;
                best = at;
            }
        }
        // Heard in 100 ms pieces, each found near where it belongs (the
        // jitter buffer may shift a piece by a frame).
        std::size_t heardPieces = 0;
        std::size_t at = 0;
        for (; at + 800 <= expected.size() && best + at + 800 <= got.size(); at += 800) {
            if (silent(got, best + at, best + at + 800))
                break;
            double c = 0;
            for (int shift = -320; shift <= 320; shift += 1)
                if (best + at + shift + 800 <= got.size() && static_cast<long>(best + at) + shift >= 0)
                    c = std::max(c,
                                 correlation(got, static_cast<std::size_t>(static_cast<long>(best + at) + shift),
                                             expected, at, 800));
            EXPECT_GT(c, 0.99) << "piece at " << at / 8 << " ms";
            ++heardPieces;
        }
        EXPECT_GE(heardPieces, 5u) << "about a second of the prompt before the key";
        EXPECT_LT(at, expected.size()) << "the prompt played to its end";
        // After the key: silence, up to the end of the call.
        std::size_t quietFrom = best + at;
        while (quietFrom < got.size() && !silent(got, quietFrom, quietFrom + 160))
            quietFrom += 160;
        EXPECT_LE(quietFrom, best + at + 800) << "sound went on after the prompt stopped";
        EXPECT_TRUE(silent(got, quietFrom, got.size())) << "sound came back after the prompt stopped";
    }
};

// Three numbers through a SIP line: one answers and presses 5, one is busy,
// one never answers and is given up after the ring timeout.
TEST_F(SipPeers, BroadcastAnsweredBusyAndUnanswered)
{
    startCallee("baresip.accounts", "sip:2002@");
    loadLine(DirectLine + " ring_timeout=3s\n");
    startBroadcast("2001\r\n2002\r\n2003\r\n");
    answerAndPressFive("sip:2001@");
    ASSERT_TRUE(runUntil([&] { return rowCount() == 3 && finished(); }, 45000)) << problems();
    EXPECT_EQ(numbersAndKeys(*form), (NumbersAndKeys{{"2001", "5"}, {"2002", ""}, {"2003", ""}}));
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_TRUE(callee->saw("CALL_CLOSED", "sip:2002@"));
    EXPECT_TRUE(callee->saw("CALL_CLOSED", "sip:2003@"));  // cancelled after the ring timeout
    expectPromptCutShort();
}

// The same call through kamailio: REGISTER and INVITE are both challenged.
TEST_F(SipPeers, ThroughARegistrarWithDigestAuthentication)
{
    startProxy();
    startCallee("baresip-registered.accounts");
    ASSERT_TRUE(runUntil(
        [&] { return readFile(dir / "kamailio.log").find("REGISTERED sip:2001@") != std::string::npos; }, 20000))
        << readFile(dir / "kamailio.log");
    loadLine("line \"Office SIP\" backend=sip account=sip:kaveno@127.0.0.1 password=kavenopw "
             "registrar=sip:127.0.0.1:5060 local=127.0.0.1:5070 rtp_ports=42000-42010\n");
    ASSERT_TRUE(runUntil([&] { return problemSaid("registered as sip:kaveno@127.0.0.1"); }, 10000)) << problems();
    startBroadcast("2001\r\n");
    answerAndPressFive("sip:2001@");
    ASSERT_TRUE(runUntil([&] { return rowCount() == 1 && finished(); }, 20000)) << problems();
    EXPECT_EQ(row(0).feedback, "5");
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    expectPromptCutShort();
}

// A wrong password: the line goes out of service with an error that names
// the account and never the password.
TEST_F(SipPeers, WrongPasswordIsAClearError)
{
    startProxy();
    loadLine("line \"Office SIP\" backend=sip account=sip:kaveno@127.0.0.1 password=Wr0ngPw "
             "registrar=sip:127.0.0.1:5060 local=127.0.0.1:5070\n");
    ASSERT_TRUE(runUntil([&] { return problemSaid("authentication failed for sip:kaveno@127.0.0.1"); }, 15000))
        << problems() << readFile(dir / "kamailio.log");
    EXPECT_EQ(problems().find("Wr0ngPw"), std::string::npos);
}

// The callee hangs up while the prompt plays: the call ends from the far
// side, the row has no keys and nothing is shown to the operator.
TEST_F(SipPeers, FarEndHangsUpDuringThePrompt)
{
    broadcastToAnsweringCallee();
    if (HasFatalFailure())
        return;
    runFor(500);
    callee->send("hangup");
    ASSERT_TRUE(runUntil([&] { return rowCount() == 1 && finished(); }, 20000)) << problems();
    EXPECT_EQ(row(0).feedback, "");
    EXPECT_TRUE(operatorAnswers.boxes.empty());
    EXPECT_TRUE(callee->saw("CALL_CLOSED", "sip:2001@"));
}

// A callee whose keys come as tones in its audio, not as RFC 4733 events:
// the line hears them all the same.
TEST_F(SipPeers, KeyHeardAsATone)
{
    Samples source(8000 * 120);
    for (std::size_t i = 0; i < 1600; ++i)  // '7' (852 Hz + 1209 Hz) for 200 ms, 1.5 s after answer
        source[12000 + i] = static_cast<std::int16_t>(
            6000 * (std::sin(2 * M_PI * 852 * i / 8000.0) + std::sin(2 * M_PI * 1209 * i / 8000.0)));
    writeFile(dir / "callee-source.wav", wav(source));
    broadcastToAnsweringCallee();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(runUntil([&] { return rowCount() == 1 && finished(); }, 20000)) << problems();
    EXPECT_EQ(row(0).feedback, "7");
}

// The program shuts down in the middle of a call: the callee hears the
// hang-up, and the line thread ends.
TEST_F(SipPeers, ShuttingDownDuringACallHangsUp)
{
    broadcastToAnsweringCallee();
    if (HasFatalFailure())
        return;
    QElapsedTimer shutdown;
    shutdown.start();
    form.reset();
    tapiSimReset();  // the service lets go of its lines, as at exit
    std::fprintf(stderr, "sip timing: shut down during a call in %lld ms\n",
                 static_cast<long long>(shutdown.elapsed()));
    ASSERT_TRUE(runUntil([&] { return callee->saw("CALL_CLOSED", "sip:2001@"); }, 5000));
}

}  // namespace
