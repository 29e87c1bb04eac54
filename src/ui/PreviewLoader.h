// Reads a large file for the preview off the main thread.
//
// Two reads run at once: the lines around the row's line, found in the
// file's bytes and decoded alone, so that the match shows within moments,
// and the whole file, which find and scrolling through all of it need. A row
// of another line of the same file asks for another part while the whole is
// still read; where the file's lines begin is learnt once, beside the
// reads, for all of its parts. A new load or Cancel drops what runs; results
// arrive on the main thread, through the callbacks, only for the load that
// is current.
#pragma once

#include "ui/PreviewText.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TLineIndex;

class TPreviewLoader : public QObject {
public:
    explicit TPreviewLoader(QObject* Parent = nullptr);
    ~TPreviewLoader() override;

    struct TText {
        std::shared_ptr<const TPreviewText> Text;
        uint32_t CodePage = 0;  // the code page of the decoder that made it
    };
    // A part of the file's lines; it may come after a newer part was asked
    // for, never after the whole.
    std::function<void(TText)> OnPart;
    // The whole file; the load is over.
    std::function<void(TText)> OnWhole;
    // The whole file could not be read; the load is over.
    std::function<void(std::exception_ptr)> OnError;

    // Starts reading FileName in CodePage (0 = detect); Line (0-based, -1
    // for none) is the line whose part is read first, of at most MaxLines
    // lines and MaxBytes bytes (a piece around its 0-based Column when it is
    // longer).
    void Load(const QString& FileName, uint32_t CodePage, int Line, qsizetype Column, int MaxLines,
              qsizetype MaxBytes);
    // Asks for the part around another line and column of the file being loaded.
    void LoadPart(int Line, qsizetype Column);
    void Cancel();
    // True from Load until the whole arrives, fails, or is cancelled.
    bool Loading() const { return FLoading; }
    // The file of the current or last load.
    const QString& FileName() const { return FFileName; }

private:
    using TFlag = std::shared_ptr<std::atomic<bool>>;
    void Run(std::function<void()> Work);
    void StartPart(int Line, qsizetype Column);
    void JoinFinished(bool All);

    struct TJob {
        std::thread Thread;
        TFlag Done;
    };
    std::vector<TJob> FJobs;
    TFlag FCancel;      // of the load: its whole read and its parts
    TFlag FPartCancel;  // of the latest part only
    std::shared_ptr<TLineIndex> FLineIndex;  // of the file being loaded
    uint64_t FLoad = 0;
    uint64_t FPart = 0;
    bool FLoading = false;
    QString FFileName;
    uint32_t FCodePage = 0;
    int FMaxLines = 0;
    qsizetype FMaxBytes = 0;
};
