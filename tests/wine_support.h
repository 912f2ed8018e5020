// Running the Windows build's programs under Wine from the Linux suite: the
// guard that skips (or fails) without them, and the shell command that runs
// one in the build's own prefix, in turn with the others, given up and run
// once more when it hangs.
#pragma once
#include <string>

// Where scripts/build-windows puts the Windows programs.
std::string WindowsDir();

// Whether the Windows programs (brelto.scr, brelto-tool.exe and `also`, when
// given) and Wine are there. BRELTO_WINDOWS_TESTS=0 says no at once; =1
// makes their absence a test failure. `why` tells what is missing.
bool WindowsReady(std::string &why, const char *also = nullptr);

// `s` in single quotes for the shell.
std::string ShellQuote(const std::string &s);

// Which Wine server a command uses: the shared one, in its turn; one of its
// own, in its turn, ended with the command (a command on a display needs
// that, since a server started without a display keeps its windows off every
// screen, and one left behind would outlive its display and hang the next
// command); or the server of a command that holds the turn now (a second copy
// beside a program the test started on a display: no lock, and no server
// ended on a hang). `Once` is the shared server without the retry: a hang is
// then the fault under test.
enum class Server { Shared, Own, Joined, Once };

// How a command runs: its time limit, NAME=value words added to its
// environment, and whether its standard error is kept beside its output.
struct WineRun {
    Server server = Server::Shared;
    int seconds = 60;
    std::string env;
    bool keepErrors = false;
};

// A shell command running `command` under Wine in the build's prefix
// (created at first use). Wine commands of side-by-side tests take turns (a
// lock): Wine servers starting and stopping at once can hang each other. A
// command that hangs all the same is given up, the prefix's Wine processes
// ended, and run once more. Line ends are made Linux's. The output goes
// through a file: a Wine server started by the command would hold a pipe
// open after the command ended.
std::string Wine(const std::string &command, const WineRun &run);
inline std::string Wine(const std::string &command, Server server = Server::Shared) {
    WineRun run;
    run.server = server;
    return Wine(command, run);
}
