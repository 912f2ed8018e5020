// Process-wide run state: what the command line asked for and which role
// this copy plays. Set at start-up, read by every subsystem.
#pragma once
#include <cstdint>

extern int RunMode;            // -1 background, 0 screen saver, 1 preview, 2 configure only
extern int DariType;           // calculation type being computed, 0..3
extern int RandomDariType;     // re-pick the calculation type at random from time to time
extern int MasterMode;         // 0 client, 1 master due to collect, 2 master waiting
extern int MasterCountdown;    // ticks until the master collects again
extern int DeltaDue;           // a delta file is to be written and sent
extern int EpochDue;           // an epoch is to be fetched or produced
extern int AlmostCertainFirst; // -o: work on almost-certain records first
extern int CheckMonotonicity;  // -r: check the monotonicity of the table
extern int RedrawRequest;      // re-create the frame and redraw it at the next tick
extern char DataDir[256];      // data directory, never ending in a separator
extern void *MainWindow;       // the process's one window (none when headless)
extern void *AppIcon;

// Option variables filled by the option scan and read by start-up.
extern int WindowMode;      // 0 none, 1 screen saver, 2 background
extern int PreviewHandle;   // 0 absent, -1 given without a number, else the number
extern int ConfigureHandle; // the same for -c
extern int PasswordHandle;  // the same for -a
extern int TrayRequest;     // 0 none, 1 tray, 2 window
extern int ExitRequest;     // -x

// Puts every run-state and option variable back to its initial value.
void ResetRunState();
