#include "protocol/settings.h"

#include <gtest/gtest.h>

#include "AI/transposition.h"
#include "board_text.h"
#include "threat/visited.h"

TEST(Info, KeysSetTheirFields) {
    SettingsGuard guard;
    struct Case {
        const char* line;
        int32_t EngineSettings::*field;
        int32_t expected;
    } cases[] = {
        {"INFO timeout_turn 0", &EngineSettings::turnTimeMs, 200},
        {"INFO timeout_turn 5000", &EngineSettings::turnTimeMs, 5000},
        {"info timeout_turn 4000", &EngineSettings::turnTimeMs, 4000},
        {"INFO timeout_match 0", &EngineSettings::matchTimeMs, 99999999},
        {"INFO timeout_match 180000", &EngineSettings::matchTimeMs, 180000},
        {"INFO time_left 0", &EngineSettings::matchTimeMs, 0},
        {"INFO static 3", &EngineSettings::staticWindow, 1},
        {"INFO static -3", &EngineSettings::staticWindow, -1},
        {"INFO static 2", &EngineSettings::staticWindow, 0},
        {"INFO max_node 5000", &EngineSettings::nodeLimit, 5000},
        {"INFO compute_vcf 0", &EngineSettings::computeVcf, 0},
        {"INFO timeout_turn 99999999999", &EngineSettings::turnTimeMs, INT32_MAX},
        // The analysis GUIs' keys; out-of-range values change nothing.
        {"INFO show_detail 3", &EngineSettings::showDetail, 3},
        {"INFO show_detail 4", &EngineSettings::showDetail, 3},
        {"INFO show_detail -1", &EngineSettings::showDetail, 3},
        {"INFO thread_num 8", &EngineSettings::threadNum, 8},
        {"INFO thread_num 0", &EngineSettings::threadNum, 8},
        {"INFO max_depth 12", &EngineSettings::maxDepth, 12},
        {"INFO max_depth -2", &EngineSettings::maxDepth, 12},
        {"INFO max_depth 0", &EngineSettings::maxDepth, 0},
    };
    for (const Case& c : cases) {
        HandleInfo(c.line);
        EXPECT_EQ(settings.*c.field, c.expected) << c.line;
    }
}

TEST(Info, RuleUsesBitsZeroAndTwo) {
    SettingsGuard guard;
    struct Step {
        const char* line;
        int32_t exact, renju;
    } steps[] = {
        {"INFO rule 1", 1, 0}, {"INFO rule 5", 1, 0}, {"INFO rule 4", 0, 1}, {"INFO rule 5", 0, 1},
        {"INFO rule 2", 0, 0}, {"INFO rule 3", 1, 0}, {"INFO rule 6", 0, 1}, {"INFO rule 0", 0, 0},
    };
    // Rule 5 has both bits set and keeps whichever rule is already on: exact five after rule 1,
    // renju after rule 4. Bit 1 has no effect, so 3 acts like 1 and 6 like 4.
    for (const Step& s : steps) {
        HandleInfo(s.line);
        EXPECT_EQ(settings.exactFiveRule, s.exact) << s.line;
        EXPECT_EQ(settings.renjuRule, s.renju) << s.line;
    }
}

TEST(Info, IgnoredKeysAndUnreadableValuesChangeNothing) {
    SettingsGuard guard;
    const EngineSettings before = settings;
    for (const char* line : {
             "INFO TIMEOUT_TURN 5000",
             "INFO timeout_turn",
             "INFO timeout_turn abc",
             "INFO max_memory 83886080",
             "INFO folder C:\\Program Files\\Gomocup\\engines\\x",
             "INFO folder 123",
             "INFO game_type 1",
             "INFO evaluate 7,7",
             "INFO caution_factor 4",  // the analysis GUIs' keys that mean nothing here
             "INFO pondering 1",
             "INFO usedatabase 1",
             "INFO",
         }) {
        HandleInfo(line);
        EXPECT_EQ(settings.turnTimeMs, before.turnTimeMs) << line;
        EXPECT_EQ(settings.matchTimeMs, before.matchTimeMs) << line;
        EXPECT_EQ(settings.staticWindow, before.staticWindow) << line;
        EXPECT_EQ(settings.nodeLimit, before.nodeLimit) << line;
        EXPECT_EQ(settings.exactFiveRule, before.exactFiveRule) << line;
        EXPECT_EQ(settings.renjuRule, before.renjuRule) << line;
        EXPECT_EQ(settings.plus, before.plus) << line;
        EXPECT_EQ(settings.showDetail, before.showDetail) << line;
        EXPECT_EQ(settings.threadNum, before.threadNum) << line;
        EXPECT_EQ(settings.hashSizeKb, before.hashSizeKb) << line;
        EXPECT_EQ(settings.maxDepth, before.maxDepth) << line;
        EXPECT_EQ(settings.guiProtocol, before.guiProtocol) << line;
    }
}

