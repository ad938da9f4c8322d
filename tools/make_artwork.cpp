// Draws the main window's pictures and the program icon, so the artwork can be rebuilt
// from source instead of being edited by hand.
//
//   make_artwork <output directory>
//
// Writes status_grey/green/red/yellow.png (64 x 64), logo.png (111 x 26),
// icon_48/32/24/16.png and VelkoPushServer.ico (the same four PNGs in one container).
// The Windows window takes the status pictures and the logo as .bmp files too:
// the system draws those without a PNG decoder.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

// The three tones a glossy ball is shaded with: lit top, body, shadowed edge.
struct TBallColours {
    QColor Light;
    QColor Base;
    QColor Dark;
};

const TBallColours GreyBall{QColor(0xee, 0xee, 0xee), QColor(0x9c, 0x9c, 0x9c),
                            QColor(0x4e, 0x4e, 0x4e)};
const TBallColours GreenBall{QColor(0xa6, 0xf2, 0x8c), QColor(0x2e, 0xb0, 0x2a),
                             QColor(0x0a, 0x52, 0x0c)};
const TBallColours RedBall{QColor(0xff, 0xa8, 0x98), QColor(0xd8, 0x28, 0x22),
                           QColor(0x6a, 0x06, 0x06)};
const TBallColours YellowBall{QColor(0xff, 0xf6, 0xb0), QColor(0xf2, 0xc2, 0x10),
                              QColor(0x86, 0x60, 0x00)};

const int StatusSize = 64;
const int LogoWidth = 111;
const int LogoHeight = 26;
const int IconSizes[] = {48, 32, 24, 16};

QImage NewTransparentImage(int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    return Image;
}

// A shaded sphere seen from the front: light from above, a soft glow bouncing back at the
// bottom, a thin darker rim so the ball keeps its edge on any background, and a glassy
// highlight near the top.
void DrawGlossyBall(QPainter& Painter, const QRectF& Bounds, const TBallColours& Colours,
                    qreal Gloss = 1.0) {
    const QPointF Centre = Bounds.center();
    const qreal Radius = Bounds.width() / 2;

    QRadialGradient Body(Centre, Radius, QPointF(Centre.x(), Centre.y() - Radius * 0.45));
    Body.setColorAt(0.0, Colours.Light);
    Body.setColorAt(0.55, Colours.Base);
    Body.setColorAt(1.0, Colours.Dark);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Body);
    Painter.drawEllipse(Bounds);

    // The glow fades out inside its own radius, so filling the whole ball leaves no edge.
    QColor Glow = Colours.Light;
    Glow.setAlpha(140);
    QColor NoGlow = Colours.Light;
    NoGlow.setAlpha(0);
    QRadialGradient BottomGlow(QPointF(Centre.x(), Bounds.bottom()), Radius * 0.75);
    BottomGlow.setColorAt(0.0, Glow);
    BottomGlow.setColorAt(1.0, NoGlow);
    Painter.setBrush(BottomGlow);
    Painter.drawEllipse(Bounds);

    QColor Rim = Colours.Dark;
    Rim.setAlpha(200);
    const qreal RimWidth = qMax<qreal>(0.8, Bounds.width() / 48);
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(Rim, RimWidth));
    Painter.drawEllipse(Bounds.adjusted(RimWidth / 2, RimWidth / 2, -RimWidth / 2, -RimWidth / 2));

    const QRectF Highlight(Centre.x() - Radius * 0.62, Bounds.top() + Radius * 0.08, Radius * 1.24,
                           Radius * 0.82);
    QLinearGradient Shine(Highlight.topLeft(), Highlight.bottomLeft());
    Shine.setColorAt(0.0, QColor(255, 255, 255, qRound(215 * Gloss)));
    Shine.setColorAt(1.0, QColor(255, 255, 255, 10));
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Shine);
    Painter.drawEllipse(Highlight);
}

// A bold white "P" centred on its ink, not on the font's line box, so it sits in the
// middle of the disc at every size. Larger discs get a faint shadow to lift the letter.
void DrawLetterP(QPainter& Painter, const QRectF& Disc) {
    QFont Font(QStringLiteral("DejaVu Sans"));
    Font.setBold(true);
    // Small discs need a relatively bigger letter to keep a two-pixel stem.
    const qreal LetterScale = Disc.height() >= 32 ? 0.66 : 0.74;
    Font.setPixelSize(qRound(Disc.height() * LetterScale));
    Font.setHintingPreference(QFont::PreferFullHinting);
    Painter.setFont(Font);

    const QString Letter = QStringLiteral("P");
    const QRectF Ink = QFontMetricsF(Font).tightBoundingRect(Letter);
    const QPointF Origin(qRound(Disc.center().x() - Ink.center().x()),
                         qRound(Disc.center().y() - Ink.center().y()));

    if (Disc.width() >= 24) {
        Painter.setPen(QColor(0, 40, 0, 110));
        Painter.drawText(Origin + QPointF(Disc.width() / 48, Disc.width() / 32), Letter);
    }
    Painter.setPen(Qt::white);
    Painter.drawText(Origin, Letter);
}

