// The internet access layer on WinINet (the Windows build; internet.cpp is
// the libcurl one): the same operations, result codes, upload rules and
// time limits. HTTP downloads into files (with the local-copy and redirect
// options), FTP uploads through a temporary name of their own and a rename,
// FTP fetch-and-delete of matching files, and the connection calls.
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "exchange/internet_shared.h"
#include "platform/entropy.h"
#include <windows.h>
#include <wininet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr size_t kChunk = 8192;

struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET v) : h(v) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { Reset(); }
    void Reset(HINTERNET v = nullptr) {
        if (h) InternetCloseHandle(h);
        h = v;
    }
    explicit operator bool() const { return h != nullptr; }
};

// A session with the limits every operation shares: the connection time,
// and the longest wait for data (a server that sends nothing for
// InternetLowSpeedSeconds is given up).
HINTERNET OpenSession() {
    HINTERNET s = InternetOpenA("General", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!s) return nullptr;
    DWORD connect = (DWORD)InternetConnectTimeoutMs;
    DWORD idle = (DWORD)(InternetLowSpeedSeconds * 1000);
    InternetSetOptionA(s, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionA(s, INTERNET_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle);
    InternetSetOptionA(s, INTERNET_OPTION_SEND_TIMEOUT, &idle, sizeof idle);
    InternetSetOptionA(s, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &idle, sizeof idle);
    InternetSetOptionA(s, INTERNET_OPTION_DATA_SEND_TIMEOUT, &idle, sizeof idle);
    return s;
}

// The same limits on a connection or request handle: some WinINet
// implementations pass a session's limits on to the handles below it only
// from the handle InternetConnectA gives.
void SetLimits(HINTERNET h) {
    DWORD connect = (DWORD)InternetConnectTimeoutMs;
    DWORD idle = (DWORD)(InternetLowSpeedSeconds * 1000);
    InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle);
    InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &idle, sizeof idle);
}

// Whether a transfer has run longer than its size allows (the larger of the
// announced and the moved bytes).
struct TransferClock {
    ULONGLONG start = GetTickCount64();
    int Overdue(long long size) const {
        return (double)(GetTickCount64() - start) > TransferAllowedMs((double)size);
    }
};

DWORD QueryNumber(HINTERNET request, DWORD what, DWORD fallback) {
    DWORD value = 0, size = sizeof value;
    return HttpQueryInfoA(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr)
               ? value
               : fallback;
}

// ---------------------------------------------------------------- FTP

// Logs in (passive mode) at the host, on its port when one is given. Null
// when no connection or login, or the port is not a port.
HINTERNET FtpLogin(HINTERNET session, const RemotePath &p, const char *user, const char *password) {
    std::string host = p.host;
    INTERNET_PORT port = INTERNET_DEFAULT_FTP_PORT;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']') == std::string::npos) {
        int number = std::atoi(host.c_str() + colon + 1);
        if (number <= 0 || number > 65535) return nullptr;
        port = (INTERNET_PORT)number;
        host.resize(colon);
    }
    return InternetConnectA(session, host.c_str(), port, user && *user ? user : kAnonymousUser,
                            password && *password ? password : kAnonymousPassword,
                            INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
}

// Makes the directory current, one step at a time; with `make`, each
// prefix is created first (a directory that exists is no failure).
// 0 done, 5 the directory cannot be made current.
int FtpEnterDirectory(HINTERNET ftp, const RemotePath &p, int make) {
    if (make) {
        std::string prefix;
        for (const std::string &d : p.dirs) {
            prefix += (prefix.empty() ? "" : "/") + d;
            FtpCreateDirectoryA(ftp, prefix.c_str());
        }
    }
    for (const std::string &d : p.dirs)
        if (!FtpSetCurrentDirectoryA(ftp, d.c_str())) return 5;
    return 0;
}

