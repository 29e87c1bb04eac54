// The main window's re-read of the listed results: the Encoding menu, the
// encoding box, F5 and the re-read button read every listed file again and
// refresh its rows in place. The files are read, decoded and matched off the
// main thread (TRereadThread); the refreshed rows arrive here in batches.
#include "ui/NUBO_Main.h"

#include "controls/AfViews.h"
#include "search/Errors.h"
#include "search/FileUtils.h"
#include "search/Reread.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/Texts.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <numeric>

void TMainForm::ViewRereadMnuClick()
{
    RereadResults(FSearchInfo.CodePage);
}

void TMainForm::RereadResults(uint32_t CodePage)
{
    CancelReread();
    const int Count = FResults->Count();
    if (Count == 0)
        return;

    // The rows of each file in list order (after a sort, the sorted order);
    // files in the order of their first row. A row is named by its place now
    // (its slot); FRereadRows follows it through later sorts.
    std::vector<TRereadFile> Files;
    QHash<QString, int> FileOf;
    const QChar* LastName = nullptr;
    qsizetype LastSize = -1;
    int File = -1;
    for (int Row = 0; Row < Count; ++Row) {
        const QString& Name = FResults->Row(Row).Result.FileName;
        // Neighbouring rows of a file share one text: no lookup for them.
        if (Name.constData() != LastName || Name.size() != LastSize) {
            LastName = Name.constData();
            LastSize = Name.size();
            const auto Found = FileOf.constFind(Name);
            if (Found != FileOf.constEnd()) {
                File = *Found;
            } else {
                File = int(Files.size());
                FileOf.insert(Name, File);
                Files.push_back(TRereadFile{Name, {}});
            }
        }
        Files[size_t(File)].Slots.push_back(Row);
    }
    FRereadRows.resize(size_t(Count));
    std::iota(FRereadRows.begin(), FRereadRows.end(), 0);
    FRereadReport = StatusBar->PanelText(2);
    FRereadFiles = int(Files.size());
    FRereadFilesDone = 0;
    FReread = std::make_unique<TRereadThread>(FSearchInfo, CodePage, std::move(Files), this, this, FSearchThreads);
    ShowRereadProgress();
}

void TMainForm::CancelReread()
{
    // Its threads stop within the files they are reading; batches already
    // queued are dropped.
    FReread.reset();
    std::vector<int>().swap(FRereadRows);
}

void TMainForm::RereadRowsPermuted(const std::vector<int>& Order)
{
    if (FRereadRows.empty())
        return;
    std::vector<int> NewRow(Order.size());
    for (size_t I = 0; I < Order.size(); ++I)
        NewRow[size_t(Order[I])] = int(I);
    for (int& Row : FRereadRows)
        if (Row >= 0 && size_t(Row) < NewRow.size())
            Row = NewRow[size_t(Row)];
}

void TMainForm::ShowRereadProgress()
{
    // A running search owns the panel.
    if (FSearchThread)
        return;
    StatusBar->SetPanelText(2, QStringView(TextRereading).arg(QString::number(FRereadFilesDone),
                                                              QString::number(FRereadFiles)));
}

void TMainForm::RereadBatch(uint64_t Generation, TRereadBatch&& Batch)
{
    if (!FReread || FReread->Generation() != Generation)
        return;
    const int Selected = FileLst->Selected();
    bool SelectedPageChanged = false;
    FResults->BeginUpdate();
    for (TRereadRow& R : Batch.Rows) {
        if (R.Slot < 0 || size_t(R.Slot) >= FRereadRows.size())
            continue;
        const int Row = FRereadRows[size_t(R.Slot)];
        if (Row < 0 || Row >= FResults->Count())
            continue;
        const uint32_t OldPage = FResults->Row(Row).Result.CodePage;
        FResults->SetRow(Row, R.Row.Result, std::move(R.Row.Text));
        if (Row == Selected && OldPage != R.Row.Result.CodePage)
            SelectedPageChanged = true;
    }
    FResults->EndUpdate();
    // The threads' batches may cross: the count only grows.
    FRereadFilesDone = std::max(FRereadFilesDone, int(Batch.FilesDone));
    ShowRereadProgress();
    if (SelectedPageChanged) {
        // The preview reads the row's file again in its new code page and
        // selects the match at its new place; otherwise it is left alone.
        // A file that cannot be read is reported once this call is over.
        try {
            ForgetPreviewFile();
            ShowPreview(FResults->Row(Selected).Result);
        } catch (const Exception& E) {
            ReportOverWindow(E.Message());
        }
    }
}

void TMainForm::RereadEnded(uint64_t Generation, const TRereadEnd& End)
{
    if (!FReread || FReread->Generation() != Generation)
        return;
    // Its threads have sent everything: this only joins them.
    CancelReread();
    if (!FSearchThread) {
        if (End.Unreadable > 0) {
            StatusBar->SetPanelText(2, QStringView(TextRereadUnreadable)
                                           .arg(QString::number(End.Unreadable), ReadableFileName(End.FirstUnreadable.FileName),
                                                End.FirstUnreadable.Reason));
        } else {
            StatusBar->SetPanelText(2, FRereadReport);
        }
    }
    if (!End.Error.isEmpty())
        ReportOverWindow(End.Error);
}
