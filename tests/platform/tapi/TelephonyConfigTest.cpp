/*
 * Tests parseTelephonyConfig and matchNumberPattern. They parse the default text and hand-written
 * config text, then check the parsed lines (name, media modes, features, back end and its
 * settings), the timing values and the number rules. Each bad input line must yield exactly one
 * problem tagged with its line number and be dropped whole, while the lines around it still load.
 * A repeated line name keeps the first definition. A parameterised table pins down how number
 * patterns match a whole dialled number.
 */
#include "platform/tapi/TelephonyConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace platform::telephony;

namespace {

TEST(TelephonyConfig, DefaultIsOneVoiceModemWithADemoOfEveryOutcome)
{
    const TelephonyConfig c = parseTelephonyConfig(defaultTelephonyConfigText());
    EXPECT_TRUE(c.problems.empty());
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].name, "Simulated Voice Modem");
    EXPECT_EQ(c.lines[0].mediaModes, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM);
    EXPECT_EQ(c.lines[0].features, LINEFEATURE_MAKECALL);

    // findRule returns a pointer that is null when no rule matches, hence the ASSERT here; the
    // lines below dereference without a check, so they rely on the default text having a rule for
    // each of those numbers.
    const NumberRule* keys = findRule(c.rules, "13800000000");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->outcome, Outcome::Answer);
    EXPECT_FALSE(keys->keys.empty());
    EXPECT_EQ(findRule(c.rules, "13800000004")->outcome, Outcome::Busy);
    EXPECT_EQ(findRule(c.rules, "13800000005")->outcome, Outcome::Busy);
    EXPECT_EQ(findRule(c.rules, "13800000006")->outcome, Outcome::NoAnswer);
    EXPECT_TRUE(findRule(c.rules, "13800000007")->hangUpAfterMs);
    EXPECT_TRUE(findRule(c.rules, "13800000009")->keys.empty());
}

TEST(TelephonyConfig, ReadsLinesTimingAndRules)
{
    // The input mixes CRLF and LF endings, a comment, a blank line, leading blanks and quoted
    // values with spaces. Units are converted to milliseconds: ring=4s gives 4000, giveup=45000 is
    // taken as milliseconds, reply=5ms gives 5, keys=1@2s,#@2500ms gives two keys, the second
    // being '#' at 2500, and hangup=1s gives 1000.
    const TelephonyConfig c = parseTelephonyConfig(
        "# a comment\r\n"
        "\n"
        "line \"Office Modem\" backend=simulated media=voice,fax features=none wave=no\r\n"
        "  line Data media=data\n"
        "line \"USB Voice Modem\" backend=modem device=/dev/ttyACM0 speed=115200 init=\"AT+VGT=140\"\n"
        "timing ring=4s giveup=45000 reply=5ms\n"
        "number 5550100 answer rings=0 keys=1@2s,#@2500ms hangup=1s name=\"Zhang San\" callerid=number\n"
        "number 555X busy signal=disconnect\n"
        "number .[147] unobtainable callerid=blocked\n");
    // The streamed problems[0] is only evaluated when the assertion fails, which is when the list
    // is not empty.
    ASSERT_TRUE(c.problems.empty()) << c.problems[0];
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0].name, "Office Modem");
    // media=voice,fax maps to the two flags ORed together, features=none gives 0 and wave=no
    // clears waveDevices.
    EXPECT_EQ(c.lines[0].mediaModes, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_G3FAX);
    EXPECT_EQ(c.lines[0].features, 0u);
    EXPECT_FALSE(c.lines[0].waveDevices);
    EXPECT_EQ(c.lines[1].mediaModes, LINEMEDIAMODE_DATAMODEM);
    EXPECT_EQ(c.lines[2].backend, "modem");
    // Every option after backend= lands in the settings map under its own name, with the quotes
    // around init removed.
    EXPECT_EQ(
        c.lines[2].settings,
        (std::map<std::string, std::string>{{"device", "/dev/ttyACM0"}, {"speed", "115200"}, {"init", "AT+VGT=140"}}));
    EXPECT_EQ(c.timing.ringMs, 4000u);
    EXPECT_EQ(c.timing.giveUpMs, 45000u);
    EXPECT_EQ(c.timing.replyMs, 5u);
    // Timing keys the text leaves out keep their NetworkTiming defaults.
    EXPECT_EQ(c.timing.proceedMs, NetworkTiming{}.proceedMs);

    // Rules are kept in file order, so rules[0] is the 5550100 rule.
    ASSERT_EQ(c.rules.size(), 3u);
    const NumberRule& r = c.rules[0];
    EXPECT_EQ(r.rings, 0u);
    ASSERT_EQ(r.keys.size(), 2u);
    EXPECT_EQ(r.keys[1].digit, '#');
    EXPECT_EQ(r.keys[1].afterMs, 2500u);
    EXPECT_EQ(r.hangUpAfterMs, 1000u);
    EXPECT_EQ(r.callerName, "Zhang San");
    EXPECT_TRUE(c.rules[1].busyAsDisconnect);
    EXPECT_EQ(c.rules[2].outcome, Outcome::Unobtainable);
    EXPECT_EQ(c.rules[2].callerIdFlags, LINECALLPARTYID_BLOCKED);
}

