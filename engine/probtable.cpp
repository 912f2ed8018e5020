// The probability table in memory and on disk (PROBTBL.DAT), the estimates
// derived from its running sums, and the log file for fatal conditions.
#include "engine/probtable.h"
#include "engine/cards.h"
#include "engine/memblocks.h"
#include "engine/scheduler.h"
#include "engine/scoring.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

TableHeader Header;
void *ProbTable = nullptr;
AccumRecord *CurrentAccums = nullptr;
AccumRecord *BaselineAccums = nullptr;
EstimateRecord *EstimateRecords = nullptr;
int32_t *PriorityIndex = nullptr;
double *PayoffMatrix = nullptr;
float *SurfaceGrids = nullptr;
int8_t *ScoreTable = nullptr;
int FullWriteNeeded = 0;
int LaunchWebHelper = 0;

// Value range and precision goal of each calculation type.
const double ErrorScale[kTypes] = {1.0, 6.0, 4.0, 100.0};
const double PrecisionTarget[kTypes] = {0.001, 0.004, 0.002, 0.01};

void LogLine(const char *format, ...) {
    char path[1024];
    LogFilePath(path, sizeof path);
    FILE *f = std::fopen(path, "a");
    if (!f) return;
    if (format) {
        va_list args;
        va_start(args, format);
        std::vfprintf(f, format, args);
        va_end(args);
    }
    std::fputc('\n', f);
    std::fclose(f);
}

const char *TablePathOverride = nullptr;

void MasterTablePath(char *out, size_t size) {
    if (TablePathOverride) {
        std::snprintf(out, size, "%s", "");
        return;
    }
    char dir[512];
    MasterDirectory(dir, sizeof dir);
    std::snprintf(out, size, "%s/PROBTBL.DAT", dir);
}

void DataTablePath(char *out, size_t size) {
    if (TablePathOverride)
        std::snprintf(out, size, "%s", TablePathOverride);
    else
        std::snprintf(out, size, "%s/PROBTBL.DAT", DataDir);
}

void ComputeEstimate(const AccumRecord *a, EstimateRecord *e) {
    long index = (CurrentAccums && a >= CurrentAccums && a < CurrentAccums + kRecords)
                     ? (long)(a - CurrentAccums)
                     : (long)(e - EstimateRecords);
    int t = (int)(index / kPositions);
    if (t < 0 || t >= kTypes) t = 0;
    if (a->count == 0) {
        e->mean = 0;
        e->err = 1e30;
        return;
    }
    double n = a->count;
    e->mean = RecordMean(a);
    double floorErr = 1.96 * ErrorScale[t] / n;
    double mean = a->sum / n;
    double sdErr = 1.96 * std::sqrt(std::fabs(a->sumSq / n - mean * mean)) / std::sqrt(n);
    e->err = sdErr >= floorErr ? sdErr : floorErr;
    if (AlmostCertainFirst && floorErr > sdErr && floorErr > PrecisionTarget[t])
        e->err = 100 * floorErr;
}

void ComputeAllEstimates() {
    for (int i = 0; i < kRecords; i++)
        ComputeEstimate(&CurrentAccums[i], &EstimateRecords[i]);
}

void FreeProbTable() {
    FreeBlock(ProbTable);
    FreeBlock(PayoffMatrix);
    ProbTable = nullptr;
    PayoffMatrix = nullptr;
    SurfaceGrids = nullptr;
    CurrentAccums = BaselineAccums = nullptr;
    EstimateRecords = nullptr;
    PriorityIndex = nullptr;
}

namespace {
[[noreturn]] void FailAllocation() {
    LogLine("Failed to allocate memory.\n");
    std::exit(0);
}

size_t ReadRecords(FILE *f, AccumRecord *records) {
    return std::fread(records, sizeof(AccumRecord), kRecords, f);
}
} // namespace

int AllocateTableBlocks() {
    FreeProbTable();
    PayoffMatrix = (double *)AllocBlock(kPayoffBlockBytes);
    ProbTable = AllocBlock(kProbTableBytes);
    if (!PayoffMatrix || !ProbTable) {
        FreeProbTable();
        return 0;
    }
    SurfaceGrids = (float *)(PayoffMatrix + kChoices * kChoices);
    SurfaceGrids[0] = -1e30f;
    CurrentAccums = (AccumRecord *)ProbTable;
    BaselineAccums = CurrentAccums + kRecords;
    EstimateRecords = (EstimateRecord *)(BaselineAccums + kRecords);
    PriorityIndex = (int32_t *)(EstimateRecords + kRecords);
    return 1;
}

