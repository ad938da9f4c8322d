/*
 * Loads, blends and buffers bitmaps with GDI. Both drawing functions select a bitmap into a memory
 * DC, use it and then undo their steps in reverse order.
 */
#include "window_pictures.h"

#include <string>

#include <windows.h>

TPicture::TPicture(HINSTANCE instance, std::string_view name) {
    const std::string resource(name);
    // A DIB section keeps the alpha byte that AlphaBlend needs.
    FBitmap = static_cast<HBITMAP>(
        LoadImageA(instance, resource.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP info{};
    // If loading fails, the size stays 0 by 0.
    if (FBitmap != nullptr && GetObjectW(FBitmap, sizeof info, &info) == sizeof info) {
        FWidth = info.bmWidth;
        FHeight = info.bmHeight;
    }
}

TPicture::~TPicture() {
    if (FBitmap != nullptr)
        DeleteObject(FBitmap);
}

void TPicture::Draw(HDC dc, int left, int top, int numerator, int denominator) const {
    if (FBitmap == nullptr)
        return;
    const HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ previous = SelectObject(source, FBitmap);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // MulDiv rounds to the nearest: 25 pixels at 120 / 96 are 31.25 and become 31.
    AlphaBlend(dc, left, top, MulDiv(FWidth, numerator, denominator),
               MulDiv(FHeight, numerator, denominator), source, 0, 0, FWidth, FHeight, blend);
    SelectObject(source, previous);
    DeleteDC(source);
}

void PaintBuffered(HDC dc, int left, int top, int width, int height,
                   const std::function<void(HDC buffer)>& paint) {
    const HDC buffer = CreateCompatibleDC(dc);
    // Made from dc, not from buffer: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would lose the colours.
    const HBITMAP pixels = CreateCompatibleBitmap(dc, width, height);
    const HGDIOBJ previous = SelectObject(buffer, pixels);
    paint(buffer);
    BitBlt(dc, left, top, width, height, buffer, 0, 0, SRCCOPY);
    // A bitmap still selected into a DC cannot be deleted.
    SelectObject(buffer, previous);
    DeleteObject(pixels);
    DeleteDC(buffer);
}
