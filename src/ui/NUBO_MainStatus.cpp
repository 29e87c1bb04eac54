/*
 * Paints three sunken panels left to right with a fixed gap between them, plus a size grip in the
 * lower right corner. The bar does not choose its own widths: it emits Resized on each size or
 * font change, and its owner then sets widths through SetPanelWidth. Texts are stored whole and
 * cut with an ellipsis only when painted. A panel whose text is cut shows the whole text as a tool
 * tip.
 */
#include "ui/NUBO_MainStatus.h"

#include "ui/NUBO_MainRules.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QSizeGrip>
#include <QStyle>
#include <qdrawutil.h>

#include <algorithm>

namespace {
constexpr int PanelGap = 2;      // between two panels
constexpr int TextPadding = 3;   // inside a panel's frame
constexpr int VerticalMargin = 2;
}  // namespace

TStatusBar::TStatusBar(QWidget* Parent) : QWidget(Parent), FGrip(new QSizeGrip(this))
{
    // With a bar width of 0, panel 2's share is negative (0 less both count widths and the grip
    // room), so it starts at 0 until real widths are set.
    const QList<int> Widths = StatusPanelWidths(0, CountPanelWidth());
    for (int I = 0; I < PanelCount; ++I)
        FWidths[size_t(I)] = std::max(0, int(Widths[I]));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TStatusBar::SetPanelText(int Panel, const QString& Text)
{
    // at() throws std::out_of_range for a panel outside 0 to 2.
    QString& Stored = FTexts.at(size_t(Panel));
    if (Stored == Text)
        return;
    Stored = Text;
    update(PanelRect(Panel));
}

void TStatusBar::SetPanelWidth(int Panel, int Width)
{
    int& Stored = FWidths.at(size_t(Panel));
    if (Stored == Width)
        return;
    Stored = Width;
    // A new width moves every later panel, so the whole bar is repainted, not one panel.
    update();
}

QRect TStatusBar::PanelRect(int Panel) const
{
    int Left = 0;
    // Each earlier panel adds its width (a negative one counts as 0) plus the gap; widths 80 and
    // 80 put panel 2 at x = 164.
    for (int I = 0; I < Panel; ++I)
        Left += std::max(0, FWidths[size_t(I)]) + PanelGap;
    return QRect(Left, VerticalMargin, std::max(0, FWidths.at(size_t(Panel))), height() - VerticalMargin);
}

int TStatusBar::PanelTextWidth(int Panel) const
{
    return std::max(0, FWidths.at(size_t(Panel)) - 2 * TextPadding);
}

int TStatusBar::CountPanelWidth() const
{
    const QFontMetrics Metrics = fontMetrics();
    int Widest = 0;
    for (const QString& Sample : StatusCountSamples())
        Widest = std::max(Widest, Metrics.horizontalAdvance(Sample));
    return Widest + 2 * TextPadding;
}

QSize TStatusBar::sizeHint() const
{
    const int Height = std::max(fontMetrics().height() + 6 + VerticalMargin, FGrip->sizeHint().height());
    // Panel 2 as wide as one of the others.
    const QList<int> Widths = StatusPanelWidths(0, CountPanelWidth());
    // Widths[0] is the count width raised to at least 75, so the hint is three such panels plus
    // the grip's room.
    return QSize(3 * Widths[0] + StatusGripRoom, Height);
}

QSize TStatusBar::minimumSizeHint() const
{
    // Any width may be asked for; only the height is fixed.
    return QSize(0, sizeHint().height());
}

bool TStatusBar::event(QEvent* Event)
{
    if (Event->type() != QEvent::ToolTip)
        return QWidget::event(Event);
    const auto* Help = static_cast<QHelpEvent*>(Event);
    for (int I = 0; I < PanelCount; ++I) {
        const QString& Text = FTexts[size_t(I)];
        if (PanelRect(I).contains(Help->pos()) && fontMetrics().horizontalAdvance(Text) > PanelTextWidth(I)) {
            // Passing the panel's rectangle keeps the tip up while the mouse stays inside that
            // panel.
            QToolTip::showText(Help->globalPos(), Text, this, PanelRect(I));
            return true;
        }
    }
    QToolTip::hideText();
    Event->ignore();
    return true;
}

void TStatusBar::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    const QFontMetrics Metrics = fontMetrics();
    for (int I = 0; I < PanelCount; ++I) {
        const QRect R = PanelRect(I);
        // A zero-width panel, such as panel 2 on a narrow bar, draws neither frame nor text.
        if (R.width() <= 0)
            continue;
        qDrawShadePanel(&Painter, R, palette(), true, 1);
        const QRect T = R.adjusted(TextPadding, 1, -TextPadding, -1);
        const QString Text = ElideCellText(FTexts[size_t(I)], T.width(), Metrics);
        Painter.setPen(palette().color(QPalette::WindowText));
        Painter.drawText(T, (I < 2 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, Text);
    }
}

void TStatusBar::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        updateGeometry();
        emit Resized();
    }
}

void TStatusBar::resizeEvent(QResizeEvent*)
{
    const QSize Grip = FGrip->sizeHint();
    FGrip->setGeometry(width() - Grip.width(), height() - Grip.height(), Grip.width(), Grip.height());
    emit Resized();
}
