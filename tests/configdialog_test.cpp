// The configuration dialog's rules on its control model: what it shows when
// it opens, which controls the clicks enable, what "Done" stores and what it
// refuses, "Cancel", the links, and "Trans&fer Data Now" against real FTP
// and HTTP servers on 127.0.0.1.
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "exchange/configdialog.h"
#include "exchange/deltafile.h"
#include "exchange/transfer.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "tests/exchange_support.h"
#ifndef _WIN32
#include "tests/server_fixture.h"
#endif
#include "tests/test_support.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {
struct ConfigDialogTest : ::testing::Test {
    TableSandbox box;
    ConfigDialogModel d{};
    std::string home;
    void SetUp() override {
        home = box.root / "home";
        setenv("HOME", home.c_str(), 1);
        std::memset(&Header, 0, sizeof Header);
        std::memcpy(Header.Tag, kProbTableTag, sizeof kProbTableTag);
        Header.DisplayOptions = kDefaultDisplayOptions;
        Header.EpochNumber = 1;
    }
    void Open(uint32_t options) {
        Header.DisplayOptions = options;
        InitConfigDialog(&d);
    }
    DialogControl &C(int id) { return *FindControl(&d, id); }
    std::set<int> Where(int DialogControl::*field, int value) {
        std::set<int> ids;
        for (const DialogControl &c : d.controls)
            if (c.*field == value) ids.insert(c.id);
        return ids;
    }
    void Type(int id, const char *text) {
        std::snprintf(C(id).text, sizeof C(id).text, "%s", text);
    }
};

std::string Ids(const std::set<int> &ids) {
    std::string s;
    for (int id : ids)
        s += std::to_string(id) + " ";
    return s;
}
} // namespace

TEST_F(ConfigDialogTest, OpensWithTheHeadersBoxesModeAndNumbers) {
    struct Case {
        uint32_t options;
        std::set<int> checked;
    } cases[] = {
        // The default: five panels, the title, mode 1.
        {0x93F, {3003, 3004, 3005, 3008, 3009, 3010, 3007, 3012}},
        // No panel at all reads as the corner icon.
        {0x100, {3002, 3012}},
        {0x000, {3002, 3011}},
        // Black is a frame bit: no corner icon added. Mode 3, hour window.
        {0x740, {3001, 3020, 3014}},
        // Bit 12 itself, System Tray alone (a frame bit), mode 2.
        {0x1200, {3002, 3013}},
        {0x280, {3006, 3013}},
    };
    for (const Case &c : cases) {
        Open(c.options);
        EXPECT_EQ(Ids(Where(&DialogControl::checked, 1)), Ids(c.checked)) << std::hex << c.options;
    }

    // Numbers shown unsigned; the stored name shown even without its NUL.
    Header.TransferIntervalDays = -1;
    Header.TransferStartHour = 7;
    Header.TransferEndHour = 23;
    std::memset(Header.UserName, 'n', sizeof Header.UserName);
    Open(0x93F);
    EXPECT_STREQ(C(3018).text, "4294967295");
    EXPECT_STREQ(C(3021).text, "7");
    EXPECT_STREQ(C(3023).text, "23");
    EXPECT_EQ(std::string(C(3000).text), std::string(32, 'n'));
    // The links carry the project web server's pages.
    setenv("BRELTO_WEB_HOST", "web.test:8080", 1);
    Open(0x93F);
    unsetenv("BRELTO_WEB_HOST");
    EXPECT_STREQ(C(3025).text, "http://web.test:8080/qv/dari/index.html");
    EXPECT_STREQ(C(3026).text, "http://web.test:8080/qv/dari/help.html");
}

TEST_F(ConfigDialogTest, LocalDirectoryShownWithSeparatorStoredWithout) {
    struct Case {
        const char *stored, *shown, *typed, *after;
    } cases[] = {
        {"", nullptr, nullptr, nullptr}, // the home directory; Done stores it
#ifdef _WIN32
        {"D:\\mail\\delta", "D:\\mail\\delta\\", "D:\\out\\", "D:\\out"},
        {"D:\\mail\\delta\\", "D:\\mail\\delta\\", "D:\\out", "D:\\out"},
        {"D:/mail/delta", "D:/mail/delta\\", "D:/out/", "D:/out"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x\\", "\\\\server\\share\\",
         "\\\\server\\share"},
        {"D:\\x", "D:\\x\\", "D:\\", "D:\\"}, // a drive's root keeps its separator
        {"D:\\x", "D:\\x\\", "\\", "\\"},
#else
        {"/var/mail/delta", "/var/mail/delta/", "/srv/out/", "/srv/out"},
        {"/var/mail/delta/", "/var/mail/delta/", "/srv/out", "/srv/out"},
        {"/x", "/x/", "/", "/"}, // the root keeps its separator
#endif
    };
    char fallback[256]; // what an empty field shows: the home directory
    HomeDirectory(fallback, sizeof fallback);
    for (const Case &c : cases) {
        std::snprintf(Header.LocalDirectory, sizeof Header.LocalDirectory, "%s", c.stored);
        Open(0x93F);
        std::string shown = c.shown ? c.shown : fallback + std::string(1, kPathSeparator);
        EXPECT_EQ(std::string(C(3016).text), shown) << c.stored;
        if (c.typed) Type(3016, c.typed);
        ClickControl(&d, IdDone);
        EXPECT_EQ(std::string(Header.LocalDirectory), c.after ? c.after : std::string(fallback))
            << c.stored;
    }
}

