// The Windows window's layout table against the Qt form: every control, its
// place, caption and keyboard order must be the same in both, and the table's
// pictures must be there as the bitmaps the Windows window blends.
#include "main_layout.h"

#include <QFile>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The form and the pictures are read straight from the source tree, under the path the build
// passes in.
const QString SourceDir = QStringLiteral(VELKO_SOURCE_DIR);

// One widget of the form, with the properties the table holds.
struct TFormWidget {
    QString Class;
    QString Name;
    // Null for the window itself, empty for a control directly on the window, otherwise the name
    // of the enclosing widget.
    QString Parent;
    QRect Geometry;
    QString Text;
    QString Buddy;
    QString Pixmap;
    // Stays empty when the widget sets no Window colour of its own.
    std::optional<std::array<int, 3>> WindowColour;
    // The remaining properties as plain text by name, for checks on single settings such as the
    // device box's scroll bars.
    std::map<QString, QString> Other;
};

// All widgets lie flat in one map by name, however deep they are nested; their Parent keeps the
// nesting. The window is held apart, so the map has only controls.
struct TForm {
    TFormWidget Window;
    std::map<QString, TFormWidget> Widgets;
    QStringList TabStops;
};

// Expects the reader on the rect's start tag and leaves it on the end tag. A side that is missing
// or is no number counts as 0.
QRect ReadRect(QXmlStreamReader& xml) {
    std::map<QString, int> values;
    while (xml.readNextStartElement())
        values[xml.name().toString()] = xml.readElementText().toInt();
    return QRect(values["x"], values["y"], values["width"], values["height"]);
}

// The active Window colour of a palette, as red, green and blue.
std::optional<std::array<int, 3>> ReadWindowColour(QXmlStreamReader& xml) {
    std::optional<std::array<int, 3>> colour;
    bool inActiveWindow = false;
    // Counts the open elements, beginning with the palette the caller has already entered. At 0
    // the reader stands on the palette's end tag, where ReadProperty() goes on.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == u"active")
                inActiveWindow = false;
            if (xml.name() == u"colorrole")
                inActiveWindow = xml.attributes().value(QStringLiteral("role")) == u"Window";
            if (inActiveWindow && !colour && xml.name() == u"color")
                colour = std::array<int, 3>{};
            const std::array<QString, 3> parts{"red", "green", "blue"};
            // The place in the list is also the index in the colour: red 0, green 1, blue 2.
            const auto part = std::find(parts.begin(), parts.end(), xml.name().toString());
            if (inActiveWindow && colour && part != parts.end()) {
                (*colour)[static_cast<std::size_t>(part - parts.begin())] =
                    xml.readElementText().toInt();
                // readElementText() has already consumed the end tag, so the loop will not see it
                // and the level is taken back here. Otherwise the count would never return to 0 at
                // the palette's end.
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.name() == u"colorrole")
                inActiveWindow = false;
        }
    }
    return colour;
}

void ReadProperty(QXmlStreamReader& xml, TFormWidget& widget) {
    // Read before the reader moves on, because the attributes belong to the element it stands on.
    const QString property = xml.attributes().value(QStringLiteral("name")).toString();
    // A property without a value element leaves the reader on its end tag, so there is nothing
    // more to consume.
    if (!xml.readNextStartElement())
        return;
    const QString type = xml.name().toString();
    if (type == u"rect")
        widget.Geometry = ReadRect(xml);
    else if (type == u"palette")
        widget.WindowColour = ReadWindowColour(xml);
    else {
        // Values made of several elements are run together as text. Without this option a nested
        // element would put the reader into an error state.
        const QString value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        if (property == u"text" || property == u"title" || property == u"windowTitle")
            widget.Text = value;
        else if (property == u"buddy")
            widget.Buddy = value;
        else if (property == u"pixmap")
            widget.Pixmap = value;
        else
            widget.Other[property] = value;
    }
    // Goes on to the property's own end tag, which the loop in ReadWidget() needs to find the next
    // sibling.
    while (xml.readNextStartElement())
        xml.skipCurrentElement();
}

