// Layouts shared by the exchanged files (delta files, legacy delta files,
// USER.DAT, epoch.dat), the record delta filter, and the value checks every
// incoming table passes before it touches the probability table.
#pragma once
#include "engine/probtable.h"
#include <cstddef>
#include <cstdint>

// Delta file (current format), "BRT?????.DAT":
//   Offset  Size  Field
//   0       16    tag "BRELTODELTAFILE", NUL
//   16      4     u32 total length = 52 + N + 4
//   20      32    user name, NUL-terminated, rest zero
//   52      N     block that decodes to the filtered 1,171,280-byte delta table
//   52+N    4     u32 checksum of bytes 0 .. 52+N-1
#pragma pack(push, 1)
struct DeltaFileHeader {
    char tag[16];
    uint32_t totalLength;
    char userName[32];
};
static_assert(sizeof(DeltaFileHeader) == 52);

// Legacy delta file (read only):
//   0   12  tag "BRELTODELTA", NUL
//   12  4   i32 record count R
//   16  4   i32 total length = 56 + data length
//   20  4   reserved
//   24  32  user name
//   56  ..  legacy block (initial code size 8) decoding to R x 26 bytes
struct LegacyDeltaHeader {
    char tag[12];
    int32_t recordCount;
    int32_t totalLength;
    int32_t reserved;
    char userName[32];
};
static_assert(sizeof(LegacyDeltaHeader) == 56);

// One legacy record after the filter is undone: a type-0 position index and
// real-valued sums and count.
struct LegacyDeltaRecord {
    uint16_t position;
    double sum;
    double sumSq;
    double count;
};
static_assert(sizeof(LegacyDeltaRecord) == 26);

// USER.DAT (master): header, then U records sorted by credit, ascending.
//   0   16  tag "BRELTOUSERFILE", NUL, one zero byte
//   16  4   i32 user count U
//   20  36U UserRecord: char name[32] (NUL-terminated), i32 credit
struct UserFileHeader {
    char tag[16];
    int32_t userCount;
};
static_assert(sizeof(UserFileHeader) == 20);
struct UserRecord {
    char name[32];
    int32_t credit;
};
static_assert(sizeof(UserRecord) == 36);

// epoch.dat:
//   0     16  tag "BRELTOEPOCHFILE", NUL
//   16    4   u32 total length = 24 + N + 4
//   20    4   i32 epoch number
//   24    N   block decoding to the master's filtered CurrentAccums
//   24+N  4   u32 checksum of bytes 0 .. 24+N-1
// epochnum.dat: the epoch number alone, 4 bytes.
struct EpochFileHeader {
    char tag[16];
    uint32_t totalLength;
    int32_t epochNumber;
};
static_assert(sizeof(EpochFileHeader) == 24);
#pragma pack(pop)

constexpr char kDeltaTag[] = "BRELTODELTAFILE";
constexpr char kLegacyDeltaTag[] = "BRELTODELTA";
constexpr char kUserTag[] = "BRELTOUSERFILE";
constexpr char kEpochTag[] = "BRELTOEPOCHFILE";
// Room for the encoded table: a stored block is at most one byte longer
// than the data, with some slack.
constexpr int kEncodedCapacity = (int)kAccumBytes + 13;
// Working buffer of a send or publish: the filtered table, then the file
// image (header, block of at most kEncodedCapacity bytes, checksum).
constexpr size_t kExchangeBufferBytes = kAccumBytes + 64 + kEncodedCapacity + 4;
// The largest decoded legacy table accepted (records of 26 bytes).
constexpr int64_t kLegacyMaxBytes = 4 * 1024 * 1024;

// Record delta filter over `records` records of `size` bytes: each byte
// becomes its difference from the same byte of the record before (mod 256).
void ApplyRecordFilter(uint8_t *data, int records, int size);
void UndoRecordFilter(uint8_t *data, int records, int size);

// Whether a tag field holds exactly `tag` with its NUL.
int TagIs(const char *field, const char *tag);
// A user-name field as text: up to its NUL, at most 31 characters.
void UserNameFromField(char out[32], const char *field, size_t fieldSize);

// The range every sample of a calculation type lies in: win chance 0..1,
// game points -3..3, "1 and 2" earnings -2..2, spread points -121..121.
void TypeBounds(int type, double *lo, double *hi);
// Whether `count` (> 0) samples of the type can have these sums: the mean
// within the type's range, the mean square no lower than the square of the
// mean and no higher than the square of the bound, each with a slack for
// the rounding of large running totals. Non-finite values never pass.
int RecordWithinBounds(int type, double sum, double sumSq, double count);

// Checks an incoming table of kRecords records. Counts are at least 0 and
// sums finite; a record without samples carries no sums when `strictEmpty`
// is set and is otherwise not looked at; every record with samples keeps
// its type's bounds on its own and, with `base`, once added to base (and
// its count stays within i32). Only the records the table brings are
// judged, so a bad record elsewhere in base refuses nothing. Result 1 when
// the table may be applied; otherwise 0 and a one-line reason naming the
// record.
int CheckIncomingTable(const AccumRecord *table, const AccumRecord *base, int strictEmpty,
                       char *reason, size_t reasonSize);
// Every record of `merged` that differs from `before` keeps its type's
// bounds; result 1, or 0 with a reason naming the first that does not.
int CheckMergedRecords(const AccumRecord *merged, const AccumRecord *before, char *reason,
                       size_t reasonSize);

// Readers of whole-file images, shared by the master, the client and the
// inspect tool. Each checks tag, total length and checksum, decodes, undoes
// the filter and checks the values; result 1 when the file is sound,
// otherwise 0 and a one-line reason. `table` holds kRecords records.
int ReadDeltaImage(const uint8_t *bytes, size_t size, AccumRecord *table, char userName[32],
                   char *reason, size_t reasonSize);
int ReadEpochImage(const uint8_t *bytes, size_t size, AccumRecord *table, int *epochNumber,
                   char *reason, size_t reasonSize);
// A legacy delta file: its records (at most kLegacyMaxBytes / 26) go to
// `records`, which the caller frees with FreeBlock. Every record's count is
// finite and at least 0, and a record with samples keeps the type-0 bounds.
int ReadLegacyDeltaImage(const uint8_t *bytes, size_t size, LegacyDeltaRecord **records,
                         int *recordCount, char userName[32], char *reason, size_t reasonSize);
// Adds legacy records into the type-0 records of `table` (scaled sums, the
// count raised by the whole part of each count); result: the credit they
// earn. Stops at the first record past the last position.
double MergeLegacyRecords(AccumRecord *table, const LegacyDeltaRecord *records, int count);
// Credit for a delta table: every sample, and the type-0 samples of
// positions where both scores are above 90 twice more.
double DeltaCredit(const AccumRecord *table);
// Builds a file image in `buffer` (kExchangeBufferBytes): the header of
// headerSize bytes (its u32 at offset 16 receives the total length), the
// filtered and encoded table, and the checksum. Result: the image inside the
// buffer with its length in *length, or null when the table cannot be encoded.
uint8_t *BuildExchangeImage(uint8_t *buffer, const void *header, size_t headerSize,
                            const AccumRecord *table, size_t *length);
// Reads a whole file into a block from AllocBlock; null when it cannot be
// opened or memory runs out.
uint8_t *ReadFileBlock(const char *path, size_t *size);
