// TfmMain on Windows: the window is built from the layout table and shows
// what the push service publishes; its handlers forward the operator's
// commands. It runs no push cycle and no periodic timer, so an idle window
// costs nothing: the service wakes it with a posted message when there is
// something to show, and the status line's one-shot timer runs only while a
// status is held on screen.
#include "fMain.h"

#include "device_box.h"
#include "main_layout.h"
#include "status_display.h"
#include "window_pictures.h"
#include "window_texts.h"

#include "program_folder.h"
#include "windows_directory.h"

#include "server/display_batch.h"
#include "server/push_service.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Posted by the service's threads: events wait to be taken on this thread.
constexpr UINT WM_SERVICE_WAKE = WM_APP + 1;
constexpr wchar_t WindowClassName[] = L"TfmMain";
constexpr int DesignDpi = 96;
constexpr int DesignFontPoints = 8;
// The face the layout was designed for, and the system's own dialog face of
// the same size where it is missing.
constexpr wchar_t DesignFontFace[] = L"MS Sans Serif";
constexpr wchar_t FallbackFontFace[] = L"MS Shell Dlg";
// Kept clear of IDOK and IDCANCEL, which the dialog keys send.
constexpr int FirstControlId = 100;
// The adapter list shows this many lines of this height before it scrolls.
constexpr int DropDownLines = 8;
constexpr int DropDownLineHeight = 13;
constexpr wchar_t DefaultPortText[] = L"8442";
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

struct TControlStyle {
    const wchar_t* ClassName;
    DWORD Style;
    DWORD ExStyle = 0;
};

