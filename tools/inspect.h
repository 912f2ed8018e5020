// brelto-tool inspect: other file kinds plug in their own readers.
#pragma once
#include <vector>

// Result: -1 when the file is not of the handler's kind, else the exit status.
typedef int (*InspectHandler)(const char *path, const std::vector<unsigned char> &bytes);
int RegisterInspectHandler(InspectHandler handler);
// Whole file into bytes; result 0 when it cannot be opened.
int ReadFileBytes(const char *path, std::vector<unsigned char> &bytes);
