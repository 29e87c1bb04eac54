#include "ui/ResultRows.h"

#include "search/FileUtils.h"
#include "search/TextChunks.h"

#include <array>
#include <type_traits>
#include <vector>

// Emptying a list of a million rows must not call anything per row.
static_assert(std::is_trivially_destructible_v<TResultRow>);
static_assert(sizeof(TResultRow) <= 40);

namespace {

// A text packed into chunks (or a literal) only views memory kept elsewhere.
bool HasOwnMemory(const QString& Text)
{
    return Text.data_ptr().isMutable();
}

}  // namespace

TResultRows::TResultRows(QObject* parent) : TListRows(parent) {}

TResultRows::~TResultRows()
{
    if (OnRelease)
        for (size_t Row = 0; Row < FRows.size(); ++Row)
            OnRelease(FRows[Row]);
}

TSearchResult TResultRows::Result(int Row) const
{
    const TResultRow& R = FRows[size_t(Row)];
    TSearchResult Result;
    Result.FileName = FTexts.Files[R.File];
    Result.CodePage = R.CodePage;
    Result.Index = R.Index;
    Result.Length = R.Length;
    Result.Line = R.Line;
    Result.Digit = R.Digit;
    return Result;
}

QString TResultRows::CellText(int Row, int Column) const
{
    if (!ValidRow(Row))
        return QString();
    const TResultRow& R = FRows[size_t(Row)];
    switch (Column) {
    case ColumnFile: return ReadableFileName(FTexts.Files[R.File]);
    case ColumnLine: return QString::number(R.Line);
    // A copy of its own: the text's memory goes with the list's rows.
    case ColumnText: return Text(Row).toString();
    default: return QString();
    }
}

void TResultRows::SortByColumn(int Column, bool Ascend)
{
    if (Column < ColumnFile || Column > ColumnText || FRows.size() < 2)
        return;
    std::vector<QStringView> Texts;
    Texts.reserve(FRows.size());
    // Line numbers sort as their decimal texts do, as every column does.
    std::vector<std::array<char16_t, 12>> Digits;
    if (Column == ColumnLine)
        Digits.resize(FRows.size());
    for (size_t Row = 0; Row < FRows.size(); ++Row) {
        const TResultRow& R = FRows[Row];
        if (Column == ColumnFile) {
            Texts.push_back(FTexts.Files[R.File]);
        } else if (Column == ColumnText) {
            Texts.emplace_back(R.TextData, R.TextSize);
        } else {
            std::array<char16_t, 12>& Buffer = Digits[Row];
            qsizetype At = qsizetype(Buffer.size());
            int64_t Value = R.Line;
            const bool Negative = Value < 0;
            if (Negative)
                Value = -Value;
            do {
                Buffer[size_t(--At)] = char16_t(u'0' + Value % 10);
                Value /= 10;
            } while (Value != 0 && At > 1);
            if (Negative)
                Buffer[size_t(--At)] = u'-';
            Texts.emplace_back(Buffer.data() + At, qsizetype(Buffer.size()) - At);
        }
    }
    const std::vector<int> Order = SortedRows(Texts, Ascend);
    Texts = {};
    Digits = {};
    ApplyOrder(Order);
}

void TResultRows::PermuteRows(const std::vector<int>& Order)
{
    TResultStore Rows;
    Rows.reserve_more(Order.size());
    for (int Old : Order)
        Rows.push_back(std::move(FRows[size_t(Old)]));
    FRows.swap(Rows);
    if (OnPermuted)
        OnPermuted(Order);
}

void TResultRows::Clear()
{
    if (FRows.empty())
        return;
    beginResetModel();
    if (OnRelease)
        for (size_t Row = 0; Row < FRows.size(); ++Row)
            OnRelease(FRows[Row]);
    FRows.clear();
    FTexts = TResultTexts();
    std::vector<int32_t>().swap(FFreeOwn);
    FNameSource = QString();
    DropChanges();
    endResetModel();
}