TControlStyle StyleOf(const TControlLayout& layout) {
    switch (layout.Kind) {
    case TControlKind::Panel:
    case TControlKind::Picture:
        return {WC_STATICW, SS_OWNERDRAW};
    case TControlKind::GroupBox:
        return {WC_BUTTONW, BS_GROUPBOX};
    case TControlKind::Label:
        // What the service shows is shown as it is, without mnemonics.
        return {WC_STATICW, SS_LEFTNOWORDWRAP | (layout.Caption.empty() ? SS_NOPREFIX : 0u)};
    case TControlKind::ComboBox:
        return {WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL};
    case TControlKind::Edit:
        return {WC_EDITW, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case TControlKind::Button:
        return {WC_BUTTONW, BS_PUSHBUTTON};
    case TControlKind::CheckBox:
        return {WC_BUTTONW, BS_AUTOCHECKBOX};
    case TControlKind::Memo:
        // Lines scroll sideways instead of wrapping, without a scroll bar for it.
        return {WC_EDITW, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL,
                WS_EX_CLIENTEDGE};
    }
    return {WC_STATICW, 0};
}

bool IsContainer(const TControlLayout& layout) {
    return layout.Kind == TControlKind::Panel || layout.Kind == TControlKind::GroupBox;
}

// Left and top within the window's client area.
POINT PlaceInWindow(const TControlLayout& layout) {
    POINT place{layout.Left, layout.Top};
    if (!layout.Parent.empty()) {
        const POINT parent = PlaceInWindow(MainControl(layout.Parent));
        place.x += parent.x;
        place.y += parent.y;
    }
    return place;
}

COLORREF ColourOf(TPanelColour colour) {
    switch (colour) {
    case TPanelColour::White:
        return RGB(255, 255, 255);
    case TPanelColour::Grey:
        return RGB(128, 128, 128);
    case TPanelColour::ButtonFace:
        break;
    }
    return GetSysColor(COLOR_BTNFACE);
}

// A picture lies on its parent's colour; a panel is its own colour.
COLORREF BackgroundOf(const TControlLayout& layout) {
    if (layout.Kind == TControlKind::Picture && !layout.Parent.empty())
        return ColourOf(MainControl(layout.Parent).Colour);
    return ColourOf(layout.Colour);
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool FontFaceIs(HFONT font, const wchar_t* face) {
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(screen, font);
    wchar_t chosen[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, chosen);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return CompareStringOrdinal(chosen, -1, face, -1, TRUE) == CSTR_EQUAL;
}

HFONT CreateWindowFont(int dpi) {
    LOGFONTW design{};
    design.lfHeight = -MulDiv(DesignFontPoints, dpi, 72);
    design.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(design.lfFaceName, DesignFontFace, LF_FACESIZE);
    const HFONT font = CreateFontIndirectW(&design);
    // The system takes any face for a missing one; only the designed face is kept.
    if (font != nullptr && FontFaceIs(font, DesignFontFace))
        return font;
    if (font != nullptr)
        DeleteObject(font);
    lstrcpynW(design.lfFaceName, FallbackFontFace, LF_FACESIZE);
    return CreateFontIndirectW(&design);
}

// The system's general handling of an error in a handler: its message with a
// full stop, an error icon and OK, under the program's title.
void ShowErrorBox(HWND owner, const std::exception& error) {
    const std::wstring text = WideFromUtf8(error.what()) + L".";
    MessageBoxW(owner, text.c_str(), WideFromUtf8(MainWindowLayout().Caption).c_str(),
                MB_ICONERROR | MB_OK);
}

class TfmMain {
public:
    explicit TfmMain(HINSTANCE instance);
    ~TfmMain();
    TfmMain(const TfmMain&) = delete;
    TfmMain& operator=(const TfmMain&) = delete;

    void FormCreate(int show);
    int Run();

private:
    struct TControl {
        const TControlLayout* Layout = nullptr;
        HWND Handle = nullptr;
        std::unique_ptr<TPicture> Picture;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(HWND control, UINT code);

    int Scaled(int value) const { return MulDiv(value, FDpi, DesignDpi); }
    void CreateControls();
    void CreateControl(const TControlLayout& layout);
    HWND Control(std::string_view name) const;
    const TControl* ControlOf(HWND handle) const;
    void FitComboBoxHeight(const TControlLayout& layout) const;
    void FitToCaption(HWND control) const;
    void CreateHint();
    void SetHint(const std::wstring& text) const;
    void SetCaption(HWND control, const std::wstring& text) const;
    void DrawControl(const DRAWITEMSTRUCT& item) const;

    void ApplyServiceEvents();
    void ShowLastConnection(const TDisplayBatch& batch) const;
    void FillAdapterSelector(const TAdapterChoice& choice) const;
    int SelectedAdapter() const;
    std::string PortText() const;

    void FormClose();
    void btnCloseClick();
    void btnViewLogClick();
    void btnResetClick();
    void Button1Click();
    void Button2Click();
    void cbLogToFileClick();
    void cbEthAdapterDropDown();
    void cbEthAdapterChange();

    const HINSTANCE FInstance;
    HWND FHandle = nullptr;
    int FDpi = DesignDpi;
    HFONT FFont = nullptr;
    std::vector<TControl> FControls;
    HWND FHint = nullptr;
    std::unique_ptr<TDeviceBox> FDevices;
    std::unique_ptr<TStatusDisplay> FStatus;
    std::unique_ptr<TPushService> FService;
    // Close was asked for: the service finishes a cycle under way, then the
    // window goes. Commands are no longer taken.
    bool FClosing = false;

    HWND cbEthAdapter = nullptr;
    HWND edPort = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND cbLogToFile = nullptr;
    HWND lblServerIP = nullptr;
    HWND lblServerStatus = nullptr;
    HWND lblConnections = nullptr;
    HWND lblLastTime = nullptr;
    HWND lblLastIP = nullptr;
    HWND lblLastPort = nullptr;
    HWND lblLastNAD = nullptr;
    HWND lblLastResponse = nullptr;
    HWND imgStatusDisbaled = nullptr;
    HWND imgStatusActive = nullptr;
    HWND imgStatusError = nullptr;
    HWND imgStatusPing = nullptr;
    HWND meDevices = nullptr;
    HWND btnReset = nullptr;
    HWND btnViewLog = nullptr;
    HWND btnClose = nullptr;
};

TfmMain::TfmMain(HINSTANCE instance) : FInstance(instance) {
    const HDC screen = GetDC(nullptr);
    FDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    FFont = CreateWindowFont(FDpi);
}

TfmMain::~TfmMain() {
    // The service stops before the window it wakes is gone.
    FService.reset();
    if (FHandle != nullptr && IsWindow(FHandle)) {
        // Its last messages go to the system alone, not to a window half gone.
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
    if (FFont != nullptr)
        DeleteObject(FFont);
}

void TfmMain::FormCreate(int show) {
    const auto icon = [&](int sizeMetric) {
        return static_cast<HICON>(LoadImageW(FInstance, L"PROGRAM_ICON", IMAGE_ICON,
                                             GetSystemMetrics(sizeMetric),
                                             GetSystemMetrics(sizeMetric), 0));
    };
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    // The dialog's own handling of the keyboard and the focus: Tab, the
    // mnemonics of labels, the focus kept while the window is inactive.
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = FInstance;
    windowClass.hIcon = icon(SM_CXICON);
    windowClass.hIconSm = icon(SM_CXSMICON);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = WindowClassName;
    RegisterClassExW(&windowClass);

    const TWindowLayout& layout = MainWindowLayout();
    RECT frame{0, 0, Scaled(layout.ClientWidth), Scaled(layout.ClientHeight)};
    AdjustWindowRectEx(&frame, WindowStyle, FALSE, 0);
    CreateWindowExW(0, WindowClassName, WideFromUtf8(layout.Caption).c_str(), WindowStyle,
                    Scaled(layout.Left), Scaled(layout.Top), frame.right - frame.left,
                    frame.bottom - frame.top, nullptr, nullptr, FInstance, this);
    if (FHandle == nullptr)
        throw std::runtime_error("The main window could not be created");
    CreateControls();
    FStatus = std::make_unique<TStatusDisplay>(TStatusDisplay::TControls{
        FHandle,
        [this](const std::wstring& text) { SetCaption(lblServerStatus, text); },
        {imgStatusDisbaled, imgStatusActive, imgStatusError, imgStatusPing}});
    FStatus->ShowPicture(TStatusPicture::Disabled);

    TPushServiceSettings settings;
    settings.LogFileName = ProgramFolder() + LogFileBaseName;
    FService = std::make_unique<TPushService>(std::move(settings));
    FService->SetWake([window = FHandle] { PostMessageW(window, WM_SERVICE_WAKE, 0, 0); });
    FillAdapterSelector(FService->RefreshAdapters());
    FService->Start();
    // The socket's first state is on screen before the window is.
    ApplyServiceEvents();
    ShowWindow(FHandle, show);
    UpdateWindow(FHandle);
}

int TfmMain::Run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, the mnemonics and the arrow keys move between the controls.
        if (!IsDialogMessageW(FHandle, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}

LRESULT CALLBACK TfmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form =
            static_cast<TfmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->FHandle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TfmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr)
        return DefDlgProcW(window, message, wParam, lParam);
    // An error must not cross the system's call back into this procedure:
    // it is shown to the operator, and the window carries on.
    try {
        return form->Dispatch(message, wParam, lParam);
    } catch (const std::exception& error) {
        ShowErrorBox(window, error);
        return 0;
    }
}

LRESULT TfmMain::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SERVICE_WAKE:
        ApplyServiceEvents();
        return 0;
    case WM_TIMER:
        if (wParam == TStatusDisplay::TimerId && FStatus)
            FStatus->TimerFired();
        return 0;
    case WM_COMMAND:
        Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_DRAWITEM:
        DrawControl(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
        // A read-only box keeps the white of a box for text.
        if (reinterpret_cast<HWND>(lParam) == meDevices) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_CLOSE:
        FormClose();
        return 0;
    case WM_ENDSESSION:
        // The session ends with this message: stop in order before returning.
        if (wParam != FALSE && FService)
            FService->Shutdown();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefDlgProcW(FHandle, message, wParam, lParam);
}

void TfmMain::Command(HWND control, UINT code) {
    if (FClosing || control == nullptr)
        return;
    if (code == BN_CLICKED) {
        if (control == btnClose)
            btnCloseClick();
        else if (control == btnViewLog)
            btnViewLogClick();
        else if (control == btnReset)
            btnResetClick();
        else if (control == Button1)
            Button1Click();
        else if (control == Button2)
            Button2Click();
        else if (control == cbLogToFile)
            cbLogToFileClick();
    } else if (control == cbEthAdapter) {
        if (code == CBN_DROPDOWN)
            cbEthAdapterDropDown();
        else if (code == CBN_SELCHANGE)
            cbEthAdapterChange();
    }
}

// ---- Building the window from the layout table

// The z-order is the keyboard order, and a label's mnemonic moves the focus to
// the control after it: so the controls that take the focus come first, each
// after its label, then the other controls, and the panels and group boxes
// last, beneath what they hold.
void TfmMain::CreateControls() {
    const std::span<const TControlLayout> controls = MainControls();
    std::vector<const TControlLayout*> order;
    for (int tab = 1;; ++tab) {
        const auto stop =
            std::find_if(controls.begin(), controls.end(),
                         [tab](const TControlLayout& c) { return c.TabOrder == tab; });
        if (stop == controls.end())
            break;
        for (const TControlLayout& label : controls)
            if (label.Buddy == stop->Name)
                order.push_back(&label);
        order.push_back(&*stop);
    }
    for (const TControlLayout& control : controls)
        if (std::find(order.begin(), order.end(), &control) == order.end() && !IsContainer(control))
            order.push_back(&control);
    for (auto control = controls.rbegin(); control != controls.rend(); ++control)
        if (IsContainer(*control))
            order.push_back(&*control);

    FControls.reserve(order.size());
    for (const TControlLayout* layout : order)
        CreateControl(*layout);

    cbEthAdapter = Control("cbEthAdapter");
    edPort = Control("edPort");
    Button1 = Control("Button1");
    Button2 = Control("Button2");
    cbLogToFile = Control("cbLogToFile");
    lblServerIP = Control("lblServerIP");
    lblServerStatus = Control("lblServerStatus");
    lblConnections = Control("lblConnections");
    lblLastTime = Control("lblLastTime");
    lblLastIP = Control("lblLastIP");
    lblLastPort = Control("lblLastPort");
    lblLastNAD = Control("lblLastNAD");
    lblLastResponse = Control("lblLastResponse");
    imgStatusDisbaled = Control("imgStatusDisbaled");
    imgStatusActive = Control("imgStatusActive");
    imgStatusError = Control("imgStatusError");
    imgStatusPing = Control("imgStatusPing");
    meDevices = Control("meDevices");
    btnReset = Control("btnReset");
    btnViewLog = Control("btnViewLog");
    btnClose = Control("btnClose");

    FDevices = std::make_unique<TDeviceBox>(meDevices);
    CreateHint();
}

void TfmMain::CreateControl(const TControlLayout& layout) {
    const TControlStyle style = StyleOf(layout);
    const POINT place = PlaceInWindow(layout);
    int height = Scaled(layout.Height);
    if (layout.Kind == TControlKind::ComboBox)
        // A combo box's height holds its open list too.
        height += Scaled(DropDownLines * DropDownLineHeight + 2);
    const DWORD tabStop = layout.TabOrder > 0 ? WS_TABSTOP | WS_GROUP : 0;
    const int id = FirstControlId + static_cast<int>(FControls.size());
    const HWND handle =
        CreateWindowExW(style.ExStyle, style.ClassName, WideFromUtf8(layout.Caption).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | tabStop | style.Style,
                        Scaled(place.x), Scaled(place.y), Scaled(layout.Width), height, FHandle,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), FInstance, nullptr);
    if (handle == nullptr)
        throw std::runtime_error("The control " + std::string(layout.Name) +
                                 " could not be created");
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);

    TControl control;
    control.Layout = &layout;
    control.Handle = handle;
    if (!layout.Picture.empty())
        control.Picture = std::make_unique<TPicture>(FInstance, layout.Picture);
    FControls.push_back(std::move(control));

    if (layout.Kind == TControlKind::ComboBox)
        FitComboBoxHeight(layout);
    if (SizesToCaption(layout))
        FitToCaption(handle);
}

HWND TfmMain::Control(std::string_view name) const {
    for (const TControl& control : FControls)
        if (control.Layout->Name == name)
            return control.Handle;
    throw std::out_of_range("no control named " + std::string(name));
}

const TfmMain::TControl* TfmMain::ControlOf(HWND handle) const {
    for (const TControl& control : FControls)
        if (control.Handle == handle)
            return &control;
    return nullptr;
}

// The closed combo box's height comes from its font; the layout's wins.
void TfmMain::FitComboBoxHeight(const TControlLayout& layout) const {
    const HWND box = Control(layout.Name);
    SendMessageW(box, CB_SETITEMHEIGHT, 0, Scaled(DropDownLineHeight));
    RECT shown{};
    GetWindowRect(box, &shown);
    const int missing = Scaled(layout.Height) - (shown.bottom - shown.top);
    const auto field = static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, WPARAM(-1), 0));
    if (missing != 0 && field + missing > 0)
        SendMessageW(box, CB_SETITEMHEIGHT, WPARAM(-1), field + missing);
}

