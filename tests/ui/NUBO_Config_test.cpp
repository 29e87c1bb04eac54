// The options dialog on a real main window: what it copies in, the apply
// button's state, the tab width's verify rule, the font button, OK and
// Cancel, the page last used, and the editor presets.
#include "controls/NumEdits.h"
#include "controls/RefCtrls.h"
#include "ui/NUBO_Config.h"
#include "ui/NUBO_Main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

class ConfigDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = std::make_unique<TMainForm>(TMainFormOptions{});
        // Known editor, filer and tab width values, then SetModified(false), give a clean start,
        // so any later Modified comes only from what the dialog applies.
        Form->Editor = {u"/usr/bin/editor"_s, u"+%i %1"_s};
        Form->Filer = {u"/usr/bin/filer"_s, u"%1"_s};
        Form->SetTabWidth(8);
        Form->SetModified(false);
        // The form creates the dialog; the fixture keeps its pointer and never deletes it.
        Dialog = Form->ConfigDialog;
        // Counts each rejected input instead of sounding a beep.
        TCustomNumEdit::BeepHook = [this] { ++Beeps; };
    }
    void TearDown() override
    {
        TCustomNumEdit::BeepHook = nullptr;
        // RunFontDialog is a global hook; putting back the value saved when the fixture was built
        // keeps one test's replacement out of the next.
        TConfigDialog::RunFontDialog = SavedFontDialog;
    }

    void Show()
    {
        Dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog));
    }
    // Types into the tab width box at the end of its text.
    void TypeTabWidth(const QString& Keys)
    {
        Dialog->TabWidthEdt->setFocus();
        // end(false) moves the cursor to the end without selecting, so the keys are appended
        // rather than replacing the text.
        Dialog->TabWidthEdt->end(false);
        QTest::keyClicks(Dialog->TabWidthEdt, Keys);
    }

    std::unique_ptr<TMainForm> Form;
    TConfigDialog* Dialog = nullptr;
    int Beeps = 0;
    // Initialised when the fixture is constructed, before any test body can replace the hook.
    const decltype(TConfigDialog::RunFontDialog) SavedFontDialog = TConfigDialog::RunFontDialog;
};

TEST_F(ConfigDialog, MadeWithTheWindowAndShownModallyByTheOptionsCommand)
{
    ASSERT_NE(Dialog, nullptr);
    EXPECT_EQ(Dialog->windowTitle(), u"オプション"_s);
    ASSERT_EQ(Dialog->OptionPage->count(), 3);
    EXPECT_EQ(Dialog->OptionPage->tabText(0), u"プレビュー"_s);
    EXPECT_EQ(Dialog->OptionPage->tabText(1), u"エディタ"_s);
    EXPECT_EQ(Dialog->OptionPage->tabText(2), u"ファイラ"_s);
    EXPECT_TRUE(Dialog->OKButton->isDefault());
    EXPECT_EQ(Dialog->TabWidthLbl->buddy(), Dialog->TabWidthEdt);
    EXPECT_EQ(Dialog->FilerParamLbl->buddy(), Dialog->FilerParamEdt);

    ASSERT_TRUE(Form->OptionConfigMnu->isEnabled());
    QWidget* Modal = nullptr;
    // The dialog is shown modally inside trigger, which does not return until it closes, so this
    // timer runs in the dialog's event loop, records the modal widget and closes it with Escape;
    // without it the test would hang.
    QTimer::singleShot(100, [&] {
        Modal = QApplication::activeModalWidget();
        if (Modal)
            QTest::keyClick(Modal, Qt::Key_Escape);
    });
    Form->OptionConfigMnu->trigger();
    EXPECT_EQ(Modal, Dialog);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Form->ConfigDialog, Dialog);  // the same dialog every time
}

TEST_F(ConfigDialog, ShowingCopiesTheWindowsValuesAndApplyWritesThemBack)
{
    Show();
    EXPECT_EQ(Dialog->EditorNameEdt->text(), u"/usr/bin/editor"_s);
    EXPECT_EQ(Dialog->EditorParamEdt->text(), u"+%i %1"_s);
    EXPECT_EQ(Dialog->FilerNameEdt->text(), u"/usr/bin/filer"_s);
    EXPECT_EQ(Dialog->EditorNameEdt->cursorPosition(), 0);  // a long path shows its start
    EXPECT_EQ(Dialog->TabWidthEdt->text(), u"8"_s);
    // The font button shows the preview font's family as its text and is drawn in that font.
    EXPECT_EQ(Dialog->FontBtn->text(), Form->PreviewFont().family());
    EXPECT_EQ(Dialog->FontBtn->font().family(), Form->PreviewFont().family());
    // Nothing differs from the window yet, so Apply starts disabled.
    EXPECT_FALSE(Dialog->ApplyButton->isEnabled());

    Dialog->EditorParamEdt->end(false);
    QTest::keyClicks(Dialog->EditorParamEdt, u" -n"_s);
    EXPECT_TRUE(Dialog->ApplyButton->isEnabled());
    Dialog->TabWidthEdt->selectAll();
    QTest::keyClicks(Dialog->TabWidthEdt, u"12"_s);
    ASSERT_EQ(Dialog->TabWidthEdt->Value(), 12);
    // Apply writes both edits to the form, marks it modified and disables itself until the next
    // change.
    QTest::mouseClick(Dialog->ApplyButton, Qt::LeftButton);
    EXPECT_EQ(Form->Editor.Params, u"+%i %1 -n"_s);
    EXPECT_EQ(Form->TabWidth(), 12);
    EXPECT_TRUE(Form->Modified());
    EXPECT_FALSE(Dialog->ApplyButton->isEnabled());

    // Cancel afterwards undoes nothing that was applied, and applies nothing new.
    QTest::keyClicks(Dialog->FilerParamEdt, u" --new"_s);
    // The filer edit made after Apply is dropped; the values already applied stay.
    QTest::mouseClick(Dialog->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Form->Editor.Params, u"+%i %1 -n"_s);
    EXPECT_EQ(Form->Filer.Params, u"%1"_s);
    EXPECT_EQ(Form->TabWidth(), 12);
}

