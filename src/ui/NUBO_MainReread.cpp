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

namespace {

// Gathers the rows of each listed file. The rows of one file share one name
// text (the list keeps them so), so the text's address finds the file without
// reading the name, even when a sort has mixed the files' rows; a name met at
// an address not seen before is looked up by its text once.
class TFileGroups {
public:
    void Add(const QString& Name, int Row)
    {
        // Neighbouring rows of a file need no lookup at all.
        if (Name.constData() != FLast.Data || Name.size() != FLast.Size)
            FLast = Find(Name);
        FFiles[size_t(FLast.File)].Slots.push_back(Row);
    }
    std::vector<TRereadFile> Take() { return std::move(FFiles); }

private:
    struct TAddress {
        const QChar* Data = nullptr;
        qsizetype Size = -1;
        int File = -1;  // -1: a free place in FTable
    };

    static size_t Hash(const QChar* Data, qsizetype Size)
    {
        return size_t((quintptr(Data) >> 3) * 0x9E3779B97F4A7C15ull) ^ size_t(Size);
    }

    TAddress Find(const QString& Name)
    {
        if (!FTable.empty()) {
            for (size_t At = Hash(Name.constData(), Name.size()) & (FTable.size() - 1);;
                 At = (At + 1) & (FTable.size() - 1)) {
                const TAddress& Known = FTable[At];
                if (Known.File < 0)
                    break;
                if (Known.Data == Name.constData() && Known.Size == Name.size())
                    return Known;
            }
        }
        int File;
        const auto Found = FByName.constFind(Name);
        if (Found != FByName.constEnd()) {
            File = *Found;
        } else {
            File = int(FFiles.size());
            FByName.insert(Name, File);
            FFiles.push_back(TRereadFile{Name, {}});
        }
        const TAddress Address{Name.constData(), Name.size(), File};
        if (2 * (FAddresses + 1) > FTable.size())
            Grow();
        Place(Address);
        ++FAddresses;
        return Address;
    }

    void Place(const TAddress& Address)
    {
        size_t At = Hash(Address.Data, Address.Size) & (FTable.size() - 1);
        while (FTable[At].File >= 0)
            At = (At + 1) & (FTable.size() - 1);
        FTable[At] = Address;
    }

    void Grow()
    {
        std::vector<TAddress> Old(std::max<size_t>(64, 2 * FTable.size()));
        Old.swap(FTable);
        for (const TAddress& Address : Old)
            if (Address.File >= 0)
                Place(Address);
    }

    std::vector<TRereadFile> FFiles;
    QHash<QString, int> FByName;
    std::vector<TAddress> FTable;  // open addressing; its size a power of two
    size_t FAddresses = 0;
    TAddress FLast;
};

}  // namespace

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
    TFileGroups Groups;
    for (int Row = 0; Row < Count; ++Row)
        Groups.Add(FResults->FileName(Row), Row);
    std::vector<TRereadFile> Files = Groups.Take();
    FRereadSlots = Count;
    FRereadRows.clear();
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
    FRereadSlots = 0;
    std::vector<int>().swap(FRereadRows);
}

void TMainForm::RereadRowsPermuted(const std::vector<int>& Order)
{
    if (!FReread)
        return;
    std::vector<int> NewRow(Order.size());
    for (size_t I = 0; I < Order.size(); ++I)
        NewRow[size_t(Order[I])] = int(I);
    if (FRereadRows.empty()) {
        // The first sort since the start: the slots were the rows.
        NewRow.resize(size_t(FRereadSlots), -1);
        FRereadRows.swap(NewRow);
        return;
    }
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
        if (R.Slot < 0 || R.Slot >= FRereadSlots)
            continue;
        const int Row = FRereadRows.empty() ? R.Slot : FRereadRows[size_t(R.Slot)];
        if (Row < 0 || Row >= FResults->Count())
            continue;
        const uint32_t OldPage = FResults->Row(Row).CodePage;
        // The old text goes back into the batch, which the re-read's own
        // threads free: the text was made on another thread, and freeing it
        // here would wait for that thread's allocator.
        FResults->SetRow(Row, R.Row.Result, R.Row.Text);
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
            ShowPreview(FResults->Result(Selected));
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
