#include "ui/PreviewFinder.h"

#include "search/VBRegexp.h"
#include "ui/PreviewText.h"

#include <QMetaObject>

namespace {

// Lines are matched this many units at a time at least, when they may be.
constexpr qsizetype FindBlockUnits = qsizetype(1) << 20;
// Start places a whole-text match is looked for at a time, between two
// questions whether to go on.
constexpr qsizetype FindStepUnits = qsizetype(64) << 10;

}  // namespace

TPreviewFinder::TPreviewFinder(QObject* Parent) : QObject(Parent) {}

TPreviewFinder::~TPreviewFinder()
{
    Cancel();
    JoinFinished(true);
}

std::shared_ptr<TPreviewFinder::TMatches> TPreviewFinder::FindAll(
    const std::shared_ptr<const TCompiledPattern>& Pattern, const TPreviewText& Text,
    const std::function<bool()>& Cancelled)
{
    auto Matches = std::make_shared<TMatches>();
    TPatternScanner Scanner(Pattern);
    const char16_t* T = reinterpret_cast<const char16_t*>(Text.Text().utf16());
    const qsizetype Size = Text.Size();
    bool Stopped = false;
    auto Scan = [&](qsizetype Begin, qsizetype End) {
        const bool Last = End >= Size;
        Scanner.Scan(T + Begin, End - Begin, [&](qsizetype First, qsizetype Length) {
            if (Cancelled()) {
                Stopped = true;
                return false;
            }
            // The end of a block is the start of the next one's first line,
            // where the next block finds what matches there.
            if (First >= End - Begin && !Last)
                return false;
            Matches->push_back({int32_t(Begin + First), int32_t(Length)});
            return true;
        });
    };
    if (!Pattern->Global() || !Pattern->BoundToLines() || Size <= FindBlockUnits) {
        // A match may cross lines: the engine looks through the whole text,
        // a stretch of start places at a time, and is asked in between
        // whether to go on.
        if (Scanner.ScanInSteps(T, Size, FindStepUnits, Cancelled, [&](qsizetype First, qsizetype Length) {
                if (Cancelled()) {
                    Stopped = true;
                    return false;
                }
                Matches->push_back({int32_t(First), int32_t(Length)});
                return true;
            }) < 0)
            return nullptr;
    } else {
        // Blocks of whole lines find what the whole text finds: no match
        // crosses a line or depends on another.
        for (int Line = 0; Line < Text.LineCount() && !Stopped;) {
            const qsizetype Begin = Text.LineStart(Line);
            while (Line < Text.LineCount() && Text.LineStart(Line) - Begin < FindBlockUnits)
                ++Line;
            if (Cancelled())
                return nullptr;
            Scan(Begin, Text.LineStart(Line));
        }
    }
    if (Stopped)
        return nullptr;
    return Matches;
}

void TPreviewFinder::Start(std::shared_ptr<const TCompiledPattern> Pattern, std::shared_ptr<const TPreviewText> Text)
{
    Cancel();
    JoinFinished(false);
    FRunning = true;
    FCancel = std::make_shared<std::atomic<bool>>(false);
    const uint64_t Find = ++FFind;
    auto Done = std::make_shared<std::atomic<bool>>(false);
    FJobs.push_back({std::thread([this, Pattern = std::move(Pattern), Text = std::move(Text), Cancelled = FCancel,
                                  Find, Done] {
                         std::shared_ptr<const TMatches> Matches;
                         std::exception_ptr Error;
                         try {
                             Matches = FindAll(Pattern, *Text, [&Cancelled] { return Cancelled->load(); });
                         } catch (...) {
                             Error = std::current_exception();
                         }
                         if (!*Cancelled) {
                             QMetaObject::invokeMethod(
                                 this,
                                 [this, Find, Matches, Error] {
                                     if (Find != FFind || !FRunning)
                                         return;
                                     FRunning = false;
                                     if (Error) {
                                         if (OnError)
                                             OnError(Error);
                                     } else if (Matches && OnFound) {
                                         OnFound(Matches);
                                     }
                                 },
                                 Qt::QueuedConnection);
                         }
                         *Done = true;
                     }),
                     Done});
}

void TPreviewFinder::Cancel()
{
    if (FCancel)
        *FCancel = true;
    FRunning = false;
    ++FFind;
}

void TPreviewFinder::JoinFinished(bool All)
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
