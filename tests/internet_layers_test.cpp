// The table every internet access layer is held to: the same server
// behaviours give the same result codes through the libcurl layer (Linux)
// and the WinINet one (the Windows build under Wine). On Linux the test
// starts the servers itself; the Windows program is given theirs by the
// Linux suite (tests/windows_suite_test.cpp) in the environment, since it
// cannot start them: BRELTO_TEST_HTTP_HOST, BRELTO_TEST_FTP_HOST,
// BRELTO_TEST_REFUSING_HOST, BRELTO_TEST_SILENT_HOST (host:port) and the
// servers' roots BRELTO_TEST_WEB_ROOT and BRELTO_TEST_FTP_ROOT.
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "platform/platform.h"
#include "tests/test_support.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include "tests/server_fixture.h"
#endif

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

// Selects which branch of the test loop runs a row: kDownload goes through DownloadUrl, kUpload
// and kUploadNew go through UploadFile with kUploadReplace or kUploadNewName, and kFetch goes
// through DownloadMatchingFiles.
enum Operation { kDownload, kUpload, kUploadNew, kFetch };
// Servers::Host maps the peer to an address: the HTTP server, the FTP server, an address that
// refuses connections, or a listener that accepts but never answers.
enum Peer { kHttp, kFtp, kRefusing, kSilent };

// Case flags.
constexpr int kLocalMissing = 1;  // upload: the local file is not there
// Either way, a row with this flag that fails must leave the earlier content ("older" locally,
// "first sender" on the server) untouched; the loop checks that after the call.
constexpr int kAlreadyThere = 2;  // download: the local file exists; upload: the remote one
constexpr int kDirSeparator = 4;  // fetch: the local directory ends with a separator
// When UnderWine() is true, rows with this flag are skipped with a printed note instead of being
// run.
constexpr int kSlowUnderWine = 8; // Wine's FTP waits a fixed minute for a greeting

// One row of the table; fields that an operation does not use stay 0 or empty. A nullptr password
// appears only in anonymous upload rows and is passed to UploadFile unchanged.
struct InternetCase {
    const char *what;
    Operation op;
    Peer peer;
    const char *path; // URL path, remote path or remote pattern
    const char *user, *password;
    // Bit 1 lets an existing local file be replaced: the "exists, not forced" row leaves it out
    // and expects 1. Bit 2 appears in the row whose redirect is not followed, and bit 4 in the
    // rows with own redirects.
    int options; // DownloadUrl's
    int flags;
    // For a fetch, a value above 0 means both brt files were fetched and deleted on the server; 0
    // or a negative value means nothing may stay local and both must remain on the server.
    int expected;
    // For example, "500 with a body is saved" expects the 17-byte error body to be kept, and "no
    // length" expects 3000 bytes; -1 compares the file with the 20000-byte big.bin pattern.
    long size; // download with result 0: the body's size; -1: the served file's
};

// Served files and their sizes.
constexpr long kBigSize = 20000;
// The size of upload.dat, the source of every upload row; a successful row must leave exactly
// these bytes under the remote name.
constexpr long kUploadSize = 30000;

