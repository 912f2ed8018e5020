// The headless copy: its message procedure and its output.
#include "shell/headless.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include "shell/loop.h"
#include "shell/tick.h"
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {
// Set by RunHeadless from isatty(1). It chooses between rewriting one line in place and printing
// whole lines.
int Terminal = 0;
uint32_t LastShown = 0;
int LastShownSteps = 0;
int LineOpen = 0; // a status line without its newline is on the terminal
int Shown = 0;    // status lines shown so far

void Emit(const char *text) {
    // A reader that went away makes the write fail; the run goes on.
    std::fputs(text, stdout);
    // Clearing the error keeps a vanished reader's failure from staying set on stdout.
    if (std::fflush(stdout) != 0) std::clearerr(stdout);
}

void ShowExchange(const char *line) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    char text[400];
    // "\r\033[K" returns to the line start and erases it, so the stamped line replaces an open
    // status line.
    std::snprintf(text, sizeof text, "%s%s %s\n", LineOpen ? "\r\033[K" : "", stamp, line);
    LineOpen = 0;
    Emit(text);
}

void ShowStatus() {
    const uint32_t now = TimeGetTime();
    // Into a file or pipe: a first line after a second, then one a minute.
    const uint32_t every = Terminal || Shown == 0 ? 1000 : 60000;
    // Unsigned subtraction keeps the comparison right when the millisecond counter wraps.
    if (now - LastShown < every) return;
    // At least one second has passed here, so there is no division by zero: 2500 steps over 60 s
    // gives 41.7/s.
    const double seconds = (now - LastShown) / 1000.0;
    const double rate = (StepCount - LastShownSteps) / seconds;
    LastShown = now;
    LastShownSteps = StepCount;
    Shown++;
    char line[512], text[600];
    FormatHeadlessStatus(line, sizeof line, rate);
    if (Terminal) {
        std::snprintf(text, sizeof text, "\r\033[K%s", line);
        LineOpen = 1;
    } else {
        std::snprintf(text, sizeof text, "%s\n", line);
    }
    Emit(text);
}
} // namespace

// The posted MsgQuit is what makes RunMessageLoop stop; the masks match those of
// CommonDefaultProc.
intptr_t HeadlessProc(void *, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == MsgClose || (message == MsgCommand && (wParam & 0xFFFF) == CmdExit) ||
        (message == MsgSysCommand && (wParam & 0xFFF0) == ScClose))
        PostWindowMessage(nullptr, MsgQuit, 0, 0);
    return 0;
}

void FormatHeadlessStatus(char *out, int size, double stepsPerSecond) {
    // Counts down from 50000 steps since the last delta, clamped at 0 once the count is passed.
    int toDelta = 50000 - Header.StepsSinceDelta;
    if (toDelta < 0) toDelta = 0;
    std::snprintf(out, (size_t)size, "steps %d  %.1f/s  %s  next delta in %d  epoch %d  %s",
                  StepCount, stepsPerSecond, StatusLine[0] ? StatusLine : "(starting)", toDelta,
                  Header.EpochNumber, MasterMode ? "master" : "client");
}

void RunHeadless() {
    Terminal = isatty(1);
    LastShown = TimeGetTime();
    LastShownSteps = StepCount;
    Shown = 0;
    char banner[400];
    std::snprintf(banner, sizeof banner,
                  "Brelto computing in %s as a %s; Ctrl-C or brelto -x saves and ends.\n", DataDir,
                  MasterMode ? "master" : "client");
    Emit(banner);
    ExchangeReport = ShowExchange;
    AfterTick = ShowStatus;
    // Stop signals and second-copy commands then arrive addressed to no window; HeadlessProc
    // ignores the window anyway.
    MessageTarget = nullptr;
    RunMessageLoop(HeadlessProc, nullptr);
    // The hooks are cleared so that a later loop neither prints status nor reports exchanges.
    AfterTick = nullptr;
    ExchangeReport = nullptr;
    // Ends an open status line so later output starts on a fresh line.
    if (LineOpen) Emit("\n");
    LineOpen = 0;
}
