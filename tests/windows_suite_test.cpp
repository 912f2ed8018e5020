// The portable tests built for Windows (brelto-tests.exe, tests/windows/)
// run under Wine. A Windows program cannot start Debian's python3, so the
// servers the internet cases run against are started here, on 127.0.0.1, and
// their ports and roots are passed in the environment (Wine hands the Unix
// environment on). The program passes only when it ends with its closing
// line. Runs when build/windows holds it (scripts/build-windows);
// BRELTO_WINDOWS_TESTS=1 makes its absence a failure, =0 skips it.
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {
const std::string kWindowsDir = BRELTO_WINDOWS_DIR;
constexpr int kSuiteSeconds = 180; // a hung run is tried once more within the test's 600

std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The program under Wine in the build's prefix, with `env` (NAME=value
// words) added. Wine commands of other tests take turns with this one (the
// prefix's lock, as in tests/windows_test.cpp); a run that hangs is given
// up, the prefix's Wine processes ended, and run once more. The output goes
// through a file: a Wine server started by the command would hold a pipe
// open after it ended.
std::string UnderWine(const std::string &program, const std::string &env) {
    const std::string prefix = kWindowsDir + "/wineprefix";
    const std::string once = "( cd " + Quote(kWindowsDir) + " && env " + env + " timeout -k 5 " +
                             std::to_string(kSuiteSeconds) + " wine " + program +
                             " </dev/null >\"$out\" 2>&1 )";
    return "{ export WINEPREFIX=" + Quote(prefix) +
           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; out=$(mktemp); exec 9>" +
           Quote(prefix + ".lock") + "; flock 9; " + once +
           "; rc=$?; if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then wineserver -k 2>/dev/null; " +
           once + "; rc=$?; fi; flock -u 9; tr -d '\\r' <\"$out\"; rm -f \"$out\"; exit $rc; }";
}

// A Linux path as the Windows program names it (Wine's drive Z: is "/").
std::string WindowsPath(const std::string &path) { return "Z:" + path; }
} // namespace

TEST(WindowsSuite, PortableTestsPassUnderWine) {
    const char *wanted = std::getenv("BRELTO_WINDOWS_TESTS");
    if (wanted && std::string(wanted) == "0") GTEST_SKIP() << "BRELTO_WINDOWS_TESTS=0";
    std::string out;
    const bool built = std::filesystem::exists(kWindowsDir + "/brelto-tests.exe");
    const bool wine = RunCommand("command -v wine", out) == 0;
    if (!built || !wine) {
        std::string why = !built ? "no brelto-tests.exe in " + kWindowsDir : "no wine";
        if (wanted && std::string(wanted) == "1") FAIL() << why;
        GTEST_SKIP() << why;
    }

    TempDir dir;
    const std::string webRoot = dir / "web", ftpRoot = dir / "ftp";
    std::filesystem::create_directories(webRoot);
    std::filesystem::create_directories(ftpRoot);
    TestServer web, ftp;
    RefusingAddress refusing;
    SilentListener silent;
    ASSERT_TRUE(StartHttpServer(web, webRoot));
    ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
    const std::string env = "BRELTO_TEST_HTTP_HOST=" + web.Host() +
                            " BRELTO_TEST_FTP_HOST=" + ftp.Host() +
                            " BRELTO_TEST_REFUSING_HOST=" + refusing.Host() +
                            " BRELTO_TEST_SILENT_HOST=" + silent.Host() +
                            " BRELTO_TEST_WEB_ROOT=" + Quote(WindowsPath(webRoot)) +
                            " BRELTO_TEST_FTP_ROOT=" + Quote(WindowsPath(ftpRoot));
    const int rc = RunCommand(UnderWine("brelto-tests.exe", env), out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(out.ends_with("\nbrelto-tests: every test ran to its end\n")) << out;
}
