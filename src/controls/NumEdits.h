// Edit boxes for whole numbers: a character-filtering edit, an up-down (spin
// arrows) control, and an edit with its own up-down whose changes can be
// verified and corrected by the owner.
#pragma once

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>

class QMenu;

// Character classes, in this order; bit n of a TFilterChars is member n.
enum TFilterChar : std::uint8_t {
    fcAllowDecimal,
    fcAllowPositive,
    fcAllowNegative,
    fcAllowHexdigit,
    fcAllowReal,
    fcAllowSeparater,
    fcRejectProcess,
};

class TFilterChars {
public:
    constexpr TFilterChars() = default;
    constexpr TFilterChars(std::initializer_list<TFilterChar> Members)
    {
        for (TFilterChar m : Members)
            FBits |= Bit(m);
    }
    static constexpr TFilterChars FromByte(std::uint8_t Bits)
    {
        TFilterChars s;
        s.FBits = Bits & 0x7F;
        return s;
    }
    constexpr std::uint8_t ToByte() const { return FBits; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool Contains(TFilterChar m) const { return (FBits & Bit(m)) != 0; }
    constexpr bool operator==(const TFilterChars&) const = default;

private:
    static constexpr std::uint8_t Bit(TFilterChar m) { return std::uint8_t(1u << unsigned(m)); }
    std::uint8_t FBits = 0;
};

enum TNumericallyRelationship { nrAccord, nrDisaccord, nrNonNumber };

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TNumericallyVerifyEvent =
    std::function<void(QObject* Sender, QString& AText, int& APosition, TNumericallyRelationship Relation)>;

// True when Ch may be typed or pasted under Filters; an empty set permits all.
bool IsCharAllowed(QChar Ch, TFilterChars Filters);

struct TFilterResult {
    QString Kept;          // the permitted characters, in order
    bool Refused = false;  // some character was not permitted
};
// Keeps the permitted characters; with fcRejectProcess the first refused one
// stops the filtering and Kept is empty.
TFilterResult FilterText(const QString& Text, TFilterChars Filters);

// Integer syntax shared by the relation and the conversions: leading blanks,
// optional sign, decimal digits or hex digits after "$" or "0x"; 32-bit signed.
bool TryStrToInt(const QString& Text, int& Value);
// Throws EConvertError "'<text>' は整数ではありません" when Text is no integer.
int StrToInt(const QString& Text);

TNumericallyRelationship TextRelation(const QString& Text, int Position);

// A single-line edit that drops characters outside its filter classes, from the
// keyboard, the input method, the clipboard and drops alike, with a beep.
class TCustomNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCustomNumEdit(QWidget* Parent = nullptr);

    TFilterChars Filters() const { return FFilters; }
    void SetFilters(TFilterChars Value) { FFilters = Value; }

    // Pastes Mode's text under the paste rule; what Ctrl+V, Shift+Insert, the
    // context menu and a middle click (selection) run.
    void Paste(QClipboard::Mode Mode = QClipboard::Clipboard);
    // The standard menu, its paste item routed through Paste().
    QMenu* CreateContextMenu();

    // The system's default beep; replaceable so that tests can count beeps.
    static std::function<void()> BeepHook;
    static void MessageBeep();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    // Applies the paste rule to Text; false when nothing may be inserted.
    bool FilterPasted(QString& Text);

    TFilterChars FFilters;
};

enum TUDBtnType { btNext, btPrev };
enum TUpDownDirection { updNone, updUp, updDown };