TEST_F(ConfigDialog, TabWidthKeepsAWholeNumberWithinItsRangeAndBeepsOtherwise)
{
    Show();
    Dialog->TabWidthEdt->selectAll();
    // 15 is the value each rejected step below must leave untouched.
    QTest::keyClicks(Dialog->TabWidthEdt, u"15"_s);
    ASSERT_EQ(Dialog->TabWidthEdt->text(), u"15"_s);
    ASSERT_EQ(Beeps, 0);

    // Each step must leave 15 and beep exactly once: a 0 appended gives 150, above the top of 100,
    // while emptying the box, a letter, a minus sign and pasting "1a" all break the whole-number
    // rule.
    struct TStep {
        const char* Name;
        std::function<void()> Do;
    } const Steps[] = {
        {"a 0 behind 15 would be 150", [&] { TypeTabWidth(u"0"_s); }},
        {"emptying the box", [&] {
             Dialog->TabWidthEdt->selectAll();
             QTest::keyClick(Dialog->TabWidthEdt, Qt::Key_Backspace);
         }},
        {"a letter", [&] { TypeTabWidth(u"a"_s); }},
        {"a sign", [&] { TypeTabWidth(u"-"_s); }},
        {"pasting 1a", [&] {
             QApplication::clipboard()->setText(u"1a"_s);
             Dialog->TabWidthEdt->end(false);
             Dialog->TabWidthEdt->Paste();
         }},
    };
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(Step.Name);
        // Reset for every step, so each rejection is counted on its own.
        Beeps = 0;
        Step.Do();
        EXPECT_EQ(Beeps, 1);
        EXPECT_EQ(Dialog->TabWidthEdt->text(), u"15"_s);
        EXPECT_EQ(Dialog->TabWidthEdt->Value(), 15);
    }
    // The up-down's top is 100; an accepted number enables the apply button.
    Dialog->ApplyButton->setEnabled(false);
    // Apply was switched off just before, so its turning on comes from this value; 100 is the top
    // and is accepted.
    Dialog->TabWidthEdt->selectAll();
    QTest::keyClicks(Dialog->TabWidthEdt, u"100"_s);
    EXPECT_EQ(Dialog->TabWidthEdt->Value(), 100);
    EXPECT_TRUE(Dialog->ApplyButton->isEnabled());
}

TEST_F(ConfigDialog, OkAppliesOnlyPendingEditsAndThePageLastUsedStays)
{
    Show();
    // The filer page is chosen and OK pressed with no edits; Modified stays false because OK
    // applies only pending changes.
    Dialog->OptionPage->setCurrentIndex(2);
    QTest::mouseClick(Dialog->OKButton, Qt::LeftButton);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_FALSE(Form->Modified());  // nothing was pending

    Show();
    // Shown again, the dialog opens on the page last used.
    EXPECT_EQ(Dialog->OptionPage->currentIndex(), 2);
    Dialog->FilerNameEdt->setText(u"/opt/filer"_s);
    // Return in a line edit activates the default OK button, which applies the new filer name and
    // closes.
    QTest::keyClick(Dialog->FilerParamEdt, Qt::Key_Return);  // Enter is OK
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Form->Filer.FileName, u"/opt/filer"_s);
    EXPECT_TRUE(Form->Modified());
}