// The rows run in this order over one set of servers. Download rows remove the local file first,
// and fetch rows refill incoming/, but upload rows leave on the server whatever they put there.
const InternetCase kCases[] = {
    // HTTP downloads.
    {"file", kDownload, kHttp, "/big.bin", "", "", 1, 0, 0, -1},
    {"missing file", kDownload, kHttp, "/missing.bin", "", "", 1, 0, 4, 0},
    {"404 with a body", kDownload, kHttp, "/fail/404", "", "", 1, 0, 4, 0},
    {"500 with a body is saved", kDownload, kHttp, "/fail/500", "", "", 1, 0, 0, 17},
    {"empty body", kDownload, kHttp, "/fail/empty", "", "", 1, 0, 0, 0},
    {"truncated body", kDownload, kHttp, "/fail/short", "", "", 1, 0, 9, 0},
    {"announced body missing", kDownload, kHttp, "/fail/nobody", "", "", 1, 0, 9, 0},
    {"no length", kDownload, kHttp, "/fail/nolength", "", "", 1, 0, 0, 3000},
    {"redirect followed", kDownload, kHttp, "/fail/redirect?to=/big.bin", "", "", 1, 0, 0, -1},
    {"redirect not followed", kDownload, kHttp, "/fail/redirect?to=/big.bin", "", "", 1 | 2, 0, 4,
     0},
    {"307 with own redirects", kDownload, kHttp, "/fail/other?to=/big.bin", "", "", 1 | 4, 0, 4, 0},
    {"redirect loop", kDownload, kHttp, "/fail/loop", "", "", 1, 0, 4, 0},
    {"own redirect loop", kDownload, kHttp, "/fail/loop", "", "", 1 | 4, 0, 4, 0},
    {"redirect to nothing", kDownload, kHttp, "/fail/redirect?to=", "", "", 1 | 4, 0, 4, 0},
    {"redirect to a 404", kDownload, kHttp, "/fail/redirect?to=/fail/404", "", "", 1 | 4, 0, 4, 0},
    {"exists, not forced", kDownload, kHttp, "/big.bin", "", "", 0, kAlreadyThere, 1, 0},
    {"refused answer keeps an older file", kDownload, kHttp, "/fail/404", "", "", 1, kAlreadyThere,
     4, 0},
    {"stalled before answering", kDownload, kHttp, "/fail/stall", "", "", 1, 0, 4, 0},
    {"stalled in the body", kDownload, kHttp, "/fail/stall-body", "", "", 1, 0, 9, 0},
    {"stalled without length", kDownload, kHttp, "/fail/stall-nolength", "", "", 1, 0, 9, 0},
    {"refused connection", kDownload, kRefusing, "/big.bin", "", "", 1, 0, 4, 0},
    {"silent server", kDownload, kSilent, "/big.bin", "", "", 1, 0, 4, 0},

    // FTP uploads: through a temporary name and a rename.
    {"directories made", kUpload, kFtp, "a/b/name.dat", "master", "secret", 0, 0, 0, 0},
    {"login directory", kUpload, kFtp, "top.dat", "master", "secret", 0, 0, 0, 0},
    {"anonymous by default", kUpload, kFtp, "incoming/brt00001.dat", "", nullptr, 0, 0, 0, 0},
    {"upload identity", kUpload, kFtp, "incoming/brt00002.dat", kUploadUser, "", 0, 0, 0, 0},
    {"older file replaced", kUpload, kFtp, "a/b/old.dat", "master", "secret", 0, kAlreadyThere, 0,
     0},
    {"missing local file", kUpload, kFtp, "top2.dat", "master", "secret", 0, kLocalMissing, 1, 0},
    {"refused login", kUpload, kFtp, "top3.dat", "master", "wrong", 0, 0, 4, 0},
    {"identity refused", kUpload, kFtp, "incoming/x.dat", kUploadUser, "wrong", 0, 0, 4, 0},
    {"directory refused", kUpload, kFtp, "private/x.dat", "", "", 0, 0, 5, 0},
    {"store refused", kUpload, kFtp, "x.dat", "", "", 0, 0, 7, 0},
    {"rename refused", kUpload, kFtp, "incoming/norename/x.dat", "", "", 0, 0, 8, 0},
    {"new name taken", kUploadNew, kFtp, "incoming/brttaken.dat", "", nullptr, 0, kAlreadyThere, 8,
     0},
    {"new name free", kUploadNew, kFtp, "incoming/brtfree0.dat", "", nullptr, 0, 0, 0, 0},
    {"refused connection", kUpload, kRefusing, "x.dat", "", "", 0, 0, 4, 0},
    {"silent server", kUpload, kSilent, "incoming/x.dat", "", "", 0, kSlowUnderWine, 4, 0},

    // FTP fetch and delete of brt*.dat (two of them, and a readme).
    {"fetched and deleted", kFetch, kFtp, "incoming/brt*.dat", "master", "secret", 0, 0, 2, 0},
    {"directory with a separator", kFetch, kFtp, "incoming/brt*.dat", "master", "secret", 0,
     kDirSeparator, 2, 0},
    {"may list, not read", kFetch, kFtp, "incoming/brt*.dat", "", "", 0, 0, 0, 0},
    {"may read, not delete", kFetch, kFtp, "incoming/brt*.dat", "reader", "secret", 0, 0, 0, 0},
    {"no such directory", kFetch, kFtp, "nowhere/brt*.dat", "master", "secret", 0, 0, -5, 0},
    {"refused login", kFetch, kFtp, "incoming/brt*.dat", "master", "wrong", 0, 0, -4, 0},
    {"refused connection", kFetch, kRefusing, "incoming/brt*.dat", "", "", 0, 0, -4, 0},
    {"silent server", kFetch, kSilent, "incoming/brt*.dat", "", "", 0, kSlowUnderWine, -4, 0},
};

