// One running copy on Windows: the copy that runs owns a window of class
// "BreltoWin" (the saver's window, or a hidden one when it computes without
// a window); a second copy finds it with FindWindow, restores it and sends
// it its commands. Console interruptions and the end of the session reach
// the loop as MsgClose.
#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include <windows.h>
#include <cstdio>

namespace {
constexpr char kWindowClass[] = "BreltoWin";
HWND Listener = nullptr;
volatile LONG StopRequested = 0;

BOOL WINAPI OnConsoleControl(DWORD) {
    InterlockedExchange(&StopRequested, 1);
    return TRUE; // the loop ends the run and saves
}

// The hidden window's procedure: a second copy's commands become queued
// messages of the running copy.
LRESULT CALLBACK ListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        PostWindowMessage(MessageTarget, message, wParam, 0);
        return 0;
    case WM_CLOSE:
    case WM_ENDSESSION:
        PostWindowMessage(MessageTarget, MsgClose, 0, 0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void DispatchThreadMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostWindowMessage(MessageTarget, MsgClose, 0, 0);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void CollectOnce() {
    ActiveWindowDriver()->Pump(0);
    DispatchThreadMessages();
    if (InterlockedExchange(&StopRequested, 0)) PostWindowMessage(MessageTarget, MsgClose, 0, 0);
}
} // namespace

void InstanceSocketPath(char *out, size_t size) { std::snprintf(out, size, "%s", kWindowClass); }

int ListenAsRunningCopy() {
    if (MainWindow || Listener) return 1; // the saver's own window is what others find
    WNDCLASSA wc{};
    wc.lpfnWndProc = ListenerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc); // fails harmlessly when registered already
    Listener = CreateWindowExA(0, kWindowClass, "Cribbage", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                               nullptr, wc.hInstance, nullptr);
    return Listener != nullptr;
}

void StopListening() {
    if (Listener) DestroyWindow(Listener);
    Listener = nullptr;
}

int HandOverToRunningCopy(int raise, const HandOverRequest *requests, int count) {
    HWND running = FindWindowA(kWindowClass, nullptr);
    if (!running) return 0;
    if (raise) {
        if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
        SetForegroundWindow(running);
    }
    for (int i = 0; i < count; i++) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(running, requests[i].message, requests[i].wParam, 0, SMTO_NORMAL, 30000,
                            &answer);
    }
    return 1;
}

void InstallStopSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// SendMessage returns once the window procedure has queued the request.
void AnswerRequest(int) {}

void GatherSystemMessages(uint32_t milliseconds) {
    CollectOnce();
    const uint32_t start = TimeGetTime();
    for (;;) {
        const uint32_t waited = TimeGetTime() - start;
        if (QueuedMessageCount() > 0 || waited >= milliseconds) return;
        uint32_t slice = milliseconds - waited;
        if (slice > 10) slice = 10; // console interruptions come without a message
        MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
        CollectOnce();
    }
}
