// The configuration dialog's rules over its control model: opening from the
// table header, the enabling rules, "Done", "Cancel", the links and
// "Trans&fer Data Now".
#include "exchange/configdialog.h"
#include "display/options.h"
#include "engine/probtable.h"
#include "exchange/deltafile.h"
#include "exchange/epochfile.h"
#include "exchange/hosts.h"
#include "exchange/transfer.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include <cstdio>
#include <cstring>

// Indexed by DisplayOptions bit number; the two zero entries at bits 8 and 9 have no check box, so
// every loop over this table skips them and those bits are never set by "Done" nor shown when the
// dialog opens.
const int OptionBoxes[13] = {IdOverview,    IdNumerical, IdPrecision,  Id3DView, IdRotate,
                             IdCurrentWork, IdBlack,     IdSystemTray, 0,        0,
                             IdHourWindow,  IdTitle,     IdCornerIcon};

int (*OpenLink)(const char *url) = OpenUrlInBrowser;

namespace {
constexpr uint32_t kBlackDisables = 0x183F; // bits 0-5, 11, 12
constexpr uint32_t kCornerDisables = 0x87F; // bits 0-6, 11
constexpr int kUserNameLimit = 30;          // characters the header keeps
constexpr int kDirectoryLimit = 126;        // characters the header keeps
constexpr int kLinkTextLimit = 254;         // characters of a link read for its address

// Both helpers dereference FindControl's result without a null test, so they are only called with
// ids the dialog has (3000..3027, Done, Cancel).
int Checked(ConfigDialogModel *d, int id) { return FindControl(d, id)->checked; }

void Enable(ConfigDialogModel *d, int id, int enabled) { FindControl(d, id)->enabled = enabled; }

// Copies at most `limit` bytes of `text` without cutting a UTF-8 character.
void CopyCut(char *out, const char *text, size_t limit) {
    size_t n = std::strlen(text);
    if (n > limit) {
        n = limit;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

// An unsigned number as the dialog reads it: blanks around decimal digits,
// no sign, at most 4,294,967,295. Result 1 when valid.
int ReadUnsigned(const char *text, uint32_t *value) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9') return 0;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p) return 0;
    *value = (uint32_t)v;
    return 1;
}

void SetText(ConfigDialogModel *d, int id, const char *text) {
    std::snprintf(FindControl(d, id)->text, sizeof d->controls[0].text, "%s", text);
}

// Header fields are int32 but shown unsigned, so a negative value such as -1 would display as
// 4294967295.
void ShowUnsigned(ConfigDialogModel *d, int id, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", (unsigned)value);
    SetText(d, id, text);
}

// Fields whose text does not read as a valid number in range leave the header's old value
// untouched. Because the options word is rebuilt from zero, bits 8 and 9 always end up cleared.
void StoreSettings(ConfigDialogModel *d) {
    CopyCut(Header.UserName, FindControl(d, IdUserName)->text, kUserNameLimit);

    uint32_t options = 0;
    for (int bit = 0; bit < 13; bit++)
        if (OptionBoxes[bit] && Checked(d, OptionBoxes[bit])) options |= 1u << bit;
    // The first checked radio button gives the connection mode. If none is checked, the mode bits
    // stay 0, the same as IdModeExisting.
    for (int mode = 0; mode < 4; mode++)
        if (Checked(d, IdModeExisting + mode)) {
            options |= (uint32_t)mode << kOptionConnectionShift;
            break;
        }
    Header.DisplayOptions = options;

    // The root directory keeps its one separator: without it the field would
    // read as "not set".
    CopyCut(Header.LocalDirectory, FindControl(d, IdDirectory)->text, kDirectoryLimit);
    TrimDirectorySeparator(Header.LocalDirectory);

    uint32_t v;
    // The limit keeps the value inside int32 range for the signed header field. Hours accept only
    // 0..23.
    if (ReadUnsigned(FindControl(d, IdInterval)->text, &v) && v <= 0x7FFFFFFFu)
        Header.TransferIntervalDays = (int32_t)v;
    if (ReadUnsigned(FindControl(d, IdStartHour)->text, &v) && v <= 23)
        Header.TransferStartHour = (int32_t)v;
    if (ReadUnsigned(FindControl(d, IdEndHour)->text, &v) && v <= 23)
        Header.TransferEndHour = (int32_t)v;
}

// The address runs from the first "http:" to the first blank. Text without "http:" opens nothing.
// At most 254 characters of the control's text are searched.
void FollowLink(ConfigDialogModel *d, int id) {
    char text[kLinkTextLimit + 1];
    std::snprintf(text, sizeof text, "%s", FindControl(d, id)->text);
    char *start = std::strstr(text, "http:");
    if (!start) return;
    char *blank = std::strchr(start, ' ');
    if (blank) *blank = 0;
    OpenLink(start);
}

void ShowLink(ConfigDialogModel *d, int id, const char *path) {
    char host[200], url[256];
    ProjectWebHost(host, sizeof host);
    std::snprintf(url, sizeof url, "http://%s%s", host, path);
    SetText(d, id, url);
}
} // namespace

// Ids 3000..3027 map to slots 0..27 (IdInterval 3018 is slot 18), IdDone to 28 and IdCancel to 29.
// This is the same layout InitConfigDialog assigns, so the two must change together.
DialogControl *FindControl(ConfigDialogModel *dialog, int id) {
    int index = id >= IdUserName && id <= IdTransferNow ? id - IdUserName
                : id == IdDone                          ? 28
                : id == IdCancel                        ? 29
                                                        : -1;
    return index < 0 ? nullptr : &dialog->controls[index];
}

void InitConfigDialog(ConfigDialogModel *dialog) {
    void *window = dialog->window;
    // The window pointer is the only field kept across the reset; texts, checks and the ended flag
    // all start from zero.
    std::memset(dialog, 0, sizeof *dialog);
    dialog->window = window;
    for (int i = 0; i < kDialogControlCount; i++) {
        dialog->controls[i].id = i < 28 ? IdUserName + i : i == 28 ? IdDone : IdCancel;
        dialog->controls[i].enabled = 1;
    }

    char name[sizeof Header.UserName + 1];
    // The header name field need not end in a NUL, so the copy is bounded by the field's size.
    std::snprintf(name, sizeof name, "%.*s", (int)sizeof Header.UserName, Header.UserName);
    SetText(dialog, IdUserName, name);

    uint32_t options = Header.DisplayOptions;
    for (int bit = 0; bit < 13; bit++)
        if (OptionBoxes[bit] && (options & (1u << bit)))
            FindControl(dialog, OptionBoxes[bit])->checked = 1;
    // The corner icon box is also checked when none of the kFrameMask bits are set, whatever its
    // own bit says.
    if ((options & kFrameMask) == 0) FindControl(dialog, IdCornerIcon)->checked = 1;
    FindControl(dialog, IdModeExisting + ConnectionMode())->checked = 1;

    // The two extra bytes leave room for an appended separator and its terminator after up to
    // sizeof - 1 characters. StoreSettings trims that separator off again.
    char dir[sizeof Header.LocalDirectory + 2];
    std::snprintf(dir, sizeof dir, "%.*s", (int)sizeof Header.LocalDirectory - 1,
                  Header.LocalDirectory);
    if (!dir[0]) HomeDirectory(dir, sizeof Header.LocalDirectory);
    size_t n = std::strlen(dir);
    if (n == 0 || !IsPathSeparator(dir[n - 1])) {
        dir[n] = kPathSeparator;
        dir[n + 1] = 0;
    }
    SetText(dialog, IdDirectory, dir);

    ShowUnsigned(dialog, IdInterval, Header.TransferIntervalDays);
    ShowUnsigned(dialog, IdStartHour, Header.TransferStartHour);
    ShowUnsigned(dialog, IdEndHour, Header.TransferEndHour);
    ShowLink(dialog, IdInformationLink, "/qv/dari/index.html");
    ShowLink(dialog, IdHelpLink, "/qv/dari/help.html");
    ApplyEnablingRules(dialog);
}

// The rules are tried in order and each replaces the previous mask, so the corner icon's mask wins
// over black's, and black's wins over the 3D-off rule. Bit 10's box (IdHourWindow) lies inside
// IdIntervalLabel..IdEndHour, so the scheduled rule below sets its state instead.
void ApplyEnablingRules(ConfigDialogModel *dialog) {
    uint32_t m = 0;
    if (!Checked(dialog, Id3DView)) m = kOptionRotate;
    if (Checked(dialog, IdBlack)) m = kBlackDisables;
    if (Checked(dialog, IdCornerIcon)) m = kCornerDisables;
    for (int bit = 0; bit < 13; bit++)
        if (OptionBoxes[bit] && bit != 10) Enable(dialog, OptionBoxes[bit], (m >> bit & 1) == 0);

    int local = Checked(dialog, IdModeLocalFiles);
    Enable(dialog, IdDirectoryLabel, local);
    Enable(dialog, IdDirectory, local);

    int scheduled = Checked(dialog, IdModeExisting) || Checked(dialog, IdModeAsNeeded);
    // This range covers every control from the interval label through the end hour, including the
    // hour-window box and the static labels between them.
    for (int id = IdIntervalLabel; id <= IdEndHour; id++)
        Enable(dialog, id, scheduled);
}

int ConfigDialogCommand(ConfigDialogModel *dialog, int id) {
    switch (id) {
    case Id3DView:
    case IdBlack:
    case IdModeExisting:
    case IdModeAsNeeded:
    case IdModeNever:
    case IdModeLocalFiles:
    case IdCornerIcon:
    case IdSystemTray:
        ApplyEnablingRules(dialog);
        break;
    // "Done" copies the model into the table header before ending. "Cancel" ends without touching
    // the header.
    case IdDone:
        StoreSettings(dialog);
        dialog->ended = 1;
        dialog->result = 1;
        break;
    case IdCancel:
        dialog->ended = 1;
        dialog->result = 1;
        break;
    case IdInformationLink:
    case IdHelpLink:
        FollowLink(dialog, id);
        break;
    case IdTransferNow:
        // The transfer can change header state, so the enabling rules are run again afterwards.
        TransferDataNow(dialog->window);
        ApplyEnablingRules(dialog);
        break;
    default:
        break;
    }
    return dialog->ended;
}

// Clicks on a disabled or unknown control change nothing. A radio click leaves exactly one of the
// four mode buttons checked. Only ids listed in OptionBoxes toggle; other ids, such as links and
// buttons, keep their check state.
int ClickControl(ConfigDialogModel *dialog, int id) {
    DialogControl *c = FindControl(dialog, id);
    if (!c || !c->enabled) return dialog->ended;
    if (id >= IdModeExisting && id <= IdModeLocalFiles) {
        for (int r = IdModeExisting; r <= IdModeLocalFiles; r++)
            FindControl(dialog, r)->checked = r == id;
    } else {
        for (int bit = 0; bit < 13; bit++)
            if (OptionBoxes[bit] == id) c->checked = !c->checked;
    }
    return ConfigDialogCommand(dialog, id);
}

void TransferDataNow(void *owner) {
    void *notice = owner ? ShowProgressNotice(owner) : nullptr;
    // A full copy of the header, so that the forced settings below, and any other header field the
    // exchange touches, are undone when the transfer finishes.
    TableHeader saved = Header;

    // Connect as needed, at once, whatever the schedule says.
    Header.DisplayOptions = (uint32_t)kConnectAsNeeded << kOptionConnectionShift;
    Header.TransferIntervalDays = 0;
    LastAttemptTime = 0;
    Header.LastTransferTime = 0;
    // A client (MasterMode 0) reports its own delta and then looks for a newer epoch. A master
    // collects incoming deltas and publishes when CollectDeltaFiles has set EpochDue after merging
    // at least one file.
    if (MayTransfer()) {
        if (MasterMode == 0) {
            SendDeltaFile();
            FetchEpoch();
        } else {
            CollectDeltaFiles();
            if (EpochDue) PublishEpoch();
        }
        EndTransfer();
    }

    // Only the four fields the exchange advances are carried over from the post-transfer header;
    // everything else returns to the saved values.
    TableHeader now = Header;
    Header = saved;
    Header.EpochNumber = now.EpochNumber;
    Header.LastTransferTime = now.LastTransferTime;
    Header.StepsSinceDelta = now.StepsSinceDelta;
    Header.StepsSinceEpoch = now.StepsSinceEpoch;
    if (notice) CloseProgressNotice(notice);
}