// The program's mark, used by the icon and the logo. A softer shine than the status balls
// keeps the white letter readable where it crosses the highlight.
void DrawLetteredDisc(QPainter& Painter, const QRectF& Disc) {
    const qreal SoftGloss = 0.55;
    DrawGlossyBall(Painter, Disc, GreenBall, SoftGloss);
    DrawLetterP(Painter, Disc);
}

void BeginSmoothPainting(QPainter& Painter) {
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QImage MakeStatusPicture(const TBallColours& Colours) {
    QImage Image = NewTransparentImage(StatusSize, StatusSize);
    QPainter Painter(&Image);
    BeginSmoothPainting(Painter);
    DrawGlossyBall(Painter, QRectF(2, 2, StatusSize - 4, StatusSize - 4), Colours);
    return Image;
}

QImage MakeIcon(int Size) {
    QImage Image = NewTransparentImage(Size, Size);
    QPainter Painter(&Image);
    BeginSmoothPainting(Painter);
    // Small icons need every pixel; large ones get a margin like the system's own icons.
    const qreal Margin = Size >= 32 ? Size / 32.0 : 0.0;
    const QRectF Disc(Margin, Margin, Size - 2 * Margin, Size - 2 * Margin);
    DrawLetteredDisc(Painter, Disc);
    return Image;
}

// The largest bold size, from MaxPixelSize down, at which Text fits into Width pixels.
QFont LargestFittingFont(const QString& Family, const QString& Text, qreal Width,
                         int MaxPixelSize) {
    QFont Font(Family);
    Font.setBold(true);
    Font.setHintingPreference(QFont::PreferFullHinting);
    for (int PixelSize = MaxPixelSize; PixelSize > 6; --PixelSize) {
        Font.setPixelSize(PixelSize);
        if (QFontMetricsF(Font).horizontalAdvance(Text) <= Width)
            break;
    }
    return Font;
}

// The header strip is white; the logo stays transparent so it also works on other
// backgrounds. Two tones split the name into its words without a space.
QImage MakeLogo() {
    QImage Image = NewTransparentImage(LogoWidth, LogoHeight);
    QPainter Painter(&Image);
    BeginSmoothPainting(Painter);

    const QRectF Disc(1, 2, 22, 22);
    DrawLetteredDisc(Painter, Disc);

    const QString FirstWord = QStringLiteral("Velko");
    const QString SecondWord = QStringLiteral("PushServer");
    const qreal Left = Disc.right() + 3;
    const QFont Font = LargestFittingFont(QStringLiteral("Liberation Sans Narrow"),
                                          FirstWord + SecondWord, LogoWidth - Left - 1, 15);
    Painter.setFont(Font);
    const QFontMetricsF Metrics(Font);
    const qreal Baseline = qRound(Disc.center().y() + Metrics.capHeight() / 2);

    Painter.setPen(QColor(0x44, 0x44, 0x44));
    Painter.drawText(QPointF(Left, Baseline), FirstWord);
    Painter.setPen(QColor(0x1c, 0x7a, 0x1c));
    Painter.drawText(QPointF(Left + Metrics.horizontalAdvance(FirstWord), Baseline), SecondWord);
    return Image;
}

QByteArray EncodePng(const QImage& Image) {
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "PNG");
    return Bytes;
}

bool WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return File.write(Bytes) == Bytes.size();
}

void AppendLittleEndian16(QByteArray& Out, quint16 Value) {
    Out.append(char(Value & 0xFF));
    Out.append(char(Value >> 8));
}

void AppendLittleEndian32(QByteArray& Out, quint32 Value) {
    AppendLittleEndian16(Out, quint16(Value & 0xFFFF));
    AppendLittleEndian16(Out, quint16(Value >> 16));
}

