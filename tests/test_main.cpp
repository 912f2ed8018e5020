// The test program's entry point. A test process passes only when it runs
// to the end of this function: a test that ends the process early (an exit
// deep in the code under test, a crash) is a failure, and CTest looks for the
// closing line below instead of trusting the exit status alone. Death tests
// run in the thread-safe style (a fresh process for each), because the engine
// keeps helper threads. Temporary directories of this run, its death-test
// children's included, are removed however the run ends.
#include "tests/test_support.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define BRELTO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define BRELTO_LEAK_CHECK 1
#endif
#endif

namespace {
bool InsideTests = false;

void EndedEarly() {
    RemoveTestDirectories();
    if (!InsideTests) return;
    std::fflush(stdout);
    std::fprintf(stderr, "\nbrelto-tests: the process ended inside a test (exit called)\n");
    _exit(1);
}
} // namespace

int main(int argc, char **argv) {
    bool deathChild = false;
    for (int i = 1; i < argc; i++)
        deathChild |= std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    testing::InitGoogleTest(&argc, argv);
    // No session bus and no accessibility bus for anything a test starts.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InDeathTestChild = deathChild;
    if (deathChild) return RUN_ALL_TESTS(); // the parent judges how it ended

    char owner[32];
    std::snprintf(owner, sizeof owner, "%d", (int)getpid());
    setenv("BRELTO_TEST_OWNER", owner, 1);
    // Programs the tests start find no running copy of the user's, and no
    // copy of another test process: every process has its own socket and
    // settings directory unless a test names one.
    std::string own = TestDirectoryPrefix() + "env";
    std::string runtime = own + "/run", config = own + "/config";
    mkdir(own.c_str(), 0700);
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::atexit(EndedEarly);
    InsideTests = true;
    int failed = RUN_ALL_TESTS();
    InsideTests = false;
    RemoveTestDirectories();
#ifdef BRELTO_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check()) failed = 1;
#endif
    if (failed == 0) std::printf("brelto-tests: every test ran to its end\n");
    return failed;
}