// 1 when a file of that name is in the current directory, 0 when not, -1
// when the server did not say. The whole directory is listed: servers
// answer the listing of a missing name in ways of their own.
int FtpNameTaken(HINTERNET ftp, const std::string &name) {
    WIN32_FIND_DATAA found;
    HINTERNET find = FtpFindFirstFileA(ftp, nullptr, &found, INTERNET_FLAG_RELOAD, 0);
    if (!find) return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
    int taken = 0;
    do {
        if (_stricmp(found.cFileName, name.c_str()) == 0) taken = 1;
    } while (!taken && InternetFindNextFileA(find, &found));
    InternetCloseHandle(find);
    return taken;
}

// Moves the stored temporary file to its name, with the libcurl layer's
// rules: a new name must be free; a refused replacing rename goes through
// an aside name, and nothing is deleted unless the new file is in place.
int FtpPutInPlace(HINTERNET ftp, const RemotePath &p, const std::string &temp, int mode) {
    int done = 0;
    if (mode == kUploadNewName) {
        if (FtpNameTaken(ftp, p.name) == 0)
            done = FtpRenameFileA(ftp, temp.c_str(), p.name.c_str());
    } else if (FtpRenameFileA(ftp, temp.c_str(), p.name.c_str())) {
        done = 1;
    } else {
        std::string aside = temp + ".old";
        if (FtpRenameFileA(ftp, p.name.c_str(), aside.c_str())) {
            done = FtpRenameFileA(ftp, temp.c_str(), p.name.c_str());
            if (done)
                FtpDeleteFileA(ftp, aside.c_str());
            else
                FtpRenameFileA(ftp, aside.c_str(), p.name.c_str());
        }
    }
    if (!done) FtpDeleteFileA(ftp, temp.c_str());
    return done ? 0 : 8;
}

// "*" and "?" wildcards, letter case ignored.
int MatchesNoCase(const char *pattern, const char *name) {
    if (!*pattern) return !*name;
    if (*pattern == '*')
        return MatchesNoCase(pattern + 1, name) || (*name && MatchesNoCase(pattern, name + 1));
    if (!*name) return 0;
    if (*pattern != '?' &&
        std::tolower((unsigned char)*pattern) != std::tolower((unsigned char)*name))
        return 0;
    return MatchesNoCase(pattern + 1, name + 1);
}

// The address a redirect answer leads to, taken against `base` when it is
// relative; empty without a usable one.
std::string RedirectTarget(HINTERNET request, const char *base) {
    char location[kUrlSize] = {};
    DWORD size = sizeof location - 1;
    if (!HttpQueryInfoA(request, HTTP_QUERY_LOCATION, location, &size, nullptr)) return "";
    std::string to = location;
    char combined[kUrlSize];
    DWORD combinedSize = sizeof combined;
    if (to.size() >= 5 &&
        InternetCombineUrlA(base, location, combined, &combinedSize, ICU_NO_ENCODE))
        to = combined;
    return to;
}

