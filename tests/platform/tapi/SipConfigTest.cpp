/*
 * Checks the SIP configuration helpers. parseSipSettings turns a map of option strings into
 * SipSettings, or into a one-line problem when it refuses. sipCallStep maps a SIP response code to
 * a telephony call state, a mode and an outcome word. sipAddress builds a request address from a
 * parsed dial string, and readPasswordFile takes a password from a file. The refusal cases run as
 * one parameterised test that adds a password to every option set and checks that no problem text
 * carries it. The password file tests write a real file under a per-process name and delete it
 * after each test.
 */
#include "platform/tapi/SipConfig.h"

#include "platform/tapi/Tapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/stat.h>

using namespace platform::telephony;

namespace {

// Lets a braced initializer list be passed as the option map; problem receives the reason whenever
// the result is empty.
std::optional<SipSettings> parse(std::map<std::string, std::string> options, std::string& problem)
{
    return parseSipSettings(options, problem);
}

// With only an account given, the defaults show: no registrar, local port 5070, RTP ports 40000 to
// 40100, a 45 s ring timeout, and both G.711 codecs with PCMU first.
TEST(SipSettings, DefaultsAndEveryOption)
{
    std::string problem;
    auto s = parse({{"account", "sip:1001@pbx.example.net"}}, problem);
    ASSERT_TRUE(s) << problem;
    EXPECT_EQ(s->account.user, "1001");
    EXPECT_EQ(s->account.domain, "pbx.example.net");
    EXPECT_TRUE(s->account.registrar.empty());
    EXPECT_EQ(s->account.localPort, 5070);
    EXPECT_EQ(s->account.rtpLow, 40000);
    EXPECT_EQ(s->account.rtpHigh, 40100);
    EXPECT_EQ(s->ringTimeoutMs, 45000u);
    EXPECT_EQ(s->account.codecs, (std::vector<sip::Codec>{sip::Codec::Pcmu, sip::Codec::Pcma}));

    s = parse({{"account", "sip:kaveno@10.0.0.5:5080"},
               {"password", "pa ss"},
               {"registrar", "sip:10.0.0.5:5080"},
               {"outbound", "sip:proxy:5060"},
               {"transport", "udp"},
               {"codecs", "pcma"},
               {"local", "192.168.1.20:5071"},
               {"rtp_ports", "50000-50010"},
               {"ring_timeout", "20s"}},
              problem);
    ASSERT_TRUE(s) << problem;
    EXPECT_EQ(s->account.domain, "10.0.0.5:5080");
    EXPECT_EQ(s->account.password, "pa ss");
    EXPECT_EQ(s->account.outbound, "sip:proxy:5060");
    EXPECT_EQ(s->account.codecs, std::vector<sip::Codec>{sip::Codec::Pcma});
    EXPECT_EQ(s->account.localHost, "192.168.1.20");
    EXPECT_EQ(s->account.localPort, 5071);
    EXPECT_EQ(s->account.rtpLow, 50000);
    EXPECT_EQ(s->ringTimeoutMs, 20000u);
}

// One refused option set and the exact problem it must produce. PrintTo shows only that problem
// when gtest prints the parameter.
struct Refused {
    std::map<std::string, std::string> options;
    std::string problem;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.problem; }

class SipSettingsRefused : public ::testing::TestWithParam<Refused> {};

// Every case gets a password, so a problem text that echoed option values would be caught. The
// password_file case needs this added password to produce its "not both" problem.
TEST_P(SipSettingsRefused, NamesTheOptionNeverThePassword)
{
    std::string problem;
    auto options = GetParam().options;
    options.emplace("password", "s3cret");
    EXPECT_FALSE(parseSipSettings(options, problem));
    EXPECT_EQ(problem, GetParam().problem);
    EXPECT_EQ(problem.find("s3cret"), std::string::npos);
}

// An account that parses, so each later case fails only on its own option.
const std::string Account = "sip:1001@pbx";

// The cases cover a missing account and accounts lacking the sip: scheme, a user, or a plain host.
// They also cover a registrar with a user, transport tcp, duplicate or unknown codecs, and a local
// address with no port or a malformed IPv4 address. The rest are a single, reversed or low (80-90)
// RTP range, a 500ms ring timeout, both password sources at once, and an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, SipSettingsRefused,
    ::testing::Values(Refused{{}, "a sip line needs account=sip:user@host"},
                      Refused{{{"account", "1001@pbx"}}, "bad value for 'account'"},
                      Refused{{{"account", "sip:pbx"}}, "bad value for 'account'"},
                      Refused{{{"account", "sip:@pbx"}}, "bad value for 'account'"},
                      Refused{{{"account", "sip:1001@<pbx>"}}, "bad value for 'account'"},
                      Refused{{{"account", Account}, {"registrar", "sip:1001@pbx"}}, "bad value for 'registrar'"},
                      Refused{{{"account", Account}, {"transport", "tcp"}}, "bad value for 'transport'"},
                      Refused{{{"account", Account}, {"codecs", "pcmu,pcmu"}}, "bad value for 'codecs'"},
                      Refused{{{"account", Account}, {"codecs", "g722"}}, "bad value for 'codecs'"},
                      Refused{{{"account", Account}, {"local", "0.0.0.0"}}, "bad value for 'local'"},
                      Refused{{{"account", Account}, {"local", "1.2.3:5070"}}, "bad value for 'local'"},
                      Refused{{{"account", Account}, {"local", "1.2.3.4.5:5070"}}, "bad value for 'local'"},
                      Refused{{{"account", Account}, {"local", "1.2.3.256:5070"}}, "bad value for 'local'"},
                      Refused{{{"account", Account}, {"rtp_ports", "40000"}}, "bad value for 'rtp_ports'"},
                      Refused{{{"account", Account}, {"rtp_ports", "40100-40000"}}, "bad value for 'rtp_ports'"},
                      Refused{{{"account", Account}, {"rtp_ports", "80-90"}}, "bad value for 'rtp_ports'"},
                      Refused{{{"account", Account}, {"ring_timeout", "500ms"}}, "bad value for 'ring_timeout'"},
                      Refused{{{"account", Account}, {"password_file", "/p"}},
                              "give either password or password_file, not both"},
                      Refused{{{"account", Account}, {"speed", "9600"}}, "unknown option 'speed'"}));

