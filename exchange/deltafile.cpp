// Sending delta files (client), collecting and merging them (master), the
// directory enumeration and the user credit file.
#include "exchange/deltafile.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "exchange/codec.h"
#include "exchange/exchangefiles.h"
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "exchange/transfer.h"
#include "platform/entropy.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// After this, the next delta reports only work done from here on. FullWriteNeeded asks for the
// table to be written out in full.
void MoveBaseline() {
    std::memcpy(BaselineAccums, CurrentAccums, kAccumBytes);
    FullWriteNeeded = 1;
    Header.StepsSinceDelta = 0;
}

// Only ASCII letters are changed; bytes outside A..Z are left as they are.
void LowerCase(char *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = (char)(*s - 'A' + 'a');
}

// Case-insensitive match of a name against a pattern with '*' and '?'.
int WildcardMatch(const char *pattern, const char *name) {
    // A '*' first tries matching nothing, then consumes one name character and tries again. For
    // example, "BRT*.DAT" matches "brt1a2b3.dat" once the star has taken "1a2b3".
    if (!*pattern) return !*name;
    if (*pattern == '*')
        return WildcardMatch(pattern + 1, name) || (*name && WildcardMatch(pattern, name + 1));
    if (!*name) return 0;
    if (*pattern != '?' &&
        std::tolower((unsigned char)*pattern) != std::tolower((unsigned char)*name))
        return 0;
    return WildcardMatch(pattern + 1, name + 1);
}

// State shared between FindFiles calls: the sorted list of matches and the index of the next one
// to hand out.
std::vector<std::string> FoundFiles;
size_t FoundNext = 0;
} // namespace

int FindFiles(const char *pattern, char *outPath, int outSize) {
    if (pattern && *pattern) {
        FoundFiles.clear();
        FoundNext = 0;
        std::string p(pattern);
        // The pattern splits at its last '/'. A pattern with no '/' searches the current directory
        // "." with the whole pattern as the wildcard.
        size_t slash = p.rfind('/');
        std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
        std::string wild = slash == std::string::npos ? p : p.substr(slash + 1);
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue; // hidden files, "." and ".."
            std::error_code sec;
            if (!it->is_regular_file(sec)) continue;
            if (WildcardMatch(wild.c_str(), name.c_str())) FoundFiles.push_back(dir + "/" + name);
        }
        // Sorting makes the order of the returned paths independent of the file system's listing
        // order.
        std::sort(FoundFiles.begin(), FoundFiles.end());
    }
    // Running out also resets the list, so a continue call made after the end, or before any
    // start, keeps returning 1.
    if (FoundNext >= FoundFiles.size()) {
        FoundFiles.clear();
        FoundNext = 0;
        return 1;
    }
    std::snprintf(outPath, (size_t)outSize, "%s", FoundFiles[FoundNext++].c_str());
    return 0;
}

int CreditUser(const char *name, int credit) {
    char dir[512], path[1024];
    MasterDirectory(dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s/USER.DAT", dir);

    size_t size = 0;
    uint8_t *bytes = ReadFileBlock(path, &size);
    UserFileHeader h;
    std::memset(&h, 0, sizeof h);
    if (!bytes) {
        // A missing file starts a fresh user list. A file that exists but cannot be read, or one
        // whose header is malformed, returns without writing, so existing credits are never
        // overwritten.
        if (access(path, F_OK) == 0) return 0; // there, but unreadable
        std::memcpy(h.tag, kUserTag, sizeof kUserTag);
    } else {
        std::memcpy(&h, bytes, size < sizeof h ? size : sizeof h);
        // userCount is checked against the bytes that actually follow the header, so the copy
        // below cannot read past the file image.
        if (size < sizeof h || !TagIs(h.tag, kUserTag) || h.userCount < 0 ||
            (size_t)h.userCount > (size - sizeof h) / sizeof(UserRecord)) {
            FreeBlock(bytes);
            return 0;
        }
    }
    std::vector<UserRecord> users((size_t)h.userCount);
    if (h.userCount > 0)
        std::memcpy(users.data(), bytes + sizeof h, users.size() * sizeof(UserRecord));
    FreeBlock(bytes);

    char who[32];
    // An empty or null name is credited as "Anonymous". Names longer than 31 bytes are cut, and
    // matching ignores letter case.
    std::snprintf(who, sizeof who, "%s", name && *name ? name : "Anonymous");
    UserRecord *record = nullptr;
    for (UserRecord &u : users) {
        // A NUL is forced into each stored name before comparing, so an unterminated record cannot
        // run past its field.
        u.name[31] = 0;
        if (strcasecmp(u.name, who) == 0) {
            record = &u;
            break;
        }
    }
    if (!record) {
        users.push_back(UserRecord{});
        record = &users.back();
    }
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, who, std::strlen(who));
    int64_t total = (int64_t)record->credit + credit;
    // The sum is taken in 64 bits and clamped to int32: 2,147,483,000 + 1,000 stays at
    // 2,147,483,647.
    record->credit = (int32_t)std::clamp<int64_t>(total, INT_MIN, INT_MAX);
    // The stable sort keeps the file ordered by ascending credit, and users with equal credit keep
    // their relative order.
    std::stable_sort(users.begin(), users.end(),
                     [](const UserRecord &a, const UserRecord &b) { return a.credit < b.credit; });

    h.userCount = (int32_t)users.size();
    std::vector<uint8_t> image(sizeof h + users.size() * sizeof(UserRecord));
    std::memcpy(image.data(), &h, sizeof h);
    if (!users.empty())
        std::memcpy(image.data() + sizeof h, users.data(), users.size() * sizeof(UserRecord));
    WriteFileAtomic(path, image.data(), image.size());
    return 0;
}

