#include "ui/ResultRows.h"

#include "search/FileUtils.h"
#include "search/TextChunks.h"

#include <array>
#include <vector>

TResultRows::TResultRows(QObject* parent) : TListRows(parent) {}

TResultRows::~TResultRows()
{
    if (OnRelease)
        for (size_t Row = 0; Row < FRows.size(); ++Row)
            OnRelease(FRows[Row]);
}

QString TResultRows::CellText(int Row, int Column) const
{
    if (!ValidRow(Row))
        return QString();
    const TResultRow& R = FRows[size_t(Row)];
    switch (Column) {
    case ColumnFile: return ReadableFileName(R.Result.FileName);
    case ColumnLine: return QString::number(R.Result.Line);
    // A copy of its own: a packed text's memory goes with the list's rows.
    case ColumnText: return QString(R.Text.constData(), R.Text.size());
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
            Texts.push_back(R.Result.FileName);
        } else if (Column == ColumnText) {
            Texts.push_back(R.Text);
        } else {
            std::array<char16_t, 12>& Buffer = Digits[Row];
            qsizetype At = qsizetype(Buffer.size());
            int64_t Value = R.Result.Line;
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
    FTexts.clear();
    DropChanges();
    endResetModel();
}

TResultStore TResultRows::TakeRows(std::vector<std::shared_ptr<TTextChunks>>& Texts)
{
    TResultStore Rows;
    Texts.insert(Texts.end(), FTexts.begin(), FTexts.end());
    FTexts.clear();
    if (FRows.empty())
        return Rows;
    beginResetModel();
    Rows.swap(FRows);
    DropChanges();
    endResetModel();
    return Rows;
}

int TResultRows::Append(QList<TSearchRow>& Rows, const std::shared_ptr<TTextChunks>& Texts)
{
    const int First = Count();
    if (Rows.isEmpty())
        return First;
    if (Texts && (FTexts.empty() || FTexts.back() != Texts))
        FTexts.push_back(Texts);
    // Everything that may fail comes before the insertion notice: the file
    // names the rows will share, and room for the rows.
    for (TSearchRow& Row : Rows) {
        QString& Name = Row.Result.FileName;
        if (Name.constData() != FNameSource.constData() || Name.size() != FNameSource.size()) {
            if (Name != FName)
                FName = QString(Name.constData(), Name.size());
            FNameSource = Name;
        }
        Name = FName;
    }
    FRows.reserve_more(size_t(Rows.size()));
    beginInsertRows(QModelIndex(), First, First + int(Rows.size()) - 1);
    for (TSearchRow& Row : Rows)
        FRows.push_back(TResultRow{std::move(Row.Result), std::move(Row.Text)});
    endInsertRows();
    return First;
}

void TResultRows::SetRow(int Row, const TSearchResult& Result, QString& Text)
{
    if (!ValidRow(Row))
        return;
    TResultRow& R = FRows[size_t(Row)];
    R.Result.CodePage = Result.CodePage;
    R.Result.Index = Result.Index;
    R.Result.Length = Result.Length;
    R.Result.Line = Result.Line;
    R.Result.Digit = Result.Digit;
    R.Text.swap(Text);
    RowChanged(Row);
}
