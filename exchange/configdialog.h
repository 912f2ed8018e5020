// The configuration dialog's rules, over a model of its controls: what the
// dialog shows when it opens, which controls are enabled, what "Done" stores
// in the table header, the two links, and "Trans&fer Data Now". Whatever
// draws the dialog keeps the model's text, check marks and enabled states in
// step with its own controls; the rules never touch a toolkit.
#pragma once
#include <cstdint>

// Control ids, the dialog template's.
enum : int {
    IdDone = 1,
    IdCancel = 2,
    IdUserName = 3000,
    IdBlack = 3001,
    IdCornerIcon = 3002,
    IdOverview = 3003,
    IdNumerical = 3004,
    IdPrecision = 3005,
    IdSystemTray = 3006,
    IdTitle = 3007,
    Id3DView = 3008,
    IdRotate = 3009,
    IdCurrentWork = 3010,
    IdModeExisting = 3011, // the four radio buttons, ConnectionMode 0..3 in order
    IdModeAsNeeded = 3012,
    IdModeNever = 3013,
    IdModeLocalFiles = 3014,
    IdDirectoryLabel = 3015,
    IdDirectory = 3016,
    IdIntervalLabel = 3017,
    IdInterval = 3018,
    IdDaysLabel = 3019,
    IdHourWindow = 3020,
    IdStartHour = 3021,
    IdAndLabel = 3022,
    IdEndHour = 3023,
    IdHourFormatLabel = 3024,
    IdInformationLink = 3025,
    IdHelpLink = 3026,
    IdTransferNow = 3027,
};

// Check box of each DisplayOptions bit, indexed by bit number; 0 for none.
extern const int OptionBoxes[13];

struct DialogControl {
    int id;
    char text[256];
    int checked;
    int enabled;
};

constexpr int kDialogControlCount = 30; // 3000..3027, Done, Cancel

struct ConfigDialogModel {
    DialogControl controls[kDialogControlCount];
    void *window; // the view's window (owner of the progress notice); null without a view
    int ended;    // "Done" or "Cancel" was pressed
    int result;   // the dialog's result once ended: always 1
};

// The control of an id, or null for an id the dialog does not have.
DialogControl *FindControl(ConfigDialogModel *dialog, int id);

// Fills the model from the table header and applies the enabling rules.
void InitConfigDialog(ConfigDialogModel *dialog);
void ApplyEnablingRules(ConfigDialogModel *dialog);
// A click on control `id`, once the view has brought the model's check marks
// and texts up to date. Result 1 when the dialog has ended.
int ConfigDialogCommand(ConfigDialogModel *dialog, int id);
// What an automatic check box or radio button does when clicked (toggle, or
// select within the radio group), then ConfigDialogCommand.
int ClickControl(ConfigDialogModel *dialog, int id);

// The exchange of "Trans&fer Data Now", with the progress notice owned by
// `owner` (none when null): unconditional, with the stored settings, and
// the header restored afterwards but for the epoch, the time of the transfer
// and the two step counters.
void TransferDataNow(void *owner);

// Opens a link's address (OpenUrlInBrowser; tests replace it).
extern int (*OpenLink)(const char *url);
