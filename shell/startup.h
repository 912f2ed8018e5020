// The start-up sequence: from the command line to the save at the end.
#pragma once

// The program's version, as the usage text and --version show it.
extern const char ProgramVersion[];

// What the screen-saver host passed beside the option letters (-root,
// --root, -window-id <id>); the window phase gives them their meaning.
extern int HostRootWindow;
extern unsigned long HostWindowId;
// --headless: no window even where a display could be reached.
extern int HeadlessRequested;

// Takes the words that start with "--" and the host's arguments out of
// argv (argc shrinks). Result -1 to go on; otherwise the exit status after
// --help (0), --version (0) or a word that is not known (2, usage text on
// standard error).
int TakeLongOptions(int *argc, char **argv);

// The whole run; result: the process's exit status.
int RunProgram(int argc, char **argv);
