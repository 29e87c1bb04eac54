// Finds every match of a pattern in the preview's text off the main thread,
// so that a find over a file of hundreds of megabytes leaves the window
// responsive. One find at a time: a new one or Cancel drops the one running,
// and its matches never arrive.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TCompiledPattern;
class TPreviewText;

class TPreviewFinder : public QObject {
public:
    explicit TPreviewFinder(QObject* Parent = nullptr);
    ~TPreviewFinder() override;

    struct TMatch {
        int32_t FirstIndex;
        int32_t Length;
    };
    using TMatches = std::vector<TMatch>;

    // On the main thread: every match of the find, in ascending order.
    std::function<void(std::shared_ptr<const TMatches>)> OnFound;
    // On the main thread: the matcher gave up.
    std::function<void(std::exception_ptr)> OnError;

    void Start(std::shared_ptr<const TCompiledPattern> Pattern, std::shared_ptr<const TPreviewText> Text);
    void Cancel();
    // True from Start until the matches or the error arrive, or Cancel.
    bool Running() const { return FRunning; }

    // Every match of Pattern in Text, as one scan of the whole text finds
    // them; a pattern whose matches stay within lines is run over blocks of
    // whole lines, any other one over the whole text a stretch of start
    // places at a time, so that Cancelled, asked between blocks, stretches
    // and matches, stops it soon. Returns nothing when cancelled.
    static std::shared_ptr<TMatches> FindAll(const std::shared_ptr<const TCompiledPattern>& Pattern,
                                             const TPreviewText& Text, const std::function<bool()>& Cancelled);

private:
    void JoinFinished(bool All);
    struct TJob {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<TJob> FJobs;
    std::shared_ptr<std::atomic<bool>> FCancel;
    uint64_t FFind = 0;
    bool FRunning = false;
};
