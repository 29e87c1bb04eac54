/*
 * Provides edits that filter typed, composed, pasted, dropped and middle-clicked text by character
 * class, an up-down control that steps an integer position written into an associated edit, and
 * the edit that owns such an up-down. TryStrToInt parses decimal or hexadecimal integers and
 * TextRelation compares edit text with a position. TUpDownEdit creates a TInternalUpDown in its
 * own parent, keeps it placed at its right edge and mirrored through Companion, and wraps each
 * step in BeginUpdate/EndUpdate; the outermost EndUpdate runs Verify, where OnVerify may correct
 * text and position together. Text changes outside an update raise OnChange.
 */
#include "NumEdits.h"

#include "Companion.h"
#include "ConvertError.h"
#include "Texts.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <climits>
#include <string_view>

// ---------------------------------------------------------------------------
// Character classes and integer syntax

bool IsCharAllowed(QChar Ch, TFilterChars Filters)
{
    // An empty filter set lets every character through, so the edit behaves like a plain
    // QLineEdit.
    if (Filters.IsEmpty())
        return true;
    const char16_t c = Ch.unicode();
    // Only code units up to 255 can pass; anything above is refused under any filter, including
    // each half of a surrogate pair.
    if (c > 255)
        return false;
    switch (c) {
    case 1: case 3: case 8: case 13: case 22: case 24: case 26: case 27:  // editing keys
        return true;
    default:
        break;
    }
    // Decimal digits pass under any non-empty filter, which is why fcAllowDecimal lists no
    // characters of its own.
    if (c >= u'0' && c <= u'9')
        return true;
    struct TClass {
        TFilterChar Member;
        std::string_view Chars;
    };
    // A character passes when any member present in Filters lists it: with fcAllowHexdigit alone,
    // 'b' and '$' pass and ',' does not.
    static constexpr TClass Classes[] = {
        {fcAllowDecimal, ""},
        {fcAllowPositive, "+"},
        {fcAllowNegative, "-"},
        {fcAllowHexdigit, "$ABCDEFabcdefXx"},
        {fcAllowReal, ".Ee"},
        {fcAllowSeparater, ","},
    };
    for (const TClass& k : Classes)
        if (Filters.Contains(k.Member) && k.Chars.find(char(c)) != std::string_view::npos)
            return true;
    return false;
}

TFilterResult FilterText(const QString& Text, TFilterChars Filters)
{
    TFilterResult r;
    r.Kept.reserve(Text.size());
    // Kept holds the allowed characters in order and Refused marks any refusal; with
    // fcRejectProcess the first refused character empties Kept, so the text is taken whole or not
    // at all. For "12a4" with fcAllowDecimal alone, Kept is "124"; adding fcRejectProcess leaves
    // it empty.
    for (QChar c : Text) {
        if (IsCharAllowed(c, Filters)) {
            r.Kept += c;
            continue;
        }
        r.Refused = true;
        if (Filters.Contains(fcRejectProcess)) {
            r.Kept.clear();
            break;
        }
    }
    return r;
}