// The pixels are drawn premultiplied already, so the bitmap keeps them that
// way: a 32-bit bottom-up BMP whose colours are premultiplied by their alpha,
// which is how the system's AlphaBlend takes a picture with transparency.
QByteArray EncodePremultipliedBmp(const QImage& Image) {
    const QImage Pixels = Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const quint32 FileHeaderSize = 14;
    const quint32 InfoHeaderSize = 40;
    const quint32 PixelsPerMetreAt96Dpi = 3780;
    const quint32 PixelBytes = quint32(Pixels.width()) * quint32(Pixels.height()) * 4;
    QByteArray Out("BM");
    AppendLittleEndian32(Out, FileHeaderSize + InfoHeaderSize + PixelBytes);
    AppendLittleEndian32(Out, 0); // reserved
    AppendLittleEndian32(Out, FileHeaderSize + InfoHeaderSize);
    AppendLittleEndian32(Out, InfoHeaderSize);
    AppendLittleEndian32(Out, quint32(Pixels.width()));
    AppendLittleEndian32(Out, quint32(Pixels.height())); // positive: the last row comes first
    AppendLittleEndian16(Out, 1);                        // colour planes
    AppendLittleEndian16(Out, 32);                       // bits per pixel
    AppendLittleEndian32(Out, 0);                        // uncompressed
    AppendLittleEndian32(Out, PixelBytes);
    AppendLittleEndian32(Out, PixelsPerMetreAt96Dpi);
    AppendLittleEndian32(Out, PixelsPerMetreAt96Dpi);
    AppendLittleEndian32(Out, 0); // no palette
    AppendLittleEndian32(Out, 0);
    for (int Row = Pixels.height() - 1; Row >= 0; --Row) {
        const QRgb* Line = reinterpret_cast<const QRgb*>(Pixels.constScanLine(Row));
        for (int Column = 0; Column < Pixels.width(); ++Column) {
            Out.append(char(qBlue(Line[Column])));
            Out.append(char(qGreen(Line[Column])));
            Out.append(char(qRed(Line[Column])));
            Out.append(char(qAlpha(Line[Column])));
        }
    }
    return Out;
}

struct TIconImage {
    int Size;
    QByteArray Png;
};

// An icon file is a 6-byte header, one 16-byte directory entry per image and then the
// images themselves; since Windows Vista an image may be a whole PNG file.
QByteArray BuildIcoFile(const std::vector<TIconImage>& Images) {
    const int HeaderSize = 6;
    const int EntrySize = 16;
    QByteArray Out;
    AppendLittleEndian16(Out, 0); // reserved
    AppendLittleEndian16(Out, 1); // type: icon
    AppendLittleEndian16(Out, quint16(Images.size()));

    quint32 Offset = quint32(HeaderSize + EntrySize * Images.size());
    for (const TIconImage& Image : Images) {
        const char Dimension = char(Image.Size >= 256 ? 0 : Image.Size); // 0 means 256
        Out.append(Dimension);                                           // width
        Out.append(Dimension);                                           // height
        Out.append(char(0));           // palette size: none, true colour
        Out.append(char(0));           // reserved
        AppendLittleEndian16(Out, 1);  // colour planes
        AppendLittleEndian16(Out, 32); // bits per pixel
        AppendLittleEndian32(Out, quint32(Image.Png.size()));
        AppendLittleEndian32(Out, Offset);
        Offset += quint32(Image.Png.size());
    }
    for (const TIconImage& Image : Images)
        Out.append(Image.Png);
    return Out;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <output directory>\n");
        return 2;
    }
    // Only images are drawn, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication Application(argc, argv);

    const QDir Output(QString::fromLocal8Bit(argv[1]));
    if (!Output.exists()) {
        std::fprintf(stderr, "make_artwork: no such directory: %s\n", argv[1]);
        return 1;
    }

    bool Written = true;
    const auto Save = [&](const QString& Name, const QByteArray& Bytes) {
        if (!WriteFile(Output.filePath(Name), Bytes)) {
            std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(Name));
            Written = false;
        }
    };

    // The window's pictures, for the Qt window and for the Windows one.
    const auto SavePicture = [&](const QString& BaseName, const QImage& Image) {
        Save(BaseName + QStringLiteral(".png"), EncodePng(Image));
        Save(BaseName + QStringLiteral(".bmp"), EncodePremultipliedBmp(Image));
    };
    SavePicture(QStringLiteral("status_grey"), MakeStatusPicture(GreyBall));
    SavePicture(QStringLiteral("status_green"), MakeStatusPicture(GreenBall));
    SavePicture(QStringLiteral("status_red"), MakeStatusPicture(RedBall));
    SavePicture(QStringLiteral("status_yellow"), MakeStatusPicture(YellowBall));
    SavePicture(QStringLiteral("logo"), MakeLogo());

    std::vector<TIconImage> Icons;
    for (const int Size : IconSizes) {
        Icons.push_back({Size, EncodePng(MakeIcon(Size))});
        Save(QStringLiteral("icon_%1.png").arg(Size), Icons.back().Png);
    }
    Save(QStringLiteral("VelkoPushServer.ico"), BuildIcoFile(Icons));

    return Written ? 0 : 1;
}
