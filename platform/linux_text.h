// The FreeType + fontconfig text rasteriser behind FreeTypeText.
#pragma once
#include "platform/text.h"
#include <cstddef>

// The font file fontconfig chooses for a LOGFONT; result 1 when one was found.
int ResolveFontFile(const LogFont *font, char *path, size_t size, int *faceIndex);
