// The main window's File menu: the selected row's file in the editor, its
// folder in the file manager.
#include "ui/NUBO_Main.h"

#include "controls/AfViews.h"
#include "ui/Launcher.h"
#include "ui/NUBO_MainStatus.h"

#include <QAction>

const TResultRow* TMainForm::SelectedRow() const
{
    const int Row = FileLst->Selected();
    return Row < 0 || Row >= FResults->Count() ? nullptr : &FResults->Row(Row);
}

const TSearchResult* TMainForm::SelectedResult() const
{
    const TResultRow* Row = SelectedRow();
    return Row ? &Row->Result : nullptr;
}

void TMainForm::FileMnuClick()
{
    const bool HasRow = SelectedResult() != nullptr;
    FileOpenFileMnu->setEnabled(HasRow);
    FileOpenFolderMnu->setEnabled(HasRow);
}

void TMainForm::FileOpenFileMnuClick()
{
    if (const TSearchResult* R = SelectedResult())
        ReportLaunch(Launch(EditorLaunch(Editor, *R)));
}

void TMainForm::FileOpenFolderMnuClick()
{
    if (const TSearchResult* R = SelectedResult())
        ReportLaunch(Launch(FilerLaunch(Filer, *R)));
}

void TMainForm::ReportLaunch(const QString& Error)
{
    // A launch that failed says so; one that worked leaves the report standing.
    if (!Error.isEmpty())
        StatusBar->SetPanelText(2, Error);
}
