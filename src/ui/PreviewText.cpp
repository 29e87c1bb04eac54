#include "ui/PreviewText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

TPreviewText::TPreviewText(QString Text, int FirstLine, bool Whole, qsizetype FirstColumn, bool OpenEnd)
    : FText(std::move(Text)),
      FFirstLine(Whole ? 0 : FirstLine),
      FWhole(Whole),
      FFirstColumn(Whole ? 0 : FirstColumn),
      FOpenEnd(!Whole && OpenEnd && !FText.isEmpty())
{
    // Every line ends with its break; positions before it do not move.
    if (!FText.isEmpty() && !FText.endsWith(QStringLiteral("\r\n")))
        FText.append(QStringLiteral("\r\n"));
    if (FText.size() > INT32_MAX)
        throw std::length_error("preview text too long");
    FStarts.reserve(size_t(FText.size() / 64 + 2));
    FStarts.push_back(0);
    // An LF byte at an even offset with a zero byte beside it is an LF unit;
    // memchr over the bytes is much faster than a loop over the units.
    const char* Bytes = reinterpret_cast<const char*>(FText.utf16());
    const char* End = Bytes + FText.size() * 2;
    const char* P = Bytes;
    while (P < End) {
        const void* Hit = memchr(P, '\n', size_t(End - P));
        if (!Hit)
            break;
        const char* H = static_cast<const char*>(Hit);
        const qsizetype Offset = H - Bytes;
        if ((Offset & 1) == 0 && FText.at(Offset / 2) == u'\n')
            FStarts.push_back(int32_t(Offset / 2 + 1));
        P = H + 1;
    }
}

int TPreviewText::LineOf(qsizetype Position) const
{
    if (Position >= Size())
        return LineCount();
    if (Position <= 0)
        return 0;
    // The last start at or before Position.
    const auto It = std::upper_bound(FStarts.begin(), FStarts.end(), Position);
    return int(It - FStarts.begin()) - 1;
}

qsizetype TPreviewText::PositionOf(int FileLine, qsizetype Column) const
{
    const int Line = FileLine - FFirstLine;
    if (Line < 0 || Line >= LineCount())
        return -1;
    if (Line == 0)
        Column -= FFirstColumn;
    // A piece of a line holds only its own columns.
    if (Column < 0 || (FOpenEnd && Line == LineCount() - 1 && Column >= LineLength(Line)))
        return -1;
    return LineStart(Line) + std::min(Column, LineLength(Line));
}

qsizetype TPreviewText::ColumnOf(qsizetype Position) const
{
    const int Line = LineOf(Position);
    if (Line >= LineCount())
        return 0;
    return Position - LineStart(Line) + (Line == 0 ? FFirstColumn : 0);
}

QString TPreviewText::Copy(qsizetype Start, qsizetype Length) const
{
    Start = std::clamp<qsizetype>(Start, 0, Size());
    qsizetype End = std::clamp<qsizetype>(Start + Length, Start, Size());
    // The last CR LF of a piece of a line is not the file's.
    if (FOpenEnd)
        End = std::min(End, Size() - 2);
    QString Text = FText.mid(Start, std::max<qsizetype>(0, End - Start));
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Text;
}

qsizetype TPreviewText::MapFrom(const TPreviewText& Other, qsizetype Position) const
{
    const int OtherLine = Other.LineOf(Position);
    const int Line = Other.FirstLine() + OtherLine - FFirstLine;
    if (Line < 0)
        return 0;
    if (Line >= LineCount())
        return Size();
    // The end of Other is the start of its next line; a position between CR
    // and LF stays there. Columns are the file's: a piece of a line begins
    // at its own.
    qsizetype Column = OtherLine < Other.LineCount() ? Other.ColumnOf(Position) : 0;
    if (Line == 0)
        Column = std::max<qsizetype>(0, Column - FFirstColumn);
    return LineStart(Line) + std::min(Column, LineStart(Line + 1) - LineStart(Line) - 1);
}

namespace {

bool IsBlank(char16_t C)
{
    return C == u' ' || C == u'\t' || C == u'\u3000';
}

}  // namespace

qsizetype TPreviewText::CutNear(qsizetype Mark, qsizetype Slack) const
{
    const char16_t* T = reinterpret_cast<const char16_t*>(FText.utf16());
    // After a blank, where a wrapped row would end too.
    for (qsizetype Q = Mark; Q > Mark - Slack; --Q) {
        if (IsBlank(T[Q - 1]) && !IsBlank(T[Q]))
            return Q;
    }
    // Else between two characters, a combining mark kept with its base.
    auto Splits = [&](qsizetype Q) {
        if (QChar::isLowSurrogate(T[Q]) && QChar::isHighSurrogate(T[Q - 1]))
            return true;
        char32_t C = T[Q];
        if (QChar::isHighSurrogate(T[Q]) && QChar::isLowSurrogate(T[Q + 1]))
            C = QChar::surrogateToUcs4(T[Q], T[Q + 1]);
        return QChar::isMark(C) || C == U'\u200D' || T[Q - 1] == u'\u200D';
    };
    for (qsizetype Q = Mark; Q > Mark - Slack; --Q) {
        if (!Splits(Q))
            return Q;
    }
    return Mark;
}