TEST_F(ConfigDialogTest, EnablingRules) {
    struct Case {
        const char *name;
        uint32_t options;
        std::vector<int> clicks;
        std::set<int> disabled;
    } cases[] = {
        {"default, mode 1", 0x93F, {}, {3015, 3016}},
        {"3D View unchecked", 0x937, {}, {3009, 3015, 3016}},
        {"3D View clicked off", 0x93F, {3008}, {3009, 3015, 3016}},
        {"Black", 0x93F, {3001}, {3003, 3004, 3005, 3008, 3009, 3010, 3007, 3002, 3015, 3016}},
        {"Corner Icon",
         0x93F,
         {3002},
         {3003, 3004, 3005, 3008, 3009, 3010, 3007, 3001, 3015, 3016}},
        // Black greys out the corner icon box, so a click there does nothing;
        // opened with both, the corner icon wins and Black is greyed out.
        {"Black then Corner",
         0x93F,
         {3001, 3002},
         {3003, 3004, 3005, 3008, 3009, 3010, 3007, 3002, 3015, 3016}},
        {"Black and Corner stored",
         0x1140,
         {},
         {3003, 3004, 3005, 3008, 3009, 3010, 3007, 3001, 3015, 3016}},
        {"mode 0", 0x93F, {3011}, {3015, 3016}},
        {"mode 2", 0x93F, {3013}, {3015, 3016, 3017, 3018, 3019, 3020, 3021, 3022, 3023}},
        {"mode 3", 0x93F, {3014}, {3017, 3018, 3019, 3020, 3021, 3022, 3023}},
        {"opened in mode 3", 0x33F | 0x800, {}, {3017, 3018, 3019, 3020, 3021, 3022, 3023}},
        {"back to mode 1", 0x93F, {3014, 3012}, {3015, 3016}},
    };
    for (const Case &c : cases) {
        Open(c.options);
        for (int id : c.clicks)
            ClickControl(&d, id);
        EXPECT_EQ(Ids(Where(&DialogControl::enabled, 0)), Ids(c.disabled)) << c.name;
        // The hour-window box follows the mode alone; "(24 Hour Format)" never changes.
        EXPECT_EQ(C(3020).enabled, C(3018).enabled) << c.name;
        EXPECT_EQ(C(3024).enabled, 1) << c.name;
    }
}

TEST_F(ConfigDialogTest, DoneStoresOptionsAndModeAndNothingElse) {
    struct Case {
        uint32_t stored;
        std::vector<int> clicks;
        uint32_t after;
    } cases[] = {
        {0x93F, {}, 0x93F},
        // Bits without a box are dropped; the mode comes from the radio buttons.
        {0xFFFF093F, {}, 0x93F},
        {0x93F, {3001, 3006, 3020, 3014}, 0x93F | 0x40 | 0x80 | 0x400 | 0x200},
        // A disabled box keeps its check mark and its bit.
        {0x93F, {3002}, 0x193F},
        // Opened with no frame bit: the corner icon box was checked for it.
        {0x000, {}, 0x1000},
        {0x93F, {3003, 3004, 3005, 3008, 3010, 3007, 3011}, 0x010},
    };
    for (const Case &c : cases) {
        Open(c.stored);
        for (int id : c.clicks)
            ClickControl(&d, id);
        EXPECT_EQ(ClickControl(&d, IdDone), 1);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(Header.DisplayOptions, c.after) << std::hex << c.stored;
    }
    // No radio button checked (a view that lost them all) stores mode 0.
    Open(0x93F);
    C(3012).checked = 0;
    ConfigDialogCommand(&d, IdDone);
    EXPECT_EQ(Header.DisplayOptions, 0x83Fu);
}

