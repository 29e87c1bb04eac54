// The window and its settings file: what the boxes take from it, when it is
// written at the end, and a write the file system refuses. Each test has a
// settings folder of its own ($XDG_CONFIG_HOME, set by the test main).
#include "controls/AfCombo.h"
#include "ui/NUBO_Config.h"
#include "ui/NUBO_Main.h"
#include "ui/PreviewView.h"
#include "ui/PreviewFonts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray ReadFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Writes Bytes as the whole settings file before a form is made; a failed open ends only this
// helper through ASSERT_TRUE, while the calling test goes on and records the failure.
void WriteSettings(const QByteArray& Bytes)
{
    QFile File(TMainForm::SettingsFileName());
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
}

// Builds a main window with the given arguments and ANSI code page 932. The defaults test expects
// 932 back from CodePage() and "Shift-JIS" in the encoding box.
std::unique_ptr<TMainForm> NewForm(const QStringList& Args = {})
{
    TMainFormOptions Options;
    Options.Args = Args;
    Options.AnsiCodePage = 932;
    return std::make_unique<TMainForm>(Options);
}

// Settings text in the file's own layout: CRLF endings and quoted values. Location has ten
// entries, key "name" where 2 would stand, and "/DATA" repeating "/data" apart from case. CodePage
// is 0x3A4, which is 932 in hexadecimal. There is no Mask section. After an unchanged run the file
// must still equal these bytes exactly.
const QByteArray Stored =
    "[Editor]\r\nFileName=' /opt/my editor '\r\nParameters='+%i %1'\r\n\r\n"
    "[Filer]\r\nFileName=''\r\nParameters=''\r\n\r\n"
    "[Location]\r\n0='/data'\r\n1='/b'\r\nname='/DATA'\r\n3='/c'\r\n4='/d'\r\n5='/e'\r\n6='/f'\r\n7='/g'\r\n8='/h'\r\n9='/i'\r\n\r\n"
    "[Pattern]\r\n0=' 検索 '\r\n\r\n"
    "[Encode]\r\nAutoDetect=0\r\nCodePage=0x3A4\r\n\r\n"
    "[SearchOption]\r\nSubfolderToo=1\r\nExcludeHidden=0\r\nWholeWord=1\r\nIgnoreCase=0\r\nMultiLine=0\r\n\r\n"
    "[Preview]\r\nTabWidth=8\r\nFontName=IPAGothic\r\nFontSize=12\r\nFontStyle=5\r\n";

// With no settings file the form reports every default, is not modified, and leaves no file behind
// when it is destroyed.
TEST(MainFormSettings, WithoutAFileTheDefaultsHoldAndNothingIsWritten)
{
    const QString Path = TMainForm::SettingsFileName();
    {
        auto Form = NewForm();
        EXPECT_TRUE(QFileInfo(QFileInfo(Path).path()).isDir());  // the folder exists at once
        EXPECT_TRUE(Form->AutoDetectChk->isChecked());
        EXPECT_TRUE(Form->EncodeAutoMnu->isChecked());
        // Detection is on, yet the code page still shows the ANSI value passed by NewForm.
        EXPECT_EQ(Form->CodePage(), 932u);
        EXPECT_EQ(Form->EncodeCbx->currentText(), u"Shift-JIS"_s);
        for (const QCheckBox* Box : {Form->SubfolderTooChk, Form->ExcludeHiddenChk, Form->WholeWordChk,
                                     Form->IgnoreCaseChk, Form->MultiLineChk})
            EXPECT_FALSE(Box->isChecked()) << Box->objectName().toStdString();
        // Both the history and the editor record start empty.
        EXPECT_TRUE(Form->LocationEdt->Items().isEmpty());
        EXPECT_TRUE(Form->Editor == TExecuteRec{});
        EXPECT_FALSE(Form->Modified());
    }
    // Checked after the form's scope has closed: an unmodified form writes nothing at the end, not
    // even the defaults.
    EXPECT_FALSE(QFile::exists(Path));
}

