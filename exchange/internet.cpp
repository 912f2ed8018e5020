// The internet access layer on libcurl: HTTP downloads into files (with the
// local-copy and redirect options), FTP uploads through a temporary name of
// their own and a rename, FTP fetch-and-delete of matching files, the time
// limits of every transfer, and the connection calls. The only file that
// talks to libcurl.
#include "exchange/internet.h"
#include "exchange/internet_shared.h"
#include "exchange/hosts.h"
#include "platform/entropy.h"
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr size_t kChunk = 8192;

// libcurl is initialised once for the process; 0 when it cannot be.
int NetworkLibraryReady() {
    static int state = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 1 : 0;
    return state;
}

// Gives a transfer up once it has run longer than its size allows (the
// larger of the announced and the moved bytes, in either direction).
int TransferOverdue(void *data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                    curl_off_t ulNow) {
    auto start = *(std::chrono::steady_clock::time_point *)data;
    double size = (double)std::max({dlTotal, dlNow, ulTotal, ulNow, (curl_off_t)0});
    double allowedMs = TransferAllowedMs(size);
    double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return elapsedMs > allowedMs ? 1 : 0;
}

// An easy handle with the options every operation shares, closed on scope
// exit. Its transfers run through a multi handle of its own, which keeps the
// connection between them, and which is polled at short intervals: the
// library's own loop can sit out a whole second when a reply came in early.
struct Session {
    CURL *curl = nullptr;
    CURLM *multi = nullptr;
    std::chrono::steady_clock::time_point start;
    // One transfer under its overall time limit.
    CURLcode Perform() {
        start = std::chrono::steady_clock::now();
        if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK)
            return curl_easy_perform(curl);
        int running = 1;
        CURLcode rc = CURLE_OK;
        while (running) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running) curl_multi_poll(multi, nullptr, 0, 10, nullptr);
        }
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == curl) rc = m->data.result;
        curl_multi_remove_handle(multi, curl);
        return rc;
    }
    Session() {
        curl = curl_easy_init();
        if (!curl) return;
        multi = curl_multi_init();
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "General");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, InternetConnectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, InternetLowSpeedLimit);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, InternetLowSpeedSeconds);
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, InternetLowSpeedSeconds);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferOverdue);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &start);
    }
    ~Session() {
        if (multi) curl_multi_cleanup(multi);
        if (curl) curl_easy_cleanup(curl);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

struct SlistHolder {
    curl_slist *list = nullptr;
    void Add(const std::string &s) {
        if (curl_slist *n = curl_slist_append(list, s.c_str())) list = n;
    }
    ~SlistHolder() { curl_slist_free_all(list); }
};

// ---------------------------------------------------------------- downloads

struct Download {
    CURL *curl;
    const char *localPath;
    int options;
    int decided = 0;  // the response was judged (first body bytes or the end)
    int result = 0;   // a failure found while receiving
    int redirect = 0; // a 301/302 to follow here
    std::string location;
    FILE *file = nullptr;
    long long written = 0;
};

// Judges the response once its headers are in: refuse it, follow it, or
// create the local file for its body.
int JudgeResponse(Download &d) {
    d.decided = 1;
    long status = 0;
    const char *scheme = nullptr;
    curl_easy_getinfo(d.curl, CURLINFO_SCHEME, &scheme);
    if (scheme && StartsWithNoCase(scheme, "http"))
        curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &status);
    int depth = d.options >> 16;
    if ((d.options & kDownloadOwnRedirects) && depth < 10 && (status == 301 || status == 302)) {
        const char *to = nullptr;
        curl_easy_getinfo(d.curl, CURLINFO_REDIRECT_URL, &to);
        d.location = to ? to : "";
        d.redirect = 1;
        return 0;
    }
    if (status >= 300 && status <= 499 && status != 304) {
        d.result = 4;
        return 0;
    }
    d.file = std::fopen(d.localPath, "wb");
    if (!d.file) {
        d.result = 7;
        return 0;
    }
    return 1;
}

size_t ReceiveBody(char *data, size_t size, size_t count, void *user) {
    Download &d = *(Download *)user;
    size_t n = size * count;
    if (!d.decided && !JudgeResponse(d)) return 0; // ends the transfer
    if (!d.file) return 0;
    if (std::fwrite(data, 1, n, d.file) != n) {
        d.result = 8;
        return 0;
    }
    d.written += (long long)n;
    return n;
}

// ---------------------------------------------------------------- FTP

std::string Escape(CURL *curl, const std::string &s) {
    char *e = curl_easy_escape(curl, s.c_str(), (int)s.size());
    std::string r = e ? e : "";
    curl_free(e);
    return r;
}

// ftp://host/dir1/dir2/ (directories escaped), then `file` escaped.
std::string FtpUrl(CURL *curl, const RemotePath &p, const std::string &file) {
    std::string url = "ftp://" + p.host + "/";
    for (const std::string &d : p.dirs)
        url += Escape(curl, d) + "/";
    return url + Escape(curl, file);
}

