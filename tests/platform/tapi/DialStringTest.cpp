/*
 * Checks parseDialString, which turns a dial string into the digits sent to the network plus a
 * count of pauses, or refuses it. Separators are dropped and commas count as pauses. A leading '+'
 * passes only when the second argument says the line routes international numbers.
 */
#include "platform/tapi/DialString.h"

#include <gtest/gtest.h>

#include <string>

using platform::telephony::parseDialString;

namespace {

// One accepted string, with the digits left after separators and modifiers go, and how many commas
// were counted.
struct Accepted {
    std::string text;
    std::string digits;
    unsigned pauses;
};

class DialStringAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(DialStringAccepted, RoutesOnTheDigitsOnly)
{
    const auto plan = parseDialString(GetParam().text.c_str());
    ASSERT_TRUE(plan) << GetParam().text;
    EXPECT_EQ(plan->digits, GetParam().digits);
    EXPECT_EQ(plan->pauses, GetParam().pauses);
}

// Worked cases: "W9P5T6!@$7" keeps only 9, 5, 6 and 7, giving "9567". "0,,8" gives "08" with two
// pauses. 255 characters is the longest string taken.
INSTANTIATE_TEST_SUITE_P(Dialable, DialStringAccepted,
                         ::testing::Values(Accepted{"5551234", "5551234", 0}, Accepted{"9,555-1234", "95551234", 1},
                                           Accepted{"(010) 555.1234", "0105551234", 0},
                                           Accepted{"*21#ABCD", "*21#ABCD", 0}, Accepted{"W9P5T6!@$7", "9567", 0},
                                           Accepted{"0,,8", "08", 2}, Accepted{"5551234; ", "5551234", 0},
                                           Accepted{std::string(255, '7'), std::string(255, '7'), 0}));

class DialStringRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(DialStringRefused, NeverReachesTheNetwork) { EXPECT_FALSE(parseDialString(GetParam().c_str())) << GetParam(); }

// 256 characters is one past the limit. A semicolon passes only at the end. Tab, control bytes,
// DEL and bytes above 0x7F are refused.
INSTANTIATE_TEST_SUITE_P(Undialable, DialStringRefused,
                         ::testing::Values("", " - ( ) ", ",,W", "555a1234", "555x",
                                           "555\x01"
                                           "1234",
                                           "555\t1234",
                                           "\xE4\xB8\xAD"
                                           "5551234",
                                           "555\x7F", "+8613800000000", "555?1", "55;5", std::string(256, '7')));

TEST(DialString, NullIsRefused) { EXPECT_FALSE(parseDialString(nullptr)); }

}  // namespace

namespace {

// A line that routes international numbers takes one '+' before the first digit.
TEST(DialString, InternationalFormOnlyWhereTheLineTakesIt)
{
    const auto plan = parseDialString("+86 138-0000-0000", true);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->international);
    EXPECT_EQ(plan->digits, "8613800000000");
    EXPECT_FALSE(parseDialString("+8613800000000"));
    // The '+' must come first and only once. It is refused after a digit, doubled, after a pause,
    // or with no digits after it.
    for (const char* refused : {"86+138", "++86", ",+86", "+"})
        EXPECT_FALSE(parseDialString(refused, true)) << refused;
    EXPECT_FALSE(parseDialString("5551234", true)->international);
}

}  // namespace