TEST(MainFormSettings, TheBoxesTakeTheFileAndARunWithoutChangesLeavesItAlone)
{
    WriteSettings(Stored);
    const QString Path = TMainForm::SettingsFileName();
    // A modification time three days back tells a rewrite apart from no write, since writing even
    // the same bytes would move the time to now.
    const QDateTime Old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadWrite));
        // Setting the time needs an open file; the inner scope closes it before the form reads it.
        ASSERT_TRUE(File.setFileTime(Old, QFileDevice::FileModificationTime));
    }
    {
        auto Form = NewForm();
        // The quotes are stripped and the spaces inside them are kept.
        EXPECT_EQ(Form->Editor.FileName, u" /opt/my editor "_s);
        EXPECT_EQ(Form->Editor.Params, u"+%i %1"_s);
        // The first eight distinct values in file order. "/DATA" equals "/data":
        // one entry where the first stands, the box showing the first.
        EXPECT_EQ(Form->LocationEdt->Items(),
                  QStringList({u"/DATA"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s, u"/f"_s, u"/g"_s, u"/h"_s}));
        // The box shows the first value with the case it has in the file.
        EXPECT_EQ(Form->LocationEdt->Text(), u"/data"_s);
        EXPECT_EQ(Form->PatternEdt->Text(), u" 検索 "_s);
        // Stored has no Mask section, so this history stays empty.
        EXPECT_TRUE(Form->MaskEdt->Items().isEmpty());
        EXPECT_FALSE(Form->AutoDetectChk->isChecked());
        EXPECT_FALSE(Form->EncodeAutoMnu->isChecked());
        // 0x3A4 reads as 932, so the first radio item is the checked one, as the next line
        // asserts.
        EXPECT_EQ(Form->CodePage(), 932u);
        EXPECT_TRUE(Form->EncodeCodePageMnus[0]->isChecked());
        EXPECT_TRUE(Form->SubfolderTooChk->isChecked());
        EXPECT_TRUE(Form->SearchSubfolderTooMnu->isChecked());
        EXPECT_TRUE(Form->WholeWordChk->isChecked());
        EXPECT_TRUE(Form->SearchWholeWordMnu->isChecked());
        EXPECT_FALSE(Form->IgnoreCaseChk->isChecked());
        // Loading a file does not count as a change.
        EXPECT_FALSE(Form->Modified());
    }
    // Same bytes and the old modification time together show that the file was not written.
    EXPECT_EQ(ReadFile(Path), Stored);
    // Compared in whole seconds, so precision below a second plays no part.
    EXPECT_EQ(QFileInfo(Path).lastModified().toUTC().toSecsSinceEpoch(), Old.toSecsSinceEpoch());
}

TEST(MainFormSettings, AChangeIsWrittenOnceAtTheEndAndASwitchCountsAsAChange)
{
    WriteSettings(Stored);
    {
        auto Form = NewForm({u"-L"_s});  // read after the settings: it overrides them
        EXPECT_TRUE(Form->MultiLineChk->isChecked());
        // The -L switch sets MultiLine, which the file stores as 0, so the form is modified before
        // any click.
        EXPECT_TRUE(Form->Modified());
        // Three more changes: an option box, the code page and the editor record.
        Form->IgnoreCaseChk->click();
        Form->SetCodePage(65001);
        Form->Editor = {u"code"_s, u"-g %1:%i:%d"_s};
        EXPECT_EQ(ReadFile(TMainForm::SettingsFileName()), Stored);  // nothing before the end
    }
    // Read after the form's destructor has run, which is when the changed settings are written.
    const QByteArray Text = ReadFile(TMainForm::SettingsFileName());
    // The Editor section still leads the file and now carries the new values.
    EXPECT_TRUE(Text.startsWith("[Editor]\r\nFileName='code'\r\nParameters='-g %1:%i:%d'\r\n")) << Text.toStdString();
    EXPECT_TRUE(Text.contains("[Encode]\r\nAutoDetect=0\r\nCodePage=65001\r\n")) << Text.toStdString();
    // WholeWord comes from the file, IgnoreCase from the click and MultiLine from the switch.
    EXPECT_TRUE(Text.contains("WholeWord=1\r\nIgnoreCase=1\r\nMultiLine=1\r\n")) << Text.toStdString();
    // The Preview section passes through a write unchanged.
    EXPECT_TRUE(Text.contains("[Preview]\r\nTabWidth=8\r\nFontName=IPAGothic\r\nFontSize=12\r\nFontStyle=5\r\n"));
    // The histories are written anew behind the other sections, renumbered.
    EXPECT_TRUE(Text.endsWith("[Location]\r\n0='/DATA'\r\n1='/b'\r\n2='/c'\r\n3='/d'\r\n4='/e'\r\n5='/f'\r\n6='/g'\r\n"
                              "7='/h'\r\n\r\n[Pattern]\r\n0=' 検索 '\r\n"))
        << Text.toStdString();
}

TEST(MainFormSettings, ARefusedWriteIsReportedAndTheWindowStillCloses)
{
    // A file stands where the settings folder would be.
    const QString Blocker = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Quillmoor"_s;
    {
        QFile File(Blocker);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    }
    QStringList Reports;
    // The hook collects the message so that no modal box stops the test.
    ErrorReportHook = [&](QWidget*, const QString& Message) { Reports << Message; };
    {
        auto Form = NewForm();
        Form->WholeWordChk->click();
        // Modified, so the form tries to write when it is destroyed and meets the blocking file.
        ASSERT_TRUE(Form->Modified());
    }
    // Cleared before the check, so later tests get the default report path back.
    ErrorReportHook = nullptr;
    // Exactly one report, naming the settings file path.
    EXPECT_EQ(Reports, QStringList{TMainForm::SettingsFileName() + u" に書き込めません"_s});
}

