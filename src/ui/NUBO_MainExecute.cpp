// The main window's File menu: the selected row's file in the editor, its
// folder in the file manager.
#include "ui/NUBO_Main.h"

#include "controls/AfViews.h"
#include "ui/Launcher.h"
#include "ui/NUBO_MainStatus.h"

#include <QAction>

std::optional<TSearchResult> TMainForm::SelectedResult() const
{
    const int Row = FileLst->Selected();
    if (Row < 0 || Row >= FResults->Count())
        return std::nullopt;
    return FResults->Result(Row);
}

void TMainForm::FileMnuClick()
{
    const bool HasRow = SelectedResult().has_value();
    FileOpenFileMnu->setEnabled(HasRow);
    FileOpenFolderMnu->setEnabled(HasRow);
}

void TMainForm::FileOpenFileMnuClick()
{
    if (const std::optional<TSearchResult> R = SelectedResult())
        ReportLaunch(Launch(EditorLaunch(Editor, *R)));
}

void TMainForm::FileOpenFolderMnuClick()
{
    if (const std::optional<TSearchResult> R = SelectedResult())
        ReportLaunch(Launch(FilerLaunch(Filer, *R)));
}

void TMainForm::ReportLaunch(const QString& Error)
{
    // A launch that failed says so; one that worked leaves the report standing.
    if (!Error.isEmpty())
        StatusBar->SetPanelText(2, Error);
}
