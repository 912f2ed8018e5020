// Linux stand-ins for the directories, clocks, process start and atomic file
// replacement the portable code relies on.
#include "platform/platform.h"
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

void (*AtomicWriteBeforeRenameHook)() = nullptr;

namespace {
void CopyOut(char *out, size_t size, const std::string &s) {
    if (size == 0) return;
    std::snprintf(out, size, "%s", s.c_str());
}

std::string EnvOr(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

int MakeDirectories(const std::string &dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); i++) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            partial = dir.substr(0, i);
            if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return 0;
        }
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const auto ProcessStart = std::chrono::steady_clock::now();
} // namespace

void BuildRawCommandLine(int argc, char **argv, char *out, size_t size) {
    char exe[4096];
    GetExecutablePath(exe, sizeof exe);
    if (!exe[0] && argc > 0) std::snprintf(exe, sizeof exe, "%s", argv[0]);
    std::string line;
    if (std::strchr(exe, ' '))
        line = std::string("\"") + exe + "\"";
    else
        line = exe;
    for (int i = 1; i < argc; i++) {
        line += ' ';
        line += argv[i];
    }
    CopyOut(out, size, line);
}

void GetExecutablePath(char *out, size_t size) {
    if (size == 0) return;
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    out[n > 0 ? n : 0] = 0;
}

void MasterDirectory(char *out, size_t size) {
    CopyOut(out, size, StripTrailingSlash(EnvOr("BRELTO_MASTER_DIR", "/var/lib/brelto")));
}

void LogFilePath(char *out, size_t size) {
    const char *log = std::getenv("BRELTO_LOG_FILE");
    if (log && *log) return CopyOut(out, size, log);
    CopyOut(out, size, StripTrailingSlash(EnvOr("TMPDIR", "/tmp")) + "/TEST.TXT");
}

int UserDataDirectory(char *out, size_t size) {
    std::string base = EnvOr("XDG_DATA_HOME", "");
    if (base.empty()) base = EnvOr("HOME", "/tmp") + "/.local/share";
    std::string dir = StripTrailingSlash(base) + "/brelto";
    CopyOut(out, size, dir);
    return MakeDirectories(dir);
}

int DirectoryWritable(const char *dir) { return access(dir[0] ? dir : ".", W_OK) == 0; }

void HomeDirectory(char *out, size_t size) { CopyOut(out, size, EnvOr("HOME", "/")); }

void CurrentDirectory(char *out, size_t size) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) buf[0] = 0;
    CopyOut(out, size, buf);
}

uint32_t ProcessMilliseconds() {
    auto d = std::chrono::steady_clock::now() - ProcessStart;
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

uint32_t TimeGetTime() {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

int StartProgram(const char *path, const char *parameters) {
    if (access(path, X_OK) != 0) return 0;
    char *args[] = {const_cast<char *>(path), const_cast<char *>(parameters), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid, path, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

int WriteFileAtomic(const char *path, const void *data, size_t size) {
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "/." + name + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return 0;
    struct stat st;
    mode_t mode = 0644;
    if (stat(path, &st) == 0)
        mode = st.st_mode & 07777;
    else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    const char *p = (const char *)data;
    size_t left = size;
    int ok = 1;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = 0;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    if (ok && fsync(fd) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    if (ok && AtomicWriteBeforeRenameHook) AtomicWriteBeforeRenameHook();
    if (ok && rename(temp.c_str(), path) != 0) ok = 0;
    if (!ok) {
        unlink(temp.c_str());
        return 0;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

void ShowPlatformMessage(const char *text, const char *caption) {
    (void)caption;
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}