int SendDeltaFile() {
    // A master does not send a file; it only moves its baseline forward.
    if (MasterMode != 0) {
        MoveBaseline();
        DeltaDue = 0;
        return 0;
    }
    auto *buffer = (uint8_t *)AllocBlock(kExchangeBufferBytes);
    if (!buffer) {
        DeltaDue = 0;
        return 0;
    }
    int mode = ConnectionMode();
    char dir[256];
    if (mode == kConnectLocalFiles) {
        if (!Header.LocalDirectory[0]) HomeDirectory(Header.LocalDirectory, 128);
        std::snprintf(dir, sizeof dir, "%.127s", Header.LocalDirectory);
    } else {
        std::snprintf(dir, sizeof dir, "%s", DataDir);
    }
    TrimDirectorySeparator(dir);
    size_t len = std::strlen(dir);
    // After trimming, a root directory still ends in its separator, so no second one is added. Any
    // other directory gets one.
    const char separator[2] = {len > 0 && IsPathSeparator(dir[len - 1]) ? '\0' : kPathSeparator, 0};

    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char name[16], path[512];
    int c[5];
    // The generator's draw stays where it is (the deals that follow do not
    // change); the system's entropy keeps copies seeded alike apart.
    for (int &x : c)
        x = alphabet[((uint32_t)NextRandom() + EntropyWord() % 36) % 36];
    std::snprintf(name, sizeof name, "BRT%c%c%c%c%c.DAT", c[0], c[1], c[2], c[3], c[4]);
    std::snprintf(path, sizeof path, "%s%s%s", dir, separator, name);

    auto *delta = (AccumRecord *)buffer;
    std::memset(delta, 0, kAccumBytes);
    // Only records whose sample count grew since the baseline are reported, for example baseline
    // count 10 and current count 13 give count 3. Every other record stays zero.
    for (int i = 0; i < kRecords; i++) {
        if (BaselineAccums[i].count < CurrentAccums[i].count) {
            delta[i].sum = CurrentAccums[i].sum - BaselineAccums[i].sum;
            delta[i].sumSq = CurrentAccums[i].sumSq - BaselineAccums[i].sumSq;
            delta[i].count = CurrentAccums[i].count - BaselineAccums[i].count;
        }
    }
    DeltaFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.tag, kDeltaTag, sizeof kDeltaTag);
    // Only the name: the rest of the field stays zero.
    std::memcpy(h.userName, Header.UserName, strnlen(Header.UserName, sizeof h.userName - 1));
    size_t length = 0;
    uint8_t *image = BuildExchangeImage(buffer, &h, sizeof h, delta, &length);

    // A short write, or a table that could not be encoded, leaves no file.
    int written = 0;
    // BuildExchangeImage returns null when it fails, and no file is opened in that case.
    FILE *f = image ? std::fopen(path, "wb") : nullptr;
    if (f) {
        written = std::fwrite(image, 1, length, f) == length;
        written &= std::fflush(f) == 0;
        written &= std::fclose(f) == 0;
        if (!written) std::remove(path);
    }
    FreeBlock(buffer);
    DeltaDue = 0;
    if (!written) return 0;

    // In local-files mode the written file stays in the directory. Otherwise the local copy is
    // removed whether or not the upload succeeded.
    if (mode != kConnectLocalFiles) {
        char host[256], remote[600];
        ProjectFtpHost(host, sizeof host);
        std::snprintf(remote, sizeof remote, "%s/incoming/%s", host, name);
        LowerCase(remote);
        // Never over another sender's file: a name taken fails the upload,
        // and the next file (another name) reports the same work again.
        int rc = UploadFile(path, remote, kUploadUser, nullptr, kUploadNewName);
        std::remove(path);
        if (rc != 0) return 0;
    }
    // The baseline moves only after the file was written (local mode) or accepted by the upload.
    // On any failure the same work is reported again later.
    MoveBaseline();
    return 0;
}