void SetCredentials(CURL *curl, const char *user, const char *password) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user && *user ? user : kAnonymousUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password && *password ? password : kAnonymousPassword);
}

// Logs in and makes the directory current; the given commands run first
// (MKD of each prefix, failures ignored). 0 done, 4 no connection or login,
// 5 the directory cannot be made current.
int FtpEnterDirectory(Session &s, const RemotePath &p, curl_slist *before) {
    CURL *curl = s.curl;
    curl_easy_setopt(curl, CURLOPT_URL, FtpUrl(curl, p, "").c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, before);
    CURLcode rc = s.Perform();
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    if (rc == CURLE_OK) return 0;
    return rc == CURLE_REMOTE_ACCESS_DENIED ? 5 : 4;
}

// Runs commands in the directory of p, in order, stopping at the first that
// fails (a leading "*" lets one fail). Result: CURLE_OK when all succeeded.
CURLcode FtpCommands(Session &s, const RemotePath &p, const std::vector<std::string> &commands) {
    SlistHolder list;
    for (const std::string &c : commands)
        list.Add(c);
    CURL *curl = s.curl;
    curl_easy_setopt(curl, CURLOPT_URL, FtpUrl(curl, p, "").c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, list.list);
    CURLcode rc = s.Perform();
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    return rc;
}

// Moves the stored temporary file to its name. A new name must be free
// (checked just before the rename). A replacing rename that the server
// refuses is done in steps: the old file is renamed aside, the new one put
// in place, then the old one deleted (or, should that second rename fail,
// renamed back), so nothing is deleted unless the new file is in place. On
// failure the temporary file is deleted where the server lets us.
// Result 0 or 8.
int FtpPutInPlace(Session &s, const RemotePath &p, const std::string &temp, int mode) {
    auto rename = [&](const std::string &from, const std::string &to) {
        return FtpCommands(s, p, {"RNFR " + from, "RNTO " + to}) == CURLE_OK;
    };
    int done = 0;
    if (mode == kUploadNewName) {
        // SIZE answers only for a file that is there: a name taken fails it.
        CURLcode taken = FtpCommands(s, p, {"TYPE I", "SIZE " + p.name});
        if (taken == CURLE_QUOTE_ERROR) done = rename(temp, p.name);
    } else if (rename(temp, p.name)) {
        done = 1;
    } else {
        std::string aside = temp + ".old";
        if (rename(p.name, aside)) {
            done = rename(temp, p.name);
            if (done)
                FtpCommands(s, p, {"*DELE " + aside});
            else
                rename(aside, p.name);
        }
    }
    if (!done) FtpCommands(s, p, {"*DELE " + temp});
    return done ? 0 : 8;
}

size_t ReadFromFile(char *data, size_t size, size_t count, void *user) {
    return std::fread(data, size, count, (FILE *)user) * size;
}

size_t AppendToString(char *data, size_t size, size_t count, void *user) {
    ((std::string *)user)->append(data, size * count);
    return size * count;
}

struct LocalCopyTarget {
    FILE *file;
    long long written;
};

size_t WriteToFile(char *data, size_t size, size_t count, void *user) {
    auto &t = *(LocalCopyTarget *)user;
    size_t n = std::fwrite(data, size, count, t.file) * size;
    t.written += (long long)n;
    return n;
}

} // namespace

int DownloadUrl(char *url, const char *localPath, int options) {
    if ((options & kDownloadLocalFiles) &&
        (StartsWithNoCase(url, "file:") || (url[0] && url[1] == ':')))
        return LocalCopy(url, localPath, options);
    if (!(options & kDownloadAlways) && FileExists(localPath)) return 1;
    if (!NetworkLibraryReady()) return 2;
    Session s;
    if (!s.curl) return 3;
    CURL *curl = s.curl;

    SlistHolder headers;
    headers.Add("Cache-Control: no-cache");
    headers.Add("Pragma: no-cache");
    Download d;
    d.curl = curl;
    d.localPath = localPath;
    d.options = options;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION,
                     (options & (kDownloadNoAutoRedirect | kDownloadOwnRedirects)) ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
    CURLcode rc = s.Perform();

    // No body bytes came: judge the response now, unless there was none
    // (an HTTP answer whose body then broke off is judged like any other).
    if (!d.decided) {
        long status = 0;
        const char *scheme = nullptr;
        curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
        if (scheme && StartsWithNoCase(scheme, "http"))
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK && status == 0) return 4;
        JudgeResponse(d);
    }
    if (d.redirect) {
        if (d.location.size() < 5) return 4;
        if ((d.location.back() == '/' || d.location.back() == '\\') && d.location.size() < 4085)
            d.location += "index.html";
        std::snprintf(url, kUrlSize, "%s", d.location.c_str());
        return DownloadUrl(url, localPath, options + kDownloadDepthStep);
    }
    if (!d.file) return d.result ? d.result : 4;

    int result = d.result;
    if (std::fclose(d.file) != 0 && !result) result = 8;
    if (!result) {
        curl_off_t expected = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        // A transfer cut short (a stall or a dropped connection) is never
        // taken for a whole file, announced length or not.
        if (rc != CURLE_OK || (expected >= 0 && expected != d.written)) result = 9;
    }
    if (result) std::remove(localPath);
    return result;
}