// Redirects the library would follow, and how many in a row: the same as
// the libcurl layer's. WinINet is never left to follow them itself, since
// some implementations follow a loop for ever.
constexpr int kMaxRedirects = 10;
int FollowedRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Opens an address for reading. HTTP goes through a connection handle of
// its own, with the limits set on it and on the request before anything is
// sent (a stalled server is then given up); other schemes through
// InternetOpenUrlA.
int OpenAddress(HINTERNET session, const char *address, const char *headers, DWORD flags,
                Handle &connection, Handle &request) {
    char host[256] = {}, path[kUrlSize] = {}, extra[kUrlSize] = {};
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    if (!InternetCrackUrlA(address, 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        request.Reset(InternetOpenUrlA(session, address, headers, (DWORD)-1, flags, 0));
        return request ? 1 : 0;
    }
    connection.Reset(InternetConnectA(session, host, parts.nPort, nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return 0;
    SetLimits(connection.h);
    std::string object = std::string(path[0] ? path : "/") + extra;
    DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
    request.Reset(HttpOpenRequestA(connection.h, "GET", object.c_str(), nullptr, nullptr, nullptr,
                                   flags | secure, 0));
    if (!request) return 0;
    SetLimits(request.h);
    return HttpSendRequestA(request.h, headers, (DWORD)-1, nullptr, 0) ? 1 : 0;
}

int DialledHere = 0;
} // namespace

int DownloadUrl(char *url, const char *localPath, int options) {
    if ((options & kDownloadLocalFiles) &&
        (StartsWithNoCase(url, "file:") || (url[0] && url[1] == ':')))
        return LocalCopy(url, localPath, options);
    if (!(options & kDownloadAlways) && FileExists(localPath)) return 1;
    Handle session(OpenSession());
    if (!session) return 3;
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                        INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI |
                        INTERNET_FLAG_NO_AUTO_REDIRECT;
    const int libraryRedirects = !(options & (kDownloadNoAutoRedirect | kDownloadOwnRedirects));
    static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    std::string address = url;
    Handle connection, request;
    int http = 0;
    DWORD status = 0;
    for (int hops = 0;; hops++) {
        request.Reset();
        connection.Reset();
        if (!OpenAddress(session.h, address.c_str(), kHeaders, flags, connection, request))
            return 4;
        http = StartsWithNoCase(address.c_str(), "http");
        status = http ? QueryNumber(request.h, HTTP_QUERY_STATUS_CODE, 0) : 0;
        if (!libraryRedirects || !FollowedRedirect(status)) break;
        std::string to = RedirectTarget(request.h, address.c_str());
        if (to.empty()) break; // the answer itself decides
        if (hops == kMaxRedirects) return 4;
        address = to;
    }
    const int depth = options >> 16;
    if ((options & kDownloadOwnRedirects) && depth < 10 && (status == 301 || status == 302)) {
        // A relative address is taken against the one asked for.
        std::string to = RedirectTarget(request.h, url);
        if (to.size() < 5) return 4;
        if ((to.back() == '/' || to.back() == '\\') && to.size() < 4085) to += "index.html";
        std::snprintf(url, kUrlSize, "%s", to.c_str());
        request.Reset();
        connection.Reset();
        session.Reset();
        return DownloadUrl(url, localPath, options + kDownloadDepthStep);
    }
    if (status >= 300 && status <= 499 && status != 304) return 4;
    const long long expected =
        http ? (long long)(int)QueryNumber(request.h, HTTP_QUERY_CONTENT_LENGTH, (DWORD)-1) : -1;
    FILE *file = std::fopen(localPath, "wb");
    if (!file) return 7;
    int result = 0;
    long long written = 0;
    TransferClock clock;
    std::vector<char> buffer(kChunk);
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request.h, buffer.data(), (DWORD)buffer.size(), &got)) {
            result = 9; // cut short: a stall or a dropped connection
            break;
        }
        if (got == 0) break;
        if (std::fwrite(buffer.data(), 1, got, file) != got) {
            result = 8;
            break;
        }
        written += got;
        if (clock.Overdue(expected > written ? expected : written)) {
            result = 9;
            break;
        }
    }
    if (std::fclose(file) != 0 && !result) result = 8;
    if (!result && expected >= 0 && expected != written) result = 9;
    if (result) std::remove(localPath);
    return result;
}

