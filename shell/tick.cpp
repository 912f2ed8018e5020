// The tick: the calculation step, the due flags and the exchange they
// trigger, the FrameBuffer's life, and the frame's way to the window.
#include "shell/tick.h"
#include "display/frame.h"
#include "display/framebuffer.h"
#include "display/options.h"
#include "display/palette.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "exchange/deltafile.h"
#include "exchange/epochfile.h"
#include "exchange/transfer.h"
#include "platform/runstate.h"
#include "platform/window.h"
#include <cstdio>

// While zero, the next tick takes no step; RunTick counts up from there.
int TickCounter = 0;
// Zero means the display has not been asked yet.
int BitsPerPixel = 0;
void (*ExchangeReport)(const char *line) = nullptr;

namespace {
// Zero when CurrentAccums is null; Collect compares two sums of it to find what was merged.
long TotalSamples() {
    long n = 0;
    if (CurrentAccums)
        for (int i = 0; i < kRecords; i++)
            n += CurrentAccums[i].count;
    return n;
}

void Report(const char *line) {
    if (ExchangeReport) ExchangeReport(line);
}

// Success is read from StepsSinceDelta falling to zero; in master mode the booking message is
// reported whatever the outcome.
void SendDelta() {
    const int master = MasterMode != 0;
    const int before = Header.StepsSinceDelta;
    SendDeltaFile();
    char line[200];
    if (master)
        std::snprintf(line, sizeof line, "delta: %d steps booked into the master's baseline",
                      before);
    else if (Header.StepsSinceDelta == 0 && ConnectionMode() == kConnectLocalFiles)
        std::snprintf(line, sizeof line, "delta file of %d steps written to %s", before,
                      Header.LocalDirectory);
    else if (Header.StepsSinceDelta == 0)
        std::snprintf(line, sizeof line, "delta file of %d steps sent", before);
    else
        std::snprintf(line, sizeof line,
                      "delta file not sent (connection failed); its work goes with the next one");
    Report(line);
}

// A newly set EpochDue also reports a collection, even with 0 samples merged.
void Collect() {
    const long before = TotalSamples();
    const int epochWasDue = EpochDue;
    CollectDeltaFiles();
    const long merged = TotalSamples() - before;
    char line[200];
    if (merged > 0 || (EpochDue && !epochWasDue))
        std::snprintf(line, sizeof line, "delta files collected: %ld samples merged", merged);
    else
        std::snprintf(line, sizeof line, "delta files collected: none to merge");
    Report(line);
}

// An epoch number that rose past 2 reports it applied; one that rose but stays at most 2 reports
// that epochs will be downloaded.
void Fetch() {
    const int before = Header.EpochNumber;
    FetchEpoch();
    char line[200];
    if (Header.EpochNumber > before && Header.EpochNumber > 2)
        std::snprintf(line, sizeof line, "epoch %d applied", Header.EpochNumber);
    else if (Header.EpochNumber > before)
        std::snprintf(line, sizeof line, "no local epoch; epochs will be downloaded");
    else
        std::snprintf(line, sizeof line,
                      "epoch: none newer than %d (or the server could not be reached)", before);
    Report(line);
}

// Publication counts as done only when it cleared EpochDue and StepsSinceEpoch.
void Publish() {
    PublishEpoch();
    char line[200];
    if (!EpochDue && Header.StepsSinceEpoch == 0)
        std::snprintf(line, sizeof line, "epoch %d published", Header.EpochNumber);
    else
        std::snprintf(line, sizeof line, "epoch %d could not be written", Header.EpochNumber);
    Report(line);
}

void Exchange(void *window) {
    // Order: the delta goes out first, a collecting master merges, then the epoch is fetched or
    // published by mode, and EndTransfer runs every time.
    if (DeltaDue) SendDelta();
    if (MasterMode == 1) Collect();
    // The notice is only shown over a window that can be seen.
    void *notice = nullptr;
    if (EpochDue && WindowVisible(window)) notice = ShowProgressNotice(window);
    if (EpochDue && MasterMode == 0) Fetch();
    if (EpochDue && MasterMode != 0) Publish();
    if (notice) CloseProgressNotice(notice);
    EndTransfer();
}
} // namespace

int RunTick(void *window, void *dc, int advance) {
    // A paint restarts the count, so it never takes a step and the next advancing tick still takes
    // none.
    if (advance == 0) TickCounter = 0;
    if (TickCounter != 0) {
        DariStep();
        // Exchanges wait until the third counted tick and for MayTransfer.
        if ((DeltaDue || EpochDue || MasterMode == 1) && TickCounter > 2 && MayTransfer())
            Exchange(window);
    }
    TickCounter += 1;
    if (Header.StepsSinceDelta >= 50000) DeltaDue = 1;
    // An epoch falls due once StepsSinceEpoch reaches 455000 (455000 + 45000 = 500000) while a
    // delta is due; 50000 steps make a delta due.
    if ((double)Header.StepsSinceEpoch + 45000.0 >= 500000.0 && DeltaDue) EpochDue = 1;
    // Epoch numbers of 2 or less keep an epoch due every tick.
    if (Header.EpochNumber <= 2) EpochDue = 1;
    if (MasterMode != 0) {
        MasterCountdown -= 1;
        if (MasterCountdown <= 0) MasterMode = 1;
    }
    // On ticks 1, 101, 201 and so on, one draw in 32 picks a new DariType and re-sorts the
    // priority index, only with RandomDariType set.
    if (TickCounter % 100 == 1) {
        const int r = NextRandom();
        if ((r & 31) == 0 && RandomDariType) {
            DariType = NextRandom() & 3;
            SortPriorityIndex();
        }
    }

    // Hidden or minimised: no image at all, the computing goes on.
    if (!WindowVisible(window)) {
        FreeFrameBuffer();
        return 0;
    }
    int width = 0, height = 0;
    WindowClientSize(window, &width, &height);
    if (width <= 0 || height <= 0) return 0;

    // Corner-icon mode draws only on ticks for which CornerIconDue names an icon with pixels, and
    // never touches the FrameBuffer.
    if (IsCornerIconMode(Header.DisplayOptions)) {
        const int icon = CornerIconDue(advance, TickCounter);
        const uint8_t *pixels = icon ? CornerIconPixels(icon) : nullptr;
        if (pixels) DrawWindowIcon(dc, 0, 0, pixels);
        return 0;
    }

    if (BitsPerPixel == 0) BitsPerPixel = DisplayBitsPerPixel(dc);
    const int eightBit = EightBitOutputOn(BitsPerPixel);
    int forced = 0;
    // A new size, a redraw request or a missing buffer rebuilds the buffer; the frame is then
    // forced when the status line has text.
    if (width != FrameWidth || height != FrameHeight || RedrawRequest || !FrameBuffer) {
        RedrawRequest = 0;
        forced = StatusLine[0] != 0;
        // A failed allocation skips this tick's drawing; the next tick tries again.
        if (!CreateFrameBuffer(width, height, eightBit)) return 0;
    }
    ComposeFrame(TickCounter, forced);
    const void *image = FrameImage24();
    // An 8-bit buffer is converted from the 24-bit image before the blit.
    if (FrameEightBit) {
        ConvertFrameTo8Bit();
        image = FrameImage8();
    }
    return BlitFrame(dc, 0, 0, image);
}

void ResetTick() {
    TickCounter = 0;
    BitsPerPixel = 0;
    FreeFrameBuffer();
}
