// The main window's status bar: three panels side by side, drawn sunken, and
// a size grip. Panel 0: search progress; panel 1: the preview's caret;
// panel 2: the file being searched, the final report and messages.
#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QSizeGrip;

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelCount = 3;

    explicit TStatusBar(QWidget* Parent = nullptr);

    QString PanelText(int Panel) const { return FTexts.at(size_t(Panel)); }
    // Repaints the panel only when the text changed.
    void SetPanelText(int Panel, const QString& Text);
    int PanelWidth(int Panel) const { return FWidths.at(size_t(Panel)); }
    void SetPanelWidth(int Panel, int Width);
    // Room for text inside a panel: its width less the frame and padding.
    int PanelTextWidth(int Panel) const;
    // The width that panels 0 and 1 need for their widest texts in the
    // bar's font (StatusCountSamples).
    int CountPanelWidth() const;
    QRect PanelRect(int Panel) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The bar's width or font changed: the panels' widths are due again.
    void Resized();

protected:
    // A panel whose text is cut shows the whole text as its tool tip.
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    // A new font asks for new panel widths, as a new size does.
    void changeEvent(QEvent* Event) override;

private:
    std::array<QString, PanelCount> FTexts;
    std::array<int, PanelCount> FWidths{};
    QSizeGrip* FGrip;
};
