// The "Transferring Data" notice. Not shown yet on Linux: the calls answer
// that no notice could be made.
#include "platform/window.h"

void *ShowProgressNotice(void *) { return nullptr; }
void CloseProgressNotice(void *) {}
