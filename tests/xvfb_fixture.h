// A virtual X display for the tests that show windows: Xvfb on a free
// display number with its own runtime directory, the environment the
// program runs in there (no session bus, no accessibility bridge), xdotool
// to find and drive windows, and a program run in the background.
#pragma once
#include "tests/test_support.h"
#include <string>
#include <sys/types.h>

struct VirtualDisplay {
    pid_t pid = -1;
    int number = -1;
    TempDir runtime; // XDG_RUNTIME_DIR of everything run on this display
    // Starts Xvfb; 1 once it accepts connections.
    int Start();
    void Stop();
    // Variable assignments for a shell command run on this display.
    std::string Env() const;
    // Runs a shell command on this display; its exit status, output in `out`.
    int Run(const std::string &command, std::string &out) const;
    // The id of a visible window with this exact name, waiting up to
    // `milliseconds`; "" when none appeared.
    std::string WaitForWindow(const std::string &name, int milliseconds) const;
    // Gives a window the keyboard focus (there is no window manager) and
    // types keys into it with xdotool (key names as xdotool takes them).
    int Keys(const std::string &window, const std::string &keys) const;
    // Runs a shell command on this display that opens a window named
    // `caption`, types `keys` into it and waits for the command to end; its
    // exit status (-1 when the window never came or the command did not
    // end), its output in `out`.
    int RunDialog(const std::string &command, const std::string &caption, const std::string &keys,
                  std::string &out) const;
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;
    ~VirtualDisplay() { Stop(); }
};

// A shell command run in the background, its output kept in a file;
// killed if still running when destroyed.
struct BackgroundCommand {
    pid_t pid = -1;
    TempDir dir;
    int Start(const std::string &command);
    // Waits up to `milliseconds` for the end; its exit status, -1 when it
    // did not end (it is then killed) or did not exit normally.
    int Wait(int milliseconds);
    std::string Output() const;
    BackgroundCommand() = default;
    BackgroundCommand(const BackgroundCommand &) = delete;
    BackgroundCommand &operator=(const BackgroundCommand &) = delete;
    ~BackgroundCommand();
};