TEST_F(ConfigDialog, TheFontButtonShowsTheChosenFontAndApplyHandsItOn)
{
    Show();
    QFont Chosen(u"IPAGothic"_s, 13);
    Chosen.setItalic(true);
    int Runs = 0;
    // Stands in for the font dialog: the first call is cancelled, the second returns an italic
    // 13-point IPAGothic, and later calls return the font passed in.
    TConfigDialog::RunFontDialog = [&](QWidget*, const QFont& Initial) -> std::optional<QFont> {
        ++Runs;
        if (Runs == 1)
            return std::nullopt;  // cancelled
        if (Runs == 2)
            return Chosen;
        return Initial;  // the same font again
    };
    QTest::mouseClick(Dialog->FontBtn, Qt::LeftButton);
    // A cancelled choice changes nothing, so Apply stays off.
    EXPECT_FALSE(Dialog->ApplyButton->isEnabled());
    QTest::mouseClick(Dialog->FontBtn, Qt::LeftButton);
    EXPECT_EQ(Dialog->FontBtn->text(), u"IPAGothic"_s);
    EXPECT_TRUE(Dialog->FontBtn->font().italic());
    // Family, point size and italic are all handed to the preview font.
    QTest::mouseClick(Dialog->ApplyButton, Qt::LeftButton);
    EXPECT_EQ(Form->PreviewFont().family(), u"IPAGothic"_s);
    EXPECT_EQ(Form->PreviewFont().pointSize(), 13);
    EXPECT_TRUE(Form->PreviewFont().italic());

    Form->SetModified(false);
    // Choosing the same font again still enables Apply, and applying it marks the form modified,
    // so any choice counts as a change.
    QTest::mouseClick(Dialog->FontBtn, Qt::LeftButton);
    EXPECT_TRUE(Dialog->ApplyButton->isEnabled());
    QTest::mouseClick(Dialog->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(Form->Modified());
}

TEST_F(ConfigDialog, AParameterWiderThanItsBoxHasItAsItsHint)
{
    Show();
    Dialog->OptionPage->setCurrentIndex(1);
    Dialog->EditorParamEdt->setText(u"-l %i"_s);
    EXPECT_EQ(Dialog->EditorParamEdt->toolTip(), QString());
    const QString Long = u"--a-very-long-option=%1 "_s.repeated(10);
    // Ten copies of a 24-character option, 240 characters, are far wider than the box, so the
    // whole text becomes the tooltip; the short text above had none.
    Dialog->EditorParamEdt->setText(Long);
    EXPECT_EQ(Dialog->EditorParamEdt->toolTip(), Long);
}

// ---- Presets ------------------------------------------------------------------------

void MakeProgram(const QTemporaryDir& Dir, const QString& Name)
{
    // Writes a one-line shell script and adds owner execute permission, which is all the preset
    // search needs to count the name as installed; the early return of ASSERT leaves no file
    // behind on failure.
    QFile File(Dir.filePath(Name));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("#!/bin/sh\n");
    File.setPermissions(File.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

TEST(EditorPresets, InstalledEditorsOnlyAndTerminalEditorsThroughATerminal)
{
    QTemporaryDir Dir;
    for (const QString& Name : {u"kate"_s, u"code"_s, u"vim"_s})
        MakeProgram(Dir, Name);
    // Only the given folder is searched. vim is not offered while no terminal program is present,
    // and the two editors come out as Visual Studio Code then Kate, not in the order they were
    // made.
    const QList<TEditorPreset> Without = InstalledEditorPresets({Dir.path()});
    const QList<TEditorPreset> Expected = {
        {u"Visual Studio Code"_s, Dir.filePath(u"code"_s), u"-g %1:%i:%d"_s},
        {u"Kate"_s, Dir.filePath(u"kate"_s), u"-l %i -c %d %1"_s},
    };
    EXPECT_EQ(Without, Expected);

    MakeProgram(Dir, u"xterm"_s);
    // Once xterm exists, Vim is added as the third preset, run through xterm with -e and its own
    // "+%i %1" after the program name.
    const QList<TEditorPreset> With = InstalledEditorPresets({Dir.path()});
    ASSERT_EQ(With.size(), 3);
    EXPECT_EQ(With[2], (TEditorPreset{u"Vim"_s, Dir.filePath(u"xterm"_s), u"-e vim +%i %1"_s}));
}

TEST(EditorPresets, ChoosingOneFillsTheEditorsProgramAndTemplate)
{
    TMainForm Form;
    // An explicit preset list is passed instead of searching the system, so the box's contents are
    // known.
    TConfigDialog Dialog(&Form, QList<TEditorPreset>{{u"Kate"_s, u"/usr/bin/kate"_s, u"-l %i -c %d %1"_s},
                                                     {u"gedit"_s, u"/usr/bin/gedit"_s, u"+%i %1"_s}});
    Dialog.show();
    ASSERT_NE(Dialog.EditorPresetCbx, nullptr);
    ASSERT_EQ(Dialog.EditorPresetCbx->count(), 2);
    EXPECT_FALSE(Dialog.ApplyButton->isEnabled());
    // Picking the second entry fills both editor fields from it and counts as a change, enabling
    // Apply.
    emit Dialog.EditorPresetCbx->activated(1);
    EXPECT_EQ(Dialog.EditorNameEdt->text(), u"/usr/bin/gedit"_s);
    EXPECT_EQ(Dialog.EditorParamEdt->text(), u"+%i %1"_s);
    EXPECT_TRUE(Dialog.ApplyButton->isEnabled());
    // No known editor installed: no preset box.
    TConfigDialog Bare(&Form, QList<TEditorPreset>{});
    EXPECT_EQ(Bare.EditorPresetCbx, nullptr);
}

}  // namespace