TEST(PreviewFonts, AStoredFontThatIsNotInstalledShowsAsAFixedWidthFontInItsSizeAndStyle)
{
    QFont Stored(u"FixedSys"_s, 9);
    Stored.setBold(true);
    // Maps a font that is not installed to an installed one, keeping its size and weight.
    const QFont Shown = InstalledPreviewFont(Stored);
    EXPECT_NE(Shown.family(), u"FixedSys"_s);
    const QFontMetrics Metrics(Shown);
    // Equal advances for a narrow and a wide letter are the test's measure of a fixed-width font.
    EXPECT_EQ(Metrics.horizontalAdvance(u'i'), Metrics.horizontalAdvance(u'M')) << Shown.family().toStdString();
    EXPECT_EQ(Shown.pointSize(), 9);
    EXPECT_TRUE(Shown.bold());
    // The Japanese check applies only where some Japanese family is installed at all.
    if (!QFontDatabase::families(QFontDatabase::Japanese).isEmpty()) {
        EXPECT_TRUE(QFontDatabase::writingSystems(Shown.family()).contains(QFontDatabase::Japanese))
            << Shown.family().toStdString();
    }
    // An installed one is shown as it is.
    const QFont Installed(Shown.family(), 11);
    // A family that is installed comes back equal to the input, size included.
    EXPECT_EQ(InstalledPreviewFont(Installed), Installed);
}

}  // namespace

TEST(MainFormSettings, ThePreviewShowsTheStoredFontOrAFixedOneAndTheFileKeepsWhatWasStored)
{
    // Only a Preview section is written; every other setting keeps its default.
    WriteSettings("[Preview]\r\nTabWidth=6\r\nFontName=FixedSys\r\nFontSize=13\r\nFontStyle=1\r\n");
    QString Installed;
    {
        auto Form = NewForm();
        // Not installed here: the preview shows a fixed-width font in the stored size and style.
        const QFont Shown = Form->Preview->font();
        // Kept for the second half, which needs a family known to be installed.
        Installed = Shown.family();
        EXPECT_NE(Installed, u"FixedSys"_s);
        EXPECT_EQ(QFontMetrics(Shown).horizontalAdvance(u'i'), QFontMetrics(Shown).horizontalAdvance(u'M'));
        EXPECT_EQ(Shown.pointSize(), 13);
        EXPECT_TRUE(Shown.bold());
        // The tab stop is six average character widths of the shown font, not of the stored
        // family.
        EXPECT_DOUBLE_EQ(Form->Preview->tabStopDistance(), 6 * QFontMetricsF(Shown).averageCharWidth());
        // PreviewFont() keeps the stored family even though the widget shows another.
        EXPECT_EQ(Form->PreviewFont().family(), u"FixedSys"_s);
        EXPECT_FALSE(Form->Modified());
        // A change makes the form write on close, which shows that the stored family survives a
        // write.
        Form->WholeWordChk->click();
    }
    EXPECT_TRUE(ReadFile(TMainForm::SettingsFileName())
                    .startsWith("[Preview]\r\nTabWidth=6\r\nFontName=FixedSys\r\nFontSize=13\r\nFontStyle=1\r\n"));

    // A font and a tab width applied in the options dialog show at once and are stored.
    const auto SavedFontDialog = TConfigDialog::RunFontDialog;
    // The replaced font dialog returns the installed family at size 11, not bold, without showing
    // a box.
    TConfigDialog::RunFontDialog = [&](QWidget*, const QFont&) -> std::optional<QFont> { return QFont(Installed, 11); };
    {
        auto Form = NewForm();
        TConfigDialog* Dialog = Form->ConfigDialog;
        Dialog->show();
        QTest::mouseClick(Dialog->FontBtn, Qt::LeftButton);
        Dialog->TabWidthEdt->SetValue(3);
        // Apply takes effect at once, while the dialog is still open.
        QTest::mouseClick(Dialog->ApplyButton, Qt::LeftButton);
        EXPECT_EQ(Form->Preview->font().family(), Installed);
        EXPECT_EQ(Form->Preview->font().pointSize(), 11);
        // The returned font was not bold, so the stored bold style is gone.
        EXPECT_FALSE(Form->Preview->font().bold());
        EXPECT_DOUBLE_EQ(Form->Preview->tabStopDistance(), 3 * QFontMetricsF(Form->Preview->font()).averageCharWidth());
        Dialog->hide();
    }
    TConfigDialog::RunFontDialog = SavedFontDialog;
    // No other change was made in this form, so applying the dialog alone marked it modified;
    // FontStyle=0 is the plain font.
    EXPECT_TRUE(ReadFile(TMainForm::SettingsFileName())
                    .startsWith(("[Preview]\r\nTabWidth=3\r\nFontName=" + Installed + "\r\nFontSize=11\r\nFontStyle=0\r\n").toUtf8()));
}
