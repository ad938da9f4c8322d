// meDevices: the read-only box with one line per device seen. It costs memory
// per device, not per push: a device seen again has its line replaced in
// place with nothing kept for undo, and a batch's edits are laid out and
// painted once. The operator's scroll position and selection stay as they
// were, except that a box scrolled to its end follows new lines.
#pragma once

#include <cstddef>

struct HWND__;
struct TDisplayBatch;

class TDeviceBox {
public:
    // box: a multi-line edit control.
    explicit TDeviceBox(HWND__* box);

    void Apply(const TDisplayBatch& batch);
    std::size_t LineCount() const { return FLineCount; }

private:
    struct TView;
    TView SaveView() const;
    void RestoreView(const TView& view) const;
    void ReplaceText(std::size_t start, std::size_t end, const wchar_t* text) const;
    void ReplaceLine(std::size_t index, const wchar_t* text) const;

    HWND__* const FBox;
    std::size_t FLineCount = 0;
};
