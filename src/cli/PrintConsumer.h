// The print mode's consumer: writes rows to an output stream as UTF-8 lines
// (PATH:LINE:COLUMN:TEXT) or JSON lines, unreadable files and the final
// report to an error stream, and works out the exit status.
#pragma once

#include "search/NUBO_Search.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class TPrintConsumer : public TSearchConsumer {
public:
    // OnStop is called (on the worker's thread) when the output cannot take
    // more rows, so that the search can be asked to stop.
    TPrintConsumer(FILE* Out, FILE* Err, bool Json, std::function<void()> OnStop = {});

    void SearchBatch(uint64_t Generation, const TSearchBatch& Batch) override;
    void SearchEnded(uint64_t Generation, const TSearchEnd& End) override;

    // 0: at least one row; 1: none; 2: something failed (an unreadable file,
    // a search that ended with an error, output that could not be written).
    int ExitCode() const;
    bool Ended() const;

    // Appends Text as UTF-8; with Json as the body of a JSON string. A lone
    // surrogate becomes U+FFFD in plain text and a \uXXXX escape in JSON.
    static void AppendUtf8(std::string& Buffer, QStringView Text, bool Json);

private:
    void AppendRow(const TSearchRow& Row);
    void AppendText(QStringView Text);
    void Flush();
    void WriteError(const QString& Text);

    mutable std::mutex FMutex;  // guards everything below
    FILE* FOut;
    FILE* FErr;
    bool FJson;
    std::function<void()> FOnStop;
    std::string FBuffer;
    QString FLastPath;          // the path FLastPathOut writes (JSON: a string or {"bytes":...})
    std::string FLastPathOut;
    int64_t FRows = 0;
    bool FFailed = false;
    bool FOutputBroken = false;
    bool FEnded = false;
};
