// brelto-tool inspect on the program's files, run as a user would run it.
#include "engine/fnv.h"
#include "engine/probtable.h"
#include "tests/exchange_support.h"
#include "tests/test_support.h"
#include <cstdio>
#include <gtest/gtest.h>

TEST(ToolInspect, FreshTableFromTheProgram) {
    TempDir dir;
    std::string env = "BRELTO_DATA_DIR=" + dir.path.string() +
                      " BRELTO_MASTER_DIR=" + (dir / "none") + " BRELTO_LOG_FILE=" + (dir / "log") +
                      " XDG_RUNTIME_DIR=" + dir.path.string() +
                      " XDG_CONFIG_HOME=" + (dir / "config") + " ";
    std::string out;
    ASSERT_EQ(RunCommand(env + BRELTO_PROGRAM_PATH " -c 1", out), 0);
    ASSERT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "PROBTBL.DAT"), out),
              0);
    EXPECT_NE(out.find("display options        0x93F\n"), std::string::npos) << out;
    EXPECT_NE(out.find("epoch                  1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("type 3 (spread points): 0 positions with samples, 0 samples"),
              std::string::npos)
        << out;
}

TEST(ToolInspect, UnreadableFiles) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "missing"), out), 1);
    EXPECT_NE(out.find("cannot open"), std::string::npos);
    WriteWholeFile(dir / "junk", {'n', 'o', 'p', 'e'});
    EXPECT_EQ(RunCommand(std::string(BRELTO_TOOL_PATH) + " inspect " + (dir / "junk"), out), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1); // one line of reason
}

TEST(ToolInspect, ExchangedFiles) {
    TempDir dir;
    Table t = EmptyTable();
    t[RecordIndex(0, 95, 100)] = {7, 5, 10};
    t[RecordIndex(2, 3, 4)] = {1, 1, 2};
    WriteWholeFile(dir / "BRTABCDE.DAT", DeltaImage(t, "alice"));
    WriteWholeFile(dir / "epoch.dat", EpochImage(t, 12));
    int32_t number = 12;
    WriteWholeFile(dir / "epochnum.dat",
                   Bytes((unsigned char *)&number, (unsigned char *)&number + 4));
    char hash[40];
    std::snprintf(hash, sizeof hash, "table-fnv1a64 %016llx\n",
                  (unsigned long long)Fnv1a64(t.data(), kAccumBytes));
    std::string out, tool = std::string(BRELTO_TOOL_PATH) + " inspect ";

    ASSERT_EQ(RunCommand(tool + (dir / "BRTABCDE.DAT"), out), 0) << out;
    EXPECT_NE(out.find("\"alice\""), std::string::npos) << out;
    EXPECT_NE(out.find("records with samples   2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("total samples          12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("credit                 32\n"), std::string::npos) << out;
    EXPECT_NE(out.find(hash), std::string::npos) << out;

    ASSERT_EQ(RunCommand(tool + (dir / "epoch.dat"), out), 0) << out;
    EXPECT_NE(out.find("epoch                  12\n"), std::string::npos) << out;
    EXPECT_NE(out.find(hash), std::string::npos) << out;
    ASSERT_EQ(RunCommand(tool + (dir / "epochnum.dat"), out), 0) << out;
    EXPECT_NE(out.find("12"), std::string::npos) << out;

    // A damaged file: exit 1 with one line that says why.
    Bytes bad = DeltaImage(t, "alice");
    bad[bad.size() - 1] ^= 1;
    WriteWholeFile(dir / "BRTBAD.DAT", bad);
    EXPECT_EQ(RunCommand(tool + (dir / "BRTBAD.DAT"), out), 1);
    EXPECT_EQ(out, dir / "BRTBAD.DAT" + ": invalid delta file: checksum mismatch\n");
    t[5] = {500, 1, 1}; // a mean no table may hold
    WriteWholeFile(dir / "BRTFAR.DAT", DeltaImage(t, "x"));
    EXPECT_EQ(RunCommand(tool + (dir / "BRTFAR.DAT"), out), 1);
    EXPECT_NE(out.find("mean 500"), std::string::npos) << out;

    // Legacy file and the master's user list, highest credit first.
    WriteWholeFile(dir / "BRTLEG.DAT", LegacyImage({{7, 1, 1, 2.5}}, "bob", 1));
    ASSERT_EQ(RunCommand(tool + (dir / "BRTLEG.DAT"), out), 0) << out;
    EXPECT_NE(out.find("credit                 2\n"), std::string::npos) << out;
    Bytes users(20 + 2 * 36, 0);
    std::memcpy(users.data(), "BRELTOUSERFILE", 14);
    users[16] = 2;
    std::memcpy(users.data() + 20, "low", 3);
    users[20 + 32] = 5;
    std::memcpy(users.data() + 56, "high", 4);
    users[56 + 32] = 9;
    WriteWholeFile(dir / "USER.DAT", users);
    ASSERT_EQ(RunCommand(tool + (dir / "USER.DAT"), out), 0) << out;
    EXPECT_LT(out.find("high"), out.find("low")) << out;
}