TEST(Info, PlusSwitchesThePlusModeOnAndOff) {
    SettingsGuard guard;
    struct Step {
        const char* line;
        int32_t plus;
    } steps[] = {
        {"INFO plus 1", 1},  {"INFO plus 0", 0},
        {"INFO plus 7", 1},  {"INFO plus on", 1},  // not a number: unchanged
        {"INFO Plus 0", 1},                        // keys are case-sensitive
        {"INFO plus -1", 1}, {"INFO plus 0", 0},
    };
    // The row with 7 starts from 0, which proves that a number other than 1 also switches the mode
    // on. The "on" and "Plus" rows start from 1, so a mistaken write of 0 would show.
    for (const Step& s : steps) {
        HandleInfo(s.line);
        EXPECT_EQ(settings.plus, s.plus) << s.line;
    }
}

// The two modes keep table depths in different units: a switch mid-game must not leave the
// other mode's entries to be read as deeper (or shallower) than they were searched.
TEST(Info, SwitchingThePlusModeEmptiesTheTable) {
    SettingsGuard guard;
    constexpr uint64_t kHash = 0x123456789ABCDEFull;
    // 42 is the value handed to StoreEntry below, so reading it back as the hint means the entry
    // is still there.
    const auto stored = [&] {
        int32_t beta = 100;
        return ProbeEntry(kHash, 0, -100, beta, false).hint == 42;
    };
    struct Step {
        const char* line;
        bool kept;
    } steps[] = {
        {"INFO plus 1", false},                         // off to on
        {"INFO plus 1", true},                          // no change
        {"INFO plus 0", false},                         // on to off
        {"INFO plus 0", true},  {"INFO plus x", true},  // not a number: nothing happens
    };
    // Starts with the mode off, so the first row is a real switch whatever was set before.
    HandleInfo("INFO plus 0");
    for (const Step& s : steps) {
        // Stored again for each row, because the row before may have emptied the table. The
        // assertion shows the entry present just before the line, so a later miss is due to that
        // line.
        StoreEntry(kHash, 7, 42, BoundExact, 12, 10);
        ASSERT_TRUE(stored());
        HandleInfo(s.line);
        EXPECT_EQ(stored(), s.kept) << s.line;
    }
}

// The plus mode's memo takes room under a memory limit, whichever of the two keys comes first.
TEST(Info, PlusModeUnderAMemoryLimitTakesASmallerTable) {
    // The expected sizes below assume a full table of 24 bits.
    if (kTableBits != 24) GTEST_SKIP() << "a build with a small table";
    SettingsGuard guard;
    struct Step {
        const char* line;
        int bits;
    } steps[] = {
        {"INFO plus 0", 24},
        {"INFO max_memory 67108864", 21},  // 64 MiB
        {"INFO plus 1", 20},
        {"INFO plus 0", 21},
        {"INFO max_memory 0", 24},
        {"INFO plus 1", 24},  // no limit: the full table
        {"INFO max_memory 67108864", 20},
        {"INFO plus 0", 21},
        {"INFO max_memory 0", 24},
    };
    // Limit and mode both persist between rows. Under 64 MiB, plus takes the table from 21 bits to
    // 20 and switching it off restores 21; when the limit arrives with plus already on, the size
    // goes straight from 24 to 20. Either key must therefore size the table from both values.
    for (const Step& s : steps) {
        HandleInfo(s.line);
        EXPECT_EQ(TableBits(), s.bits) << s.line;
    }
}

// INFO hash_size (KiB) caps the table; the smaller of it and the memory limit wins, and 0 lifts
// the cap.
TEST(Info, HashSizeCapsTheTableBesideTheMemoryLimit) {
    if (kTableBits != 24) GTEST_SKIP() << "a build with a small table";
    SettingsGuard guard;
    HandleInfo("INFO plus 0");
    struct Step {
        const char* line;
        int bits;
    } steps[] = {
        {"INFO hash_size 65536", 22},      // 64 MiB: 2^22 entries of 16 bytes
        {"INFO hash_size 100000", 22},     // not a power of two: the largest table within it
        {"INFO hash_size 1", 16},          // below the smallest table
        {"INFO hash_size 1048576", 24},    // above the largest
        {"INFO max_memory 67108864", 21},  // the limit is smaller now
        {"INFO hash_size 1024", 16},      {"INFO hash_size 0", 21},  // no cap: the limit's table
        {"INFO max_memory 0", 24},
    };
    for (const Step& s : steps) {
        HandleInfo(s.line);
        EXPECT_EQ(TableBits(), s.bits) << s.line;
    }
}

// The threat search's heap memo gets its share of a limit, and all of its own without one.
TEST(Info, AMemoryLimitCapsTheThreatSearchMemo) {
    SettingsGuard guard;
    HandleInfo("INFO max_memory 67108864");
    EXPECT_EQ(VisitedCapEntries(), (int64_t{4} << 20) / kVisitedEntryBytes);
    HandleInfo("INFO max_memory 0");
    EXPECT_EQ(VisitedCapEntries(), kVisitedMaxBytes / kVisitedEntryBytes);
}
