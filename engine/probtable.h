// The probability table: records, the 256-byte header, the in-memory arrays,
// PROBTBL.DAT and the estimates derived from the running sums.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kScores = 121;                  // scores 0..120
constexpr int kPositions = kScores * kScores; // 14,641
constexpr int kTypes = 4;                     // calculation types
constexpr int kRecords = kTypes * kPositions; // 58,564

inline int PositionIndex(int dealer, int pone) { return dealer * kScores + pone; }
inline int RecordIndex(int type, int dealer, int pone) {
    return type * kPositions + dealer * kScores + pone;
}
inline int PositionDealer(int position) { return position / kScores; }
inline int PositionPone(int position) { return position % kScores; }

#pragma pack(push, 1)
struct AccumRecord {
    double sum;   // sum of the sampled values
    double sumSq; // sum of their squares
    int32_t count;
};
#pragma pack(pop)
static_assert(sizeof(AccumRecord) == 20);

struct EstimateRecord {
    double mean; // sum / count, 0 without samples
    double err;  // 95 % half-width, 1e30 without samples
};
static_assert(sizeof(EstimateRecord) == 16);

// PROBTBL.DAT header, written verbatim as the file's first 256 bytes.
//
//   Offset Width  Field                 Default
//   0x00   16     Tag                   "BRELTOPROBTABLE", NUL-padded
//   0x10   4      DisplayOptions        0x93F
//   0x14   4      EpochNumber           0, raised to 1 at load
//   0x18   4      StepsSinceEpoch       0
//   0x1C   4      StepsSinceDelta       0
//   0x20   32     UserName              ""
//   0x40   4      TransferIntervalDays  0
//   0x44   4      TransferStartHour     0
//   0x48   4      TransferEndHour       0
//   0x4C   8      LastTransferTime      0 (Julian date, UTC)
//   0x54   128    LocalDirectory        ""
//   0xD4   44     reserved              zero
#pragma pack(push, 1)
struct TableHeader {
    char Tag[16];
    uint32_t DisplayOptions;
    int32_t EpochNumber;
    int32_t StepsSinceEpoch;
    int32_t StepsSinceDelta;
    char UserName[32];
    int32_t TransferIntervalDays;
    int32_t TransferStartHour;
    int32_t TransferEndHour;
    double LastTransferTime;
    char LocalDirectory[128];
    uint8_t Reserved[44];
};
#pragma pack(pop)
static_assert(sizeof(TableHeader) == 256);
static_assert(offsetof(TableHeader, DisplayOptions) == 0x10);
static_assert(offsetof(TableHeader, EpochNumber) == 0x14);
static_assert(offsetof(TableHeader, StepsSinceEpoch) == 0x18);
static_assert(offsetof(TableHeader, StepsSinceDelta) == 0x1C);
static_assert(offsetof(TableHeader, UserName) == 0x20);
static_assert(offsetof(TableHeader, TransferIntervalDays) == 0x40);
static_assert(offsetof(TableHeader, TransferStartHour) == 0x44);
static_assert(offsetof(TableHeader, TransferEndHour) == 0x48);
static_assert(offsetof(TableHeader, LastTransferTime) == 0x4C);
static_assert(offsetof(TableHeader, LocalDirectory) == 0x54);
static_assert(offsetof(TableHeader, Reserved) == 0xD4);

constexpr char kProbTableTag[] = "BRELTOPROBTABLE";
constexpr uint32_t kDefaultDisplayOptions = 0x93F;

// PROBTBL.DAT: header, then BaselineAccums, then CurrentAccums.
constexpr size_t kAccumBytes = sizeof(AccumRecord) * kRecords; // 1,171,280
constexpr size_t kBaselineOffset = 256;
constexpr size_t kCurrentOffset = 256 + kAccumBytes;     // 1,171,536
constexpr size_t kProbFileBytes = 256 + 2 * kAccumBytes; // 2,342,816
// One block: CurrentAccums, BaselineAccums, EstimateRecords, PriorityIndex.
constexpr size_t kProbTableBytes =
    2 * kAccumBytes + sizeof(EstimateRecord) * kRecords + sizeof(int32_t) * kPositions;
static_assert(kProbTableBytes == 3338148);
// The payoff matrix, followed by the 3-D view's four 21 x 21 float grids.
constexpr int kChoices = 360;
constexpr size_t kMatrixBytes = sizeof(double) * kChoices * kChoices;
constexpr size_t kSurfaceGridBytes = 4 * 21 * 21 * sizeof(float);
constexpr size_t kPayoffBlockBytes = kMatrixBytes + kSurfaceGridBytes;
static_assert(kPayoffBlockBytes == 1043856);
constexpr size_t kScoreTableBytes = 371293;

extern TableHeader Header;
extern void *ProbTable; // the one block holding the four arrays
extern AccumRecord *CurrentAccums;
extern AccumRecord *BaselineAccums;
extern EstimateRecord *EstimateRecords;
extern int32_t *PriorityIndex;
extern double *PayoffMatrix; // 360 x 360, then the surface grids
extern float *SurfaceGrids;  // the tail of the PayoffMatrix block
extern int8_t *ScoreTable;

extern int FullWriteNeeded; // the next save rewrites the stored baseline
extern int LaunchWebHelper; // start the web helper after the next save

extern const double ErrorScale[kTypes];
extern const double PrecisionTarget[kTypes];

// The mean of a record's samples, 0 without samples.
inline double RecordMean(const AccumRecord *a) {
    return a->count == 0 ? 0 : a->sum / (double)a->count;
}
// Whether a save accepts an estimate's mean: -121..121; not a number fails.
inline int MeanIsSavable(double mean) { return mean >= -121 && mean <= 121; }

void LoadProbTable();
void SaveProbTable(int headerOnly);
void ComputeEstimate(const AccumRecord *a, EstimateRecord *e);
// Recomputes every estimate from CurrentAccums.
void ComputeAllEstimates();
// Allocates the zero-filled table and matrix blocks and points the arrays
// into them (the grids' marker set to "not built"). Result 0 when memory runs out.
int AllocateTableBlocks();
// Frees the table and matrix blocks (the score table lives on).
void FreeProbTable();

// Appends one formatted line to the log file; a null format writes only the
// newline; nothing happens when the file cannot be opened.
void LogLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Paths of the table file in the master directory and in DataDir.
void MasterTablePath(char *out, size_t size);
void DataTablePath(char *out, size_t size);
// When set, the one table file the program reads and writes (no master file
// is looked for; "" means none). The tools use it to work on a given file.
extern const char *TablePathOverride;
