// The window's pictures: 32-bit bitmaps from the program's resources whose
// colours are premultiplied by their alpha, blended onto what lies below them.
#pragma once

#include <functional>
#include <string_view>

struct HBITMAP__;
struct HDC__;
struct HINSTANCE__;

class TPicture {
public:
    // The bitmap resource of that name; a missing one draws nothing.
    TPicture(HINSTANCE__* instance, std::string_view name);
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // Draws the picture with its top-left at left, top, scaled by
    // numerator / denominator (the screen's dots per inch over 96).
    void Draw(HDC__* dc, int left, int top, int numerator, int denominator) const;

private:
    HBITMAP__* FBitmap = nullptr;
    int FWidth = 0;
    int FHeight = 0;
};

// Paints into a memory bitmap of the area's size, whose top-left is 0, 0,
// and copies it to dc at left, top in one step, so a repaint never shows a
// half-drawn picture.
void PaintBuffered(HDC__* dc, int left, int top, int width, int height,
                   const std::function<void(HDC__* buffer)>& paint);
