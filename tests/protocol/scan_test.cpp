/*
 * Checks the scanner on literal strings: first the extraction of an upcased leading word, then
 * number reading through Scanner, whose calls continue from where the previous one stopped. The
 * pair test depends on that order: Token must step over the command word before IntPair can read
 * numbers.
 */
#include "protocol/scan.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Scan, UpperWordUpcasesOnlyLatinLetters) {
    EXPECT_EQ(UpperWord("start 15"), "START");
    EXPECT_EQ(UpperWord("  \tTurN 1,2\r"), "TURN");
    EXPECT_EQ(UpperWord("info_key"), "INFO_KEY");
    // 0xE9 lies outside ASCII and must come back unchanged, while the t between the two bytes
    // becomes T.
    EXPECT_EQ(UpperWord("\xe9t\xe9"), "\xe9T\xe9");
    EXPECT_EQ(UpperWord(""), "");
    EXPECT_EQ(UpperWord(" \r"), "");
}

TEST(Scan, IntReadsLikePercentDAndSaturates) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"15", true, 15},
        {"  -7x", true, -7},
        {"+3", true, 3},
        {"99999999999999999999", true, INT32_MAX},
        {"-99999999999999999999", true, INT32_MIN},
        {"2147483648", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"x", false, 0},
        {"-", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        Scanner s{c.text};
        int32_t v = 0;
        EXPECT_EQ(s.Int(v), c.ok) << c.text;
        // After a failed read nothing is demanded of v.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Scan, PairNeedsTheCommaRightAfterTheFirstNumber) {
    int32_t a = 0, b = 0;
    Scanner s1{"TURN 7, 8"};
    s1.Token();
    EXPECT_TRUE(s1.IntPair(a, b));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 8);
    // A blank before the comma fails the pair; s1 shows that one after it is accepted.
    Scanner s2{"TURN 7 ,8"};
    s2.Token();
    EXPECT_FALSE(s2.IntPair(a, b));
    Scanner s3{"TURN 7"};
    s3.Token();
    EXPECT_FALSE(s3.IntPair(a, b));
}
