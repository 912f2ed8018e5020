// The transfer gate and its settings: when a transfer may start (schedule,
// hour window, rate limit, connection), what closes it, the master's
// ftpbrel.txt, and the Julian-date and local-hour clocks.
#include "exchange/transfer.h"
#include "engine/probtable.h"
#include "exchange/internet.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

TransferSettingsRecord TransferSettings;
uint32_t LastAttemptTime = 0;
int DialledByUs = 0;

uint32_t (*TransferMilliseconds)() = ProcessMilliseconds;
double (*TransferJulianClock)() = JulianNow;
int (*TransferConnect)(int mode) = ConnectToInternet;
int (*TransferHangUp)() = HangUpInternet;

namespace {
constexpr uint32_t kRetryPauseMs = 300000;       // 5 minutes between attempts
constexpr uint32_t kLocalRetryPauseMs = 3600000; // 60 minutes in the local-files mode
constexpr double kOneHour = 1.0 / 24.0;
} // namespace

int ConnectionMode() { return (int)((Header.DisplayOptions & kConnectionModeMask) >> 8); }

void SetConnectionMode(int mode) {
    Header.DisplayOptions =
        (Header.DisplayOptions & ~kConnectionModeMask) | (((uint32_t)mode & 3u) << 8);
}

void ReadTransferSettings() {
    TransferSettingsRecord &s = TransferSettings;
    s.FtpHost[0] = s.EpochDirectory[0] = s.FtpUser[0] = s.FtpPassword[0] = 0;
    s.UploadRetries = 0;
    if (MasterMode == 0) return;

    char dir[1024], path[1100];
    MasterDirectory(dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s/ftpbrel.txt", dir);
    FILE *f = std::fopen(path, "rb");
    if (!f) return;
    // One value per line; the line breaks before a value are skipped, so
    // blank lines move the later values up. Text beyond 255 characters is
    // read and dropped.
    if (std::fscanf(f, "%255[^\n\r]", s.FtpHost) == 1) (void)std::fscanf(f, "%*[^\n\r]");
    char *fields[] = {s.EpochDirectory, s.FtpUser, s.FtpPassword, nullptr};
    char ignored[256];
    for (int i = 0; i < 4; i++) {
        char *field = fields[i] ? fields[i] : ignored;
        if (std::fscanf(f, "%*[\n\r]%255[^\n\r]", field) == 1) (void)std::fscanf(f, "%*[^\n\r]");
    }
    char number[32] = "";
    if (std::fscanf(f, "%*[\n\r] %31[-+0-9]", number) == 1) {
        long v = std::strtol(number, nullptr, 10);
        s.UploadRetries = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    }
    std::fclose(f);
}

int MayTransfer() {
    int mode = ConnectionMode();
    if (mode == kConnectNever) return 0;

    uint32_t now = TransferMilliseconds();
    if (LastAttemptTime != 0) {
        uint32_t pause = mode == kConnectLocalFiles ? kLocalRetryPauseMs : kRetryPauseMs;
        if (now - LastAttemptTime < pause) return 0; // unsigned: survives the wrap
    }
    LastAttemptTime = now ? now : 1;
    if (mode == kConnectLocalFiles) return 1;

    DialledByUs = 0;
    double t = TransferJulianClock();
    // A last transfer recorded in the future (the clock was set back since)
    // would hold every transfer back until then: count from now instead.
    if (Header.LastTransferTime > t) Header.LastTransferTime = t;
    double since = t - Header.LastTransferTime;
    if (Header.TransferIntervalDays != 0 && since < Header.TransferIntervalDays) return 0;
    if (since < kOneHour) return 0;

    int start = Header.TransferStartHour, end = Header.TransferEndHour;
    if ((Header.DisplayOptions & kTransferWindowBit) && start != end) {
        double h = LocalHourOfDay(t, TimeZoneBiasMinutes());
        int inside = start < end ? (start <= h && h < end) : (h < end || h >= start);
        if (!inside) return 0;
    }

    if (mode == kConnectExisting) {
        if (Header.EpochNumber <= 1) return 1;
        return TransferConnect(2) == 0 ? 0 : 1;
    }
    int r = TransferConnect(1);
    if (r == 0) return 0;
    if (r == 2) DialledByUs = 1;
    return 1;
}

void EndTransfer() {
    Header.LastTransferTime = TransferJulianClock();
    if (DialledByUs) {
        TransferHangUp();
        DialledByUs = 0;
    }
}

double JulianDate(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    int y = year;
    if (y >= 0 && y < 80)
        y += 2000;
    else if (y >= 80 && y < 100)
        y += 1900;
    int m = month;
    long days = 367L * y - (7L * (y + (m + 9) / 12)) / 4 -
                (3L * ((y + (m - 9) / 7) / 100 + 1)) / 4 + (275L * m) / 9 + day + 1721028L;
    long ms = ((hour * 60L + minute) * 60L + second) * 1000L + millisecond;
    return (double)days + 0.5 + (double)ms / 86400000.0;
}

double JulianNow() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    long long total = ms.count();
    long long secs = total / 1000, rest = total % 1000;
    if (rest < 0) secs--, rest += 1000;
    time_t tt = (time_t)secs;
    struct tm utc;
    gmtime_r(&tt, &utc);
    return JulianDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec, (int)rest);
}

int TimeZoneBiasMinutes() {
    // The local clock's lead over UTC, from the two broken-down times (no
    // tm_gmtoff on every system); they differ by at most a day.
    time_t now = std::time(nullptr);
    struct tm local, utc;
    if (!localtime_r(&now, &local) || !gmtime_r(&now, &utc)) return 0;
    int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                            : local.tm_yday - utc.tm_yday;
    int lead = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    return -lead;
}

double LocalHourOfDay(double t, int biasMinutes) {
    double x = t - biasMinutes / 1440.0 + 0.5;
    return 24.0 * (x - std::floor(x));
}