// A control byte makes the password invalid, and the problem names only the option, not the value.
TEST(SipSettings, BadPasswordIsNotQuoted)
{
    std::string problem;
    EXPECT_FALSE(parse({{"account", Account}, {"password", "ab\x01z"}}, problem));
    EXPECT_EQ(problem, "bad value for 'password'");
}

// 100 and 181 map to proceeding, while 180 and 183 mean ringback. 486 and 600 are busy, and 480
// and 408 are no answer. 401 and 407 read as failed authentication, and code 0 is a network
// failure with mode UNAVAIL. 700 falls outside these and disconnects with mode UNKNOWN, yet its
// outcome word is still "refused".
TEST(SipCallStep, ResponsesBecomeCallStates)
{
    struct Case {
        std::uint16_t code;
        std::uint32_t state, mode;
        std::string outcome;
    };
    const Case cases[] = {
        {100, LINECALLSTATE_PROCEEDING, 0, "proceeding"},
        {181, LINECALLSTATE_PROCEEDING, 0, "proceeding"},
        {180, LINECALLSTATE_RINGBACK, 0, "ringing"},
        {183, LINECALLSTATE_RINGBACK, 0, "ringing"},
        {200, LINECALLSTATE_CONNECTED, 0, "answered"},
        {486, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, "busy"},
        {600, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION, "busy"},
        {480, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, "no answer"},
        {408, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, "no answer"},
        {603, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "refused"},
        {404, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "refused"},
        {503, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "refused"},
        {401, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "authentication failed"},
        {407, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, "authentication failed"},
        {0, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL, "network failure"},
        {700, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN, "refused"},
    };
    for (const Case& c : cases) {
        const SipCallStep step = sipCallStep(c.code);
        EXPECT_EQ(step.state, c.state) << c.code;
        EXPECT_EQ(step.mode, c.mode) << c.code;
        EXPECT_EQ(step.outcome, c.outcome) << c.code;
    }
}

// Dial strings shrink to their keys: the comma, hyphens and blanks drop out and '+' stays. '#' is
// percent-encoded as %23, and the address uses the account's domain with its port.
TEST(SipAddress, DialledKeysAtTheAccountsDomain)
{
    sip::Account account;
    account.domain = "pbx.example.net:5080";
    const struct {
        const char* dialled;
        const char* address;
    } cases[] = {
        {"9,555-1234", "sip:95551234@pbx.example.net:5080"},
        {"*21#", "sip:*21%23@pbx.example.net:5080"},
        {"+86 138 0000 0000", "sip:+8613800000000@pbx.example.net:5080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sipAddress(*parseDialString(c.dialled, true), account), c.address) << c.dialled;
}

// The file lives under the test directory from the environment (or /tmp), with the process id in
// its name so parallel runs do not collide. TearDown removes it.
class PasswordFile : public ::testing::Test {
protected:
    std::string path = std::string(std::getenv("KAVENO_TEST_DIR") ? std::getenv("KAVENO_TEST_DIR") : "/tmp") +
        "/sip-password-" + std::to_string(::getpid());
    // Removing first matters because a file left at mode 0400 could not be reopened for writing.
    // chmod afterwards sets the exact mode whatever umask applied when the file was created.
    void write(const std::string& content, mode_t mode)
    {
        std::filesystem::remove(path);
        std::ofstream(path) << content;
        ::chmod(path.c_str(), mode);
    }
    void TearDown() override { std::filesystem::remove(path); }
};

// Only the first line is the password, and modes 0600 and 0400 are accepted. Group-read (0640),
// other-read (0604) and group-write (0620) are each refused with a "chmod 600" hint that never
// quotes the content.
TEST_F(PasswordFile, FirstLineOfAFileOnlyItsOwnerReads)
{
    std::string problem;
    write("s3cret\nsecond line\n", 0600);
    EXPECT_EQ(readPasswordFile(path, problem), "s3cret");
    write("s3cret", 0400);
    EXPECT_EQ(readPasswordFile(path, problem), "s3cret");

    for (mode_t open : {0640, 0604, 0620}) {
        write("s3cret\n", open);
        EXPECT_FALSE(readPasswordFile(path, problem)) << open;
        EXPECT_NE(problem.find("chmod 600"), std::string::npos);
        EXPECT_EQ(problem.find("s3cret"), std::string::npos);
    }
    // An empty first line counts as no password even though the next line holds one, and the
    // problem names the path.
    write("\ns3cret\n", 0600);
    EXPECT_FALSE(readPasswordFile(path, problem));
    EXPECT_EQ(problem, "password file " + path + " holds no password");
    // A missing file reports the system's error text, and a directory path is refused as well.
    EXPECT_FALSE(readPasswordFile(path + ".missing", problem));
    EXPECT_NE(problem.find("No such file"), std::string::npos);
    EXPECT_FALSE(readPasswordFile("/", problem));
}

}  // namespace
