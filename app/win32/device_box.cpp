#include "device_box.h"

#include "window_texts.h"

#include "server/display_batch.h"

#include <windows.h>

#include <string>

struct TDeviceBox::TView {
    DWORD SelectionStart = 0;
    DWORD SelectionEnd = 0;
    LRESULT FirstVisibleLine = 0;
    bool AtEnd = true;
};

TDeviceBox::TDeviceBox(HWND box) : FBox(box) {
    // An edit control takes only so much text unless told otherwise; 0 lifts it.
    SendMessageW(FBox, EM_SETLIMITTEXT, 0, 0);
}

void TDeviceBox::Apply(const TDisplayBatch& batch) {
    if (!batch.DevicesCleared && batch.ReplacedLines.empty() && batch.AddedLines.empty())
        return;
    const TView view = SaveView();
    SendMessageW(FBox, WM_SETREDRAW, FALSE, 0);
    if (batch.DevicesCleared) {
        SetWindowTextW(FBox, L"");
        FLineCount = 0;
    }
    for (const auto& [index, line] : batch.ReplacedLines)
        if (index < FLineCount)
            ReplaceLine(index, WideFromUtf8(line).c_str());
    if (!batch.AddedLines.empty()) {
        std::wstring added;
        for (const std::string& line : batch.AddedLines) {
            if (FLineCount > 0)
                added += L"\r\n";
            added += WideFromUtf8(line);
            ++FLineCount;
        }
        const auto end = static_cast<std::size_t>(GetWindowTextLengthW(FBox));
        ReplaceText(end, end, added.c_str());
    }
    RestoreView(view);
    SendMessageW(FBox, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(FBox, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
}

TDeviceBox::TView TDeviceBox::SaveView() const {
    TView view;
    SendMessageW(FBox, EM_GETSEL, reinterpret_cast<WPARAM>(&view.SelectionStart),
                 reinterpret_cast<LPARAM>(&view.SelectionEnd));
    view.FirstVisibleLine = SendMessageW(FBox, EM_GETFIRSTVISIBLELINE, 0, 0);
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    if (GetScrollInfo(FBox, SB_VERT, &scroll))
        view.AtEnd = scroll.nPos + static_cast<int>(scroll.nPage) > scroll.nMax;
    return view;
}

// Replaced lines keep their length (same device, same key, a time of fixed
// width) and new ones come at the end, so the old selection still holds.
void TDeviceBox::RestoreView(const TView& view) const {
    SendMessageW(FBox, EM_SETSEL, view.SelectionStart, view.SelectionEnd);
    if (view.AtEnd) {
        SendMessageW(FBox, WM_VSCROLL, SB_BOTTOM, 0);
        return;
    }
    const LRESULT first = SendMessageW(FBox, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(FBox, EM_LINESCROLL, 0, view.FirstVisibleLine - first);
}

void TDeviceBox::ReplaceText(std::size_t start, std::size_t end, const wchar_t* text) const {
    SendMessageW(FBox, EM_SETSEL, start, static_cast<LPARAM>(end));
    // FALSE: the control keeps no copy for undo, so a line replaced on every
    // push does not add to its memory.
    SendMessageW(FBox, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void TDeviceBox::ReplaceLine(std::size_t index, const wchar_t* text) const {
    const auto start = static_cast<std::size_t>(SendMessageW(FBox, EM_LINEINDEX, index, 0));
    const auto length = static_cast<std::size_t>(SendMessageW(FBox, EM_LINELENGTH, start, 0));
    ReplaceText(start, start + length, text);
}