void LoadProbTable() {
    // A second load (tests, tools) starts afresh; the blocks come zero-filled.
    if (!AllocateTableBlocks()) FailAllocation();

    std::memset(&Header, 0, sizeof Header);
    std::strcpy(Header.Tag, kProbTableTag);

    if (!ScoreTable) {
        ScoreTable = (int8_t *)AllocBlock(kScoreTableBytes);
        if (!ScoreTable) FailAllocation();
        BuildScoreTable();
    }

    Header.DisplayOptions = kDefaultDisplayOptions;
    Header.TransferIntervalDays = 0;

    // Temporaries of saves that were killed mid-write; a living copy's
    // (a preview beside a running copy) stay.
    char path[1024];
    MasterTablePath(path, sizeof path);
    if (path[0]) RemoveStaleTemporaries(path);
    DataTablePath(path, sizeof path);
    RemoveStaleTemporaries(path);

    MasterTablePath(path, sizeof path);
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        MasterMode = 0;
        DataTablePath(path, sizeof path);
        f = std::fopen(path, "rb");
    } else if (!DeltaDue) {
        MasterDirectory(DataDir, sizeof DataDir);
        MasterMode = 1;
    }

    if (f) {
        TableHeader stored;
        std::memset(&stored, 0, sizeof stored);
        size_t got = std::fread(&stored, 1, sizeof stored, f);
        // The stored tag must read as exactly "BRELTOPROBTABLE" with its NUL.
        if (got > 0 && std::memcmp(stored.Tag, kProbTableTag, sizeof kProbTableTag) == 0) {
            std::memcpy(&Header, &stored, sizeof Header);
            ReadRecords(f, BaselineAccums); // a short file leaves the rest zero
            ReadRecords(f, CurrentAccums);
        }
        std::fclose(f);
    }

    if (Header.EpochNumber < 2) {
        if (Header.EpochNumber == 0) FullWriteNeeded = 1;
        Header.EpochNumber = 1;
        EpochDue = 1;
    }

    FillDeck();
    ComputeAllEstimates();
    for (int i = 0; i < kPositions; i++)
        PriorityIndex[i] = i;
    if (CheckMonotonicity) RunMonotonicityCheck();
}

namespace {
// Reads the whole of an existing file that can be opened for update; result
// 0 when it cannot.
int ReadUpdatableFile(const char *path, std::vector<unsigned char> &image) {
    FILE *f = std::fopen(path, "r+b");
    if (!f) return 0;
    image.clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        image.insert(image.end(), buf, buf + n);
    std::fclose(f);
    return 1;
}

void Overlay(std::vector<unsigned char> &image, size_t offset, const void *data, size_t size) {
    if (image.size() < offset + size) image.resize(offset + size, 0);
    std::memcpy(image.data() + offset, data, size);
}
} // namespace

void SaveProbTable(int headerOnly) {
    for (int i = 0; i < kRecords; i++) {
        double mean = EstimateRecords[i].mean;
        if (!MeanIsSavable(mean)) {
            if (MasterMode) LogLine("Bad value: %g %g", (double)i, mean);
            std::exit(0);
        }
    }
    if (MasterMode) {
        std::memcpy(BaselineAccums, CurrentAccums, kAccumBytes);
        Header.StepsSinceDelta = 0;
        FullWriteNeeded = 1;
    }

    // The new image is what an in-place update of the existing file would
    // leave: header at the front, the baseline only on a full write, the
    // totals unless this is a header-only save. It replaces the old file in
    // one rename, so an interrupted save leaves the previous file whole.
    char path[1024];
    std::vector<unsigned char> image;
    int full = 0;
    MasterTablePath(path, sizeof path);
    if (!ReadUpdatableFile(path, image)) {
        DataTablePath(path, sizeof path);
        if (!ReadUpdatableFile(path, image)) {
            image.clear();
            full = 1;
        }
    }
    if (FullWriteNeeded) full = 1;

    Overlay(image, 0, &Header, sizeof Header);
    if (full) Overlay(image, kBaselineOffset, BaselineAccums, kAccumBytes);
    if (headerOnly == 0 || full) Overlay(image, kCurrentOffset, CurrentAccums, kAccumBytes);

    int noTemporary = 0;
    if (!WriteFileAtomic(path, image.data(), image.size(), &noTemporary)) {
        // A directory that refuses new files may still hold a file we may
        // write: update it in place, as a table without a safe swap.
        if (!noTemporary || !WriteFileInPlace(path, image.data(), image.size())) {
            std::printf("Failed to open PROBTBL.DAT for writing.\n");
            std::fflush(stdout);
            return;
        }
        static int told = 0;
        if (!told)
            LogLine(
                "Saved %s in place: its directory refuses new files, so the save is not atomic.",
                path);
        told = 1;
    }
    FullWriteNeeded = 0;

    if (LaunchWebHelper) {
        char dir[512], helper[1024];
        MasterDirectory(dir, sizeof dir);
        std::snprintf(helper, sizeof helper, "%s/vidaze", dir);
        StartProgram(helper, "-a");
        LaunchWebHelper = 0;
    }
}
