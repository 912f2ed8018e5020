// Fetching and applying an epoch (client) and publishing one (master).
#include "exchange/epochfile.h"
#include "engine/memblocks.h"
#include "engine/probtable.h"
#include "engine/scheduler.h"
#include "exchange/codec.h"
#include "exchange/exchangefiles.h"
#include "exchange/hosts.h"
#include "exchange/internet.h"
#include "exchange/transfer.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <cstdio>
#include <cstring>

namespace {
// The result is DownloadUrl's, where 0 means success as the callers test it. The local copy always
// lands in DataDir under the same file name.
int DownloadToDataDir(const char *file, char *localPath, size_t size) {
    char host[256], url[kUrlSize];
    ProjectWebHost(host, sizeof host);
    std::snprintf(url, sizeof url, "http://%s/%s", host, file);
    std::snprintf(localPath, size, "%s/%s", DataDir, file);
    return DownloadUrl(url, localPath, kDownloadAlways);
}

// Applies a decoded epoch under the client's unreported work. Result 0 when
// the outcome would not pass the table's checks (nothing changes then).
int ApplyEpoch(const AccumRecord *epoch, AccumRecord *scratch, char *reason, size_t reasonSize) {
    // The client's unreported work (Current - Baseline) is laid on top of the epoch. It is dropped
    // when nothing new was counted or while the epoch number is below 3.
    for (int i = 0; i < kRecords; i++) {
        AccumRecord pending = {CurrentAccums[i].sum - BaselineAccums[i].sum,
                               CurrentAccums[i].sumSq - BaselineAccums[i].sumSq,
                               CurrentAccums[i].count - BaselineAccums[i].count};
        if (pending.count < 1 || Header.EpochNumber < 3) pending = {0, 0, 0};
        AccumRecord base = epoch[i];
        // An epoch record with no samples counts as all zero, including its sums.
        if (base.count == 0) base = {0, 0, 0};
        scratch[i] = {base.sum + pending.sum, base.sumSq + pending.sumSq, 0};
        // Counts are added in 64 bits: 2,147,483,000 + 1,000 exceeds INT32_MAX, so the whole epoch
        // is refused.
        int64_t count = (int64_t)base.count + pending.count;
        if (count > INT32_MAX) {
            std::snprintf(reason, reasonSize, "record %d would count too many samples", i);
            return 0;
        }
        scratch[i].count = (int32_t)count;
    }
    // Globals are written only after the whole outcome has been checked. With epoch count 100 and
    // 5 pending samples, Baseline becomes 100 and Current 105, so the next delta still reports the
    // 5.
    if (!CheckIncomingTable(scratch, nullptr, 0, reason, reasonSize)) return 0;
    for (int i = 0; i < kRecords; i++) {
        BaselineAccums[i] = epoch[i].count == 0 ? AccumRecord{0, 0, 0} : epoch[i];
        CurrentAccums[i] = scratch[i];
        ComputeEstimate(&CurrentAccums[i], &EstimateRecords[i]);
    }
    return 1;
}

int UploadWithRetries(const char *localPath, const void *data, int length, const char *remote) {
    // A negative retry count fails without any attempt. Otherwise there are retries + 1 attempts,
    // stopping at the first success. A null localPath means the buffer is uploaded instead.
    if (TransferSettings.UploadRetries < 0) return 1;
    for (int attempt = 0; attempt <= TransferSettings.UploadRetries; attempt++) {
        int rc = localPath ? UploadFile(localPath, remote, TransferSettings.FtpUser,
                                        TransferSettings.FtpPassword)
                           : UploadBuffer(data, length, remote, TransferSettings.FtpUser,
                                          TransferSettings.FtpPassword);
        if (rc == 0) return 0;
    }
    return 1;
}
} // namespace

