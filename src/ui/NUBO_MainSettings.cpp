// The main window's settings: read into the controls at creation, written
// from them when the window ends, through the one table of MainSettings.
#include "ui/NUBO_Main.h"

#include "controls/AfCombo.h"
#include "search/MLangUtils.h"
#include "ui/NUBO_Config.h"

#include <QCheckBox>
#include <QMenu>

#include <utility>

QString TMainForm::SettingsFileName()
{
    return GetAppDataFileName(QString::fromUtf16(MainSettingsFileName));
}

void TMainForm::LoadSettings()
{
    const TMainSettings S = ReadMainSettings(TAppIniFile(SettingsFileName()), FAnsiCodePage);
    Editor = S.Editor;
    Filer = S.Filer;
    // Pushed from the last to the first: each list keeps the first distinct
    // values in file order, up to its limit, and shows the first.
    for (const auto& [Box, History] : {std::pair{LocationEdt, &S.Location}, std::pair{MaskEdt, &S.Mask},
                                       std::pair{PatternEdt, &S.Pattern}}) {
        Box->clear();
        for (qsizetype I = History->size(); I-- > 0;)
            Box->PushHistory(History->at(I));
    }
    EncodeMnu->setEnabled(IsMLangAvailable());
    // A box whose state changes runs its click handler, which keeps its menu item in step.
    AutoDetectChk->setChecked(S.AutoDetect);
    SetCodePage(S.CodePage);
    SubfolderTooChk->setChecked(S.SubfolderToo);
    ExcludeHiddenChk->setChecked(S.ExcludeHidden);
    WholeWordChk->setChecked(S.WholeWord);
    IgnoreCaseChk->setChecked(S.IgnoreCase);
    MultiLineChk->setChecked(S.MultiLine);
    SetTabWidth(S.TabWidth);
    // The font's own attributes, not through SetPreviewFont; an empty name
    // leaves the name as it was.
    if (!S.FontName.isEmpty())
        FPreviewFont.setFamily(S.FontName);
    if (S.FontSize > 0)
        FPreviewFont.setPointSize(S.FontSize);
    FPreviewFont.setBold(S.FontStyle & fsBold);
    FPreviewFont.setItalic(S.FontStyle & fsItalic);
    FPreviewFont.setUnderline(S.FontStyle & fsUnderline);
    FPreviewFont.setStrikeOut(S.FontStyle & fsStrikeOut);
    ApplyPreviewLook();
    FModified = false;
}

void TMainForm::SaveSettings()
{
    TMainSettings S;
    S.Editor = Editor;
    S.Filer = Filer;
    S.Location = LocationEdt->Items();
    S.Mask = MaskEdt->Items();
    S.Pattern = PatternEdt->Items();
    S.AutoDetect = AutoDetectChk->isChecked();
    S.CodePage = FCodePage;
    S.SubfolderToo = SubfolderTooChk->isChecked();
    S.ExcludeHidden = ExcludeHiddenChk->isChecked();
    S.WholeWord = WholeWordChk->isChecked();
    S.IgnoreCase = IgnoreCaseChk->isChecked();
    S.MultiLine = MultiLineChk->isChecked();
    S.TabWidth = TabWidth();
    S.FontName = FPreviewFont.family();
    S.FontSize = FPreviewFont.pointSize();
    S.FontStyle = (FPreviewFont.bold() ? fsBold : 0) | (FPreviewFont.italic() ? fsItalic : 0) |
                  (FPreviewFont.underline() ? fsUnderline : 0) | (FPreviewFont.strikeOut() ? fsStrikeOut : 0);
    TAppIniFile Ini(SettingsFileName());
    WriteMainSettings(Ini, S);
    Ini.UpdateFile();
    FModified = false;
}

void TMainForm::SetTabWidth(int Value)
{
    if (Value == FTabWidth)
        return;
    FTabWidth = Value;
    ApplyPreviewLook();
    FModified = true;
}

void TMainForm::SetPreviewFont(const QFont& Value)
{
    // The dialog hands a font of its own every time: always a change.
    FPreviewFont = Value;
    ApplyPreviewLook();
    FModified = true;
}

void TMainForm::OptionConfigMnuClick()
{
    ConfigDialog->exec();
}
