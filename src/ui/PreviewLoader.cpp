/*
 * Runs each read of a file for the preview on its own thread: the whole file, a part around a
 * row's line, and two passes that fill one shared line index from the file's start and from its
 * end. Each Load, part and Cancel raises a cancel flag and bumps a counter (FLoad, FPart). Results
 * are posted to the main thread with the counters they started under, so a result whose load or
 * part is no longer current is dropped there. Finished threads are joined whenever work starts or
 * is cancelled, and all of them in the destructor.
 */
#include "ui/PreviewLoader.h"

#include "search/FileLines.h"
#include "search/SearchFile.h"
#include "search/WorkerPriority.h"

#include <QMetaObject>

#include <optional>

TPreviewLoader::TPreviewLoader(QObject* Parent) : QObject(Parent) {}

TPreviewLoader::~TPreviewLoader()
{
    Cancel();
    // A read notices its cancel between slices: this waits a few milliseconds.
    JoinFinished(true);
}

void TPreviewLoader::Load(const QString& FileName, uint32_t CodePage, int Line, qsizetype Column, int MaxLines,
                          qsizetype MaxBytes)
{
    Cancel();
    FLoading = true;
    FFileName = FileName;
    FCodePage = CodePage;
    FMaxLines = MaxLines;
    FMaxBytes = MaxBytes;
    FCancel = std::make_shared<std::atomic<bool>>(false);
    // Where the file's lines begin, learnt once for every part asked for.
    FLineIndex = std::make_shared<TLineIndex>();
    // Cancel above already bumped FLoad, so this number is fresh: FLoad 3 becomes 4 in Cancel and
    // 5 here, and a queued result of load 4 or earlier fails the check in the posted call.
    const uint64_t Load = ++FLoad;
    const TFlag Cancelled = FCancel;
    // Reading and decoding the whole file gives way to the lines around a
    // row and to the line counts they need, which a user waits for.
    Run([this, FileName, CodePage, Load, Cancelled] {
        LowerWorkerThread();
        TText Result;
        std::exception_ptr Error;
        try {
            TFileText File = TFileSearcher::ReadFileText(FileName, CodePage, Cancelled.get());
            // A cancelled load posts nothing, not even an error.
            if (*Cancelled)
                return;
            Result.CodePage = File.CodePage;
            // The line starts are found here too, off the main thread.
            Result.Text = std::make_shared<const TPreviewText>(std::move(File.Text));
        } catch (...) {
            Error = std::current_exception();
        }
        if (*Cancelled)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, Load, Result, Error] {
                if (Load != FLoad || !FLoading)
                    return;
                // Clearing FLoading ends the load, so a part posted after the whole fails its own
                // FLoading check and is dropped.
                FLoading = false;
                if (Error) {
                    if (OnError)
                        OnError(Error);
                } else if (OnWhole) {
                    OnWhole(Result);
                }
            },
            Qt::QueuedConnection);
    });
    // The part runs beside the whole read and uses the same FLineIndex.
    if (Line >= 0)
        StartPart(Line, Column);
    // Both passes write into the one index; a failed pass is ignored.
    for (const bool FromEnd : {false, true}) {
        Run([FileName, CodePage, Index = FLineIndex, FromEnd, Cancelled] {
            try {
                TFileSearcher::LearnFileLines(FileName, CodePage, *Index, FromEnd, Cancelled.get());
            } catch (...) {
                // Parts count their lines themselves then.
            }
        });
    }
}

void TPreviewLoader::LoadPart(int Line, qsizetype Column)
{
    if (FLoading && Line >= 0)
        StartPart(Line, Column);
}

void TPreviewLoader::StartPart(int Line, qsizetype Column)
{
    // Stops the previous part's read; should its result already be queued, the new FPart below
    // drops it.
    if (FPartCancel)
        *FPartCancel = true;
    FPartCancel = std::make_shared<std::atomic<bool>>(false);
    // FLoad is not bumped: the part belongs to the current load, which a new Load or Cancel drops
    // through FLoad and FCancel.
    const uint64_t Load = FLoad;
    const uint64_t Part = ++FPart;
    const TFlag LoadCancelled = FCancel;
    const TFlag Cancelled = FPartCancel;
    // The load's settings are copied into the thread, so a later Load that changes the fields does
    // not reach this read.
    Run([this, FileName = FFileName, CodePage = FCodePage, MaxLines = FMaxLines, MaxBytes = FMaxBytes,
                    Index = FLineIndex, Line, Column, Load, Part, LoadCancelled, Cancelled] {
        std::optional<TFileLines> Lines;
        try {
            Lines = TFileSearcher::ReadFileLines(FileName, CodePage, Line, MaxLines, MaxBytes, Cancelled.get(),
                                                 Index.get(), Column);
        } catch (...) {
            return;  // the whole file's read reports what is wrong with it
        }
        if (!Lines || *Cancelled || *LoadCancelled)
            return;
        TText Result;
        Result.CodePage = Lines->CodePage;
        // Whole is false: the text is a part that begins at the file's line FirstLine and column
        // FirstColumn.
        Result.Text = std::make_shared<const TPreviewText>(std::move(Lines->Text), int(Lines->FirstLine), false,
                                                           qsizetype(Lines->FirstColumn), Lines->OpenEnd);
        QMetaObject::invokeMethod(
            this,
            [this, Load, Part, Result] {
                if (Load == FLoad && Part == FPart && FLoading && OnPart)
                    OnPart(Result);
            },
            Qt::QueuedConnection);
    });
}

void TPreviewLoader::Cancel()
{
    for (const TFlag& Flag : {FCancel, FPartCancel})
        if (Flag)
            *Flag = true;
    FLoading = false;
    ++FLoad;
    // Only threads already done are joined; running ones end once they see their flags and are
    // joined later.
    JoinFinished(false);
}

void TPreviewLoader::Run(std::function<void()> Work)
{
    // Joining finished threads first keeps FJobs from growing over many loads.
    JoinFinished(false);
    auto Done = std::make_shared<std::atomic<bool>>(false);
    FJobs.push_back({std::thread([Work = std::move(Work), Done] {
                         Work();
                         *Done = true;
                     }),
                     Done});
}

void TPreviewLoader::JoinFinished(bool All)
{
    for (auto It = FJobs.begin(); It != FJobs.end();) {
        if (All || *It->Done) {
            It->Thread.join();
            It = FJobs.erase(It);
        } else {
            ++It;
        }
    }
}
