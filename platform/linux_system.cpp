// Linux stand-ins for the directories, clocks, process start and atomic file
// replacement the portable code relies on.
#include "platform/platform.h"
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Passed to posix_spawn so that a started program inherits this process's environment.
extern char **environ;

// Null means no call; when set, it runs after the temporary is written and synced and before the
// rename.
void (*AtomicWriteBeforeRenameHook)() = nullptr;

namespace {
// snprintf truncates to size-1 characters and always terminates when size is above zero.
void CopyOut(char *out, size_t size, const std::string &s) {
    if (size == 0) return;
    std::snprintf(out, size, "%s", s.c_str());
}

// An empty variable is treated as unset.
std::string EnvOr(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// A lone "/" is kept; "/tmp//" becomes "/tmp".
std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Creates each prefix that ends at a '/' (skipping the leading one, so "" is never tried) and then
// the whole path: "/a/b" makes "/a" then "/a/b". Existing parts are fine; the final stat decides
// the result, so a plain file at the path gives 0.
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

// Set during static initialisation, so ProcessMilliseconds counts from program start rather than
// from its first call; the 32-bit result wraps after about 49.7 days.
const auto ProcessStart = std::chrono::steady_clock::now();
} // namespace

// The executable path is quoted only when it contains a space; arguments are appended unquoted
// with one space each. argv[0] is used when /proc/self/exe cannot be read.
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
    // readlink does not terminate its output, so the NUL is added here; a failure leaves an empty
    // string.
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

// The path is written even when creating it fails; the result is 1 only when the directory exists
// afterwards.
int UserDataDirectory(char *out, size_t size) {
    std::string base = EnvOr("XDG_DATA_HOME", "");
    if (base.empty()) base = EnvOr("HOME", "/tmp") + "/.local/share";
    std::string dir = StripTrailingSlash(base) + "/brelto";
    CopyOut(out, size, dir);
    return MakeDirectories(dir);
}

// An empty path means the current directory.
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

// The steady clock's count truncated to 32 bits; differences taken in unsigned arithmetic, as the
// message loop does, stay correct across a wrap.
uint32_t TimeGetTime() {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// parameters goes to the program as one argument with no splitting; a null parameters ends the
// list after the path. Standard input becomes /dev/null, the child is not waited for, and 1 only
// means the spawn started.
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

namespace {
// The file a path finally names: symbolic links followed (the last one may
// dangle), so that a save replaces the target and leaves the link in place.
std::string FollowLinks(const std::string &path) {
    std::string p = path;
    // At most 40 links are followed; a relative target is resolved against the directory of the
    // link that names it.
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[4096];
        ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = 0;
        if (target[0] == '/') {
            p = target;
        } else {
            size_t slash = p.rfind('/');
            p = slash == std::string::npos ? std::string(target) : p.substr(0, slash + 1) + target;
        }
    }
    return p;
}

void SplitPath(const std::string &path, std::string &dir, std::string &name) {
    size_t slash = path.rfind('/');
    // "/file" gives dir "/" and name "file"; "file" gives "."; "a/b" gives "a" and "b".
    dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporaries of a file are named ".<name>.XXXXXX" beside it; the writer
// holds an exclusive lock on its temporary for as long as it lives.
std::string TemporaryPrefix(const std::string &name) { return "." + name + "."; }

// Short writes continue from where they stopped and EINTR is retried; a zero-byte write counts as
// failure so the loop cannot spin.
int WriteAll(int fd, const void *data, size_t size) {
    const char *p = (const char *)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        size -= (size_t)n;
    }
    return 1;
}

// The directory is synced so that the entry changed by the rename reaches the disk too; errors are
// ignored.
void SyncDirectory(const std::string &dir) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}
} // namespace

// Steps: resolve links, create and lock a temporary beside the target, give it the target's mode,
// write and sync it, rename it over the target, then sync the directory. *noTemporary becomes 1
// only when creating the temporary is refused with EACCES or EPERM.
int WriteFileAtomic(const char *path, const void *data, size_t size, int *noTemporary) {
    if (noTemporary) *noTemporary = 0;
    std::string target = FollowLinks(path), dir, name;
    SplitPath(target, dir, name);
    std::string temp;
    int fd = -1;
    // A stale-temporary sweep may take a temporary between its creation and
    // our lock; such a one is unlinked by then, and we make another.
    for (int attempt = 0; attempt < 5 && fd < 0; attempt++) {
        temp = dir + "/" + TemporaryPrefix(name) + "XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            if (noTemporary) *noTemporary = errno == EACCES || errno == EPERM;
            return 0;
        }
        struct stat st;
        // st_nlink of zero means a sweep unlinked the file before the lock was taken, so writing
        // to it would be lost.
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return 0;
    struct stat st;
    mode_t mode;
    // An existing target keeps its permission bits; a new file gets 0666 less the umask, which can
    // only be read by setting it and setting it back.
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    int ok = WriteAll(fd, data, size);
    if (ok && fsync(fd) != 0) ok = 0;
    if (ok && AtomicWriteBeforeRenameHook) AtomicWriteBeforeRenameHook();
    // rename replaces the resolved target in one step, so a symbolic link at path stays in place
    // and readers see the old or the new content, never a mix.
    if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = 0;
    if (!ok) unlink(temp.c_str());
    close(fd); // releases the lock, after the rename
    if (!ok) return 0;
    SyncDirectory(dir);
    return 1;
}

// Overwrites from offset 0 and truncates only when the old file was longer; a failure can leave
// the file partly written. A failing close also counts as failure.
int WriteFileInPlace(const char *path, const void *data, size_t size) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return 0;
    int ok = WriteAll(fd, data, size);
    struct stat st;
    if (ok && fstat(fd, &st) == 0 && (size_t)st.st_size > size && ftruncate(fd, (off_t)size) != 0)
        ok = 0;
    if (ok && fsync(fd) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    return ok;
}

int RemoveStaleTemporaries(const char *path) {
    std::string target = FollowLinks(path), dir, name;
    SplitPath(target, dir, name);
    std::string prefix = TemporaryPrefix(name);
    DIR *d = opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> candidates;
    while (struct dirent *e = readdir(d)) {
        std::string entry = e->d_name;
        // Names are the prefix plus exactly six characters, the length mkostemp's XXXXXX becomes.
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0)
            candidates.push_back(dir + "/" + entry);
    }
    closedir(d);
    int removed = 0;
    for (const std::string &c : candidates) {
        // O_NOFOLLOW refuses symbolic links; O_NONBLOCK keeps the open from blocking on something
        // like a FIFO given that name.
        int fd = open(c.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // A lock we can take means that no living copy writes this file.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(c.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev && unlink(c.c_str()) == 0)
            removed++;
        close(fd);
    }
    return removed;
}

// The caption is ignored; the text goes to standard output and is flushed at once.
void ShowPlatformMessage(const char *text, const char *caption) {
    (void)caption;
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

int FullPath(const char *path, char *out, size_t size) {
    char full[PATH_MAX];
    // Fails when the path does not exist or the resolved path plus its NUL does not fit in size.
    if (!realpath(path, full) || std::strlen(full) >= size) return 0;
    std::memcpy(out, full, std::strlen(full) + 1);
    return 1;
}

// Nothing to do on this platform.
void ChangeSaverPassword(intptr_t) {}
