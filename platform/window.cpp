// The window calls routed to the active driver, and the program's own
// message queue.
#include "platform/window.h"
#include "platform/instance.h"
#include <deque>

void *MessageTarget = nullptr;

namespace {
// Never null: the null driver stands in whenever no real driver is set, so every forwarding call
// has a target.
const WindowDriver *Driver = &NullWindowDriver;

struct QueuedMessage {
    WindowMessage message;
    // A token of 0 or more belongs to a request that is answered when the message has been
    // handled.
    int replyToken; // -1: nobody waits for it
};
std::deque<QueuedMessage> Queue;
// The request handed out by the last Peek: answered when the caller comes
// back for the next message, i.e. once it was handled.
int PendingReply = -1;

void AnswerPending() {
    if (PendingReply < 0) return;
    int token = PendingReply;
    // The slot is cleared before AnswerRequest runs so that each token is answered once.
    PendingReply = -1;
    AnswerRequest(token);
}

int TakeMessage(WindowMessage *message) {
    if (Queue.empty()) return 0;
    *message = Queue.front().message;
    // The token of the message just taken becomes pending; it is answered on the next Peek, Wait
    // or Clear.
    PendingReply = Queue.front().replyToken;
    Queue.pop_front();
    return 1;
}
} // namespace

// Passing null brings back the null driver.
void SetWindowDriver(const WindowDriver *driver) { Driver = driver ? driver : &NullWindowDriver; }
const WindowDriver *ActiveWindowDriver() { return Driver; }

int WindowVisible(void *window) { return Driver->Visible(window); }
void WindowClientSize(void *window, int *width, int *height) {
    *width = *height = 0;
    Driver->ClientSize(window, width, height);
}
void *GetWindowContext(void *window) { return Driver->GetContext(window); }
void ReleaseWindowContext(void *window, void *dc) { Driver->ReleaseContext(window, dc); }
int DisplayBitsPerPixel(void *dc) { return Driver->BitsPerPixel(dc); }
int BlitFrame(void *dc, int x, int y, const void *image) { return Driver->Blit(dc, x, y, image); }
void DrawWindowIcon(void *dc, int x, int y, const uint8_t *rgba) {
    Driver->DrawIcon(dc, x, y, rgba);
}
void RaiseWindow(void *window) { Driver->Raise(window); }

int PeekWindowMessage(WindowMessage *message) {
    // The previous message counts as handled once the caller asks for the next one, so its request
    // is answered here.
    AnswerPending();
    // System messages are gathered only when the program's queue is empty, so queued messages are
    // handed out first and in order.
    if (Queue.empty()) GatherSystemMessages(0);
    return TakeMessage(message);
}

int WaitWindowMessage(WindowMessage *message, uint32_t milliseconds) {
    AnswerPending();
    if (Queue.empty()) GatherSystemMessages(milliseconds);
    return TakeMessage(message);
}

void PostWindowMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Posted messages have no waiting requester, hence token -1.
    Queue.push_back({{window, message, wParam, lParam}, -1});
}

void PostRequestMessage(void *window, uint32_t message, uintptr_t wParam, int replyToken) {
    // A request carries its reply token instead of an lParam; it is answered after the caller has
    // handled it.
    Queue.push_back({{window, message, wParam, 0}, replyToken});
}

int QueuedMessageCount() { return (int)Queue.size(); }

void ClearWindowMessages() {
    AnswerPending();
    // Every request still waiting in the queue is answered as well, so no requester waits on a
    // discarded message.
    for (auto &q : Queue)
        if (q.replyToken >= 0) AnswerRequest(q.replyToken);
    Queue.clear();
}