namespace {
// Merges one delta file; result 1 when it was merged. Files that cannot be
// read for want of memory or access stay for a later collection; bad ones
// are deleted.
int CollectOneFile(const char *path, AccumRecord *scratch) {
    size_t size = 0;
    uint8_t *bytes = ReadFileBlock(path, &size);
    if (!bytes) return 0;
    char user[32], reason[256] = "unknown tag";
    int merged = 0;
    // The minimum sizes are checked before the tags are compared. Files of unknown form keep
    // "unknown tag" as the logged reason.
    if (size >= 16 && TagIs((const char *)bytes, kDeltaTag)) {
        if (ReadDeltaImage(bytes, size, scratch, user, reason, sizeof reason) &&
            CheckIncomingTable(scratch, CurrentAccums, 1, reason, sizeof reason)) {
            // The record-wise addition happens only after both the read and the table check have
            // passed, so a refused file leaves CurrentAccums unchanged.
            for (int i = 0; i < kRecords; i++) {
                CurrentAccums[i].sum += scratch[i].sum;
                CurrentAccums[i].sumSq += scratch[i].sumSq;
                CurrentAccums[i].count += scratch[i].count;
            }
            // Credit is floored and capped at INT_MAX before it is handed to CreditUser.
            double credit = std::floor(DeltaCredit(scratch));
            CreditUser(user, credit > INT_MAX ? INT_MAX : (int)credit);
            merged = 1;
        }
    } else if (size >= 12 && TagIs((const char *)bytes, kLegacyDeltaTag)) {
        LegacyDeltaRecord *records = nullptr;
        int count = 0;
        if (ReadLegacyDeltaImage(bytes, size, &records, &count, user, reason, sizeof reason)) {
            // Legacy records are merged into a copy of the current table and committed only if the
            // merged table passes CheckMergedRecords.
            std::memcpy(scratch, CurrentAccums, kAccumBytes);
            double credit = std::floor(MergeLegacyRecords(scratch, records, count));
            if (CheckMergedRecords(scratch, CurrentAccums, reason, sizeof reason)) {
                std::memcpy(CurrentAccums, scratch, kAccumBytes);
                CreditUser(user, credit > INT_MAX ? INT_MAX : (int)credit);
                merged = 1;
            }
            FreeBlock(records);
        } else if (std::strcmp(reason, "out of memory") == 0) {
            FreeBlock(bytes);
            return 0; // stays for the next collection
        }
    }
    if (!merged) LogLine("Refused %s: %s", path, reason);
    FreeBlock(bytes);
    // Files reaching this point are deleted whether they were merged or refused.
    std::remove(path);
    return merged;
}
} // namespace

void CollectDeltaFiles() {
    char dir[512];
    MasterDirectory(dir, sizeof dir);
    // In remote modes the incoming files are first downloaded into the master directory, then
    // merged together with any files already there.
    if (ConnectionMode() != kConnectLocalFiles) {
        char remote[600], local[600];
        std::snprintf(remote, sizeof remote, "%s/public_ftp/incoming/brt*.dat",
                      TransferSettings.FtpHost);
        std::snprintf(local, sizeof local, "%s/", dir);
        DownloadMatchingFiles(remote, local, TransferSettings.FtpUser,
                              TransferSettings.FtpPassword);
    }
    int merged = 0;
    // One scratch table serves every file in turn. Without it, nothing is merged, but the master
    // state below is still set.
    auto *scratch = (AccumRecord *)AllocBlock(kAccumBytes);
    if (scratch) {
        char pattern[600], path[1024];
        std::snprintf(pattern, sizeof pattern, "%s/BRT*.DAT", dir);
        for (int rc = FindFiles(pattern, path, sizeof path); rc == 0;
             rc = FindFiles(nullptr, path, sizeof path))
            merged += CollectOneFile(path, scratch);
        FreeBlock(scratch);
    }
    // Estimates, the epoch flag and the priority order change only when at least one file was
    // merged.
    if (merged > 0) {
        ComputeAllEstimates();
        EpochDue = 1;
        SortPriorityIndex();
    }
    MasterMode = 2;
    MasterCountdown = 2400;
}
