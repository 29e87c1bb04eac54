// The preview's text: a file's searched text (every line followed by CR LF),
// where its lines start, and the mapping between its positions and those of
// the text view.
//
// The text view shows a window of the text in display blocks: a line is one
// block, and a line longer than a block's size is cut into several, so that
// the view never lays out more than a block at once (a 100,000-character line
// laid out whole stalls the window for a quarter of a second). Each block is
// followed by one line break in the view; a line's CR LF counts two positions
// in the text and its break one in the view, a cut counts none in the text
// and one in the view. A large file is never handed to the view whole, nor a
// long line: a window may begin and end at a cut inside a line. Rows keep
// positions in the searched text, so every position crosses between the two
// here and nowhere else.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class TPreviewText {
public:
    TPreviewText() : FStarts{0} {}
    // Text must be a searched text: lines each ended by CR LF, no other CR or
    // LF. A missing last CR LF is added. A part of a file's lines (while the
    // whole is read) names the 0-based line of the file it begins with; a
    // piece of a line too long to read whole for a glance also the column
    // (UTF-16 units) of that line it begins at, and whether the line goes on
    // past its end (its last CR LF is then not the file's: it is never copied).
    explicit TPreviewText(QString Text, int FirstLine = 0, bool Whole = true, qsizetype FirstColumn = 0,
                          bool OpenEnd = false);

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
    // The file's column where the text's first line begins; 0 unless the
    // text is a piece of a line.
    qsizetype FirstColumn() const { return FFirstColumn; }
    bool OpenEnd() const { return FOpenEnd; }
    // The position of a column (0-based) of the file's 0-based line; -1 when
    // the line is not in the text, or that column of it is not (a piece of
    // a line). Columns past the line's end stop at its CR.
    qsizetype PositionOf(int FileLine, qsizetype Column) const;
    // The file's 0-based column of a position (of its line's CR and LF: the
    // line's length and one more); 0 from Size() on.
    qsizetype ColumnOf(qsizetype Position) const;
    // The file's text of [Start, Start + Length), line breaks as "\n".
    QString Copy(qsizetype Start, qsizetype Length) const;
    // The position here of Position in Other, a part or the whole of the
    // same file: the same file line and column. A line that is not here
    // goes to the nearer end of the text.
    qsizetype MapFrom(const TPreviewText& Other, qsizetype Position) const;

    // The 0-based line a position lies on, its CR LF included; Size() and
    // beyond give LineCount().
    int LineOf(qsizetype Position) const;

    // Display blocks are cut from lines longer than BlockUnits at about every
    // BlockUnits units: after a blank in the last eighth before the mark
    // where there is one, otherwise at the mark, never inside a surrogate
    // pair or before a combining mark.
    static constexpr qsizetype DefaultBlockUnits = 4096;
    // The display block that holds Position: [first, second), the second
    // past the line's CR LF when the block ends its line.
    std::pair<qsizetype, qsizetype> BlockAt(qsizetype Position, qsizetype BlockUnits = DefaultBlockUnits) const;

    // Display blocks [Begin, End) of the text, as the view shows them.
    struct TWindow {
        qsizetype Begin = 0;
        qsizetype End = 0;
        struct TBlock {
            qsizetype Text;  // where the block starts in the text
            qsizetype View;  // and in the view
        };
        // One per block, then {End, the view's length}.
        std::vector<TBlock> Blocks = {TBlock{0, 0}};
        bool operator==(const TWindow& Other) const { return Begin == Other.Begin && End == Other.End; }
    };
    // The blocks that hold [Begin, End).
    TWindow WindowOf(qsizetype Begin, qsizetype End, qsizetype BlockUnits = DefaultBlockUnits) const;
    // All of the text.
    TWindow Whole(qsizetype BlockUnits = DefaultBlockUnits) const { return WindowOf(0, Size(), BlockUnits); }
    // Blocks around the one that holds Position: up to MaxBlocks of them,
    // with at most MaxUnits of text (that block is taken whatever its
    // length), about as many above it as below where the text allows.
    TWindow WindowAround(qsizetype Position, int MaxBlocks, qsizetype MaxUnits,
                         qsizetype BlockUnits = DefaultBlockUnits) const;
    // The view's text of a window: its blocks, each followed by "\n".
    QString ViewText(const TWindow& Window) const;
    static qsizetype ViewLength(const TWindow& Window) { return Window.Blocks.back().View; }
    // True when Position lies within the window's blocks (a CR LF included).
    static bool Contains(const TWindow& Window, qsizetype Position)
    {
        return Position >= Window.Begin && Position < Window.End;
    }

    // Which end of a selection a position is; a caret alone is a Start.
    enum class TSide { Start, End };
    // A position of the text in the view of Window; positions outside the
    // window go to its nearer end. Between CR and LF, a Start gives the end
    // of the line and an End the start of the next: a selection that takes
    // the CR takes the whole line break in the view. At a cut, a Start gives
    // the start of the block after it and an End the end of the block
    // before: a selection takes no break the text does not have.
    qsizetype ToView(qsizetype Position, const TWindow& Window, TSide Side = TSide::Start) const;
    // A position of the view of Window in the text; a line break of the view
    // is the CR of the text's, the break after a cut the position of the cut.
    qsizetype FromView(qsizetype ViewPosition, const TWindow& Window) const;

private:
    // The text's length of a window's block I without its CR LF.
    qsizetype BlockLength(const TWindow& Window, size_t I) const;
    bool EndsLine(qsizetype BlockEnd) const { return BlockEnd > 0 && FText.at(BlockEnd - 1) == u'\n'; }
    // The cut near Mark inside a line, no lower than Mark - Slack + 1.
    qsizetype CutNear(qsizetype Mark, qsizetype Slack) const;

    QString FText;
    std::vector<int32_t> FStarts;  // one per line, then Size()
    int FFirstLine = 0;
    bool FWhole = true;
    qsizetype FFirstColumn = 0;
    bool FOpenEnd = false;
};
