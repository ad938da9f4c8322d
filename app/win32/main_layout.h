// The main window's layout at 96 dpi: every control with its parent, place,
// size, caption and keyboard order. The Windows window is built from this
// table alone, and a test holds it against the Qt form (app/qt/fMain.ui), so the
// two windows cannot drift apart. No toolkit, no system headers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class TControlKind : std::uint8_t {
    Panel,    // a plain area in its own colour
    Picture,  // one of the pictures, drawn unscaled at its top-left
    GroupBox, // a framed group with a caption
    Label,    // text; with a caption it sizes itself to it, empty it keeps its size
    ComboBox, // a choose-only drop-down list
    Edit,     // a one-line edit box
    Button,
    CheckBox,
    Memo, // read-only, many lines, vertical scroll bar only, no wrapping
};

enum class TPanelColour : std::uint8_t { ButtonFace, White, Grey };

struct TControlLayout {
    std::string_view Name = {};
    TControlKind Kind = TControlKind::Label;
    // The control whose top-left Left and Top count from; empty: the window.
    std::string_view Parent = {};
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    // "&" marks the mnemonic letter.
    std::string_view Caption = {};
    // 1, 2, ... in keyboard order; 0 for a control the Tab key skips.
    int TabOrder = 0;
    // The control a label's mnemonic moves the focus to.
    std::string_view Buddy = {};
    // The picture's resource, named like its file in app/resources.
    std::string_view Picture = {};
    TPanelColour Colour = TPanelColour::ButtonFace;
};

struct TWindowLayout {
    std::string_view Caption = {};
    int Left = 0;
    int Top = 0;
    int ClientWidth = 0;
    int ClientHeight = 0;
};

const TWindowLayout& MainWindowLayout();
// Parents come before their children.
std::span<const TControlLayout> MainControls();
// The control of that name; throws std::out_of_range for a name not in the table.
const TControlLayout& MainControl(std::string_view name);
// A label with a caption sizes itself to it; an empty one keeps its size.
bool SizesToCaption(const TControlLayout& control);