// A widget and, recursively, its children; the form's own widget is the window.
TFormWidget ReadWidget(QXmlStreamReader& xml, const QString& parent, TForm& form) {
    TFormWidget widget;
    widget.Class = xml.attributes().value(QStringLiteral("class")).toString();
    widget.Name = xml.attributes().value(QStringLiteral("name")).toString();
    widget.Parent = parent;
    // Only the form's own widget is read with a null parent. Its children get QString(""), which
    // is empty but not null, so they are not taken for windows and still equal the table's empty
    // parent.
    const bool isWindow = parent.isNull();
    while (xml.readNextStartElement()) {
        if (xml.name() == u"widget") {
            TFormWidget child = ReadWidget(xml, isWindow ? QString("") : widget.Name, form);
            // The parent's call stores each child, while the widget itself goes back to the
            // caller. That is how the window stays out of the map.
            form.Widgets[child.Name] = child;
        } else if (xml.name() == u"property")
            ReadProperty(xml, widget);
        else
            xml.skipCurrentElement();
    }
    return widget;
}

// Reads the widget tree and the tab stops from the form and throws when the file cannot be opened
// or is not well formed, so no test compares against half a form.
TForm ReadForm() {
    QFile file(SourceDir + "/app/qt/fMain.ui");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read app/qt/fMain.ui");
    TForm form;
    QXmlStreamReader xml(&file);
    xml.readNextStartElement(); // <ui>
    while (xml.readNextStartElement()) {
        if (xml.name() == u"widget")
            form.Window = ReadWidget(xml, QString(), form);
        else if (xml.name() == u"tabstops") {
            while (xml.readNextStartElement())
                form.TabStops << xml.readElementText();
        } else
            xml.skipCurrentElement();
    }
    // The loops end in the same way on an error as at the end of an element, so only this check
    // tells a broken form from a short one.
    if (xml.hasError())
        throw std::runtime_error("app/qt/fMain.ui: " + xml.errorString().toStdString());
    return form;
}

