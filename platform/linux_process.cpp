// The process's standing on Linux: whether a display can be reached, and
// the lowered priority of a copy that computes in the background.
#include "platform/platform.h"
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

int DisplayAvailable() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

void LowerProcessPriority() {
    errno = 0;
    (void)!nice(10);
}