// Under Wine, whose WinINet keeps limits of its own for an FTP greeting:
// those cases give the same codes there, a minute later each.
bool UnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version and a native Windows ntdll does not, so a non-null
    // address marks Wine.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    // Builds without _WIN32 use the libcurl layer, so they never skip the slow rows.
    return false;
#endif
}

// Whether the master would take the name for a delta file (brt*.dat, any case).
bool DeltaFileName(std::string name) {
    // Lower-cases a copy, since the name is taken by value, so that BRT00002.DAT is judged like
    // brt00002.dat. The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char &ch : name)
        ch = (char)std::tolower((unsigned char)ch);
    // Seven characters are exactly "brt" plus ".dat", so "brt.dat" matches. "brt00001.dat.part"
    // fails ends_with, and "xbrt1.dat" fails the prefix test.
    return name.size() >= 7 && name.rfind("brt", 0) == 0 && name.ends_with(".dat");
}

std::string Join(const std::string &dir, const std::string &name) {
    // make_preferred turns the table's forward slashes into the native separator, so
    // "a/b/name.dat" under the FTP root becomes a usable local path on Windows too.
    return (fs::path(dir) / fs::path(name).make_preferred()).string();
}

// Only regular files count, so the brtdir.dat directory is never listed or removed.
std::set<std::string> FilesIn(const std::string &dir) {
    std::set<std::string> names;
    // With the error_code overload, a missing directory yields an empty range instead of an
    // exception; an upload into a directory that does not exist yet starts with an empty "before"
    // set.
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
}

// The servers the cases run against, and where their files lie.
struct Servers {
    // host:port strings for each Peer and the local paths the two servers serve from; they are
    // empty until Start fills them.
    std::string http, ftp, refusing, silent, webRoot, ftpRoot;
#ifndef _WIN32
    // On Linux these objects are the servers themselves, so the Servers in the test body keeps
    // them running through the whole loop.
    TestServer web, files;
    RefusingAddress refusingAddress;
    SilentListener silentListener;
#endif
    // Empty on success, else why the servers are not there.
    std::string Start(const std::string &dir) {
#ifdef _WIN32
        (void)dir;
        // names[i] pairs with values[i]. The loop returns at the first unset or empty variable,
        // which leaves the later fields empty.
        const char *names[] = {"BRELTO_TEST_HTTP_HOST",     "BRELTO_TEST_FTP_HOST",
                               "BRELTO_TEST_REFUSING_HOST", "BRELTO_TEST_SILENT_HOST",
                               "BRELTO_TEST_WEB_ROOT",      "BRELTO_TEST_FTP_ROOT"};
        std::string *values[] = {&http, &ftp, &refusing, &silent, &webRoot, &ftpRoot};
        for (int i = 0; i < 6; i++) {
            const char *v = std::getenv(names[i]);
            if (!v || !*v)
                return std::string(names[i]) + " is not set: the Linux suite starts " +
                       "the servers (tests/windows_suite_test.cpp)";
            *values[i] = v;
        }
        return "";
#else
        // The roots are created before the servers start, so each server has an existing directory
        // to serve.
        webRoot = dir + "/web";
        ftpRoot = dir + "/ftp";
        fs::create_directories(webRoot);
        fs::create_directories(ftpRoot);
        // The || short-circuits, so the FTP server is not started when the HTTP one fails.
        if (!StartHttpServer(web, webRoot) || !StartFtpServer(files, ftpRoot))
            return "the test servers did not start";
        http = web.Host();
        ftp = files.Host();
        refusing = refusingAddress.Host();
        silent = silentListener.Host();
        return "";
#endif
    }
    // Any peer other than the first three maps to the silent listener.
    const std::string &Host(Peer peer) const {
        return peer == kHttp ? http : peer == kFtp ? ftp : peer == kRefusing ? refusing : silent;
    }
};