// The form is read once, at first use, and shared by the tests. If reading throws, nothing is kept
// and the next call tries again.
const TForm& Form() {
    static const TForm form = ReadForm();
    return form;
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt's types as GoogleTest prints them readably.
std::string S(const QString& text) {
    return text.toStdString();
}

std::array<int, 4> S(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

std::vector<std::string> S(const QStringList& texts) {
    std::vector<std::string> out;
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}

// What kind of control the form's widget class makes.
std::optional<TControlKind> KindOf(const TFormWidget& widget) {
    const std::map<QString, TControlKind> kinds{{"QFrame", TControlKind::Panel},
                                                {"QGroupBox", TControlKind::GroupBox},
                                                {"TDropDownComboBox", TControlKind::ComboBox},
                                                {"QLineEdit", TControlKind::Edit},
                                                {"QPushButton", TControlKind::Button},
                                                {"QCheckBox", TControlKind::CheckBox},
                                                {"TDeviceBox", TControlKind::Memo}};
    // A QLabel is two kinds of control in the table: with a pixmap it is a picture, without one a
    // caption.
    if (widget.Class == u"QLabel")
        return widget.Pixmap.isEmpty() ? TControlKind::Label : TControlKind::Picture;
    const auto kind = kinds.find(widget.Class);
    if (kind == kinds.end())
        return std::nullopt;
    return kind->second;
}

std::optional<std::array<int, 3>> ColourOf(TPanelColour colour) {
    switch (colour) {
    case TPanelColour::White:
        return std::array{255, 255, 255};
    case TPanelColour::Grey:
        return std::array{128, 128, 128};
    // The button face is no fixed colour, so it is matched by a widget that sets none: two empty
    // optionals are equal.
    case TPanelColour::ButtonFace:
        break;
    }
    return std::nullopt;
}

TEST(MainLayout, WindowMatchesTheForm) {
    const TWindowLayout& window = MainWindowLayout();
    EXPECT_EQ(S(Form().Window.Text), window.Caption);
    // Qt's geometry leaves out the frame, so it is compared with the client area. The window's
    // position is not compared.
    EXPECT_EQ(Form().Window.Geometry.width(), window.ClientWidth);
    EXPECT_EQ(Form().Window.Geometry.height(), window.ClientHeight);
}

TEST(MainLayout, EveryControlMatchesTheForm) {
    for (const TControlLayout& control : MainControls()) {
        SCOPED_TRACE(std::string(control.Name));
        const auto found = Form().Widgets.find(Q(control.Name));
        // Ends the test at the first missing name, since there would be no widget to look at. The
        // checks below let the loop go on.
        ASSERT_NE(found, Form().Widgets.end()) << "not in the form";
        const TFormWidget& widget = found->second;
        EXPECT_EQ(KindOf(widget), control.Kind) << widget.Class.toStdString();
        EXPECT_EQ(S(widget.Parent), control.Parent);
        EXPECT_EQ(S(widget.Geometry),
                  (std::array{control.Left, control.Top, control.Width, control.Height}));
        EXPECT_EQ(S(widget.Text), control.Caption);
        EXPECT_EQ(S(widget.Buddy), control.Buddy);
        // The table holds the bare name and the form a resource path: "x" in the table stands for
        // ":/images/x.png" in the form.
        const std::string picture =
            control.Picture.empty() ? "" : ":/images/" + std::string(control.Picture) + ".png";
        EXPECT_EQ(S(widget.Pixmap), picture);
        EXPECT_EQ(widget.WindowColour, ColourOf(control.Colour));
    }
}

// The other direction of the test above, which starts from the table and so cannot notice a widget
// that only the form has.
TEST(MainLayout, TheFormHasNoControlMissingFromTheTable) {
    for (const auto& [name, widget] : Form().Widgets) {
        const auto controls = MainControls();
        EXPECT_TRUE(std::any_of(controls.begin(), controls.end(),
                                [&](const TControlLayout& c) { return Q(c.Name) == name; }))
            << name.toStdString() << " is in the form only";
    }
}

TEST(MainLayout, TabOrderMatchesTheForm) {
    // Sorted as a copy, because the table's own order is the order of creation. Controls with a
    // tab order of 0 are no stops.
    std::vector<TControlLayout> stops;
    std::ranges::copy_if(MainControls(), std::back_inserter(stops),
                         [](const TControlLayout& c) { return c.TabOrder > 0; });
    std::ranges::sort(stops, {}, &TControlLayout::TabOrder);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        // Finds gaps and duplicates alike: with positions 1, 2, 2 the third one fails, as 3 is
        // expected there.
        EXPECT_EQ(stops[i].TabOrder, static_cast<int>(i + 1)) << "tab positions run 1, 2, ...";
        names.emplace_back(stops[i].Name);
    }
    EXPECT_EQ(names, S(Form().TabStops));
}

TEST(MainLayout, DeviceBoxIsReadOnlyWithVerticalScrollBarAndNoWrapping) {
    const TFormWidget& memo = Form().Widgets.at(Q(MainControl("meDevices").Name));
    // at() throws when the form does not state the property, so relying on Qt's default also fails
    // the test.
    EXPECT_EQ(S(memo.Other.at("editTriggers")), "QAbstractItemView::NoEditTriggers");
    EXPECT_EQ(S(memo.Other.at("verticalScrollBarPolicy")), "Qt::ScrollBarAlwaysOn");
    EXPECT_EQ(S(memo.Other.at("horizontalScrollBarPolicy")), "Qt::ScrollBarAlwaysOff");
    EXPECT_EQ(S(memo.Other.at("wordWrap")), "false");
    EXPECT_EQ(S(memo.Other.at("textElideMode")), "Qt::ElideNone");
}

// The window creates controls in table order, so a parent must come first.
TEST(MainLayout, ParentsAndBuddiesAreControlsOfTheTable) {
    const auto controls = MainControls();
    for (auto control = controls.begin(); control != controls.end(); ++control) {
        SCOPED_TRACE(std::string(control->Name));
        const auto named = [&](std::string_view name) {
            // The name is captured by value, because the returned function outlives the parameter.
            return [name](const TControlLayout& c) { return c.Name == name; };
        };
        EXPECT_EQ(std::count_if(controls.begin(), controls.end(), named(control->Name)), 1);
        if (!control->Parent.empty()) {
            // Searches only the entries before this one, and getting the end of that range back
            // means "not found". A parent that comes later, or a control naming itself, therefore
            // fails.
            EXPECT_NE(std::find_if(controls.begin(), control, named(control->Parent)), control)
                << "parent after its child";
        }
        if (!control->Buddy.empty()) {
            // A buddy may stand anywhere in the table, so the whole of it is searched.
            EXPECT_NE(std::find_if(controls.begin(), controls.end(), named(control->Buddy)),
                      controls.end());
        }
    }
}

// A missing file gives no bytes at all, which the size checks in the picture test then report.
std::vector<unsigned char> ReadBytes(const QString& path) {
    std::ifstream file(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Starts at the highest byte and shifts down to the lowest: 20 01 00 00 in hex gives 0x120, or
// 288. Reading past the end throws, and size may be at most 4.
std::uint32_t LittleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

std::uint32_t BigEndian32(const std::vector<unsigned char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | bytes.at(at + i);
    return value;
}

// Each picture as the Windows window loads it: a 32-bit bitmap of the PNG's
// size whose colours are premultiplied by their alpha (no channel above it),
// which is what AlphaBlend takes.
TEST(MainLayout, PicturesAreBitmapsWithPremultipliedAlpha) {
    for (const TControlLayout& control : MainControls()) {
        if (control.Picture.empty())
            continue;
        SCOPED_TRACE(std::string(control.Picture));
        const QString base = SourceDir + "/app/resources/" + Q(control.Picture);
        const std::vector<unsigned char> png = ReadBytes(base + ".png");
        const std::vector<unsigned char> bmp = ReadBytes(base + ".bmp");
        // A PNG has its width at byte 16 and its height at byte 20, so 24 bytes are needed. A
        // bitmap's two headers take 14 and 40 bytes.
        ASSERT_GE(png.size(), 24u);
        ASSERT_GE(bmp.size(), 54u);
        ASSERT_EQ(bmp[0], 'B');
        ASSERT_EQ(bmp[1], 'M');
        const std::uint32_t width = LittleEndian(bmp, 18, 4);
        // A bitmap stored top-down has a negative height, which would read as a huge number here
        // and fail the comparison with the PNG.
        const std::uint32_t height = LittleEndian(bmp, 22, 4);
        EXPECT_EQ(width, BigEndian32(png, 16));
        EXPECT_EQ(height, BigEndian32(png, 20));
        EXPECT_EQ(LittleEndian(bmp, 28, 2), 32u) << "bits per pixel";
        EXPECT_EQ(LittleEndian(bmp, 30, 4), 0u) << "uncompressed";
        const std::size_t pixels = LittleEndian(bmp, 10, 4);
        // At 4 bytes a pixel the rows need no padding, so the size must fit exactly: 16 by 16
        // pixels take 1024 bytes after the offset. It also keeps the loop below within the data.
        ASSERT_EQ(bmp.size(), pixels + std::size_t{width} * height * 4);
        int transparent = 0;
        for (std::size_t at = pixels; at < bmp.size(); at += 4) {
            const unsigned char alpha = bmp[at + 3];
            // The bytes are blue, green, red, alpha. White at alpha 128 must be stored as 128 in
            // each channel; a 255 left there would fail.
            ASSERT_LE(std::max({bmp[at], bmp[at + 1], bmp[at + 2]}), alpha) << "at byte " << at;
            transparent += alpha == 0;
        }
        EXPECT_GT(transparent, 0) << "a picture with a transparent background";
    }
}

} // namespace
