// The preview's text view: a read-only QPlainTextEdit that shows a window of
// a TPreviewText and keeps its selection in the text's own positions.
//
// The window holds the whole text when it is small; around a large text's
// selection it holds a few thousand lines, or a part of a long line, and it
// moves along when the user scrolls to one of its ends or when a selection
// outside it is made.
#pragma once

#include "ui/PreviewText.h"

#include <QPlainTextEdit>

#include <memory>

class TPreviewView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TPreviewView(QWidget* Parent = nullptr);

    // Replaces the text; the window goes to its start, the selection to 0.
    void SetPreviewText(std::shared_ptr<const TPreviewText> Text);
    const TPreviewText& PreviewText() const { return *FText; }
    const std::shared_ptr<const TPreviewText>& SharedText() const { return FText; }
    // Replaces a part of a file by its whole (or another part): the
    // selection and the top line keep their places in the file.
    void SwapText(std::shared_ptr<const TPreviewText> Text);

    // The selection in the text's positions; Start is the lower end.
    qsizetype SelStart() const { return std::min(FAnchor, FCaret); }
    qsizetype SelLength() const { return std::abs(FCaret - FAnchor); }
    qsizetype SelEnd() const { return std::max(FAnchor, FCaret); }
    // Selects [Start, Start + Length), with the caret at its end; moves the
    // window there when it lies outside.
    void SetSel(qsizetype Start, qsizetype Length);
    // The selected text, line breaks as "\n".
    QString SelectedText() const;

    // Scrolls so that the line of the selection's start is the middle one of
    // the view's lines (display lines: a wrapped line counts as several),
    // unless the start or the end of the text stops the scroll.
    void CenterSelection();
    // The display line (0-based from the top of the view) of a text position
    // inside the window; -1 outside it.
    int VisibleLineOf(qsizetype Position) const;
    // The position of the text at the start of the view's top display line,
    // and the 0-based line of the text that holds it.
    qsizetype TopPosition() const;
    int TopLine() const { return FText->LineOf(TopPosition()); }
    // Lines the view shows at once, of the font's height.
    int VisibleLineCount() const;

    // Tab stops every Width average character widths of the view's font.
    void SetTabWidth(int Width);
    int TabWidth() const { return FTabWidth; }

    const TPreviewText::TWindow& Window() const { return FWindow; }
    // Most display blocks (lines, or parts of a long line) and most UTF-16
    // units of text the view holds at once, and the units of a block.
    int MaxWindowLines = 4000;
    qsizetype MaxWindowUnits = qsizetype(256) << 10;
    qsizetype MaxNoWrapUnits = qsizetype(16) << 10;  // the same without word wrap
    qsizetype BlockUnits = TPreviewText::DefaultBlockUnits;

signals:
    // The selection or the caret moved (by the user or the program).
    void CaretMoved();

protected:
    void changeEvent(QEvent* Event) override;

private:
    void ShowWindow(TPreviewText::TWindow Window);
    TPreviewText::TWindow WindowAround(qsizetype Position) const;
    void ApplySelection();
    void ViewSelectionChanged();
    void ScrolledTo(int Value);
    // At the top or bottom of a window that is not all of the text, the
    // window moves so that the top line is in its middle, and stays on top.
    void SlideIfAtEdge();
    void ApplyTabWidth();
    void ScrollLineTo(qsizetype ViewPosition, int Top);

    std::shared_ptr<const TPreviewText> FText;
    TPreviewText::TWindow FWindow;
    qsizetype FAnchor = 0;
    qsizetype FCaret = 0;
    int FTabWidth = 4;
    int FApplying = 0;  // > 0 while the program changes the view
};
