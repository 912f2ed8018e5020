// PNG reading and writing on Windows through GDI+, and the lookup of
// embedded resource files.
#include "platform/images.h"
#include "platform/platform.h"
#include <windows.h>
#include <gdiplus.h>
#include <shlwapi.h>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {
// Starts GDI+ on the first call and caches the outcome: 1 started, -1 failed, so a failed start-up
// is not retried on later calls.
int GdiplusReady() {
    static int state = 0;
    if (state == 0) {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token;
        state = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok ? 1 : -1;
    }
    return state == 1;
}

// Asks GDI+ how many encoders there are and how many bytes their records take, fills one buffer of
// that size, then takes the first entry whose MIME type is image/png; 0 when none matches or a
// call fails.
int PngEncoder(CLSID *clsid) {
    UINT count = 0, bytes = 0;
    if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || !bytes)
        return 0;
    std::vector<uint8_t> buffer(bytes);
    auto *codecs = (Gdiplus::ImageCodecInfo *)buffer.data();
    if (Gdiplus::DllExports::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return 0;
    for (UINT i = 0; i < count; i++)
        if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            *clsid = codecs[i].Clsid;
            return 1;
        }
    return 0;
}
} // namespace

int WritePngRgb(const char *path, const uint8_t *rgb, int width, int height, int stride) {
    if (width <= 0 || height <= 0 || !GdiplusReady()) return 0;
    CLSID png;
    if (!PngEncoder(&png)) return 0;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // gives 16.
    std::vector<uint8_t> bgr((size_t)((width * 3 + 3) & ~3) * height);
    const size_t rowBytes = (size_t)((width * 3 + 3) & ~3);
    // For c = 0 the source byte 2 is taken, so each RGB pixel becomes B, G, R, the byte order
    // PixelFormat24bppRGB keeps in memory; `stride` lets the source rows carry their own padding.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                bgr[y * rowBytes + x * 3 + c] = rgb[(size_t)y * stride + x * 3 + 2 - c];
    Gdiplus::GpBitmap *bitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromScan0(
            width, height, (INT)rowBytes, PixelFormat24bppRGB, bgr.data(), &bitmap) != Gdiplus::Ok)
        return 0;
    // Encoded into memory, then written the program's atomic way.
    IStream *stream = SHCreateMemStream(nullptr, 0);
    int ok = 0;
    if (stream &&
        Gdiplus::DllExports::GdipSaveImageToStream(bitmap, stream, &png, nullptr) == Gdiplus::Ok) {
        STATSTG stat{};
        LARGE_INTEGER zero{};
        // Saving leaves the stream's position at its end, so it is rewound before the encoded
        // bytes, whose count Stat gives, are read back.
        if (stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
            stream->Seek(zero, STREAM_SEEK_SET, nullptr) == S_OK) {
            std::vector<uint8_t> bytes((size_t)stat.cbSize.QuadPart);
            ULONG read = 0;
            if (stream->Read(bytes.data(), (ULONG)bytes.size(), &read) == S_OK &&
                read == bytes.size())
                ok = WriteFileAtomic(path, bytes.data(), bytes.size());
        }
    }
    // The stream and the bitmap are released whether or not the file was written.
    if (stream) stream->Release();
    Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return ok;
}

namespace {
// Locks the image as 32bpp ARGB, whose bytes lie B, G, R, A in memory, and copies it into a
// malloc'd, tightly packed RGBA buffer by swapping bytes 0 and 2. The caller owns *rgba and frees
// it with free. A zero width or height, or a failed lock, leaves the outputs untouched and gives
// 0.
int DecodeStream(IStream *stream, uint8_t **rgba, int *width, int *height) {
    Gdiplus::GpBitmap *bitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) != Gdiplus::Ok) return 0;
    UINT w = 0, h = 0;
    Gdiplus::DllExports::GdipGetImageWidth(bitmap, &w);
    Gdiplus::DllExports::GdipGetImageHeight(bitmap, &h);
    int ok = 0;
    Gdiplus::BitmapData data{};
    Gdiplus::GpRect rect(0, 0, (INT)w, (INT)h);
    if (w && h &&
        Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead,
                                                PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
        uint8_t *out = (uint8_t *)std::malloc((size_t)w * h * 4);
        if (out) {
            for (UINT y = 0; y < h; y++) {
                // Source rows are `Stride` bytes apart, while output rows are exactly w * 4 bytes.
                const uint8_t *row = (const uint8_t *)data.Scan0 + (size_t)y * data.Stride;
                for (UINT x = 0; x < w; x++) {
                    out[(y * w + x) * 4 + 0] = row[x * 4 + 2];
                    out[(y * w + x) * 4 + 1] = row[x * 4 + 1];
                    out[(y * w + x) * 4 + 2] = row[x * 4 + 0];
                    out[(y * w + x) * 4 + 3] = row[x * 4 + 3];
                }
            }
            *rgba = out;
            *width = (int)w;
            *height = (int)h;
            ok = 1;
        }
        Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data);
    }
    Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return ok;
}
} // namespace

int DecodePngRgba(const uint8_t *data, size_t size, uint8_t **rgba, int *width, int *height) {
    // Null or empty data, or GDI+ not started, gives 0 with the outputs untouched.
    if (!data || !size || !GdiplusReady()) return 0;
    IStream *stream = SHCreateMemStream(data, (UINT)size);
    if (!stream) return 0;
    int ok = DecodeStream(stream, rgba, width, height);
    stream->Release();
    return ok;
}

int ReadPngRgba(const char *path, uint8_t **rgba, int *width, int *height) {
    if (!GdiplusReady()) return 0;
    IStream *stream = nullptr;
    // Share-deny-none lets the file be read while other handles have it open.
    if (SHCreateStreamOnFileA(path, STGM_READ | STGM_SHARE_DENY_NONE, &stream) != S_OK) return 0;
    int ok = DecodeStream(stream, rgba, width, height);
    stream->Release();
    return ok;
}

// A linear search for an exact, case-sensitive name; the first match wins, and an unknown name
// gives null with *size set to 0.
const uint8_t *EmbeddedResource(const char *name, size_t *size) {
    for (int i = 0; i < EmbeddedFileCount; i++)
        if (std::strcmp(EmbeddedFiles[i].name, name) == 0) {
            *size = EmbeddedFiles[i].size;
            return EmbeddedFiles[i].data;
        }
    *size = 0;
    return nullptr;
}
