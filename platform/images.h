// PNG images: reading and writing with libpng, and the resource files
// (resources/*.png) compiled into the program.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes an 8-bit RGB image whose rows run top to bottom, `stride` bytes
// apart. Result 1 on success (the file is replaced atomically).
int WritePngRgb(const char *path, const uint8_t *rgb, int width, int height, int stride);
// Decodes a PNG into RGBA bytes (rows top to bottom, width x 4 bytes each),
// allocated with malloc. Result 1 on success.
int DecodePngRgba(const uint8_t *data, size_t size, uint8_t **rgba, int *width, int *height);
int ReadPngRgba(const char *path, uint8_t **rgba, int *width, int *height);

// A file of resources/ compiled into the program.
struct EmbeddedFile {
    const char *name; // file name without the folder, "icon101.png"
    const uint8_t *data;
    size_t size;
};
extern const EmbeddedFile EmbeddedFiles[];
extern const int EmbeddedFileCount;
// The bytes of an embedded file, or null (with *size 0) when there is none.
const uint8_t *EmbeddedResource(const char *name, size_t *size);