TEST(TelephonyConfig, EveryBadLineIsReportedWithItsNumberAndIgnoredWhole)
{
    // Each entry must fail on its own. The trailing comments name the single reason, so an entry
    // that happens to hit two checks still counts as one problem.
    const char* bad[] = {
        "dial 555",  // unknown keyword
        "line",  // no name
        "line \"Open",  // unterminated quote
        "line a\"b\"",  // misplaced quote
        "line \"\"",  // empty name
        "line L backend=telex",  // no such back end
        "line L backend=modem baud=9600",  // not an option of that back end
        "line L device=/dev/ttyACM0",  // a modem's option on a simulated line
        "line L media=voice,telex",  // unknown media
        "line L colour=red",  // unknown option
        "line L extra",  // stray word
        "number 555",  // no behaviour
        "number 55a5 answer",  // bad pattern
        "number [9-0] busy",  // reversed range
        "number [0-3 busy",  // unclosed set
        "number 555 ring",  // unknown behaviour
        "number 555 answer rings=-1",  // not a count
        "number 555 answer keys=1@",  // key without time
        "number 555 answer keys=Z@1s",  // not a key
        "number 555 answer hangup=2h",  // unknown unit
        "number 555 answer hangup=99999999999s",  // beyond a day
        "number 555 answer =1",  // option without name
        "timing ring=50ms",  // a ring too short to schedule
        "timing ring",  // no value
        "timing bogus=1s",  // unknown timing
    };
    for (const char* line : bad) {
        const TelephonyConfig c = parseTelephonyConfig(std::string("line Good\n") + line + "\nnumber 1 busy\n");
        ASSERT_EQ(c.problems.size(), 1u) << line;
        EXPECT_EQ(c.problems[0].rfind("line 2: ", 0), 0u) << c.problems[0];
        EXPECT_EQ(c.lines.size(), 1u) << line;
        EXPECT_EQ(c.rules.size(), 1u) << line;
        // ringMs staying at its default shows that "timing ring=50ms" is dropped rather than
        // applied in part.
        EXPECT_EQ(c.timing.ringMs, NetworkTiming{}.ringMs) << line;
    }
}

TEST(TelephonyConfig, DuplicateLineNamesKeepTheFirst)
{
    // The second "line A" counts as the one problem, and its media=data never replaces the first
    // line's voice.
    const TelephonyConfig c = parseTelephonyConfig("line A media=voice\nline A media=data\n");
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].mediaModes, LINEMEDIAMODE_AUTOMATEDVOICE);
    EXPECT_EQ(c.problems.size(), 1u);
}

struct PatternCase {
    const char* pattern;
    const char* number;
    bool matches;
};

class NumberPattern : public ::testing::TestWithParam<PatternCase> {};

// The cases show these rules: a plain digit must match exactly, and the whole number must be
// consumed. "." matches any run of characters, including an empty one ("." matches "", "..5.."
// matches "5"). X matches exactly one character, '*' and '#' included. A bracket set matches one
// character from its list or range. "9.0" matches "90" and "9123400" but not "91234", because the
// number must end in 0. An invalid pattern such as "bad" matches nothing, not even itself.
TEST_P(NumberPattern, MatchesTheWholeNumber)
{
    EXPECT_EQ(matchNumberPattern(GetParam().pattern, GetParam().number), GetParam().matches)
        << GetParam().pattern << " vs " << GetParam().number;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberPattern,
    ::testing::Values(PatternCase{"5551234", "5551234", true}, PatternCase{"5551234", "95551234", false},
                      PatternCase{"5551234", "555123", false}, PatternCase{".5551234", "95551234", true},
                      PatternCase{".[0-3]", "13800000002", true}, PatternCase{".[0-3]", "13800000004", false},
                      PatternCase{".[147]", "7", true}, PatternCase{"555XXXX", "555*12#", true},
                      PatternCase{"555XXXX", "55512", false}, PatternCase{"9.0", "90", true},
                      PatternCase{"9.0", "9123400", true}, PatternCase{"9.0", "91234", false},
                      PatternCase{"*21#", "*21#", true}, PatternCase{"[A-D]", "C", true},
                      PatternCase{"..5..", "5", true}, PatternCase{".", "", true}, PatternCase{"X", "", false},
                      PatternCase{"bad", "bad", false}));

TEST(NumberPattern, ManyRunsAgainstALongNumberEndWithoutAMatch)
{
    // 240 dots around two literal digits give a great many ways to share the 255 ones among the
    // runs; the number holds no '2', so the call must still come back false.
    const std::string pattern = std::string(120, '.') + "1" + std::string(120, '.') + "2";
    const std::string number(255, '1');
    EXPECT_FALSE(matchNumberPattern(pattern, number));
}

}  // namespace