int UploadFile(const char *localPath, const char *remotePath, const char *user,
               const char *password, int mode) {
    FILE *in = std::fopen(localPath, "rb");
    if (!in) return 1;
    int result = 0;
    {
        Handle session(OpenSession());
        RemotePath p;
        if (!session)
            result = 3;
        else if (!SplitRemotePath(remotePath, p))
            result = 4;
        Handle ftp;
        if (!result) {
            ftp.Reset(FtpLogin(session.h, p, user, password));
            if (!ftp) result = 4;
        }
        if (!result) result = FtpEnterDirectory(ftp.h, p, 1);
        if (!result) {
            std::string temp = TemporaryName();
            Handle put(FtpOpenFileA(ftp.h, temp.c_str(), GENERIC_WRITE,
                                    FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
            int sent = put ? 1 : 0;
            TransferClock clock;
            long long moved = 0;
            std::vector<char> buffer(kChunk);
            while (sent) {
                size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
                if (got == 0) {
                    sent = !std::ferror(in);
                    break;
                }
                DWORD done = 0;
                if (!InternetWriteFile(put.h, buffer.data(), (DWORD)got, &done) || done != got)
                    sent = 0;
                moved += got;
                if (clock.Overdue(moved)) sent = 0;
            }
            if (put) {
                // The data connection's end is where the server confirms the file.
                HINTERNET h = put.h;
                put.h = nullptr;
                if (!InternetCloseHandle(h)) sent = 0;
            }
            // A partial temporary file is left alone: the connection may be
            // what failed, and no reader takes that name for a file.
            result = sent ? FtpPutInPlace(ftp.h, p, temp, mode) : 7;
        }
    }
    std::fclose(in);
    return result;
}

int UploadBuffer(const void *data, int length, const char *remotePath, const char *user,
                 const char *password, int mode) {
    char dir[MAX_PATH], path[MAX_PATH];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir || !GetTempFileNameA(dir, "FTP", 0, path)) return 8;
    FILE *f = std::fopen(path, "wb");
    int ok = f != nullptr && length >= 0 && (length == 0 || data);
    if (ok && length > 0) ok = std::fwrite(data, 1, (size_t)length, f) == (size_t)length;
    if (f && std::fclose(f) != 0) ok = 0;
    if (!ok) {
        DeleteFileA(path);
        return 8;
    }
    int result = UploadFile(path, remotePath, user, password, mode);
    DeleteFileA(path);
    return result;
}

int DownloadMatchingFiles(const char *remotePattern, const char *localDir, const char *user,
                          const char *password) {
    std::string dir = localDir ? localDir : "";
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    Handle session(OpenSession());
    if (!session) return -3;
    RemotePath p;
    if (!SplitRemotePath(remotePattern, p)) return -4;
    Handle ftp(FtpLogin(session.h, p, user, password));
    if (!ftp) return -4;
    int entered = FtpEnterDirectory(ftp.h, p, 0);
    if (entered) return -entered;

    // Each name with the size the listing gives it (FtpGetFileSize is not
    // answered everywhere).
    std::vector<std::pair<std::string, long long>> names;
    WIN32_FIND_DATAA found;
    HINTERNET find = FtpFindFirstFileA(ftp.h, nullptr, &found, INTERNET_FLAG_RELOAD, 0);
    if (find) {
        do {
            std::string name = found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (!PlainFileName(name)) continue; // never a path outside localDir
            if (!p.name.empty() && !MatchesNoCase(p.name.c_str(), name.c_str())) continue;
            names.push_back({name, ((long long)found.nFileSizeHigh << 32) | found.nFileSizeLow});
        } while (InternetFindNextFileA(find, &found));
        InternetCloseHandle(find);
    }

    int count = 0;
    std::vector<char> buffer(kChunk);
    for (const auto &[name, expected] : names) {
        std::string local = dir + name;
        FILE *out = std::fopen(local.c_str(), "wb");
        if (!out) continue;
        HINTERNET get = FtpOpenFileA(ftp.h, name.c_str(), GENERIC_READ,
                                     FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
        int whole = get != nullptr;
        long long written = 0;
        if (get) {
            TransferClock clock;
            for (;;) {
                DWORD got = 0;
                if (!InternetReadFile(get, buffer.data(), (DWORD)buffer.size(), &got)) {
                    whole = 0;
                    break;
                }
                if (got == 0) break;
                if (std::fwrite(buffer.data(), 1, got, out) != got) {
                    whole = 0;
                    break;
                }
                written += got;
                if (clock.Overdue(expected > written ? expected : written)) {
                    whole = 0;
                    break;
                }
            }
            if (!InternetCloseHandle(get)) whole = 0;
        }
        // The server's copy goes only once ours is written, flushed, closed
        // and of the size the server announced: a full disk loses nothing.
        whole = whole && std::fflush(out) == 0 && _commit(_fileno(out)) == 0;
        whole &= std::fclose(out) == 0;
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        whole =
            whole && GetFileAttributesExA(local.c_str(), GetFileExInfoStandard, &attributes) &&
            (((long long)attributes.nFileSizeHigh << 32) | attributes.nFileSizeLow) == written &&
            expected == written;
        if (whole && FtpDeleteFileA(ftp.h, name.c_str()))
            count++;
        else
            std::remove(local.c_str());
    }
    return count;
}

namespace {
// While a dial or a hang-up runs, autodial is forced on in the user's
// internet settings ("EnableAutodial" and "NoNetAutodial" hold the 4-byte
// binary 1); afterwards each value is given back as it was, and one that was
// absent is removed again. A value that cannot be read is left alone.
struct AutodialForced {
    static constexpr const char *kKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const char *kNames[2] = {"EnableAutodial", "NoNetAutodial"};
    struct Saved {
        int state = 0; // 0 untouched, 1 absent before, 2 saved
        DWORD type = 0;
        std::vector<BYTE> data;
    } saved[2];

    static HKEY Open() {
        HKEY key = nullptr;
        return RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, (LPSTR) "", REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS
                   ? key
                   : nullptr;
    }
    AutodialForced() {
        HKEY key = Open();
        if (!key) return;
        const DWORD one = 1;
        for (int i = 0; i < 2; i++) {
            Saved &s = saved[i];
            DWORD size = 0;
            LONG rc = RegQueryValueExA(key, kNames[i], nullptr, &s.type, nullptr, &size);
            if (rc == ERROR_SUCCESS) {
                s.data.resize(size);
                rc = RegQueryValueExA(key, kNames[i], nullptr, &s.type, s.data.data(), &size);
                s.data.resize(size);
            }
            s.state = rc == ERROR_SUCCESS ? 2 : rc == ERROR_FILE_NOT_FOUND ? 1 : 0;
            if (s.state) RegSetValueExA(key, kNames[i], 0, REG_BINARY, (const BYTE *)&one, 4);
        }
        RegCloseKey(key);
    }
    ~AutodialForced() {
        HKEY key = Open();
        if (!key) return;
        for (int i = 0; i < 2; i++)
            if (saved[i].state == 2)
                RegSetValueExA(key, kNames[i], 0, saved[i].type, saved[i].data.data(),
                               (DWORD)saved[i].data.size());
            else if (saved[i].state == 1)
                RegDeleteValueA(key, kNames[i]);
        RegCloseKey(key);
    }
};
} // namespace

int ConnectToInternet(int mode) {
    DWORD state = 0;
    if (InternetGetConnectedState(&state, 0) || (state & INTERNET_CONNECTION_CONFIGURED)) return 1;
    if (mode == 2) return 0;
    const DWORD how = INTERNET_AUTODIAL_FORCE_ONLINE | INTERNET_AUTODIAL_FORCE_UNATTENDED;
    BOOL dialled;
    {
        std::optional<AutodialForced> forced; // mode 1 dials with autodial forced on
        if (mode == 1) forced.emplace();
        dialled = InternetAutodial(how, GetDesktopWindow());
    }
    if (!dialled) return 0;
    DialledHere = 1;
    return 2;
}

int HangUpInternet() {
    if (!DialledHere) return 0;
    DialledHere = 0;
    AutodialForced forced;
    return InternetAutodialHangup(0) ? 1 : 0;
}
