// Qt's own dialogs and menus speak Japanese once the translation is loaded.
#include "ui/QtTranslation.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// True as soon as any UTF-16 unit falls in 0x3040–0x30FF (hiragana and katakana) or 0x4E00–0x9FFF
// (common CJK ideographs), so Latin text or an empty string gives false.
bool HasJapanese(const QString& Text)
{
    for (QChar Ch : Text)
        if ((Ch.unicode() >= 0x3040 && Ch.unicode() <= 0x30FF) || (Ch.unicode() >= 0x4E00 && Ch.unicode() <= 0x9FFF))
            return true;
    return false;
}

TEST(QtTranslation, DialogButtonsFolderBrowserAndEditMenuAreJapanese)
{
    // The load comes before any widget below is built, and a failed load stops the test here,
    // since every later check would fail for the same reason.
    ASSERT_TRUE(LoadQtTranslation(*qApp));

    // "OK" stays "OK" in Japanese too.
    QDialogButtonBox Buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    const QString Cancel = Buttons.button(QDialogButtonBox::Cancel)->text();
    EXPECT_TRUE(HasJapanese(Cancel)) << Cancel.toStdString();

    QFileDialog Browser(nullptr, QStringLiteral("探す場所:"));
    // Only Qt's own widget-based dialog has child widgets that findChild can reach, so the native
    // dialog is turned off before the lookup below.
    Browser.setOption(QFileDialog::DontUseNativeDialog);
    Browser.setFileMode(QFileDialog::Directory);
    Browser.setOption(QFileDialog::ShowDirsOnly);
    // Looks the label up by object name; a null result means the dialog has no such child, and the
    // test stops instead of dereferencing it.
    const QLabel* LookIn = Browser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(LookIn, nullptr);
    EXPECT_TRUE(HasJapanese(LookIn->text())) << LookIn->text().toStdString();

    QLineEdit Edit;
    const std::unique_ptr<QMenu> Menu(Edit.createStandardContextMenu());
    // Counts the menu's actions whose text holds Japanese; each bool adds 0 or 1, and separators
    // have empty text, so they add 0.
    int Translated = 0;
    for (const QAction* Item : Menu->actions())
        Translated += HasJapanese(Item->text());
    EXPECT_GE(Translated, 3);  // undo, redo, cut, copy, paste, delete, select all
}

}  // namespace
