// Rules of the main window that need no window: how a result row is painted
// (state, colours, cell texts) and how the status bar splits its width.
#pragma once

#include "controls/AfViewsModel.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QPalette;

// A row is drawn selected, hot (under the mouse) or normal; a selected row
// under the mouse is drawn selected.
enum class TRowState { Normal, Hot, Selected };

TRowState RowState(bool Selected, int Row, int HotRow);

struct TRowLook {
    bool FillBackground = false;  // a normal row keeps what the list painted
    QColor Background;
    QColor Text;
    bool FocusFrame = false;      // one pixel inside the row, selected rows only
};

// Selected: the palette's highlight with its text colour. Hot: a light tint
// of the highlight over the base colour, with the ordinary text colour so it
// stays readable. Normal: no background, the ordinary text colour.
TRowLook RowLook(TRowState State, const QPalette& Palette);

// Left margin of a cell's text, and how much narrower than its column the
// shortened path of the first column is.
inline constexpr int CellTextMargin = 5;
inline constexpr int PathCellSlack = 10;

struct TCellText {
    QRect Rect;    // where the text goes: the cell less the left margin
    QString Text;  // still to be cut with an ellipsis when it does not fit
};

// The cells of a row from the left edge of RowRect, one per column width:
// column 0 shows Caption shortened as a path to its width less
// PathCellSlack, column k >= 1 SubItems[k - 1] (empty when missing).
QList<TCellText> RowCells(const QRect& RowRect, const QList<int>& ColumnWidths, const QString& Caption,
                          const TSubItems& SubItems, const QFontMetrics& Metrics);

// Cuts Text at its end with an ellipsis to fit Width, on one line. Very long
// texts are cut to what could possibly show before they are measured.
QString ElideCellText(const QString& Text, int Width, const QFontMetrics& Metrics);

// Status bar: panels 0 and 1 are CountWidth pixels each, the room their
// widest texts need (StatusCountSamples) but never less than 75; panel 2
// takes the bar's width less both and the size grip's room.
inline constexpr int StatusPanelMinWidth = 75;
inline constexpr int StatusGripRoom = 20;
QList<int> StatusPanelWidths(int BarWidth, int CountWidth);
// The widest texts of panels 0 and 1: a search's file and row counts, and
// the preview's caret "%5d : %4d".
QStringList StatusCountSamples();
