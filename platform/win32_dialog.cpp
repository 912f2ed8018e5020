// The configuration dialog and the progress notice on Windows: dialog
// templates 2003 and 2004 of brelto.rc, driven by exchange/configdialog's
// rules; links open with ShellExecute.
#include "exchange/configdialog.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "resources/resource.h"
#include <windows.h>
#include <shellapi.h>
#include <cstring>
#include <vector>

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

// The notice handles nothing; FALSE at WM_INITDIALOG keeps the dialog
// manager from giving it the focus (and with it the activation).
INT_PTR CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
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

// The notice is made from a copy of its template without the visible style
// and shown without taking the activation: a screen saver that loses the
// activation ends, and the exchange must not end it.
void *ShowProgressNotice(void *owner) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), (LPCSTR)RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const BYTE *bytes = loaded ? (const BYTE *)LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(instance, found) : 0;
    if (!bytes || size < 16) return nullptr;
    // The style comes first in a plain template; an extended one (version 1,
    // signature 0xFFFF) puts the help id and the extended style before it.
    const DWORD at = bytes[2] == 0xFF && bytes[3] == 0xFF ? 12 : 0;
    std::vector<BYTE> copy(bytes, bytes + size);
    DWORD style;
    std::memcpy(&style, copy.data() + at, 4);
    style &= ~(DWORD)WS_VISIBLE;
    std::memcpy(copy.data() + at, &style, 4);
    HWND notice = CreateDialogIndirectParamA(instance, (LPCDLGTEMPLATEA)copy.data(), (HWND)owner,
                                             ProgressProc, 0);
    if (!notice) return nullptr;
    ShowWindow(notice, SW_SHOWNOACTIVATE);
    UpdateWindow(notice); // drawn before the exchange blocks the thread
    return notice;
}

void CloseProgressNotice(void *notice) {
    if (notice) DestroyWindow((HWND)notice);
}
