// The brelto program end to end, headless: what it computes is saved.
#include "engine/probtable.h"
#include "tests/test_support.h"
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramTest : ::testing::Test {
    TempDir dir;
    std::string table() { return dir / "PROBTBL.DAT"; }
    std::string Env() {
        return "BRELTO_DATA_DIR=" + dir.path.string() + " BRELTO_MASTER_DIR=" + (dir / "none") +
               " BRELTO_LOG_FILE=" + (dir / "log") + " XDG_RUNTIME_DIR=" + dir.path.string() +
               " XDG_CONFIG_HOME=" + (dir / "config") + " ";
    }
};
} // namespace

TEST_F(ProgramTest, TerminationSignalsSave) {
    // Logout (SIGHUP), Ctrl-C (SIGINT) and shutdown (SIGTERM) all end the
    // run the orderly way: the work is saved and the status is 0.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::filesystem::remove(table());
        ProgramProcess program;
        ASSERT_TRUE(program.Start(
            {"-1"}, {"BRELTO_DATA_DIR=" + dir.path.string(), "BRELTO_MASTER_DIR=" + (dir / "none"),
                     "BRELTO_LOG_FILE=" + (dir / "log"), "XDG_RUNTIME_DIR=" + dir.path.string(),
                     "XDG_CONFIG_HOME=" + (dir / "config")}));
        // The first status line comes a second into the run, with the signal
        // handlers long in place and samples taken.
        EXPECT_TRUE(program.WaitForOutput("D:", 60)) << program.output;
        program.Signal(sig);
        EXPECT_EQ(program.Wait(60), 0);
        EXPECT_GT(StoredSamples(table()), 0);
    }
}

TEST_F(ProgramTest, ExitRequestWithoutCopyEndsWithoutSaving) {
    ASSERT_EQ(std::system((Env() + BRELTO_PROGRAM_PATH " -x").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(table()));
}
