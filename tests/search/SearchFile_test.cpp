// One file of a search, read while it changes.
#include "search/SearchFile.h"
#include "search/SearchPrefilter.h"
#include "search/Texts.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace {

class TRowSink : public TFileSink {
public:
    void FileMatched() override {}
    bool Row(TSearchRow&& Row) override
    {
        ++Rows;
        if (OnRow)
            OnRow();
        return true;
    }
    int Rows = 0;
    std::function<void()> OnRow;
};

TFileSearchSetup MakeSetup(const QString& Pattern)
{
    TVBRegexp Regexp;
    Regexp.SetPattern(Pattern);
    TFileSearchSetup S;
    S.Pattern = Regexp.Compile();
    S.Prefilter = TBytePrefilter::Create(*S.Pattern);
    S.CodePage = 65001;
    S.Threads = 1;
    return S;
}

}  // namespace

// A large file is mapped and read slice by slice after its rows begin to go
// out; cut short then, the pages past its new end would kill the process.
TEST(SearchFile, AFileThatShrinksWhileSearchedIsAnErrorForThatFile)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("big.txt");
    const QByteArray Filler = QByteArray(99, 'x') + '\n';
    QByteArray Content;
    for (int Block = 0; Block < 26; ++Block) {
        Content += "hit\n";
        for (int I = 0; I < 5000; ++I)
            Content += Filler;
    }
    ASSERT_GT(Content.size(), 12 << 20);
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Content);
    }
    TFileLocation Location;
    Location.Name = QFile::encodeName(Path);
    for (const bool Shrink : {false, true}) {
        SCOPED_TRACE(Shrink ? "cut short after the first row" : "left alone");
        TFileSearcher Searcher(MakeSetup("hit"));
        TRowSink Sink;
        if (Shrink)
            Sink.OnRow = [&] { ASSERT_EQ(truncate(Location.Name.constData(), 1 << 20), 0); };
        QString Reason;
        const bool Searched = Searcher.Search(Path, Location, Sink, Reason);
        if (Shrink) {
            EXPECT_FALSE(Searched);
            EXPECT_EQ(Reason, QString::fromUtf16(TextFileChanged));
        } else {
            EXPECT_TRUE(Searched) << Reason.toStdString();
            EXPECT_EQ(Sink.Rows, 26);
        }
    }
}
