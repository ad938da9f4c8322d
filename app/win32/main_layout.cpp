/*
 * Holds the window's geometry and captions as constant tables and answers lookups on them; it
 * creates no window itself. A row gives only what differs from the TControlLayout defaults, so one
 * without a Kind is a label. Left and Top count from the parent: edPort at 103, 72 inside
 * GroupBox2 at 8, 32 lands at 111, 104 in the window. Parents stand above their children, yet a
 * Buddy may point forward, as Label4 does to edPort. TabOrder is independent of row order: Button1
 * is 3 but stands after Button2, which is 4.
 */
#include "main_layout.h"

#include <array>
#include <stdexcept>
#include <string>

namespace {

using enum TControlKind;

// The size is that of the client area, without frame and title bar, and the rows below are fitted
// to it by hand: Panel1 starts at 344 and is 36 high, which ends exactly at 380. Changing a size
// here moves no control, so the rows must change with it.
const TWindowLayout Window{.Caption = "VelkoPushServer v1.3",
                           .Left = 295,
                           .Top = 145,
                           .ClientWidth = 701,
                           .ClientHeight = 380};

// clang-format off
const std::array Controls{
    TControlLayout{.Name = "Panel2", .Kind = Panel, .Left = 0, .Top = 0, .Width = 702, .Height = 27,
                   .Colour = TPanelColour::White},
    TControlLayout{.Name = "Image1", .Kind = Picture, .Parent = "Panel2", .Left = 579, .Top = 0,
                   .Width = 123, .Height = 25, .Picture = "logo"},
    TControlLayout{.Name = "Panel3", .Kind = Panel, .Parent = "Panel2", .Left = 0, .Top = 26,
                   .Width = 702, .Height = 1, .Colour = TPanelColour::Grey},

    TControlLayout{.Name = "GroupBox2", .Kind = GroupBox, .Left = 8, .Top = 32, .Width = 369,
                   .Height = 177, .Caption = "Server info"},
    TControlLayout{.Name = "Label1", .Parent = "GroupBox2", .Left = 16, .Top = 20, .Width = 82,
                   .Height = 13, .Caption = "Ethernet adapter:"},
    TControlLayout{.Name = "cbEthAdapter", .Kind = ComboBox, .Parent = "GroupBox2", .Left = 104,
                   .Top = 16, .Width = 249, .Height = 21, .TabOrder = 1},
    TControlLayout{.Name = "Label3", .Parent = "GroupBox2", .Left = 16, .Top = 52, .Width = 45,
                   .Height = 13, .Caption = "Server ip:"},
    TControlLayout{.Name = "lblServerIP", .Parent = "GroupBox2", .Left = 104, .Top = 52,
                   .Width = 81, .Height = 13},
    TControlLayout{.Name = "Label4", .Parent = "GroupBox2", .Left = 16, .Top = 76, .Width = 22,
                   .Height = 13, .Caption = "&Port:", .Buddy = "edPort"},
    TControlLayout{.Name = "edPort", .Kind = Edit, .Parent = "GroupBox2", .Left = 103, .Top = 72,
                   .Width = 42, .Height = 21, .Caption = "8442", .TabOrder = 2},
    TControlLayout{.Name = "Button2", .Kind = Button, .Parent = "GroupBox2", .Left = 153,
                   .Top = 72, .Width = 56, .Height = 23, .Caption = "&Assign", .TabOrder = 4},
    TControlLayout{.Name = "Button1", .Kind = Button, .Parent = "GroupBox2", .Left = 217,
                   .Top = 72, .Width = 51, .Height = 23, .Caption = "&Default", .TabOrder = 3},
    TControlLayout{.Name = "Label2", .Parent = "GroupBox2", .Left = 16, .Top = 102, .Width = 65,
                   .Height = 13, .Caption = "Server status:"},
    TControlLayout{.Name = "lblServerStatus", .Parent = "GroupBox2", .Left = 104, .Top = 102,
                   .Width = 241, .Height = 13},
    TControlLayout{.Name = "Label6", .Parent = "GroupBox2", .Left = 16, .Top = 126, .Width = 62,
                   .Height = 13, .Caption = "Connections:"},
    TControlLayout{.Name = "lblConnections", .Parent = "GroupBox2", .Left = 104, .Top = 126,
                   .Width = 6, .Height = 13, .Caption = "0"},
    TControlLayout{.Name = "Label11", .Parent = "GroupBox2", .Left = 16, .Top = 150, .Width = 55,
                   .Height = 13, .Caption = "Debugging:"},
    TControlLayout{.Name = "cbLogToFile", .Kind = CheckBox, .Parent = "GroupBox2", .Left = 104,
                   .Top = 148, .Width = 113, .Height = 17, .Caption = "&Log communication",
                   .TabOrder = 5},

    TControlLayout{.Name = "gbLast", .Kind = GroupBox, .Left = 8, .Top = 216, .Width = 369,
                   .Height = 121, .Caption = "Last connection"},
    TControlLayout{.Name = "Label9", .Parent = "gbLast", .Left = 16, .Top = 20, .Width = 50,
                   .Height = 13, .Caption = "Date/time:"},
    TControlLayout{.Name = "lblLastTime", .Parent = "gbLast", .Left = 104, .Top = 20, .Width = 140,
                   .Height = 13},
    TControlLayout{.Name = "Label12", .Parent = "gbLast", .Left = 16, .Top = 40, .Width = 53,
                   .Height = 13, .Caption = "IP address:"},
    TControlLayout{.Name = "lblLastIP", .Parent = "gbLast", .Left = 104, .Top = 40, .Width = 140,
                   .Height = 13},
    TControlLayout{.Name = "Label8", .Parent = "gbLast", .Left = 16, .Top = 60, .Width = 47,
                   .Height = 13, .Caption = "UDP port:"},
    TControlLayout{.Name = "lblLastPort", .Parent = "gbLast", .Left = 104, .Top = 60, .Width = 140,
                   .Height = 13},
    TControlLayout{.Name = "Label14", .Parent = "gbLast", .Left = 16, .Top = 80, .Width = 52,
                   .Height = 13, .Caption = "Velko nad:"},
    TControlLayout{.Name = "lblLastNAD", .Parent = "gbLast", .Left = 104, .Top = 80, .Width = 140,
                   .Height = 13},
    TControlLayout{.Name = "Label10", .Parent = "gbLast", .Left = 16, .Top = 100, .Width = 51,
                   .Height = 13, .Caption = "Response:"},
    TControlLayout{.Name = "lblLastResponse", .Parent = "gbLast", .Left = 104, .Top = 100,
                   .Width = 140, .Height = 13},
    TControlLayout{.Name = "imgStatusDisbaled", .Kind = Picture, .Parent = "gbLast", .Left = 268,
                   .Top = 32, .Width = 64, .Height = 64, .Picture = "status_grey"},
    TControlLayout{.Name = "imgStatusActive", .Kind = Picture, .Parent = "gbLast", .Left = 268,
                   .Top = 32, .Width = 64, .Height = 64, .Picture = "status_green"},
    TControlLayout{.Name = "imgStatusError", .Kind = Picture, .Parent = "gbLast", .Left = 268,
                   .Top = 32, .Width = 64, .Height = 64, .Picture = "status_red"},
    TControlLayout{.Name = "imgStatusPing", .Kind = Picture, .Parent = "gbLast", .Left = 268,
                   .Top = 32, .Width = 64, .Height = 64, .Picture = "status_yellow"},

    TControlLayout{.Name = "meDevices", .Kind = Memo, .Left = 384, .Top = 36, .Width = 310,
                   .Height = 301, .TabOrder = 9},

    TControlLayout{.Name = "Panel1", .Kind = Panel, .Left = 0, .Top = 344, .Width = 701,
                   .Height = 36},
    TControlLayout{.Name = "btnReset", .Kind = Button, .Parent = "Panel1", .Left = 8, .Top = 4,
                   .Width = 75, .Height = 23, .Caption = "&Reset", .TabOrder = 6},
    TControlLayout{.Name = "btnViewLog", .Kind = Button, .Parent = "Panel1", .Left = 88, .Top = 4,
                   .Width = 75, .Height = 23, .Caption = "&View log", .TabOrder = 7},
    TControlLayout{.Name = "btnClose", .Kind = Button, .Parent = "Panel1", .Left = 623, .Top = 4,
                   .Width = 72, .Height = 23, .Caption = "&Close", .TabOrder = 8},
};
// clang-format on

} // namespace

