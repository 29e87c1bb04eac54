#include "ui/PreviewText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

TPreviewText::TPreviewText(QString Text, int FirstLine, bool Whole)
    : FText(std::move(Text)), FFirstLine(Whole ? 0 : FirstLine), FWhole(Whole)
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
    return LineStart(Line) + std::clamp<qsizetype>(Column, 0, LineLength(Line));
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
    // and LF stays there.
    const qsizetype Column = OtherLine < Other.LineCount() ? Position - Other.LineStart(OtherLine) : 0;
    return LineStart(Line) + std::min(Column, LineStart(Line + 1) - LineStart(Line) - 1);
}

TPreviewText::TWindow TPreviewText::WindowAround(int Line, int MaxLines, qsizetype MaxUnits) const
{
    const int Count = LineCount();
    if (Count == 0)
        return {};
    Line = std::clamp(Line, 0, Count - 1);
    TWindow W{Line, Line + 1};
    qsizetype Units = LineStart(Line + 1) - LineStart(Line);
    bool Up = true;
    bool Down = true;
    while ((Up || Down) && W.End - W.First < MaxLines) {
        // Below first, so that a window at the start of the text fills downwards.
        if (Down) {
            if (W.End < Count && Units + LineStart(W.End + 1) - LineStart(W.End) <= MaxUnits) {
                Units += LineStart(W.End + 1) - LineStart(W.End);
                ++W.End;
            } else {
                Down = false;
            }
        }
        if (Up && W.End - W.First < MaxLines) {
            if (W.First > 0 && Units + LineStart(W.First) - LineStart(W.First - 1) <= MaxUnits) {
                Units += LineStart(W.First) - LineStart(W.First - 1);
                --W.First;
            } else {
                Up = false;
            }
        }
    }
    return W;
}

QString TPreviewText::ViewText(TWindow Window) const
{
    QString View;
    View.reserve(ViewLength(Window));
    for (int Line = Window.First; Line < Window.End; ++Line) {
        View.append(QStringView(FText).mid(LineStart(Line), LineLength(Line)));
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

qsizetype TPreviewText::ViewLength(TWindow Window) const
{
    return ViewStart(Window, Window.End);
}

bool TPreviewText::Contains(TWindow Window, qsizetype Position) const
{
    return Position >= LineStart(Window.First) && Position < LineStart(Window.End);
}

qsizetype TPreviewText::ToView(qsizetype Position, TWindow Window, TBias Bias) const
{
    if (Position <= LineStart(Window.First))
        return 0;
    if (Position >= LineStart(Window.End))
        return ViewLength(Window);
    const int Line = LineOf(Position);
    const qsizetype Column = Position - LineStart(Line);
    const qsizetype Length = LineLength(Line);
    if (Column <= Length)
        return ViewStart(Window, Line) + Column;
    // Between CR and LF.
    return ViewStart(Window, Line) + Length + (Bias == TBias::Forward ? 1 : 0);
}

qsizetype TPreviewText::FromView(qsizetype ViewPosition, TWindow Window) const
{
    if (ViewPosition <= 0)
        return LineStart(Window.First);
    if (ViewPosition >= ViewLength(Window))
        return LineStart(Window.End);
    // The last line of the window whose view start is at or before ViewPosition.
    int Low = Window.First;
    int High = Window.End - 1;
    while (Low < High) {
        const int Mid = Low + (High - Low + 1) / 2;
        if (ViewStart(Window, Mid) <= ViewPosition)
            Low = Mid;
        else
            High = Mid - 1;
    }
    return LineStart(Low) + (ViewPosition - ViewStart(Window, Low));
}