TEST_F(ConfigDialogTest, DoneKeepsOldNumbersWhenInvalidOrOutOfRange) {
    struct Case {
        const char *text;
        int interval, hour; // stored afterwards; old values 5 and 6
    } cases[] = {
        {"0", 0, 0},          {"23", 23, 23},       {" 12 ", 12, 12},
        {"24", 24, 6},        {"-1", 5, 6},         {"+3", 5, 6},
        {"", 5, 6},           {"7x", 5, 6},         {"2147483647", 2147483647, 6},
        {"2147483648", 5, 6}, {"4294967296", 5, 6}, {"99999999999999999999", 5, 6},
    };
    for (const Case &c : cases) {
        Header.TransferIntervalDays = 5;
        Header.TransferStartHour = Header.TransferEndHour = 6;
        Open(0x93F);
        Type(3018, c.text);
        Type(3021, c.text);
        Type(3023, c.text);
        ClickControl(&d, IdDone);
        EXPECT_EQ(Header.TransferIntervalDays, c.interval) << '"' << c.text << '"';
        EXPECT_EQ(Header.TransferStartHour, c.hour) << '"' << c.text << '"';
        EXPECT_EQ(Header.TransferEndHour, c.hour) << '"' << c.text << '"';
    }
}

TEST_F(ConfigDialogTest, DoneCutsTheUserNameAndCancelStoresNothing) {
    struct Case {
        std::string typed, stored;
    } cases[] = {
        {"alice", "alice"},
        {std::string(40, 'a'), std::string(30, 'a')},
        {std::string(30, 'b'), std::string(30, 'b')},
        // Never half a character: a two-byte letter across the limit goes.
        {std::string(29, 'c') + "\xc3\xa9" + "x", std::string(29, 'c')},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::memset(Header.UserName, 'z', sizeof Header.UserName);
        Open(0x93F);
        Type(3000, c.typed.c_str());
        ClickControl(&d, IdDone);
        EXPECT_EQ(std::string(Header.UserName), c.stored);
        EXPECT_EQ(Header.UserName[31], 'z'); // the field's last byte is not written
    }

    // Cancel after every kind of edit: the header stays byte for byte.
    std::strcpy(Header.UserName, "kept");
    Header.TransferIntervalDays = 3;
    Open(0x93F);
    TableHeader before = Header;
    for (int id : {3001, 3006, 3020, 3014})
        ClickControl(&d, id);
    Type(3000, "someone else");
    Type(3016, "/elsewhere/");
    Type(3018, "9");
    Type(3021, "1");
    EXPECT_EQ(ClickControl(&d, IdCancel), 1);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(std::memcmp(&before, &Header, sizeof Header), 0);
}

TEST_F(ConfigDialogTest, LinksOpenTheAddressUpToTheFirstBlank) {
    static std::vector<std::string> opened;
    opened.clear();
    auto *saved = OpenLink;
    OpenLink = [](const char *url) {
        opened.push_back(url);
        return 1;
    };
    Open(0x93F);
    ClickControl(&d, IdInformationLink);
    Type(3026, "Help at http://h.test/a b c");
    ClickControl(&d, IdHelpLink);
    Type(3026, "no address here");
    ClickControl(&d, IdHelpLink);
    std::string longText = std::string(250, 'x') + "http://cut";
    Type(3026, longText.c_str());
    ClickControl(&d, IdHelpLink); // read as 254 characters: "http"
    OpenLink = saved;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], C(3025).text);
    EXPECT_EQ(opened[1], "http://h.test/a");
    EXPECT_EQ(d.ended, 0);
}