void TfmMain::FitToCaption(HWND control) const {
    const std::wstring text = WindowText(control);
    const HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, FFont);
    RECT extent{};
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    RECT shown{};
    GetClientRect(control, &shown);
    SetWindowPos(control, nullptr, 0, 0, extent.right - extent.left, shown.bottom - shown.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The adapter selector's tool tip: its displayed text, which may not fit it.
void TfmMain::CreateHint() {
    FHint = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHandle,
                            nullptr, FInstance, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = FHandle;
    tool.uId = reinterpret_cast<UINT_PTR>(cbEthAdapter);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(FHint, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// An empty hint shows no tool tip.
void TfmMain::SetHint(const std::wstring& text) const {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = FHandle;
    tool.uId = reinterpret_cast<UINT_PTR>(cbEthAdapter);
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(FHint, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TfmMain::SetCaption(HWND control, const std::wstring& text) const {
    SetWindowTextW(control, text.c_str());
    if (const TControl* shown = ControlOf(control);
        shown != nullptr && SizesToCaption(*shown->Layout))
        FitToCaption(control);
}

void TfmMain::DrawControl(const DRAWITEMSTRUCT& item) const {
    const TControl* control = ControlOf(item.hwndItem);
    if (control == nullptr)
        return;
    const RECT& area = item.rcItem;
    PaintBuffered(item.hDC, area.left, area.top, area.right - area.left, area.bottom - area.top,
                  [&](HDC buffer) {
                      const RECT whole{0, 0, area.right - area.left, area.bottom - area.top};
                      SetDCBrushColor(buffer, BackgroundOf(*control->Layout));
                      FillRect(buffer, &whole, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
                      if (control->Picture)
                          control->Picture->Draw(buffer, 0, 0, FDpi, DesignDpi);
                  });
}

// ---- What the service publishes

void TfmMain::ApplyServiceEvents() {
    const TDisplayBatch batch(FDevices->LineCount(), FService->TakeEvents());
    if (batch.ServerIP)
        SetCaption(lblServerIP, WideFromUtf8(*batch.ServerIP));
    FStatus->Apply(batch);
    if (batch.Connections)
        SetCaption(lblConnections, std::to_wstring(*batch.Connections));
    ShowLastConnection(batch);
    if (batch.Response)
        SetCaption(lblLastResponse, WideFromUtf8(*batch.Response));
    FDevices->Apply(batch);
    if (batch.ShutdownReady) {
        FService->Shutdown();
        DestroyWindow(FHandle);
    }
}

void TfmMain::ShowLastConnection(const TDisplayBatch& batch) const {
    if (batch.LastConnection == TDisplayBatch::TChange::Unchanged)
        return;
    const bool shown = batch.LastConnection == TDisplayBatch::TChange::Shown;
    const TServerEvent& push = batch.LastConnectionShown;
    SetCaption(lblLastTime, shown ? LastConnectionTimeText(push.Time) : L"");
    SetCaption(lblLastIP, shown ? WideFromUtf8(push.Text) : L"");
    SetCaption(lblLastPort, shown ? std::to_wstring(push.Number) : L"");
    SetCaption(lblLastNAD, shown ? std::to_wstring(push.Nad) : L"");
}

void TfmMain::FillAdapterSelector(const TAdapterChoice& choice) const {
    SendMessageW(cbEthAdapter, CB_RESETCONTENT, 0, 0);
    for (const std::string& line : choice.Lines)
        SendMessageW(cbEthAdapter, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(WideFromUtf8(line).c_str()));
    SendMessageW(cbEthAdapter, CB_SETCURSEL, static_cast<WPARAM>(choice.Selected), 0);
    SetHint(WindowText(cbEthAdapter));
}

int TfmMain::SelectedAdapter() const {
    return static_cast<int>(SendMessageW(cbEthAdapter, CB_GETCURSEL, 0, 0));
}

std::string TfmMain::PortText() const {
    return Utf8FromWide(WindowText(edPort));
}

// ---- The operator's commands

// A cycle under way completes first; the window goes when the service says
// it has stopped (ShutdownReady).
void TfmMain::FormClose() {
    if (FClosing)
        return;
    FClosing = true;
    FService->RequestShutdown();
}

void TfmMain::btnCloseClick() {
    SendMessageW(FHandle, WM_CLOSE, 0, 0);
}

// Notepad from the Windows directory, with the log's path as its parameter,
// unchanged and unquoted; whether it starts is not reported.
void TfmMain::btnViewLogClick() {
    const std::wstring program =
        WideFromSystemCodePage(GetWindowsDirectoryPath()) + L"\\notepad.exe";
    ShellExecuteW(FHandle, L"open", program.c_str(), WideFromUtf8(FService->LogFileName()).c_str(),
                  nullptr, SW_SHOWNORMAL);
}

void TfmMain::btnResetClick() {
    FService->Reset();
}

void TfmMain::Button1Click() {
    SetWindowTextW(edPort, DefaultPortText);
}

void TfmMain::Button2Click() {
    FService->Assign(SelectedAdapter(), PortText());
}

// The log's writer runs on the service's thread, so the box's state goes to it.
void TfmMain::cbLogToFileClick() {
    FService->SetLogToFile(SendMessageW(cbLogToFile, BM_GETCHECK, 0, 0) == BST_CHECKED);
}

void TfmMain::cbEthAdapterDropDown() {
    FillAdapterSelector(FService->RefreshAdapters());
}

void TfmMain::cbEthAdapterChange() {
    if (FService->ChooseAdapter(SelectedAdapter(), PortText()))
        SetHint(WindowText(cbEthAdapter));
}

} // namespace

int RunMainWindow(HINSTANCE instance, int show) {
    try {
        TfmMain form(instance);
        form.FormCreate(show);
        return form.Run();
    } catch (const std::exception& error) {
        // Only a window or a service that could not be made at all ends here.
        ShowErrorBox(nullptr, error);
        return 1;
    }
}
