// The window's program shows its own icon and names the desktop entry that
// is installed beside it.
#include "ui/DesktopIdentity.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(DesktopIdentity, TheIconIsDrawnAndEveryWindowShowsIt)
{
    // Renders the icon at 48 by 48 pixels; a null image means the SVG could not be drawn at all,
    // which would make the pixel counts below meaningless.
    const QImage Image = ProgramIcon().pixmap(48, 48).toImage();
    ASSERT_FALSE(Image.isNull()) << "the SVG icon engine is missing (libqt6svg6)";
    int Opaque = 0, Blue = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X) {
            const QColor Pixel = Image.pixelColor(X, Y);
            // A pixel counts as opaque above alpha 200, and as blue when it is also strongly blue
            // and low in red; more than a quarter of the 2304 pixels (576) must be opaque, so a
            // blank or faint drawing fails.
            Opaque += Pixel.alpha() > 200;
            Blue += Pixel.alpha() > 200 && Pixel.blue() > 120 && Pixel.red() < 80;  // the lens
        }
    EXPECT_GT(Opaque, 48 * 48 / 4);
    EXPECT_GT(Blue, 20);

    // Set before the widget is made, so the new window picks up the program icon; comparing whole
    // images checks it is this icon and not just any icon.
    SetDesktopIdentity(*qApp);
    QWidget Window;
    EXPECT_FALSE(Window.windowIcon().isNull());
    EXPECT_EQ(Window.windowIcon().pixmap(48, 48).toImage(), Image);
}

TEST(DesktopIdentity, TheDesktopEntryNamedIsTheOneInstalled)
{
    SetDesktopIdentity(*qApp);
    const QString Name = QGuiApplication::desktopFileName();
    ASSERT_FALSE(Name.isEmpty());
    // The name has no suffix: ".desktop" is appended and the file looked for in the source tree's
    // data folder.
    EXPECT_TRUE(QFile::exists(QStringLiteral(NUBO_SOURCE_DIR "/data/") + Name + QStringLiteral(".desktop"))) << Name.toStdString();
}

}  // namespace