std::pair<qsizetype, qsizetype> TPreviewText::BlockAt(qsizetype Position, qsizetype BlockUnits) const
{
    const int Line = LineOf(Position);
    if (Line >= LineCount())
        return {Size(), Size()};
    const qsizetype Start = LineStart(Line);
    const qsizetype Next = LineStart(Line + 1);
    const qsizetype Length = LineLength(Line);
    if (Length <= BlockUnits)
        return {Start, Next};
    // Cut k lies in (Start + k * BlockUnits - Slack, Start + k * BlockUnits],
    // so cuts only need the text around them, and Position's block is the
    // one of the mark before it or, past the next cut, the next one.
    const qsizetype Slack = std::max<qsizetype>(2, BlockUnits / 8);
    const qsizetype Blocks = (Length + BlockUnits - 1) / BlockUnits;
    auto Cut = [&](qsizetype K) {
        if (K <= 0)
            return Start;
        if (K >= Blocks)
            return Next;
        return CutNear(Start + K * BlockUnits, Slack);
    };
    const qsizetype K = std::min(Position - Start, Length - 1) / BlockUnits;
    const qsizetype First = Cut(K);
    const qsizetype End = Cut(K + 1);
    if (Position >= End)
        return {End, Cut(K + 2)};
    return {First, End};
}

TPreviewText::TWindow TPreviewText::WindowOf(qsizetype Begin, qsizetype End, qsizetype BlockUnits) const
{
    TWindow W;
    W.Blocks.clear();
    Begin = std::clamp<qsizetype>(Begin, 0, Size());
    End = std::clamp<qsizetype>(End, Begin, Size());
    qsizetype At = BlockAt(Begin, BlockUnits).first;
    W.Begin = At;
    qsizetype View = 0;
    while (At < End) {
        const qsizetype Next = BlockAt(At, BlockUnits).second;
        W.Blocks.push_back({At, View});
        View += Next - At - (EndsLine(Next) ? 2 : 0) + 1;
        At = Next;
    }
    W.End = At;
    W.Blocks.push_back({At, View});
    return W;
}

TPreviewText::TWindow TPreviewText::WindowAround(qsizetype Position, int MaxBlocks, qsizetype MaxUnits,
                                                 qsizetype BlockUnits) const
{
    if (Size() == 0)
        return {};
    auto [First, End] = BlockAt(std::clamp<qsizetype>(Position, 0, Size() - 1), BlockUnits);
    int Count = 1;
    bool Up = true;
    bool Down = true;
    while ((Up || Down) && Count < MaxBlocks) {
        // Below first, so that a window at the start of the text fills downwards.
        if (Down) {
            const qsizetype Next = End < Size() ? BlockAt(End, BlockUnits).second : End;
            if (Next > End && Next - First <= MaxUnits) {
                End = Next;
                ++Count;
            } else {
                Down = false;
            }
        }
        if (Up && Count < MaxBlocks) {
            const qsizetype Previous = First > 0 ? BlockAt(First - 1, BlockUnits).first : First;
            if (Previous < First && End - Previous <= MaxUnits) {
                First = Previous;
                ++Count;
            } else {
                Up = false;
            }
        }
    }
    return WindowOf(First, End, BlockUnits);
}

qsizetype TPreviewText::BlockLength(const TWindow& Window, size_t I) const
{
    const qsizetype End = Window.Blocks[I + 1].Text;
    return End - Window.Blocks[I].Text - (EndsLine(End) ? 2 : 0);
}

QString TPreviewText::ViewText(const TWindow& Window) const
{
    QString View;
    View.reserve(ViewLength(Window));
    for (size_t I = 0; I + 1 < Window.Blocks.size(); ++I) {
        View.append(QStringView(FText).mid(Window.Blocks[I].Text, BlockLength(Window, I)));
        View.append(u'\n');
    }
    // The view ends a block at U+2029 as at "\n", and keeps U+FDD0/U+FDD1 for
    // its own frames: replaced one for one, so that positions stay.
    for (QChar& C : View) {
        const char16_t U = C.unicode();
        if (U == 0x2029)
            C = QChar(0x2028);
        else if (U == 0xFDD0 || U == 0xFDD1)
            C = QChar(0xFFFD);
    }
    return View;
}

namespace {

// The last block of Window whose start (by Key) is at or before Value.
template <typename TKey>
size_t BlockBefore(const TPreviewText::TWindow& Window, qsizetype Value, TKey Key)
{
    const auto It = std::upper_bound(Window.Blocks.begin(), Window.Blocks.end() - 1, Value,
                                     [&](qsizetype V, const TPreviewText::TWindow::TBlock& B) { return V < Key(B); });
    return size_t(It - Window.Blocks.begin()) - 1;
}

}  // namespace

qsizetype TPreviewText::ToView(qsizetype Position, const TWindow& Window, TSide Side) const
{
    if (Position <= Window.Begin)
        return 0;
    if (Position >= Window.End)
        return ViewLength(Window);
    const size_t I = BlockBefore(Window, Position, [](const TWindow::TBlock& B) { return B.Text; });
    const TWindow::TBlock& Block = Window.Blocks[I];
    const qsizetype Column = Position - Block.Text;
    if (Column == 0 && I > 0 && Side == TSide::End && !EndsLine(Block.Text))
        return Block.View - 1;  // at a cut: the end of the block before it
    const qsizetype Length = BlockLength(Window, I);
    if (Column <= Length)
        return Block.View + Column;
    // Between CR and LF.
    return Block.View + Length + (Side == TSide::End ? 1 : 0);
}

qsizetype TPreviewText::FromView(qsizetype ViewPosition, const TWindow& Window) const
{
    if (ViewPosition <= 0)
        return Window.Begin;
    if (ViewPosition >= ViewLength(Window))
        return Window.End;
    const size_t I = BlockBefore(Window, ViewPosition, [](const TWindow::TBlock& B) { return B.View; });
    return Window.Blocks[I].Text + (ViewPosition - Window.Blocks[I].View);
}
