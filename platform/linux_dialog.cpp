// The configuration dialog on Linux (without a display it cannot be shown).
#include "platform/dialog.h"
#include <cstdio>

int ShowConfigureDialog(void *) {
    std::fputs("brelto: the configuration dialog needs a display\n", stderr);
    return 0;
}
