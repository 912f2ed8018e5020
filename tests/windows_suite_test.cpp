// The portable tests built for Windows (brelto-tests.exe, tests/windows/)
// run under Wine. A Windows program cannot start Debian's python3, so the
// servers the internet cases run against are started here, on 127.0.0.1, and
// their ports and roots are passed in the environment (Wine hands the Unix
// environment on). The program passes only when it ends with its closing
// line. Runs when build/windows holds it (scripts/build-windows);
// BRELTO_WINDOWS_TESTS=1 makes its absence a failure, =0 skips it.
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {
constexpr int kSuiteSeconds = 180; // a hung run is tried once more within the test's 600

// A Linux path as the Windows program names it (Wine's drive Z: is "/").
std::string WindowsPath(const std::string &path) { return "Z:" + path; }
} // namespace

TEST(WindowsSuite, PortableTestsPassUnderWine) {
    std::string why;
    if (!WindowsReady(why, "brelto-tests.exe")) GTEST_SKIP() << why;
    std::string out;

    TempDir dir;
    const std::string webRoot = dir / "web", ftpRoot = dir / "ftp";
    std::filesystem::create_directories(webRoot);
    std::filesystem::create_directories(ftpRoot);
    TestServer web, ftp;
    RefusingAddress refusing;
    SilentListener silent;
    ASSERT_TRUE(StartHttpServer(web, webRoot));
    ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
    WineRun suite;
    suite.seconds = kSuiteSeconds;
    suite.keepErrors = true;
    suite.env = "BRELTO_TEST_HTTP_HOST=" + web.Host() + " BRELTO_TEST_FTP_HOST=" + ftp.Host() +
                " BRELTO_TEST_REFUSING_HOST=" + refusing.Host() +
                " BRELTO_TEST_SILENT_HOST=" + silent.Host() +
                " BRELTO_TEST_WEB_ROOT=" + ShellQuote(WindowsPath(webRoot)) +
                " BRELTO_TEST_FTP_ROOT=" + ShellQuote(WindowsPath(ftpRoot));
    const int rc = RunCommand(Wine("brelto-tests.exe", suite), out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(out.ends_with("\nbrelto-tests: every test ran to its end\n")) << out;
}
