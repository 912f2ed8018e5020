// The transfer policy: the connection mode and schedule kept in the table
// header, the master's FTP settings from ftpbrel.txt, the gate every transfer
// passes (MayTransfer) and its closing call (EndTransfer), and the clocks
// they read.
#pragma once
#include <cstdint>

// Connection modes, bits 8-9 of Header.DisplayOptions.
constexpr int kConnectExisting = 0;   // only over a connection that exists
constexpr int kConnectAsNeeded = 1;   // dial when needed, hang up afterwards
constexpr int kConnectNever = 2;      // only "Transfer Data Now"
constexpr int kConnectLocalFiles = 3; // no network: local delta files and epoch.dat
constexpr uint32_t kConnectionModeMask = 0x300;
constexpr uint32_t kTransferWindowBit = 0x400; // restrict transfers to the hour window

int ConnectionMode();
void SetConnectionMode(int mode);

// The master's FTP settings, read from ftpbrel.txt in the master directory.
struct TransferSettingsRecord {
    char FtpHost[256];        // host[:port], optionally "/" and a path
    char EpochDirectory[256]; // where epoch.dat and epochnum.dat are published
    char FtpUser[256];
    char FtpPassword[256];
    int UploadRetries; // extra attempts per epoch upload; negative: no upload
};
extern TransferSettingsRecord TransferSettings;

extern uint32_t LastAttemptTime; // millisecond clock at the last admitted attempt; 0 none
extern int DialledByUs;          // the current transfer dialled and must hang up

// Clocks and connection calls of the gate (tests replace them).
extern uint32_t (*TransferMilliseconds)(); // ProcessMilliseconds
extern double (*TransferJulianClock)();    // JulianNow
extern int (*TransferConnect)(int mode);   // ConnectToInternet
extern int (*TransferHangUp)();            // HangUpInternet

void ReadTransferSettings();
int MayTransfer();
void EndTransfer();

// The current UTC time as a Julian Date.
double JulianNow();
// The Julian Date of a UTC calendar time (a two-digit year below 80 is 20yy,
// 80..99 is 19yy).
double JulianDate(int year, int month, int day, int hour, int minute, int second, int millisecond);
// The platform's time-zone bias in minutes (UTC = local + bias), daylight
// saving included.
int TimeZoneBiasMinutes();
// Local hour of day, 0 <= h < 24, at Julian Date t for a bias in minutes.
double LocalHourOfDay(double t, int biasMinutes);