TResultStore TResultRows::TakeRows(TResultTexts& Texts)
{
    auto MoveAll = [](auto& To, auto& From) {
        To.insert(To.end(), std::make_move_iterator(From.begin()), std::make_move_iterator(From.end()));
        From.clear();
    };
    MoveAll(Texts.Chunks, FTexts.Chunks);
    MoveAll(Texts.Own, FTexts.Own);
    MoveAll(Texts.Files, FTexts.Files);
    FFreeOwn.clear();
    FNameSource = QString();
    TResultStore Rows;
    if (FRows.empty())
        return Rows;
    beginResetModel();
    Rows.swap(FRows);
    DropChanges();
    endResetModel();
    return Rows;
}

void TResultRows::KeepText(TResultRow& R, QString&& Text)
{
    if (R.OwnText < 0) {
        if (FFreeOwn.empty()) {
            FTexts.Own.emplace_back();
            R.OwnText = int32_t(FTexts.Own.size() - 1);
        } else {
            R.OwnText = FFreeOwn.back();
            FFreeOwn.pop_back();
        }
    }
    QString& Own = FTexts.Own[size_t(R.OwnText)];
    Own = std::move(Text);
    // constData, not utf16: that would copy a text made from raw data.
    R.TextData = reinterpret_cast<const char16_t*>(Own.constData());
    R.TextSize = int32_t(Own.size());
}

int TResultRows::Append(QList<TSearchRow>& Rows, const std::shared_ptr<TTextChunks>& Texts)
{
    const int First = Count();
    if (Rows.isEmpty())
        return First;
    if (Texts && (FTexts.Chunks.empty() || FTexts.Chunks.back() != Texts))
        FTexts.Chunks.push_back(Texts);
    // Everything that may fail comes before the insertion notice: room for
    // the file names, the own texts and the rows.
    FTexts.Files.reserve(FTexts.Files.size() + size_t(Rows.size()));
    size_t Own = 0;
    for (const TSearchRow& Row : Rows)
        Own += HasOwnMemory(Row.Text);
    if (Own > FFreeOwn.size())
        FTexts.Own.reserve(FTexts.Own.size() + Own - FFreeOwn.size());
    FRows.reserve_more(size_t(Rows.size()));
    beginInsertRows(QModelIndex(), First, First + int(Rows.size()) - 1);
    for (TSearchRow& Row : Rows) {
        // The rows of a file come one after the other: a name is kept once
        // while they do.
        const QString& Name = Row.Result.FileName;
        if (FTexts.Files.empty() || Name.constData() != FNameSource.constData() || Name.size() != FNameSource.size()) {
            if (FTexts.Files.empty() || Name != FTexts.Files.back())
                FTexts.Files.emplace_back(Name.constData(), Name.size());
            FNameSource = Name;
        }
        TResultRow R;
        R.File = uint32_t(FTexts.Files.size() - 1);
        R.CodePage = Row.Result.CodePage;
        R.Index = Row.Result.Index;
        R.Length = Row.Result.Length;
        R.Line = Row.Result.Line;
        R.Digit = Row.Result.Digit;
        if (HasOwnMemory(Row.Text)) {
            // A text with memory of its own (not packed): the list keeps it.
            KeepText(R, std::move(Row.Text));
        } else {
            // Packed into the chunks kept above, or a literal: only viewed.
            R.TextData = reinterpret_cast<const char16_t*>(Row.Text.constData());
            R.TextSize = int32_t(Row.Text.size());
        }
        FRows.push_back(std::move(R));
    }
    endInsertRows();
    return First;
}

void TResultRows::SetRow(int Row, const TSearchResult& Result, QString& Text)
{
    if (!ValidRow(Row))
        return;
    TResultRow& R = FRows[size_t(Row)];
    R.CodePage = Result.CodePage;
    R.Index = Result.Index;
    R.Length = Result.Length;
    R.Line = Result.Line;
    R.Digit = Result.Digit;
    // The old text comes back in Text: the row's own, or a view of it.
    QString Old = R.OwnText >= 0 ? std::move(FTexts.Own[size_t(R.OwnText)])
                                 : QString(reinterpret_cast<const QChar*>(R.TextData), R.TextSize);
    if (Text.isEmpty()) {
        if (R.OwnText >= 0)
            FFreeOwn.push_back(R.OwnText);
        R.OwnText = -1;
        R.TextData = nullptr;
        R.TextSize = 0;
    } else {
        KeepText(R, std::move(Text));
    }
    Text = std::move(Old);
    RowChanged(Row);
}