// Two stacked arrow buttons that step a position within Min..Max, optionally
// coupled to an edit (its associate) whose text shows the position.
class TCustomUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TCustomUpDown(QWidget* Parent = nullptr);
    ~TCustomUpDown() override;

    bool ArrowKeys() const { return FArrowKeys; }
    void SetArrowKeys(bool Value) { FArrowKeys = Value; }
    int Min() const { return FMin; }
    void SetMin(int Value) { FMin = Value; }
    int Max() const { return FMax; }
    void SetMax(int Value) { FMax = Value; }
    int Increment() const { return FIncrement; }
    void SetIncrement(int Value) { FIncrement = Value; }
    bool Wrap() const { return FWrap; }
    void SetWrap(bool Value) { FWrap = Value; }

    // While attached, reading parses the associate's text: a whole number
    // within Min..Max becomes the position, anything else leaves it.
    int Position() const;
    // Clamped to Min..Max; a different value asks CanChange first and, while
    // attached, is written into the associate's text.
    virtual void SetPosition(int Value);

    QLineEdit* Associate() const { return FAssociate; }
    // Attaching writes the position into the edit's text; nullptr detaches.
    void SetAssociate(QLineEdit* Edit);

    // One step by an arrow (mouse or key), and the end of a run of steps.
    void Step(TUpDownDirection Direction);
    void EndSteps();

    // The up-down's own handlers: may refuse a change; told of each step.
    std::function<void(QObject* Sender, bool& AllowChange, int NewValue, TUpDownDirection Direction)> OnChanging;
    std::function<void(QObject* Sender, TUDBtnType Button)> OnClick;

    QSize sizeHint() const override;

protected:
    // The permission step, asked before the position changes.
    virtual bool CanChange(int NewValue, TUpDownDirection Direction);
    // Step notification: after each step (End false) and once more after the
    // last one (End true).
    virtual void StepNotification(bool End, TUDBtnType Button);

    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TUpDownDirection HalfAt(const QPoint& Pos) const;
    QRect HalfRect(TUpDownDirection Half) const;
    void StopPressing();
    void RepeatTimeout();
    void WritePosition();

    bool FArrowKeys = true;
    int FMin = 0;
    int FMax = 100;
    int FIncrement = 1;
    bool FWrap = false;
    mutable int FPosition = 0;
    QPointer<QLineEdit> FAssociate;

    TUpDownDirection FPressed = updNone;  // arrow held by the mouse
    TUpDownDirection FHot = updNone;      // arrow under the mouse
    TUDBtnType FLastButton = btNext;
    bool FKeySteps = false;                // steps by the arrow keys not yet ended
    QTimer FRepeatTimer;
};

class TUpDownEdit;

// The up-down that a TUpDownEdit owns: its permission step opens the edit's
// update, and each programmatic position or step notification raises OnCount
// and closes one update.
class TInternalUpDown : public TCustomUpDown {
    Q_OBJECT
public:
    explicit TInternalUpDown(TUpDownEdit* Owner);

    void SetPosition(int Value) override;

protected:
    bool CanChange(int NewValue, TUpDownDirection Direction) override;
    void StepNotification(bool End, TUDBtnType Button) override;

private:
    TUpDownEdit* FOwner;
};

// A numeric edit with its own up-down flush against its right edge. Every
// change of text made outside an update, and every closing of the outermost
// update, runs OnVerify, which may correct the text and the position.
class TUpDownEdit : public TCustomNumEdit {
    Q_OBJECT
public:
    explicit TUpDownEdit(QWidget* Parent = nullptr);
    ~TUpDownEdit() override;

    TInternalUpDown* UpDown() const { return FUpDown; }

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // The up-down's position; without an up-down the text as an integer
    // (EConvertError when it is none).
    int Value() const;
    void SetValue(int Value);

    // How the text relates to the up-down's position (0 without an up-down).
    TNumericallyRelationship Relation() const;

    TNotifyEvent OnChange;  // the text changed outside an update
    TNotifyEvent OnCount;   // the up-down stepped or its position was set; Sender is the up-down
    TNumericallyVerifyEvent OnVerify;

    // Puts the up-down beside the edit; runs on every move and resize.
    void PlaceUpDown();

protected:
    virtual void Verify();
    bool event(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    friend class TInternalUpDown;
    void Change();
    void DoCount(QObject* Sender);
    void AdoptParent();
    void CopyVisibility();

    QPointer<TInternalUpDown> FUpDown;
    int FUpdateCount = 0;
};
