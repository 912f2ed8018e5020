// The configuration dialog, shown modally over an owner window (null: no
// owner). Result: nonzero when the user confirmed it.
#pragma once

int ShowConfigureDialog(void *owner);
