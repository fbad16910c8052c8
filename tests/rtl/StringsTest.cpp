/*
 * Checks the string helpers. Trim strips only bytes with codes up to 32, LowerCase folds only
 * ASCII letters, StrToInt takes signed decimal or hex after "$", and the hex and path helpers
 * split and format as shown. A failed conversion must raise EConvertError with a message built
 * from the input text.
 */
#include "rtl/Exception.h"
#include "rtl/Strings.h"

#include <gtest/gtest.h>

TEST(Strings, TrimRemovesCodesUpTo32Only)
{
    EXPECT_EQ(Trim(" \t\r\n 138 0013 \x01\x1f "), "138 0013");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("\x7f"
                   "1"
                   "\x7f"),
              "\x7f"
              "1"
              "\x7f");
    EXPECT_EQ(Trim("\xa1\xa1x"), "\xa1\xa1x");  // high bytes are not blanks
}

TEST(Strings, LowerCaseTouchesOnlyAToZ)
{
    EXPECT_EQ(LowerCase("C:/Tools/Dialer.EXE"), "c:/tools/dialer.exe");
    EXPECT_EQ(LowerCase("ÄÖ语音"), "ÄÖ语音");
}

TEST(Strings, StrToInt)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // "$FFFFFFFF" gives -1, so hex wraps into the signed 32-bit range, while decimal "2147483648"
    // is refused below.
    for (const Case& c : {Case{"0", 0}, Case{"-13805", -13805}, Case{"+7", 7}, Case{"$7EB5", 0x7EB5},
                          Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN}, Case{"$FFFFFFFF", -1}})
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    // Each text here must throw, so reaching ADD_FAILURE means the call returned a value.
    for (const char* bad : {"", "-", "12a", "2147483648", "$", "$100000000", "1 2"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, std::string("'") + bad + "' is not a valid integer value");
        }
    }
}

TEST(Strings, HexAndPaths)
{
    EXPECT_EQ(IntToHex(0x1a2b, 8), "00001A2B");
    EXPECT_EQ(ExtractFilePath("/opt/kaveno/kaveno"), "/opt/kaveno/");
    EXPECT_EQ(ExtractFileName("/opt/kaveno/Dialer.EXE"), "Dialer.EXE");
    // A name with no separator has an empty path.
    EXPECT_EQ(ExtractFilePath("kaveno"), "");
}
