// The transfer gate: mode, rate limit, interval, one-hour minimum, hour
// window, connection and hang-up; ftpbrel.txt; the Julian-date clock.
#include "engine/probtable.h"
#include "exchange/internet.h"
#include "exchange/transfer.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "tests/test_support.h"
#include <cmath>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {
uint32_t FakeMs = 0;
double FakeJulian = 0;
int ConnectAnswer = 1;
std::vector<int> ConnectCalls;
int HangUps = 0;

uint32_t FakeMilliseconds() { return FakeMs; }
double FakeJulianClock() { return FakeJulian; }
int FakeConnect(int mode) {
    ConnectCalls.push_back(mode);
    return ConnectAnswer;
}
int FakeHangUp() {
    HangUps++;
    return 1;
}

// Local time is UTC here, so the local hour of Julian date t is the hour of
// the UTC time it stands for.
struct ScopedTimeZone {
    std::string old;
    bool had;
    explicit ScopedTimeZone(const char *tz) {
        const char *v = std::getenv("TZ");
        had = v != nullptr;
        if (had) old = v;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

struct TransferGate : ::testing::Test {
    TableSandbox sandbox;
    ScopedTimeZone utc{"UTC0"};
    void SetUp() override {
        std::memset(&Header, 0, sizeof Header);
        Header.DisplayOptions = kDefaultDisplayOptions;
        Header.EpochNumber = 5;
        SetConnectionMode(kConnectAsNeeded);
        LastAttemptTime = 0;
        DialledByUs = 0;
        FakeMs = 1000;
        FakeJulian = JulianDate(2024, 3, 10, 12, 0, 0, 0);
        ConnectAnswer = 1;
        ConnectCalls.clear();
        HangUps = 0;
        TransferMilliseconds = FakeMilliseconds;
        TransferJulianClock = FakeJulianClock;
        TransferConnect = FakeConnect;
        TransferHangUp = FakeHangUp;
    }
    void TearDown() override {
        TransferMilliseconds = ProcessMilliseconds;
        TransferJulianClock = JulianNow;
        TransferConnect = ConnectToInternet;
        TransferHangUp = HangUpInternet;
        LastAttemptTime = 0;
    }
    // One fresh attempt at a local time of day, with no earlier attempt.
    int AttemptAt(int hour, int minute) {
        LastAttemptTime = 0;
        FakeJulian = JulianDate(2024, 3, 10, hour, minute, 0, 0);
        return MayTransfer();
    }
};

double Hours(double h) { return h / 24.0; }
} // namespace

TEST(JulianClock, DayNumbersAndLocalHours) {
    struct {
        int y, mo, d, h, mi, s, ms;
        double expected;
    } dates[] = {
        {2000, 1, 1, 0, 0, 0, 0, 2451544.5},     {2000, 1, 1, 12, 0, 0, 0, 2451545.0},
        {1999, 12, 31, 18, 0, 0, 0, 2451544.25}, {1970, 1, 1, 0, 0, 0, 0, 2440587.5},
        {2024, 2, 29, 0, 0, 0, 0, 2460369.5},    {2024, 3, 1, 6, 0, 0, 0, 2460370.75},
        {0, 1, 1, 0, 0, 0, 0, 2451544.5},        {99, 12, 31, 18, 0, 0, 0, 2451544.25},
    };
    for (const auto &c : dates)
        EXPECT_DOUBLE_EQ(JulianDate(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected)
            << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_NEAR(JulianDate(2000, 1, 1, 23, 59, 59, 999), 2451545.5 - 1 / 86400000.0, 1e-9);

    double fromEpoch = (double)std::time(nullptr) / 86400.0 + 2440587.5;
    EXPECT_NEAR(JulianNow(), fromEpoch, 60.0 / 86400.0);

    // UTC = local + bias: at midnight UTC it is 01:00 at bias -60, 19:00 at 300.
    EXPECT_NEAR(LocalHourOfDay(2451544.5, 0), 0.0, 1e-6);
    EXPECT_NEAR(LocalHourOfDay(2451544.5, -60), 1.0, 1e-6);
    EXPECT_NEAR(LocalHourOfDay(2451544.5, 300), 19.0, 1e-6);
    EXPECT_NEAR(LocalHourOfDay(2451544.5 + Hours(23.5), 0), 23.5, 1e-6);
    {
        ScopedTimeZone tz("EST5");
        EXPECT_EQ(TimeZoneBiasMinutes(), 300);
    }
    {
        ScopedTimeZone tz("JST-9");
        EXPECT_EQ(TimeZoneBiasMinutes(), -540);
    }
}

TEST_F(TransferGate, HourWindows) {
    Header.DisplayOptions |= kTransferWindowBit;
    // (The local hour is a real number from the Julian date: on the stroke of
    // an hour it may land a hair either side, so the cases keep off it except
    // where the fraction of the day is exact.)
    struct {
        int start, end, hour, minute, allowed;
    } cases[] = {
        {22, 6, 23, 30, 1}, {22, 6, 5, 59, 1},  {22, 6, 6, 0, 0},  {22, 6, 21, 59, 0},
        {22, 6, 22, 1, 1},  {22, 6, 0, 0, 1},   {9, 17, 8, 59, 0}, {9, 17, 9, 0, 1},
        {9, 17, 16, 59, 1}, {9, 17, 17, 1, 0},  {9, 9, 3, 0, 1},   {9, 9, 9, 0, 1},
        {0, 23, 23, 30, 0}, {23, 0, 23, 30, 1},
    };
    for (const auto &c : cases) {
        Header.TransferStartHour = c.start;
        Header.TransferEndHour = c.end;
        EXPECT_EQ(AttemptAt(c.hour, c.minute), c.allowed)
            << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
    }
    // Without the window bit the hours mean nothing.
    Header.DisplayOptions &= ~kTransferWindowBit;
    Header.TransferStartHour = 9;
    Header.TransferEndHour = 17;
    EXPECT_EQ(AttemptAt(3, 0), 1);
}

TEST_F(TransferGate, IntervalAndOneHourMinimum) {
    struct {
        int intervalDays;
        double hoursAgo;
        int allowed;
    } cases[] = {
        {2, 47, 0}, {2, 49, 1}, {0, 0.5, 0}, {0, 61.0 / 60, 1}, {1, 23.9, 0}, {1, 24.1, 1},
    };
    for (const auto &c : cases) {
        Header.TransferIntervalDays = c.intervalDays;
        Header.LastTransferTime = FakeJulian - Hours(c.hoursAgo);
        LastAttemptTime = 0;
        EXPECT_EQ(MayTransfer(), c.allowed) << c.intervalDays << " days, " << c.hoursAgo << " h";
    }
    // A last transfer dated in the future (the clock was set back) counts
    // from now instead of holding transfers back until then.
    Header.TransferIntervalDays = 0;
    Header.LastTransferTime = FakeJulian + 30;
    LastAttemptTime = 0;
    EXPECT_EQ(MayTransfer(), 0);
    EXPECT_DOUBLE_EQ(Header.LastTransferTime, FakeJulian);
    FakeJulian += Hours(1.5);
    FakeMs += 300000;
    EXPECT_EQ(MayTransfer(), 1);
}

TEST_F(TransferGate, RateLimitAndEndTransfer) {
    EXPECT_EQ(MayTransfer(), 1);
    EXPECT_EQ(LastAttemptTime, 1000u);
    EndTransfer();
    EXPECT_DOUBLE_EQ(Header.LastTransferTime, FakeJulian);

    // Within 5 minutes nothing else is looked at, and the attempt is not
    // recorded; afterwards a refusal by the schedule still counts as an attempt.
    FakeJulian += Hours(0.5);
    FakeMs = 1000 + 299999;
    EXPECT_EQ(MayTransfer(), 0);
    EXPECT_EQ(LastAttemptTime, 1000u);
    FakeMs = 1000 + 300000;
    EXPECT_EQ(MayTransfer(), 0); // the one-hour minimum
    EXPECT_EQ(LastAttemptTime, 301000u);
    FakeJulian += Hours(1);
    FakeMs = 301000 + 299999;
    EXPECT_EQ(MayTransfer(), 0);
    FakeMs = 301000 + 300000;
    EXPECT_EQ(MayTransfer(), 1);

    // The millisecond clock wraps after about 49 days; only differences count.
    LastAttemptTime = 0xFFFFFF00u;
    FakeMs = 0x100;
    EXPECT_EQ(MayTransfer(), 0);
    FakeMs = 0xFFFFFF00u + 300000;
    EXPECT_EQ(MayTransfer(), 1);

    // Never connect: always no, and not even an attempt.
    SetConnectionMode(kConnectNever);
    LastAttemptTime = 0;
    EXPECT_EQ(MayTransfer(), 0);
    EXPECT_EQ(LastAttemptTime, 0u);
}

TEST_F(TransferGate, LocalFilesOncePerHourWithoutSchedule) {
    SetConnectionMode(kConnectLocalFiles);
    Header.TransferIntervalDays = 5;
    Header.LastTransferTime = FakeJulian;
    Header.DisplayOptions |= kTransferWindowBit;
    Header.TransferStartHour = 1;
    Header.TransferEndHour = 2; // now is 12:00, outside
    EXPECT_EQ(MayTransfer(), 1);
    EndTransfer();
    FakeMs += 3599999;
    EXPECT_EQ(MayTransfer(), 0);
    FakeMs += 1;
    EXPECT_EQ(MayTransfer(), 1);
    EXPECT_TRUE(ConnectCalls.empty());
}

TEST_F(TransferGate, ConnectionAndHangUp) {
    // Existing connection: a fresh client goes ahead without looking.
    SetConnectionMode(kConnectExisting);
    Header.EpochNumber = 1;
    EXPECT_EQ(AttemptAt(12, 0), 1);
    EXPECT_TRUE(ConnectCalls.empty());
    Header.EpochNumber = 3;
    ConnectAnswer = 0;
    EXPECT_EQ(AttemptAt(12, 0), 0);
    ConnectAnswer = 1;
    EXPECT_EQ(AttemptAt(12, 0), 1);
    EXPECT_EQ(ConnectCalls, (std::vector<int>{2, 2}));

    // Connect as needed: dial, and hang up only what this transfer dialled.
    SetConnectionMode(kConnectAsNeeded);
    ConnectCalls.clear();
    ConnectAnswer = 0;
    EXPECT_EQ(AttemptAt(12, 0), 0);
    ConnectAnswer = 2;
    EXPECT_EQ(AttemptAt(12, 0), 1);
    EXPECT_EQ(DialledByUs, 1);
    EndTransfer();
    EXPECT_EQ(HangUps, 1);
    EXPECT_EQ(DialledByUs, 0);
    ConnectAnswer = 1;
    EXPECT_EQ(AttemptAt(13, 30), 1);
    EndTransfer();
    EXPECT_EQ(HangUps, 1);
    EXPECT_EQ(ConnectCalls, (std::vector<int>{1, 1, 1}));
}

TEST(TransferSettings, ReadsFtpbrelOnAMasterOnly) {
    TableSandbox sandbox;
    std::string longField(300, 'x');
    struct {
        const char *what;
        std::string text;
        const char *host;
        std::string dir;
        const char *user, *password;
        int retries;
    } cases[] = {
        {"six lines", "ftp.example.org/www\nepochs\nmaster\nsecret\nignored\n3\n",
         "ftp.example.org/www", "epochs", "master", "secret", 3},
        {"CRLF, negative retries", "h:2121\r\nd\r\nu\r\np\r\nx\r\n-1\r\n", "h:2121", "d", "u", "p",
         -1},
        {"blank second line", "host\n\nepochs\nuser\npass\nx\n2\n", "host", "epochs", "user",
         "pass", 2},
        {"long field", "host\n" + longField + "\nuser\npass\nx\n4", "host", std::string(255, 'x'),
         "user", "pass", 4},
        {"short file", "host\ndir\n", "host", "dir", "", "", 0},
        {"blank first line", "\nhost\ndir\nuser\npass\n7\n", "", "host", "dir", "user", 7},
    };
    std::string path = sandbox.master + "/ftpbrel.txt";
    MasterMode = 2;
    for (const auto &c : cases) {
        WriteWholeFile(path, std::vector<unsigned char>(c.text.begin(), c.text.end()));
        ReadTransferSettings();
        EXPECT_STREQ(TransferSettings.FtpHost, c.host) << c.what;
        EXPECT_EQ(TransferSettings.EpochDirectory, c.dir) << c.what;
        EXPECT_STREQ(TransferSettings.FtpUser, c.user) << c.what;
        EXPECT_STREQ(TransferSettings.FtpPassword, c.password) << c.what;
        EXPECT_EQ(TransferSettings.UploadRetries, c.retries) << c.what;
    }
    // A client never reads it; a master without it has nothing.
    MasterMode = 0;
    ReadTransferSettings();
    EXPECT_STREQ(TransferSettings.FtpHost, "");
    std::remove(path.c_str());
    MasterMode = 1;
    ReadTransferSettings();
    EXPECT_STREQ(TransferSettings.FtpUser, "");
    EXPECT_EQ(TransferSettings.UploadRetries, 0);
}
