// The brelto program end to end, headless: what it computes is saved.
#include "engine/probtable.h"
#include "tests/test_support.h"
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
long StoredSamples(const std::string &file) {
    auto bytes = ReadWholeFile(file);
    if (bytes.size() != kProbFileBytes) return -1;
    long n = 0;
    for (int i = 0; i < kRecords; i++) {
        AccumRecord r;
        std::memcpy(&r, bytes.data() + kCurrentOffset + i * sizeof r, sizeof r);
        n += r.count;
    }
    return n;
}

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

TEST_F(ProgramTest, ConfigureWithBackgroundKeepsComputedWork) {
    // A table that exists already, so the exit save is not a full write by itself.
    ASSERT_EQ(std::system((Env() + BRELTO_PROGRAM_PATH " -c 7 >/dev/null").c_str()), 0);
    ASSERT_EQ(StoredSamples(table()), 0);
    ASSERT_EQ(std::system(
                  (Env() + "BRELTO_MAX_STEPS=1 " BRELTO_PROGRAM_PATH " -b -2 >/dev/null").c_str()),
              0);
    ASSERT_EQ(StoredSamples(table()), 1);
    ASSERT_EQ(
        std::system(
            (Env() + "BRELTO_MAX_STEPS=3 " BRELTO_PROGRAM_PATH " -c 7 -b -2 >/dev/null").c_str()),
        0);
    EXPECT_EQ(StoredSamples(table()), 4);
}

TEST_F(ProgramTest, TerminationSignalSaves) {
    std::string dataEnv = "BRELTO_DATA_DIR=" + dir.path.string();
    std::string masterEnv = "BRELTO_MASTER_DIR=" + (dir / "none");
    std::string logEnv = "BRELTO_LOG_FILE=" + (dir / "log");
    std::string runtimeEnv = "XDG_RUNTIME_DIR=" + dir.path.string();
    std::string configEnv = "XDG_CONFIG_HOME=" + (dir / "config");
    char *envp[] = {dataEnv.data(),    masterEnv.data(), logEnv.data(),
                    runtimeEnv.data(), configEnv.data(), nullptr};
    char program[] = BRELTO_PROGRAM_PATH, opt[] = "-1";
    char *args[] = {program, opt, nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, args, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first status line comes a second into the run, with the signal
    // handlers long in place and samples taken.
    FILE *lines = fdopen(out[0], "r");
    char line[512];
    bool computing = false;
    while (!computing && std::fgets(line, sizeof line, lines))
        computing = std::strstr(line, "D:") != nullptr;
    EXPECT_TRUE(computing);
    kill(pid, SIGTERM);
    while (std::fgets(line, sizeof line, lines)) {
    }
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(StoredSamples(table()), 0);
}

TEST_F(ProgramTest, ExitRequestWithoutCopyEndsWithoutSaving) {
    ASSERT_EQ(std::system((Env() + BRELTO_PROGRAM_PATH " -x").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(table()));
}