int FetchEpoch() {
    // The counters and the due flag are cleared first, so a failed fetch still counts as an
    // attempt.
    Header.StepsSinceEpoch = 0;
    EpochDue = 0;
    char path[600];
    if (ConnectionMode() != kConnectLocalFiles && Header.EpochNumber > 1) {
        if (DownloadToDataDir("epochnum.dat", path, sizeof path) != 0) return 0;
        FILE *f = std::fopen(path, "rb");
        if (!f) return 0;
        int32_t published = 0;
        // The number is read in the host's byte order, the same order in which PublishEpoch
        // uploads it. A short file reads as 0 and is never newer.
        if (std::fread(&published, 1, 4, f) != 4) published = 0;
        std::fclose(f);
        std::remove(path);
        if (published <= Header.EpochNumber) return 0;
        if (DownloadToDataDir("epoch.dat", path, sizeof path) != 0) return 0;
    }
    // In local-files mode, or while the epoch number is 1 or less, the epoch.dat already in
    // DataDir is read without downloading.
    std::snprintf(path, sizeof path, "%s/epoch.dat", DataDir);
    size_t size = 0;
    FILE *probe = std::fopen(path, "rb");
    if (!probe) {
        if (Header.EpochNumber == 1) {
            Header.EpochNumber = 2;
            EpochDue = 1;
            FullWriteNeeded = 1;
            LastAttemptTime = 0;
        }
        return 0;
    }
    std::fclose(probe);
    uint8_t *bytes = ReadFileBlock(path, &size);
    if (!bytes) return 0;
    // The first half receives the decoded epoch and the second half serves as ApplyEpoch's scratch
    // table.
    auto *tables = (AccumRecord *)AllocBlock(2 * kAccumBytes);
    if (!tables) {
        FreeBlock(bytes);
        return 0;
    }
    int number = 0;
    char reason[160];
    // Only a strictly newer epoch that applies cleanly changes the epoch number.
    if (ReadEpochImage(bytes, size, tables, &number, reason, sizeof reason) &&
        Header.EpochNumber < number &&
        ApplyEpoch(tables, tables + kRecords, reason, sizeof reason)) {
        Header.EpochNumber = number;
        FullWriteNeeded = 1;
        SortPriorityIndex();
        RedrawRequest = 1;
    }
    FreeBlock(tables);
    FreeBlock(bytes);
    return 0;
}

int PublishEpoch() {
    auto *buffer = (uint8_t *)AllocBlock(kExchangeBufferBytes);
    if (!buffer) return 0;
    // The number is raised before writing, so the published file carries the new number.
    Header.EpochNumber++;

    // End-game records follow from the win fraction x of the positions where
    // both players are past 90: game points 4x - 2, "1 and 2" 2x - 1, and the
    // spread at (120, 120) 2x - 1.
    for (int d = 91; d <= 120; d++) {
        for (int p = 91; p <= 120; p++) {
            const AccumRecord &w = CurrentAccums[RecordIndex(0, d, p)];
            double S = w.sum, Q = w.sumSq, n = w.count;
            AccumRecord &g = CurrentAccums[RecordIndex(1, d, p)];
            // For samples x the derived value is 4x - 2, so its sum is 4S - 2n and its sum of
            // squares is Σ(4x - 2)² = 16Q - 16S + 4n. A derived record is replaced only when it
            // has fewer samples than the win record.
            if (g.count < w.count) g = {4.0 * S - 2.0 * n, 16.0 * Q - 16.0 * S + 4.0 * n, w.count};
            AccumRecord &o = CurrentAccums[RecordIndex(2, d, p)];
            if (o.count < w.count) o = {2.0 * S - n, 4.0 * Q - 4.0 * S + n, w.count};
            if (d == 120 && p == 120) {
                AccumRecord &s = CurrentAccums[RecordIndex(3, d, p)];
                if (s.count < w.count) s = {2.0 * S - n, 4.0 * Q - 4.0 * S + n, w.count};
            }
        }
    }

    EpochFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.tag, kEpochTag, sizeof kEpochTag);
    h.epochNumber = Header.EpochNumber;
    size_t length = 0;
    uint8_t *image = BuildExchangeImage(buffer, &h, sizeof h, CurrentAccums, &length);
    char path[600];
    std::snprintf(path, sizeof path, "%s/epoch.dat", DataDir);
    int written = image && WriteFileAtomic(path, image, length);
    FreeBlock(buffer);
    if (!written) return 0;
    Header.StepsSinceEpoch = 0;
    EpochDue = 0;

    if (ConnectionMode() != kConnectLocalFiles) {
        char remote[1100];
        // An empty EpochDirectory gives "host/epoch.dat"; "dir" gives "host/dir/epoch.dat".
        const char *sep = TransferSettings.EpochDirectory[0] ? "/" : "";
        std::snprintf(remote, sizeof remote, "%s/%s%sepoch.dat", TransferSettings.FtpHost,
                      TransferSettings.EpochDirectory, sep);
        // epochnum.dat sends clients to epoch.dat: it goes up only once the
        // new epoch.dat is in place, so it never names one that is missing.
        if (UploadWithRetries(path, nullptr, 0, remote) == 0) {
            std::snprintf(remote, sizeof remote, "%s/%s%sepochnum.dat", TransferSettings.FtpHost,
                          TransferSettings.EpochDirectory, sep);
            int32_t number = Header.EpochNumber;
            UploadWithRetries(nullptr, &number, 4, remote);
        }
        // The web helper is flagged whether or not the uploads succeeded.
        LaunchWebHelper = 1;
    }
    RedrawRequest = 1;
    return 0;
}