static int DigitValue(QChar c)
{
    // Value of a hexadecimal digit in either case, else -1; the caller also rejects digits not
    // below the base.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

bool TryStrToInt(const QString& Text, int& Value)
{
    const qsizetype n = Text.size();
    qsizetype i = 0;
    // Leading spaces and tabs are skipped; trailing ones fail the parse, since every remaining
    // character must be a digit.
    while (i < n && (Text[i] == u' ' || Text[i] == u'\t'))
        ++i;
    bool negative = false;
    // One sign, then '$' or "0x"/"0X" selects base 16: "-$1F" and "-0x1f" both give -31.
    if (i < n && (Text[i] == u'+' || Text[i] == u'-'))
        negative = Text[i++] == u'-';
    int base = 10;
    if (i < n && Text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && Text[i] == u'0' && (Text[i + 1] == u'x' || Text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it is not a number.
    if (i >= n)
        return false;
    qint64 v = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(Text[i]);
        if (d < 0 || d >= base)
            return false;
        v = v * base + d;
        // The magnitude may reach INT_MAX + 1 so that "-2147483648" parses to INT_MIN, while
        // "2147483648" fails at the check below; bounding it each digit also keeps the 64-bit
        // product from overflowing.
        if (v > qint64(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return false;
    Value = int(v);
    return true;
}

int StrToInt(const QString& Text)
{
    int v = 0;
    // Throws EConvertError with the text put into TextNotAnInteger; TryStrToInt is the
    // non-throwing form.
    if (!TryStrToInt(Text, v))
        throw EConvertError(QString::fromUtf16(TextNotAnInteger).arg(Text));
    return v;
}

TNumericallyRelationship TextRelation(const QString& Text, int Position)
{
    int v = 0;
    // Text that does not parse is nrNonNumber; otherwise the value decides, so "0x10" against 16
    // is nrAccord.
    if (!TryStrToInt(Text, v))
        return nrNonNumber;
    return v == Position ? nrAccord : nrDisaccord;
}

// ---------------------------------------------------------------------------
// TCustomNumEdit

std::function<void()> TCustomNumEdit::BeepHook = [] { QApplication::beep(); };

void TCustomNumEdit::MessageBeep()
{
    // BeepHook is static, so clearing or replacing it silences or changes the beep of every
    // numeric edit.
    if (BeepHook)
        BeepHook();
}

TCustomNumEdit::TCustomNumEdit(QWidget* Parent) : QLineEdit(Parent) {}

// A key event that QLineEdit would insert as text (not a shortcut, not an
// editing key such as backspace, Enter or Escape).
static bool IsTypedText(const QKeyEvent* Event)
{
    const QString t = Event->text();
    if (t.isEmpty())
        return false;
    // Ctrl, Ctrl+Shift and any Meta combination are shortcuts even when they carry text; the
    // keypad flag is masked off so keypad digits still count as typed.
    const Qt::KeyboardModifiers m = Event->modifiers() & ~Qt::KeypadModifier;
    if (m == Qt::ControlModifier || m == (Qt::ControlModifier | Qt::ShiftModifier) || (m & Qt::MetaModifier))
        return false;
    const QChar c = t.front();
    // Printable, format and private-use characters and the first half of a surrogate pair count as
    // text to insert.
    return c.isPrint() || c.category() == QChar::Other_Format || c.category() == QChar::Other_PrivateUse
           || c.isHighSurrogate();
}

void TCustomNumEdit::keyPressEvent(QKeyEvent* Event)
{
    // With no filters, or when read-only, QLineEdit handles every key unchanged.
    if (FFilters.IsEmpty() || isReadOnly()) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // The paste key goes through the filtering Paste instead of QLineEdit's own paste.
    if (Event->matches(QKeySequence::Paste)) {
        Paste();
        Event->accept();
        return;
    }
    // Editing keys and shortcuts pass on unfiltered.
    if (!IsTypedText(Event)) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // Unlike FilterText this ignores fcRejectProcess: each refused character is dropped and the
    // rest kept.
    QString kept;
    bool refused = false;
    for (QChar c : Event->text()) {
        if (IsCharAllowed(c, FFilters))
            kept += c;
        else
            refused = true;
    }
    if (!refused) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // The kept characters are inserted here and the event accepted, so QLineEdit never inserts the
    // refused text.
    MessageBeep();
    if (!kept.isEmpty())
        insert(kept);
    Event->accept();
}

void TCustomNumEdit::inputMethodEvent(QInputMethodEvent* Event)
{
    // Only committed text is filtered; events carrying only preedit text pass unchanged.
    if (FFilters.IsEmpty() || isReadOnly() || Event->commitString().isEmpty()) {
        QLineEdit::inputMethodEvent(Event);
        return;
    }
    // Composed text counts as typed: refused characters are dropped one by one.
    QString kept;
    bool refused = false;
    for (QChar c : Event->commitString()) {
        if (IsCharAllowed(c, FFilters))
            kept += c;
        else
            refused = true;
    }
    if (!refused) {
        QLineEdit::inputMethodEvent(Event);
        return;
    }
    MessageBeep();
    // A copy with the same preedit, attributes and replacement range carries just the kept
    // characters, and its acceptance is reported back on the original event.
    QInputMethodEvent filtered(Event->preeditString(), Event->attributes());
    filtered.setCommitString(kept, Event->replacementStart(), Event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    Event->setAccepted(filtered.isAccepted());
}

bool TCustomNumEdit::FilterPasted(QString& Text)
{
    // Uses FilterText, so with fcRejectProcess one refused character refuses the whole paste. Text
    // is replaced by what is kept; false when nothing is left.
    const TFilterResult r = FilterText(Text, FFilters);
    if (r.Refused)
        MessageBeep();
    // Nothing left to insert: keep the selection rather than delete it.
    if (r.Kept.isEmpty())
        return false;
    Text = r.Kept;
    return true;
}

void TCustomNumEdit::Paste(QClipboard::Mode Mode)
{
    // A read-only edit ignores paste from any source.
    if (isReadOnly())
        return;
    // QLineEdit::paste reads only the clipboard, so a selection paste is inserted directly.
    if (FFilters.IsEmpty()) {
        if (Mode == QClipboard::Clipboard)
            QLineEdit::paste();
        else
            insert(QGuiApplication::clipboard()->text(Mode));
        return;
    }
    QString text = QGuiApplication::clipboard()->text(Mode);
    // An empty clipboard neither beeps nor changes the text.
    if (text.isEmpty())
        return;
    if (FilterPasted(text))
        insert(text);
}

QMenu* TCustomNumEdit::CreateContextMenu()
{
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        return nullptr;
    // Qt names the paste item only by its (translated) text.
    const QString pasteText = QLineEdit::tr("&Paste");
    // The paste item, found by object name or by its text before a tab-separated shortcut, loses
    // its connections to this edit and is rewired to the filtering Paste, so it pastes once and
    // filtered.
    for (QAction* a : menu->actions()) {
        if (a->objectName() != QLatin1String("edit-paste") && a->text().section(u'\t', 0, 0) != pasteText)
            continue;
        QObject::disconnect(a, &QAction::triggered, this, nullptr);
        connect(a, &QAction::triggered, this, [this] { Paste(); });
    }
    return menu;
}

void TCustomNumEdit::contextMenuEvent(QContextMenuEvent* Event)
{
    if (QMenu* menu = CreateContextMenu()) {
        // The menu deletes itself when it closes; popup does not wait for a choice.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(Event->globalPos());
    }
}

void TCustomNumEdit::mouseReleaseEvent(QMouseEvent* Event)
{
    // A middle-click selection paste, where the platform has a selection, goes through the
    // filtering Paste; deselecting first makes it insert at the cursor rather than replace
    // selected text.
    if (Event->button() == Qt::MiddleButton && !FFilters.IsEmpty() && !isReadOnly()
        && QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        Paste(QClipboard::Selection);
        Event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(Event);
}

void TCustomNumEdit::dropEvent(QDropEvent* Event)
{
    if (FFilters.IsEmpty() || isReadOnly() || !Event->mimeData()->hasText()) {
        QLineEdit::dropEvent(Event);
        return;
    }
    // All kept: the drop proceeds as dropped. Nothing kept: it is ignored. Otherwise a copy of the
    // event carrying only the kept text is dropped, and its action and acceptance are copied back.
    const TFilterResult r = FilterText(Event->mimeData()->text(), FFilters);
    if (!r.Refused) {
        QLineEdit::dropEvent(Event);
        return;
    }
    MessageBeep();
    if (r.Kept.isEmpty()) {
        Event->ignore();
        return;
    }
    QMimeData kept;
    kept.setText(r.Kept);
    QDropEvent filtered(Event->position(), Event->possibleActions(), &kept, Event->buttons(), Event->modifiers());
    filtered.setDropAction(Event->dropAction());
    QLineEdit::dropEvent(&filtered);
    Event->setDropAction(filtered.dropAction());
    Event->setAccepted(filtered.isAccepted());
}

// ---------------------------------------------------------------------------
// TCustomUpDown

TCustomUpDown::TCustomUpDown(QWidget* Parent) : QWidget(Parent)
{
    // Never takes focus, so the keyboard stays with the edit; mouse tracking lets it highlight the
    // half under the pointer without a button held.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    resize(16, 21);
    connect(&FRepeatTimer, &QTimer::timeout, this, &TCustomUpDown::RepeatTimeout);
}

TCustomUpDown::~TCustomUpDown()
{
    // Ends any repeating and removes its key filter from the associate.
    FRepeatTimer.stop();
    FPressed = updNone;
    if (FAssociate)
        FAssociate->removeEventFilter(this);
}

QSize TCustomUpDown::sizeHint() const
{
    return QSize(16, 21);
}

// The up-down writes and reads plain decimal digits, no separators.
static bool ParsePosition(const QString& Text, int& Value)
{
    const QString t = Text.trimmed();
    if (t.isEmpty())
        return false;
    qsizetype i = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
    if (i == t.size())
        return false;
    // Only digits after an optional sign: "$10" and "0x10" fail here although TryStrToInt accepts
    // them; toInt then rejects values outside int.
    for (qsizetype k = i; k < t.size(); ++k)
        if (t[k] < u'0' || t[k] > u'9')
            return false;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (ok)
        Value = v;
    return ok;
}

int TCustomUpDown::Position() const
{
    if (FAssociate) {
        int v = 0;
        // The associate's text is re-read at each call: a valid number within the range becomes
        // the position, otherwise the last one stands. With range 0 to 10 and text "12", the
        // stored position is kept.
        if (ParsePosition(FAssociate->text(), v) && v >= std::min(FMin, FMax) && v <= std::max(FMin, FMax))
            FPosition = v;
    }
    return FPosition;
}

void TCustomUpDown::SetPosition(int Value)
{
    // FMin and FMax bound the range in either order; asking for the current value asks nothing and
    // writes nothing.
    const int v = std::clamp(Value, std::min(FMin, FMax), std::max(FMin, FMax));
    if (v == FPosition)
        return;
    // A veto from OnChanging leaves position and text unchanged.
    if (!CanChange(v, updNone))
        return;
    FPosition = v;
    WritePosition();
}

void TCustomUpDown::WritePosition()
{
    if (FAssociate)
        FAssociate->setText(QString::number(FPosition));
}

void TCustomUpDown::SetAssociate(QLineEdit* Edit)
{
    // Changing associates moves the key filter; attaching overwrites the new edit's text with the
    // position at once.
    if (FAssociate && FAssociate != Edit)
        FAssociate->removeEventFilter(this);
    FAssociate = Edit;
    if (Edit) {
        Edit->installEventFilter(this);
        WritePosition();
    }
}

bool TCustomUpDown::CanChange(int NewValue, TUpDownDirection Direction)
{
    bool allow = true;
    // Allowed unless OnChanging clears allow.
    if (OnChanging)
        OnChanging(this, allow, NewValue, Direction);
    return allow;
}

void TCustomUpDown::StepNotification(bool End, TUDBtnType Button)
{
    // Only a step raises OnClick; the end of a run of steps does not.
    if (!End && OnClick)
        OnClick(this, Button);
}

void TCustomUpDown::Step(TUpDownDirection Direction)
{
    if (Direction == updNone)
        return;
    // Computed in 64 bits so position plus increment cannot overflow before the limits apply. With
    // range 0 to 10, increment 3 and position 9, Up gives 12, which becomes 10, or 0 with FWrap.
    const qint64 lo = std::min(FMin, FMax);
    const qint64 hi = std::max(FMin, FMax);
    qint64 next = qint64(Position()) + (Direction == updUp ? FIncrement : -qint64(FIncrement));
    if (next > hi)
        next = FWrap ? lo : hi;
    else if (next < lo)
        next = FWrap ? hi : lo;
    // Asked even at a limit, so that every permission is followed by a notification.
    if (!CanChange(int(next), Direction))
        return;
    FPosition = int(next);
    WritePosition();
    // Remembered for the closing notification sent by EndSteps.
    FLastButton = Direction == updUp ? btNext : btPrev;
    StepNotification(false, FLastButton);
}

void TCustomUpDown::EndSteps()
{
    StepNotification(true, FLastButton);
}

QRect TCustomUpDown::HalfRect(TUpDownDirection Half) const
{
    // The up half gets the rounded-down half: at height 21 it is 10 pixels high and the down half
    // 11.
    const int top = height() / 2;
    return Half == updUp ? QRect(0, 0, width(), top) : QRect(0, top, width(), height() - top);
}

TUpDownDirection TCustomUpDown::HalfAt(const QPoint& Pos) const
{
    if (!rect().contains(Pos))
        return updNone;
    // Same split as HalfRect: at height 21, y 0 to 9 is up and 10 to 20 down; points outside are
    // neither.
    return Pos.y() < height() / 2 ? updUp : updDown;
}

void TCustomUpDown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (TUpDownDirection half : {updUp, updDown}) {
        QStyleOptionButton b;
        b.initFrom(this);
        b.rect = HalfRect(half);
        b.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
        // A half looks pressed only while it is both pressed and under the pointer.
        if (FPressed == half && FHot == half)
            b.state |= QStyle::State_Sunken;
        else
            b.state |= QStyle::State_Raised;
        if (FHot == half && isEnabled())
            b.state |= QStyle::State_MouseOver;
        style()->drawControl(QStyle::CE_PushButtonBevel, &b, &p, this);
        QStyleOption arrow = b;
        // The arrow is inset, and shifted down a pixel while sunken.
        arrow.rect = b.rect.adjusted(3, 2, -3, -2);
        if (b.state & QStyle::State_Sunken)
            arrow.rect.translate(0, 1);
        style()->drawPrimitive(half == updUp ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow,
                               &p, this);
    }
}

void TCustomUpDown::mousePressEvent(QMouseEvent* Event)
{
    // Only a left press while nothing is pressed starts stepping; other presses go to QWidget.
    if (Event->button() != Qt::LeftButton || FPressed != updNone) {
        QWidget::mousePressEvent(Event);
        return;
    }
    const TUpDownDirection half = HalfAt(Event->position().toPoint());
    if (half == updNone)
        return;
    FPressed = FHot = half;
    update();
    // The first wait is the style's auto-repeat threshold; RepeatTimeout then switches to the
    // repeat rate.
    FRepeatTimer.start(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, this));
    // One step happens at once on the press.
    Step(half);
}

void TCustomUpDown::mouseMoveEvent(QMouseEvent* Event)
{
    const TUpDownDirection half = HalfAt(Event->position().toPoint());
    // RepeatTimeout compares this hot half with the pressed half to pause repeating.
    if (half != FHot) {
        FHot = half;
        update();
    }
}

void TCustomUpDown::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton && FPressed != updNone)
        StopPressing();
    else
        QWidget::mouseReleaseEvent(Event);
}

void TCustomUpDown::leaveEvent(QEvent*)
{
    if (FHot != updNone) {
        FHot = updNone;
        update();
    }
}

void TCustomUpDown::StopPressing()
{
    FRepeatTimer.stop();
    // With nothing pressed only the timer is stopped and no end notification is sent.
    if (FPressed == updNone)
        return;
    FPressed = updNone;
    update();
    EndSteps();
}

void TCustomUpDown::RepeatTimeout()
{
    if (FPressed == updNone) {
        FRepeatTimer.stop();
        return;
    }
    // Every timeout sets the repeat rate, so only the first wait uses the threshold.
    FRepeatTimer.setInterval(style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, this));
    // Holding the button but pointing elsewhere pauses the stepping.
    if (FHot == FPressed)
        Step(FPressed);
}

void TCustomUpDown::changeEvent(QEvent* Event)
{
    // Disabling or hiding in the middle of a press ends the run of steps with its closing
    // notification.
    if (Event->type() == QEvent::EnabledChange && !isEnabled())
        StopPressing();
    QWidget::changeEvent(Event);
}

void TCustomUpDown::hideEvent(QHideEvent* Event)
{
    StopPressing();
    QWidget::hideEvent(Event);
}

bool TCustomUpDown::eventFilter(QObject* Watched, QEvent* Event)
{
    // Only the associate's keys are handled, and only while arrow keys are on and the up-down is
    // enabled.
    if (Watched != FAssociate || !FArrowKeys || !isEnabled())
        return QWidget::eventFilter(Watched, Event);
    if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease)
        return QWidget::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    // Plain Up or Down only, keypad allowed; modified arrows go to the edit.
    if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QWidget::eventFilter(Watched, Event);
    // Every press, auto-repeats included, is a step; the first real release ends the run, and
    // FKeySteps keeps a release without a handled press from sending that end.
    if (Event->type() == QEvent::KeyPress) {
        FKeySteps = true;
        Step(key->key() == Qt::Key_Up ? updUp : updDown);
    } else if (!key->isAutoRepeat() && FKeySteps) {
        FKeySteps = false;
        EndSteps();
    }
    // Handled arrow keys are consumed, so the edit does not act on them.
    return true;
}

// ---------------------------------------------------------------------------
// TInternalUpDown

TInternalUpDown::TInternalUpDown(TUpDownEdit* Owner) : TCustomUpDown(Owner->parentWidget()), FOwner(Owner)
{
    // Created in the owner's parent, so it sits beside the edit rather than inside it.
    setObjectName(QStringLiteral("InternalUD"));
}

bool TInternalUpDown::CanChange(int NewValue, TUpDownDirection Direction)
{
    if (!TCustomUpDown::CanChange(NewValue, Direction))
        return false;
    // An allowed change opens an update on the owner, so text written for the new position raises
    // no OnChange; SetPosition or StepNotification closes it after OnCount.
    FOwner->BeginUpdate();
    return true;
}

void TInternalUpDown::SetPosition(int Value)
{
    // Any position text is written inside the update opened by CanChange; then OnCount runs and
    // the closing EndUpdate may run Verify.
    TCustomUpDown::SetPosition(Value);
    FOwner->DoCount(this);
    FOwner->EndUpdate();
}

void TInternalUpDown::StepNotification(bool End, TUDBtnType Button)
{
    // Called after each step and at the end of a run; each call raises OnCount and closes an
    // update on the owner.
    TCustomUpDown::StepNotification(End, Button);
    FOwner->DoCount(this);
    FOwner->EndUpdate();
}

// ---------------------------------------------------------------------------
// TUpDownEdit

TUpDownEdit::TUpDownEdit(QWidget* Parent) : TCustomNumEdit(Parent)
{
    setText(QStringLiteral("0"));
    // The up-down is created in this edit's parent; attaching writes its position into the text.
    FUpDown = new TInternalUpDown(this);
    FUpDown->SetAssociate(this);
    // Every text change reaches Change, which ignores changes made inside an update.
    connect(this, &QLineEdit::textChanged, this, &TUpDownEdit::Change);
    PlaceUpDown();
}

TUpDownEdit::~TUpDownEdit()
{
    // The up-down's parent is the edit's parent, so the edit deletes it itself.
    delete FUpDown.data();
}

void TUpDownEdit::EndUpdate()
{
    // An EndUpdate with no update open is ignored; the one closing the outermost update runs
    // Verify.
    if (FUpdateCount <= 0)
        return;
    if (--FUpdateCount == 0)
        Verify();
}

void TUpDownEdit::Change()
{
    // Text set inside an update, by a step, SetValue or Verify, raises no OnChange.
    if (FUpdateCount > 0)
        return;
    // OnChange runs inside an update, so text it sets does not call it again; closing the update
    // then runs Verify.
    BeginUpdate();
    try {
        if (OnChange)
            OnChange(this);
    } catch (...) {
        // When OnChange throws, the update is closed without Verify and the exception passes on.
        --FUpdateCount;
        throw;
    }
    EndUpdate();
}

void TUpDownEdit::DoCount(QObject* Sender)
{
    if (OnCount)
        OnCount(Sender);
}

void TUpDownEdit::Verify()
{
    if (!FUpDown || !OnVerify)
        return;
    BeginUpdate();  // a correction below raises no OnChange
    try {
        const QString current = text();
        const int position = FUpDown->Position();
        QString t = current;
        int p = position;
        // OnVerify gets copies of text and position with their relation and may change either; a
        // change is applied below.
        OnVerify(this, t, p, TextRelation(current, position));
        if (FUpDown && (t != text() || p != FUpDown->Position())) {
            // While detached the up-down neither takes the new text as its position nor writes
            // over it.
            FUpDown->SetAssociate(nullptr);
            setText(t);
            FUpDown->SetPosition(p);
            // Attaching writes the position, so the text always shows it afterwards.
            if (FUpDown)
                FUpDown->SetAssociate(this);
        }
    } catch (...) {
        // On an exception the up-down is reattached and the update closed before rethrowing, so
        // the edit is not left detached or inside an update.
        if (FUpDown && !FUpDown->Associate())
            FUpDown->SetAssociate(this);
        if (FUpdateCount > 0)
            --FUpdateCount;
        throw;
    }
    // Closed directly rather than by EndUpdate, so a correction does not run Verify again.
    if (FUpdateCount > 0)
        --FUpdateCount;
}

int TUpDownEdit::Value() const
{
    // With an up-down the value is its position, refreshed from valid in-range text; without one
    // the text must parse or EConvertError is thrown.
    if (FUpDown)
        return FUpDown->Position();
    return StrToInt(text());
}

void TUpDownEdit::SetValue(int Value)
{
    BeginUpdate();
    try {
        // Both are set inside one update; the text shows Value as given even when the position was
        // clamped, and the closing EndUpdate then runs Verify.
        if (FUpDown)
            FUpDown->SetPosition(Value);
        setText(QString::number(Value));
    } catch (...) {
        if (FUpdateCount > 0)
            --FUpdateCount;
        throw;
    }
    EndUpdate();
}

TNumericallyRelationship TUpDownEdit::Relation() const
{
    // Without an up-down the text is compared with 0.
    return TextRelation(text(), FUpDown ? FUpDown->Position() : 0);
}

void TUpDownEdit::PlaceUpDown()
{
    // Flush against the edit's right edge in the shared parent, at the edit's height and the
    // up-down's own width.
    if (FUpDown)
        FUpDown->setGeometry(x() + width(), y(), FUpDown->width(), height());
}

void TUpDownEdit::moveEvent(QMoveEvent* Event)
{
    TCustomNumEdit::moveEvent(Event);
    // Moving or resizing the edit carries the up-down along.
    PlaceUpDown();
}

void TUpDownEdit::resizeEvent(QResizeEvent* Event)
{
    TCustomNumEdit::resizeEvent(Event);
    PlaceUpDown();
}

void TUpDownEdit::CopyVisibility()
{
    if (FUpDown)
        Companion::CopyVisibility(*this, *FUpDown);
}

void TUpDownEdit::AdoptParent()
{
    if (!FUpDown)
        return;
    // After reparenting, the up-down follows into the new parent, then is placed and shown or
    // hidden like the edit.
    Companion::Adopt(*this, *FUpDown);
    PlaceUpDown();
    CopyVisibility();
}

bool TUpDownEdit::event(QEvent* Event)
{
    switch (Event->type()) {
    // The edit being shown or hidden to its parent is mirrored on the up-down.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        CopyVisibility();
        break;
    default:
        break;
    }
    return TCustomNumEdit::event(Event);
}

void TUpDownEdit::changeEvent(QEvent* Event)
{
    TCustomNumEdit::changeEvent(Event);
    // Enabled and direction changes are copied; a new parent makes the up-down move along.
    if (FUpDown && Companion::FollowChange(*this, *FUpDown, *Event))
        AdoptParent();
}