#ifndef _WIN32 // starts a Linux program
namespace {
// A client or master with real FTP and HTTP servers: the web root serves
// epoch 7, the FTP root takes uploads in incoming/.
struct TransferNowTest : ConfigDialogTest {
    TestServer ftp, web;
    FastNetworkLimits limits;
    std::string ftpRoot;
    void SetUp() override {
        ConfigDialogTest::SetUp();
        ftpRoot = box.root / "ftp";
        fs::create_directories(ftpRoot + "/incoming");
        fs::create_directories(ftpRoot + "/web");
        fs::create_directory_symlink(".", ftpRoot + "/public_ftp");
        ASSERT_TRUE(StartFtpServer(ftp, ftpRoot));
        ASSERT_TRUE(StartHttpServer(web, ftpRoot + "/web"));
        setenv("BRELTO_FTP_HOST", ftp.Host().c_str(), 1);
        setenv("BRELTO_WEB_HOST", web.Host().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("BRELTO_FTP_HOST");
        unsetenv("BRELTO_WEB_HOST");
    }
    // Settings that would forbid any transfer: never connect, a long
    // interval, an hour window that is closed now, a transfer just made.
    void Forbid() {
        Header.DisplayOptions = 0x93F & ~0x300u;
        Header.DisplayOptions |= 0x200 | 0x400;
        Header.TransferIntervalDays = 9;
        int hour = (int)LocalHourOfDay(JulianNow(), TimeZoneBiasMinutes());
        Header.TransferStartHour = (hour + 2) % 24;
        Header.TransferEndHour = (hour + 3) % 24;
        Header.LastTransferTime = JulianNow() - 0.01;
        std::strcpy(Header.UserName, "stored");
        std::strcpy(Header.LocalDirectory, "/nowhere");
    }
    std::vector<std::string> Incoming() {
        std::vector<std::string> files;
        for (auto &e : fs::directory_iterator(ftpRoot + "/incoming"))
            if (e.is_regular_file()) files.push_back(e.path().string());
        return files;
    }
};
} // namespace

TEST_F(TransferNowTest, ClientSendsAndFetchesWithTheStoredSettings) {
    Table epoch = EmptyTable();
    epoch[RecordIndex(0, 100, 100)] = {50, 45, 60};
    WriteWholeFile(ftpRoot + "/web/epoch.dat", EpochImage(epoch, 7));
    int32_t seven = 7;
    WriteWholeFile(ftpRoot + "/web/epochnum.dat", Bytes((uint8_t *)&seven, (uint8_t *)&seven + 4));

    LoadProbTable();
    SortPriorityIndex();
    Header.EpochNumber = 3;
    Header.StepsSinceDelta = 40; // no delta file is due
    Header.StepsSinceEpoch = 41;
    int r = RecordIndex(1, 10, 20);
    CurrentAccums[r] = {2, 4, 1}; // unreported work
    Forbid();
    TableHeader stored = Header;
    ASSERT_EQ(MayTransfer(), 0);

    // Edits on screen that would send elsewhere, under another name.
    Open(Header.DisplayOptions);
    Type(3000, "edited");
    ClickControl(&d, 3014);
    LastAttemptTime = TransferMilliseconds(); // an attempt just made does not hold it back
    ClickControl(&d, IdTransferNow);

    auto sent = Incoming();
    ASSERT_EQ(sent.size(), 1u);
    Bytes bytes = ReadWholeFile(sent[0]);
    Table delta = EmptyTable();
    char user[32], reason[160] = "";
    ASSERT_TRUE(
        ReadDeltaImage(bytes.data(), bytes.size(), delta.data(), user, reason, sizeof reason))
        << reason;
    EXPECT_STREQ(user, "stored");
    EXPECT_EQ(delta[r].count, 1);
    EXPECT_EQ(Header.EpochNumber, 7);
    EXPECT_EQ(BaselineAccums[RecordIndex(0, 100, 100)].count, 60);

    // The settings are the stored ones again; four fields keep their news.
    EXPECT_EQ(Header.StepsSinceDelta, 0);
    EXPECT_EQ(Header.StepsSinceEpoch, 0);
    double last = Header.LastTransferTime, before = stored.LastTransferTime; // packed fields
    EXPECT_GT(last, before);
    TableHeader expected = stored;
    expected.EpochNumber = Header.EpochNumber;
    expected.LastTransferTime = Header.LastTransferTime;
    expected.StepsSinceDelta = expected.StepsSinceEpoch = 0;
    EXPECT_EQ(std::memcmp(&expected, &Header, sizeof Header), 0);
    EXPECT_EQ(ConnectionMode(), kConnectNever);
    EXPECT_EQ(MayTransfer(), 0);
    // The dialog is still open with the user's edits.
    EXPECT_EQ(d.ended, 0);
    EXPECT_STREQ(C(3000).text, "edited");
    EXPECT_EQ(C(3014).checked, 1);
    EXPECT_EQ(C(3016).enabled, 1);
}

TEST_F(TransferNowTest, MasterCollectsThenPublishes) {
    std::string settings = ftp.Host() + "\nweb\nmaster\nsecret\nunused\n0\n";
    WriteWholeFile(box.master + "/ftpbrel.txt", {settings.begin(), settings.end()});
    Table work = EmptyTable();
    work[RecordIndex(2, 30, 40)] = {2, 4, 1};
    WriteWholeFile(ftpRoot + "/incoming/brtabcde.dat", DeltaImage(work, "bob"));

    LoadProbTable();
    Header.EpochNumber = 4;
    SaveProbTable(0);
    fs::rename(box.data + "/PROBTBL.DAT", box.master + "/PROBTBL.DAT");
    LoadProbTable();
    ASSERT_NE(MasterMode, 0);
    ReadTransferSettings();
    SortPriorityIndex();
    Forbid();
    Open(Header.DisplayOptions);
    ClickControl(&d, IdTransferNow);

    EXPECT_TRUE(Incoming().empty());
    EXPECT_EQ(CurrentAccums[RecordIndex(2, 30, 40)].count, 1);
    EXPECT_EQ(Header.EpochNumber, 5);
    Bytes published = ReadWholeFile(ftpRoot + "/web/epochnum.dat");
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[0], 5);
    EXPECT_EQ(ConnectionMode(), kConnectNever);
}
#endif
