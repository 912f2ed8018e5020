// The internet access layer against real servers on 127.0.0.1, beyond the
// table every layer is held to (tests/internet_layers_test.cpp): redirects
// that hand the final address back, local copies, uploads from memory,
// fetch-and-delete downloads, servers that drip or list hostile names, and a
// local disk that fills.
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "tests/server_fixture.h"
#include "tests/test_support.h"
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

// Copies the address into a kUrlSize buffer because DownloadUrl takes a writable array, which it
// overwrites with the final address under option 4; a longer address is truncated.
int Download(std::string address, const std::string &local, int options) {
    char url[kUrlSize];
    std::snprintf(url, sizeof url, "%s", address.c_str());
    return DownloadUrl(url, local.c_str(), options);
}

// Each test gets a fresh sandbox, short network limits and an HTTP server that serves a 20000-byte
// big.bin and sub/index.html; local is the download target in the data directory.
struct HttpDownload : ::testing::Test {
    TableSandbox sandbox;
    FastNetworkLimits limits;
    TestServer web;
    std::string webRoot, local;
    Bytes big = PatternBytes(20000, 1);

    void SetUp() override {
        webRoot = sandbox.root / "web";
        fs::create_directories(webRoot + "/sub");
        WriteWholeFile(webRoot + "/big.bin", big);
        WriteWholeFile(webRoot + "/sub/index.html", TextBytes("<p>index</p>"));
        // An ASSERT in SetUp stops the test before its body runs when the server does not start.
        ASSERT_TRUE(StartHttpServer(web, webRoot));
        local = sandbox.data + "/got.dat";
    }
    std::string Url(const std::string &path) const { return "http://" + web.Host() + path; }
};

// Each test gets an FTP root with incoming/ and a 30000-byte upload.dat to send.
struct FtpTransfer : ::testing::Test {
    TableSandbox sandbox;
    FastNetworkLimits limits;
    TestServer ftp;
    std::string root, upload;

    void SetUp() override {
        root = sandbox.root / "ftp";
        fs::create_directories(root + "/incoming");
        ASSERT_TRUE(StartFtpServer(ftp, root));
        upload = sandbox.data + "/upload.dat";
        WriteWholeFile(upload, PatternBytes(30000, 2));
    }
    // Remote("x.dat") gives "host:port/x.dat", the form UploadBuffer, UploadFile and
    // DownloadMatchingFiles take.
    std::string Remote(const std::string &path) const { return ftp.Host() + "/" + path; }
};
} // namespace

TEST_F(HttpDownload, ExistingFilesRedirectsAndLocalFailures) {
    WriteWholeFile(local, TextBytes("kept"));
    // Without option 1 an existing file is kept and the call returns 1; with option 1 it is
    // replaced and the call returns 0.
    EXPECT_EQ(Download(Url("/big.bin"), local, 0), 1);
    EXPECT_EQ(ReadWholeFile(local), TextBytes("kept"));
    EXPECT_EQ(Download(Url("/big.bin"), local, 1), 0);
    EXPECT_EQ(ReadWholeFile(local), big);

    // Redirects followed here hand the final address back to the caller; one
    // that ends in "/" gets index.html.
    char url[kUrlSize];
    std::snprintf(url, sizeof url, "%s", Url("/fail/moved?to=/big.bin").c_str());
    // With 1 | 4 the redirect is followed and the final address is written back into url.
    EXPECT_EQ(DownloadUrl(url, local.c_str(), 1 | 4), 0);
    EXPECT_STREQ(url, Url("/big.bin").c_str());
    // The redirect target "/sub/" ends in "/", so the layer asks for /sub/index.html and hands
    // that address back.
    std::snprintf(url, sizeof url, "%s", Url("/fail/redirect?to=/sub/").c_str());
    EXPECT_EQ(DownloadUrl(url, local.c_str(), 1 | 4), 0);
    EXPECT_STREQ(url, Url("/sub/index.html").c_str());
    EXPECT_EQ(ReadWholeFile(local), TextBytes("<p>index</p>"));

    // A missing local directory gives 7. A refused connection gives 4 and creates no file.
    EXPECT_EQ(Download(Url("/big.bin"), sandbox.data + "/no/such/dir/x", 1), 7);
    RefusingAddress refused;
    EXPECT_EQ(Download("http://" + refused.Host() + "/big.bin", local + "2", 1), 4);
    EXPECT_FALSE(fs::exists(local + "2"));

    // A write that fails part-way (here: the file-size limit) deletes the file.
    std::remove(local.c_str());
    // Forked so the file-size limit applies only to the child. With SIGXFSZ ignored, the write
    // past 10000 bytes of the 20000-byte body fails with an error instead of killing the child,
    // and _exit hands the result code (8) back as the exit status.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10000, 10000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(Download(Url("/big.bin"), local, 1));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    EXPECT_FALSE(fs::exists(local));
}

