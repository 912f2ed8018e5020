// The configuration dialog and the progress notice on Windows: dialog
// templates 2003 and 2004 of brelto.rc, driven by exchange/configdialog's
// rules; links open with ShellExecute.
#include "exchange/configdialog.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "resources/resource.h"
#include <windows.h>
#include <shellapi.h>

namespace {
ConfigDialogModel *Model = nullptr;

int IsEntry(int id) {
    return id == IdUserName || id == IdDirectory || id == IdInterval || id == IdStartHour ||
           id == IdEndHour;
}

// Check boxes and radio buttons (automatic in the template).
int IsToggle(int id) { return (id >= IdBlack && id <= IdModeLocalFiles) || id == IdHourWindow; }

void ShowModel(HWND dlg, ConfigDialogModel *m) {
    for (DialogControl &c : m->controls) {
        HWND item = GetDlgItem(dlg, c.id);
        if (!item) continue;
        if (IsEntry(c.id) || c.id == IdInformationLink || c.id == IdHelpLink) {
            char now[256];
            GetWindowTextA(item, now, sizeof now);
            if (lstrcmpA(now, c.text) != 0) SetWindowTextA(item, c.text);
        } else if (IsToggle(c.id)) {
            CheckDlgButton(dlg, c.id, c.checked ? BST_CHECKED : BST_UNCHECKED);
        }
        EnableWindow(item, c.enabled ? TRUE : FALSE);
    }
}

void ReadView(HWND dlg, ConfigDialogModel *m) {
    for (DialogControl &c : m->controls) {
        HWND item = GetDlgItem(dlg, c.id);
        if (!item) continue;
        if (IsEntry(c.id))
            GetWindowTextA(item, c.text, sizeof c.text);
        else if (IsToggle(c.id))
            c.checked = IsDlgButtonChecked(dlg, c.id) == BST_CHECKED;
    }
}

INT_PTR CALLBACK ConfigureProc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        Model->window = dlg;
        ShowModel(dlg, Model);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (code != BN_CLICKED && code != STN_CLICKED) return FALSE;
        if (!FindControl(Model, id)) return FALSE;
        ReadView(dlg, Model);
        const int ended = ConfigDialogCommand(Model, id);
        if (ended) {
            EndDialog(dlg, Model->result);
            return TRUE;
        }
        ShowModel(dlg, Model);
        return TRUE;
    }
    case WM_CLOSE:
        ReadView(dlg, Model);
        ConfigDialogCommand(Model, IdCancel);
        EndDialog(dlg, 1);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK ProgressProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}
} // namespace

int ShowConfigureDialog(void *owner) {
    static ConfigDialogModel model;
    InitConfigDialog(&model);
    Model = &model;
    HWND parent = owner == (void *)-1 ? nullptr : (HWND)owner;
    if (parent && !IsWindow(parent)) parent = nullptr;
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CONFIGURE), parent,
                    ConfigureProc, 0);
    Model = nullptr;
    return 1;
}

int OpenUrlInBrowser(const char *url) {
    return (INT_PTR)ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL) > 32;
}

void *ShowProgressNotice(void *owner) {
    HWND notice = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS),
                                     (HWND)owner, ProgressProc, 0);
    if (!notice) return nullptr;
    ShowWindow(notice, SW_SHOW);
    UpdateWindow(notice); // drawn before the exchange blocks the thread
    return notice;
}

void CloseProgressNotice(void *notice) {
    if (notice) DestroyWindow((HWND)notice);
}
