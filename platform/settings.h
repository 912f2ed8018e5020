// The user's few settings outside the table: where the program lives, the
// screen-saver values "Password Delay" and "Mouse Threshold", and the tick
// rate. A missing or unwritable store is silent: defaults stand.
#pragma once

// Records the program's full path (rewritten at every start).
void WriteProgramPath(const char *path);
// Reads an integer value; result 1 when present and well formed (a
// malformed value leaves *value as it was).
int ReadSettingInteger(const char *section, const char *name, int *value);

// Key paths and value names.
constexpr char kProgramKey[] = "Software\\Kestrov\\Brelto";
constexpr char kSaverKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Screen Savers";
constexpr char kPasswordDelayName[] = "Password Delay";    // seconds, default 0
constexpr char kMouseThresholdName[] = "Mouse Threshold";  // pixels, default 5
constexpr char kTicksPerSecondName[] = "Ticks Per Second"; // in kProgramKey, default 10

// The file behind the store (tests, messages).
void SettingsFilePath(char *out, int size);