// Option 8 makes file: URLs and plain paths local copies, with the same result codes as downloads.
TEST(LocalCopy, FileUrlsAndPaths) {
    TableSandbox sandbox;
    std::string src = sandbox.data + "/epoch copy.dat", dst = sandbox.data + "/out.dat";
    Bytes data = PatternBytes(20000, 3);
    WriteWholeFile(src, data);
    WriteWholeFile(sandbox.data + "/empty.dat", {});

    // %20 in the URL stands for the space in "epoch copy.dat".
    std::string encoded = "file://" + sandbox.data + "/epoch%20copy.dat";
    EXPECT_EQ(Download(encoded, dst, 8), 0);
    EXPECT_EQ(ReadWholeFile(dst), data);
    EXPECT_EQ(Download(encoded, dst, 8), 1); // exists, option 1 not given
    // With option 4 the caller gets the source's full address back.
    char url[kUrlSize];
    std::snprintf(url, sizeof url, "file:%s", src.c_str());
    EXPECT_EQ(DownloadUrl(url, dst.c_str(), 1 | 4 | 8), 0);
    EXPECT_STREQ(url, ("file://" + sandbox.data + "/epoch%20copy.dat").c_str());

    // An empty source gives 5 and a missing one gives 4, even for a drive-letter path here; a
    // missing target directory gives 7.
    EXPECT_EQ(Download("file://" + sandbox.data + "/empty.dat", dst, 1 | 8), 5);
    EXPECT_EQ(Download("file://" + sandbox.data + "/missing.dat", dst, 1 | 8), 4);
    EXPECT_EQ(Download("C:/missing.dat", dst, 1 | 8), 4);
    EXPECT_EQ(Download(encoded, sandbox.data + "/no/dir/out.dat", 1 | 8), 7);
}

// TMPDIR points at an empty directory so that leftover temporary files can be seen; the old value
// is restored at the end, or the variable is unset if there was none.
TEST_F(FtpTransfer, UploadBufferThroughATemporaryFile) {
    std::string tmp = sandbox.root / "tmp";
    fs::create_directories(tmp);
    const char *oldTmp = std::getenv("TMPDIR");
    std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    int32_t number = 7;
    // The four bytes of number arrive on the server unchanged under the final name.
    EXPECT_EQ(UploadBuffer(&number, 4, Remote("pub/epochnum.dat").c_str(), "master", "secret"), 0);
    EXPECT_EQ(ReadWholeFile(root + "/pub/epochnum.dat"), (Bytes{7, 0, 0, 0}));
    // An anonymous store into the root is refused with 7, as in the "store refused" row, and its
    // temporary file must still be gone.
    EXPECT_EQ(UploadBuffer(&number, 4, Remote("x.dat").c_str(), "", ""), 7);
    EXPECT_TRUE(fs::is_empty(tmp)) << "temporary files left behind";
    // Once TMPDIR names a directory that does not exist, no temporary file can be made, so the
    // call returns 8.
    setenv("TMPDIR", (tmp + "/missing").c_str(), 1);
    EXPECT_EQ(UploadBuffer(&number, 4, Remote("pub/e2.dat").c_str(), "master", "secret"), 8);
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(FtpTransfer, FullLocalDiskLeavesTheFilesOnTheServer) {
    // A child whose files may not grow past 1,000 bytes: the small file is
    // fetched and deleted, the large ones stay on the server and leave no
    // local copy; a later fetch with room takes them.
    Bytes small = PatternBytes(300, 6), large = PatternBytes(5000, 7),
          larger = PatternBytes(70000, 8);
    WriteWholeFile(root + "/incoming/brt00001.dat", large);
    WriteWholeFile(root + "/incoming/brt00002.dat", small);
    WriteWholeFile(root + "/incoming/brt00003.dat", larger);
    std::string localDir = sandbox.root / "fetched";
    fs::create_directories(localDir);
    std::string pattern = Remote("incoming/brt*.dat");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Only the 300-byte file fits under the 1000-byte limit. The exit status 1 is the count of
    // files fetched, and the two that failed stay on the server with no partial local copy.
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(DownloadMatchingFiles(pattern.c_str(), localDir.c_str(), "master", "secret"));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadWholeFile(localDir + "/brt00002.dat"), small);
    EXPECT_FALSE(fs::exists(root + "/incoming/brt00002.dat"));
    EXPECT_FALSE(fs::exists(localDir + "/brt00001.dat"));
    EXPECT_FALSE(fs::exists(localDir + "/brt00003.dat"));
    EXPECT_EQ(ReadWholeFile(root + "/incoming/brt00001.dat"), large);
    EXPECT_EQ(ReadWholeFile(root + "/incoming/brt00003.dat"), larger);

    // The parent has no limit, so the second fetch takes the two remaining files.
    EXPECT_EQ(DownloadMatchingFiles(pattern.c_str(), localDir.c_str(), "master", "secret"), 2);
    EXPECT_EQ(ReadWholeFile(localDir + "/brt00001.dat"), large);
    EXPECT_EQ(ReadWholeFile(localDir + "/brt00003.dat"), larger);
}

