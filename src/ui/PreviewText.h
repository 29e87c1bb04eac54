// The preview's text: a file's searched text (every line followed by CR LF),
// where its lines start, and the mapping between its positions and those of
// the text view.
//
// The text view shows a window of whole lines of it, each line followed by
// one line break (the view counts a break as one position, the searched
// text as two). A large file is never handed to the view whole: laying out
// millions of lines would take seconds. Rows keep positions in the searched
// text, so every position crosses between the two here and nowhere else.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class TPreviewText {
public:
    TPreviewText() : FStarts{0} {}
    // Text must be a searched text: lines each ended by CR LF, no other CR or
    // LF. A missing last CR LF is added. A part of a file's lines (while the
    // whole is read) names the 0-based line of the file it begins with.
    explicit TPreviewText(QString Text, int FirstLine = 0, bool Whole = true);

    const QString& Text() const { return FText; }
    qsizetype Size() const { return FText.size(); }
    // Lines of the text; 0 for an empty text.
    int LineCount() const { return int(FStarts.size()) - 1; }
    // Where a 0-based line begins; LineStart(LineCount()) is Size().
    qsizetype LineStart(int Line) const { return FStarts[size_t(Line)]; }
    // A line's length without its CR LF.
    qsizetype LineLength(int Line) const { return FStarts[size_t(Line) + 1] - FStarts[size_t(Line)] - 2; }
    // True for a whole file, false for a part of its lines.
    bool IsWhole() const { return FWhole; }
    // The file's 0-based number of the text's first line; 0 for a whole file.
    int FirstLine() const { return FFirstLine; }
    // The position of a column (0-based) of the file's 0-based line; -1 when
    // the line is not in the text. Columns past the line's end stop at its CR.
    qsizetype PositionOf(int FileLine, qsizetype Column) const;
    // The position here of Position in Other, a part or the whole of the
    // same file: the same file line and column. A line that is not here
    // goes to the nearer end of the text.
    qsizetype MapFrom(const TPreviewText& Other, qsizetype Position) const;

    // The 0-based line a position lies on, its CR LF included; Size() and
    // beyond give LineCount().
    int LineOf(qsizetype Position) const;

    // Lines [First, End) of the text, as the view shows them.
    struct TWindow {
        int First = 0;
        int End = 0;
        bool operator==(const TWindow&) const = default;
    };
    // All lines.
    TWindow Whole() const { return {0, LineCount()}; }
    // Lines around Line: up to MaxLines of them, with at most MaxUnits of
    // text (Line itself is taken whatever its length), about as many above
    // Line as below it where the text allows.
    TWindow WindowAround(int Line, int MaxLines, qsizetype MaxUnits) const;
    // The view's text of a window: its lines, each followed by "\n".
    QString ViewText(TWindow Window) const;
    qsizetype ViewLength(TWindow Window) const;
    // True when Position lies within the window's lines (their CR LF included).
    bool Contains(TWindow Window, qsizetype Position) const;

    // A position of the text in the view of Window; positions outside the
    // window go to its nearer end. Between CR and LF, Back gives the end of
    // the line and Forward the start of the next: a selection that takes the
    // CR takes the whole line break in the view.
    enum class TBias { Back, Forward };
    qsizetype ToView(qsizetype Position, TWindow Window, TBias Bias = TBias::Back) const;
    // A position of the view of Window in the text; a line break of the view
    // is the CR of the text's.
    qsizetype FromView(qsizetype ViewPosition, TWindow Window) const;

private:
    // Where the view of Window puts the start of Line (First <= Line <= End).
    qsizetype ViewStart(TWindow Window, int Line) const
    {
        return FStarts[size_t(Line)] - FStarts[size_t(Window.First)] - (Line - Window.First);
    }

    QString FText;
    std::vector<int32_t> FStarts;  // one per line, then Size()
    int FFirstLine = 0;
    bool FWhole = true;
};