int UploadFile(const char *localPath, const char *remotePath, const char *user,
               const char *password, int mode) {
    FILE *in = std::fopen(localPath, "rb");
    if (!in) return 1;
    struct stat st;
    curl_off_t size = fstat(fileno(in), &st) == 0 ? (curl_off_t)st.st_size : -1;
    if (!NetworkLibraryReady()) {
        std::fclose(in);
        return 2;
    }
    int result = 0;
    {
        Session s;
        RemotePath p;
        if (!s.curl)
            result = 3;
        else if (!SplitRemotePath(remotePath, p))
            result = 4;
        if (!result) {
            CURL *curl = s.curl;
            SetCredentials(curl, user, password);
            SlistHolder mkdirs;
            std::string prefix;
            for (const std::string &d : p.dirs) {
                prefix += (prefix.empty() ? "" : "/") + d;
                mkdirs.Add("*MKD " + prefix); // "*": a directory that exists is no failure
            }
            result = FtpEnterDirectory(s, p, mkdirs.list);
            if (!result) {
                std::string temp = TemporaryName();
                curl_easy_setopt(curl, CURLOPT_URL, FtpUrl(curl, p, temp).c_str());
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromFile);
                curl_easy_setopt(curl, CURLOPT_READDATA, in);
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
                CURLcode rc = s.Perform();
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
                // A partial temporary file is left alone: the connection may
                // be what failed, and no reader takes that name for a file.
                result = rc == CURLE_OK ? FtpPutInPlace(s, p, temp, mode) : 7;
            }
        }
    }
    std::fclose(in);
    return result;
}

int UploadBuffer(const void *data, int length, const char *remotePath, const char *user,
                 const char *password, int mode) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/FTPXXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return 8;
    const char *p = (const char *)data;
    long left = length > 0 ? length : 0;
    while (left > 0) {
        ssize_t n = write(fd, p, (size_t)left);
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    if (close(fd) != 0 || left > 0 || length < 0 || (length > 0 && !data)) {
        unlink(path.c_str());
        return 8;
    }
    int result = UploadFile(path.c_str(), remotePath, user, password, mode);
    unlink(path.c_str());
    return result;
}

int DownloadMatchingFiles(const char *remotePattern, const char *localDir, const char *user,
                          const char *password) {
    std::string dir = localDir ? localDir : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!NetworkLibraryReady()) return -2;
    Session s;
    if (!s.curl) return -3;
    CURL *curl = s.curl;
    RemotePath p;
    if (!SplitRemotePath(remotePattern, p)) return -4;
    SetCredentials(curl, user, password);
    int entered = FtpEnterDirectory(s, p, nullptr);
    if (entered) return -entered;

    std::string listing;
    curl_easy_setopt(curl, CURLOPT_URL, FtpUrl(curl, p, "").c_str());
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
    CURLcode rc = s.Perform();
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    if (rc != CURLE_OK) return 0;

    std::vector<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find_first_of("\r\n", start);
        if (end == std::string::npos) end = listing.size();
        std::string name = listing.substr(start, end - start);
        start = end + 1;
        if (!PlainFileName(name)) continue; // never a path outside localDir
        if (!p.name.empty() && fnmatch(p.name.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        names.push_back(name);
    }

    int count = 0;
    for (const std::string &name : names) {
        std::string local = dir + name;
        FILE *out = std::fopen(local.c_str(), "wb");
        if (!out) continue;
        LocalCopyTarget target = {out, 0};
        curl_easy_setopt(curl, CURLOPT_URL, FtpUrl(curl, p, name).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
        rc = s.Perform();
        curl_off_t expected = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        // The server's copy goes only once ours is written, flushed, closed
        // and of the size the server announced: a full disk loses nothing.
        int whole = rc == CURLE_OK && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
        whole &= std::fclose(out) == 0;
        struct stat st;
        whole = whole && stat(local.c_str(), &st) == 0 && st.st_size == target.written &&
                (expected < 0 || expected == target.written);
        // Only a file that is here whole and gone from the server counts: a
        // copy left on the server would be fetched and merged a second time.
        if (whole && FtpCommands(s, p, {"DELE " + name}) == CURLE_OK)
            count++;
        else
            std::remove(local.c_str());
    }
    return count;
}

int ConnectToInternet(int) { return 1; }

int HangUpInternet() { return 0; }