TEST(Drip, EveryTransferEndsWithinItsOverallLimit) {
    // 2 bytes a second passes the slow-transfer limit (1 byte a second);
    // the overall limit (here 1.5 s plus the size at 2,048 bytes a second)
    // ends each transfer with its ordinary failure and nothing left behind.
    TableSandbox sandbox;
    // A 1.5-second base: a 200-byte transfer adds 200/2048, about 0.1 s, so each of the three ends
    // near 1.6 s. At 2 bytes a second it would take 100 s, which the 30-second bound rules out.
    ShortTransferLimit limit(1500);
    std::string root = sandbox.root / "ftp", web = sandbox.root / "web";
    fs::create_directories(root + "/incoming");
    fs::create_directories(web);
    WriteWholeFile(root + "/incoming/brt00001.dat", PatternBytes(200, 9));
    std::string upload = sandbox.data + "/u.dat", local = sandbox.data + "/got.dat";
    WriteWholeFile(upload, PatternBytes(200, 10));
    TestServer ftp, http;
    ASSERT_TRUE(StartFtpServer(ftp, root, false, true));
    ASSERT_TRUE(StartHttpServer(http, web));

    auto start = std::chrono::steady_clock::now();
    // A dripping body gives 9, like a truncated one, and leaves no local file.
    EXPECT_EQ(Download("http://" + http.Host() + "/fail/drip", local, 1), 9);
    EXPECT_FALSE(fs::exists(local));
    // The fetch returns 0 and leaves the file on the server with no local copy.
    EXPECT_EQ(DownloadMatchingFiles((ftp.Host() + "/incoming/brt*.dat").c_str(),
                                    sandbox.data.c_str(), "master", "secret"),
              0);
    EXPECT_TRUE(fs::exists(root + "/incoming/brt00001.dat"));
    EXPECT_FALSE(fs::exists(sandbox.data + "/brt00001.dat"));
    // The upload returns 7 and leaves nothing under the final name.
    EXPECT_EQ(UploadFile(upload.c_str(), (ftp.Host() + "/incoming/brt00002.dat").c_str(), "",
                         nullptr, kUploadNewName),
              7);
    EXPECT_FALSE(fs::exists(root + "/incoming/brt00002.dat"));
    // Three transfers that would take minutes each at this pace.
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30);
}

TEST(FtpListing, HostileNamesNeverLeaveTheLocalDirectory) {
    TableSandbox sandbox;
    FastNetworkLimits limits;
    std::string root = sandbox.root / "ftp";
    fs::create_directories(root + "/incoming");
    WriteWholeFile(root + "/incoming/brt00001.dat", TextBytes("delta"));
    // The server, started with true, lists this file as "../evil.dat" inside incoming/.
    WriteWholeFile(root + "/evil.dat", TextBytes("evil")); // listed as "../evil.dat"
    TestServer ftp;
    ASSERT_TRUE(StartFtpServer(ftp, root, true));
    // The target sits two levels below a/, so a name that climbs out with "../" still lands under
    // a/ and is counted by the walk below.
    std::string localDir = sandbox.root / "a/b/fetched";
    fs::create_directories(localDir);
    // "*" matches every listed name, but only the plain brt00001.dat is fetched, giving 1.
    EXPECT_EQ(DownloadMatchingFiles((ftp.Host() + "/incoming/*").c_str(), localDir.c_str(),
                                    "master", "secret"),
              1);
    EXPECT_EQ(ReadWholeFile(localDir + "/brt00001.dat"), TextBytes("delta"));
    int files = 0;
    for (auto &entry : fs::recursive_directory_iterator(sandbox.root / "a"))
        if (entry.is_regular_file()) {
            files++;
            // Every regular file under a/ must lie directly in localDir.
            EXPECT_EQ(entry.path().parent_path().string(), localDir) << entry.path();
        }
    EXPECT_EQ(files, 1);
    // The hostile name is neither fetched nor deleted on the server.
    EXPECT_TRUE(fs::exists(root + "/evil.dat"));
}

TEST(Connection, NoDialUpOnThisPlatform) {
    // On this platform both connect modes return 1 and hanging up returns 0.
    EXPECT_EQ(ConnectToInternet(2), 1);
    EXPECT_EQ(ConnectToInternet(1), 1);
    EXPECT_EQ(HangUpInternet(), 0);
}
