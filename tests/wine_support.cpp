// Running the Windows build's programs under Wine from the Linux suite.
#include "tests/wine_support.h"
#include "tests/test_support.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

std::string WindowsDir() { return BRELTO_WINDOWS_DIR; }

// BRELTO_TWINDOWS_TESTS=0 is checked before anything else, so nothing is probed. Otherwise the
// first missing program is named in `why`, and a null `also` is passed over. Wine counts as
// present when `command -v wine` succeeds. A missing piece becomes a test failure only when the
// variable is exactly "1"; in every other case it is a plain false the caller turns into a skip.
bool WindowsReady(std::string &why, const char *also) {
    const char *wanted = std::getenv("BRELTO_WINDOWS_TESTS");
    if (wanted && std::string(wanted) == "0") {
        why = "BRELTO_WINDOWS_TESTS=0";
        return false;
    }
    std::string missing;
    // Only the first missing name is kept: once `missing` is set, the remaining names are not
    // checked.
    for (const char *name : {"brelto-tool.exe", "brelto.scr", also})
        if (name && missing.empty() && !std::filesystem::exists(WindowsDir() + "/" + name))
            missing = name;
    std::string out;
    const bool wine = RunCommand("command -v wine", out) == 0;
    if (!missing.empty() || !wine) {
        why = !missing.empty() ? "no " + missing + " in " + WindowsDir() : "no wine";
        if (wanted && std::string(wanted) == "1") ADD_FAILURE() << why;
        return false;
    }
    return true;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it, so "it's" becomes
// 'it'\''s'.
std::string ShellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The command runs in a subshell in the Windows directory, under `timeout -k 5`, with its output
// written to a mktemp file. Standard error is either merged into that file or discarded. The final
// part strips carriage returns, deletes the file and exits with the saved status.
std::string Wine(const std::string &command, const WineRun &run) {
    const std::string prefix = WindowsDir() + "/wineprefix";
    const std::string once = "( cd " + ShellQuote(WindowsDir()) + " && " +
                             (run.env.empty() ? "" : "env " + run.env + " ") + "timeout -k 5 " +
                             std::to_string(run.seconds) + " wine " + command +
                             " </dev/null >\"$out\" " + (run.keepErrors ? "2>&1" : "2>/dev/null") +
                             " )";
    const std::string start = "{ export WINEPREFIX=" + ShellQuote(prefix) +
                              " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; out=$(mktemp); ";
    const std::string end = "tr -d '\\r' <\"$out\"; rm -f \"$out\"; exit $rc; }";
    const Server server = run.server;
    // A joined command takes no lock, ends no server and is never retried.
    if (server == Server::Joined) return start + once + "; rc=$?; " + end;
    // The flock on descriptor 9 holds the turn until `flock -u`. Status 124 means timeout gave up
    // and 137 means 128+SIGKILL after the -k grace period. Either one ends the prefix's server and
    // reruns the command once, except with Once, where the first status stands. Own servers are
    // ended both before and after the command.
    return start + "exec 9>" + ShellQuote(prefix + ".lock") + "; flock 9; " +
           (server == Server::Own ? "wineserver -k 2>/dev/null; sleep 1; " : "") + once +
           "; rc=$?; if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then wineserver -k 2>/dev/null; " +
           (server == Server::Once ? "true" : once + "; rc=$?") + "; fi; " +
           (server == Server::Own ? "wineserver -k 2>/dev/null; " : "") + "flock -u 9; " + end;
}