// What these functions hand out refers to constants with static storage, down to the literals
// behind the texts, so a caller may keep it for the whole run and frees nothing.
const TWindowLayout& MainWindowLayout() {
    return Window;
}

// A view of the table itself in row order, with no copy made. A new row must go below its
// parent's: with Label1 above GroupBox2, a single pass from the top would meet a parent it does
// not know yet.
std::span<const TControlLayout> MainControls() {
    return Controls;
}

// A linear search for an exact, case-sensitive match, so "Label1" finds neither Label10 nor
// Label11. Names must stay unique, since the first match wins and a second row of that name could
// not be reached. An empty name, which Parent uses for the window, matches no row and throws.
const TControlLayout& MainControl(std::string_view name) {
    for (const TControlLayout& control : Controls)
        if (control.Name == name)
            return control;
    // The view is copied into a string because a literal and a string_view cannot be joined with
    // +; the exception keeps its own text.
    throw std::out_of_range("no control named " + std::string(name));
}

// The table's caption decides, not the text shown later: lblServerIP is empty here and gives false
// even once it shows an address, while lblConnections starts as "0" and gives true. Other kinds
// give false even with a caption, as cbLogToFile does.
bool SizesToCaption(const TControlLayout& control) {
    return control.Kind == TControlKind::Label && !control.Caption.empty();
}
