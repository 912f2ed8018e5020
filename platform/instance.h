// One running copy per user: the copy with a window or a headless loop
// listens on a private socket; a second copy hands its requests to it and
// ends. Also the stop signals, which reach the loop as messages.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the running copy listens: $XDG_RUNTIME_DIR/brelto.sock when that
// directory is the user's own, else /tmp/brelto-<uid>.sock.
void InstanceSocketPath(char *out, size_t size);

// Starts listening. A socket left by a copy that died is replaced; a path
// owned by someone else is never touched. Result 1 when listening.
int ListenAsRunningCopy();
void StopListening();

// One request of a second copy: a message and its wParam.
struct HandOverRequest {
    uint32_t message;
    uint32_t wParam;
};
// Connects to the running copy, asks it to come to the front when `raise`
// is set, then sends the requests in order, each answered before the next.
// Result 0 when no copy runs (nothing was sent), 1 otherwise.
int HandOverToRunningCopy(int raise, const HandOverRequest *requests, int count);

// SIGINT, SIGTERM and SIGHUP post MsgClose to MessageTarget (the orderly
// end); SIGPIPE is ignored, so a closed output never ends the process.
void InstallStopSignals();

// Turns what the system delivered (stop signals, a second copy's requests,
// window events through the driver) into queued messages, waiting at most
// `milliseconds` when nothing is there yet.
void GatherSystemMessages(uint32_t milliseconds);

// A message that a second copy waits for: posted with a reply token, which
// AnswerRequest receives once the message has been handled.
void PostRequestMessage(void *window, uint32_t message, uintptr_t wParam, int replyToken);
void AnswerRequest(int replyToken);