// The short limits the Linux tests use (tests/server_fixture.h), so that
// the stalled and silent cases end within seconds.
struct ShortLimits {
    // The member initialisers copy the current globals before the constructor body overwrites
    // them. The destructor then puts back the values that held before the test, even when an
    // assertion ends it early.
    long connect = InternetConnectTimeoutMs, speed = InternetLowSpeedLimit,
         seconds = InternetLowSpeedSeconds;
    ShortLimits() {
        // Gives a 2-second connect limit and the low-speed pair 1000 and 2, so the stalled and
        // silent rows fail within seconds instead of waiting out the defaults.
        InternetConnectTimeoutMs = 2000;
        InternetLowSpeedLimit = 1000;
        InternetLowSpeedSeconds = 2;
    }
    ~ShortLimits() {
        InternetConnectTimeoutMs = connect;
        InternetLowSpeedLimit = speed;
        InternetLowSpeedSeconds = seconds;
    }
};
} // namespace

TEST(InternetLayers, SameResultCodesForTheSameServerBehaviour) {
    TempDir dir;
    Servers servers;
    // Start returns the reason for a failure, so the assertion prints why the servers are missing.
    std::string why = servers.Start(dir.path.string());
    ASSERT_EQ(why, "");
    // Declared after servers, so the limits are restored before the servers stop; TempDir,
    // declared first, is destroyed last, after the servers that serve from it.
    ShortLimits limits;
    // big is served as /big.bin, upload is the local source of every upload, and one and two (5000
    // and 12000 bytes) are the delta files each fetch row puts in place.
    const Bytes big = PatternBytes(kBigSize, 1), upload = PatternBytes(kUploadSize, 2);
    const Bytes one = PatternBytes(5000, 4), two = PatternBytes(12000, 5);
    WriteWholeFile(Join(servers.webRoot, "big.bin"), big);
    // incoming/ must exist for the anonymous uploads and for the fetch setup.
    fs::create_directories(Join(servers.ftpRoot, "incoming"));
    const std::string local = dir / "got.dat", localUpload = dir / "upload.dat";
    const std::string fetched = dir / "fetched";
    WriteWholeFile(localUpload, upload);
    fs::create_directories(fetched);

    for (const InternetCase &c : kCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.path);
        // Skipped rows are printed rather than failed, so the run shows what was left out.
        if ((c.flags & kSlowUnderWine) && UnderWine()) {
            std::printf("left out under Wine: %s, %s\n", c.what, c.path);
            continue;
        }
        const std::string host = servers.Host(c.peer);
        if (c.op == kDownload) {
            // Removed first so a file from an earlier row cannot pass for this row's result.
            std::remove(local.c_str());
            if (c.flags & kAlreadyThere) WriteWholeFile(local, TextBytes("older"));
            char url[kUrlSize];
            std::snprintf(url, sizeof url, "http://%s%s", host.c_str(), c.path);
            EXPECT_EQ(DownloadUrl(url, local.c_str(), c.options), c.expected);
            // kAlreadyThere is checked first because it covers both a refusal to overwrite (result
            // 1) and a failed answer (result 4); in both cases the old bytes must survive.
            if (c.flags & kAlreadyThere)
                EXPECT_EQ(ReadWholeFile(local), TextBytes("older")) << "an existing file is kept";
            else if (c.expected != 0)
                EXPECT_FALSE(fs::exists(local)) << "a failed download leaves no file";
            else if (c.size < 0)
                EXPECT_EQ(ReadWholeFile(local), big);
            else
                EXPECT_EQ((long)ReadWholeFile(local).size(), c.size);
        } else if (c.op == kUpload || c.op == kUploadNew) {
            // there is the server-side path of the remote name, for example ftpRoot/a/b/name.dat,
            // and where is its directory, which may not exist before the upload.
            const std::string there = Join(servers.ftpRoot, c.path);
            const std::string where = fs::path(there).parent_path().string();
            if (c.flags & kAlreadyThere) {
                fs::create_directories(where);
                WriteWholeFile(there, TextBytes("first sender"));
            }
            // The snapshot taken before the call tells new files apart from ones that were already
            // there.
            const std::set<std::string> before = FilesIn(where);
            // dir/"missing" is never created, which gives the missing-source case.
            const std::string from = c.flags & kLocalMissing ? dir / "missing" : localUpload;
            // The remote is host:port/path with no scheme, the form UploadFile takes.
            const std::string remote = host + "/" + c.path;
            EXPECT_EQ(UploadFile(from.c_str(), remote.c_str(), c.user, c.password,
                                 c.op == kUploadNew ? kUploadNewName : kUploadReplace),
                      c.expected);
            // Nothing half-written under the final name, nothing left beside it.
            // What an uploader cannot clean up never matches the master's brt*.dat.
            for (const std::string &name : FilesIn(where)) {
                // For example, a new "brt00001.dat.part" passes because it does not end in .dat,
                // while a new "brtx1234.dat" beside the target fails.
                if (!before.count(name) && name != fs::path(there).filename().string()) {
                    EXPECT_FALSE(DeltaFileName(name)) << "left behind: " << name;
                }
            }
            // On success the target is taken out of both sets before they are compared, so a
            // replaced file (already in before) and a new one pass alike, and any other new entry
            // fails.
            if (c.expected == 0) {
                EXPECT_EQ(ReadWholeFile(there), upload);
                std::set<std::string> after = FilesIn(where);
                after.erase(fs::path(there).filename().string());
                std::set<std::string> expected = before;
                expected.erase(fs::path(there).filename().string());
                EXPECT_EQ(after, expected) << "files left beside the upload";
            } else if (c.flags & kAlreadyThere) {
                EXPECT_EQ(ReadWholeFile(there), TextBytes("first sender"));
            } else {
                // Without a success or an existing file, nothing may appear under the final name.
                EXPECT_FALSE(fs::exists(there));
            }
        } else {
            const std::string incoming = Join(servers.ftpRoot, "incoming");
            std::error_code ec;
            // Only regular files are removed; the brtdir.dat directory from an earlier row stays,
            // and create_directories below does nothing then.
            for (const std::string &name : FilesIn(incoming))
                fs::remove(Join(incoming, name), ec);
            WriteWholeFile(Join(incoming, "brt00001.dat"), one);
            // The master rows expect 2, which includes this upper-case name, so the pattern must
            // match without regard to case.
            WriteWholeFile(Join(incoming, "BRT00002.DAT"), two);
            // readme.txt never matches the pattern and must remain on the server after every row.
            WriteWholeFile(Join(incoming, "readme.txt"), TextBytes("not a delta"));
            fs::create_directories(Join(incoming, "brtdir.dat")); // a directory is no file
            std::string to = fetched;
            // Appends kPathSeparator, so for example ".../fetched/" must reach the same files as
            // ".../fetched".
            if (c.flags & kDirSeparator) to += kPathSeparator;
            const std::string pattern = host + "/" + c.path;
            EXPECT_EQ(DownloadMatchingFiles(pattern.c_str(), to.c_str(), c.user, c.password),
                      c.expected);
            // A positive result means both files were copied and deleted on the server. Otherwise,
            // including "may read, not delete" with 0, no local copy may remain and both server
            // files must still be there.
            if (c.expected > 0) {
                EXPECT_EQ(ReadWholeFile(Join(fetched, "brt00001.dat")), one);
                EXPECT_EQ(ReadWholeFile(Join(fetched, "BRT00002.DAT")), two);
                EXPECT_FALSE(fs::exists(Join(incoming, "brt00001.dat")));
                EXPECT_FALSE(fs::exists(Join(incoming, "BRT00002.DAT")));
            } else {
                EXPECT_TRUE(FilesIn(fetched).empty()) << "nothing fetched stays";
                EXPECT_TRUE(fs::exists(Join(incoming, "brt00001.dat")));
                EXPECT_TRUE(fs::exists(Join(incoming, "BRT00002.DAT")));
            }
            EXPECT_TRUE(fs::exists(Join(incoming, "readme.txt")));
            EXPECT_TRUE(fs::is_directory(Join(incoming, "brtdir.dat")));
            // The fetched directory is emptied so the next fetch row starts with nothing local.
            for (const std::string &name : FilesIn(fetched))
                fs::remove(Join(fetched, name), ec);
        }
    }
}
