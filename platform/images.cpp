// PNG reading and writing through libpng's simplified interface, and the
// lookup of embedded resource files.
#include "platform/images.h"
#include "platform/platform.h"
#include <cstdlib>
#include <cstring>
#include <png.h>

int WritePngRgb(const char *path, const uint8_t *rgb, int width, int height, int stride) {
    if (width <= 0 || height <= 0) return 0;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    // A first call with no output buffer only reports the encoded size in bytes; the second call
    // encodes into a buffer of exactly that size.
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgb, stride, nullptr)) return 0;
    void *buffer = std::malloc(bytes);
    if (!buffer) return 0;
    // Thanks to the short-circuit, the file is written only when the second encoding succeeds, and
    // the buffer is freed either way.
    int ok = png_image_write_to_memory(&image, buffer, &bytes, 0, rgb, stride, nullptr) &&
             WriteFileAtomic(path, buffer, bytes);
    std::free(buffer);
    return ok ? 1 : 0;
}

namespace {
// Both readers finish here: libpng converts whatever the PNG holds to RGBA, and the caller owns
// the malloc'd pixels only on success. On failure the outputs stay untouched.
int FinishRead(png_image *image, uint8_t **rgba, int *width, int *height) {
    image->format = PNG_FORMAT_RGBA;
    size_t bytes = PNG_IMAGE_SIZE(*image);
    // A zero size still asks for one byte, so a null result can only mean the allocation failed.
    uint8_t *pixels = (uint8_t *)std::malloc(bytes ? bytes : 1);
    if (!pixels) {
        png_image_free(image);
        return 0;
    }
    // A row stride of 0 lets libpng use the tightest rows, width x 4 bytes.
    if (!png_image_finish_read(image, nullptr, pixels, 0, nullptr)) {
        std::free(pixels);
        png_image_free(image);
        return 0;
    }
    *rgba = pixels;
    *width = (int)image->width;
    *height = (int)image->height;
    return 1;
}
} // namespace

int DecodePngRgba(const uint8_t *data, size_t size, uint8_t **rgba, int *width, int *height) {
    if (!data || size == 0) return 0;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return 0;
    return FinishRead(&image, rgba, width, height);
}

int ReadPngRgba(const char *path, uint8_t **rgba, int *width, int *height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return 0;
    return FinishRead(&image, rgba, width, height);
}

// This is a linear search by exact name, so with duplicate names the first entry wins.
const uint8_t *EmbeddedResource(const char *name, size_t *size) {
    for (int i = 0; i < EmbeddedFileCount; i++)
        if (std::strcmp(EmbeddedFiles[i].name, name) == 0) {
            *size = EmbeddedFiles[i].size;
            return EmbeddedFiles[i].data;
        }
    *size = 0;
    return nullptr;
}
