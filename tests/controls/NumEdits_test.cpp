// Numeric edit: character filtering, the up-down coupling and verification.
#include "controls/ConvertError.h"
#include "controls/NumEdits.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

// Readable values in failure messages.
void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

// Counts beeps for as long as it lives.
class TBeepCounter {
public:
    // Saves whatever hook was installed and replaces it with one that counts into this object. The
    // destructor puts the saved hook back, so counters nest and counting stops when this one goes
    // out of scope.
    TBeepCounter() : FSaved(TCustomNumEdit::BeepHook) { TCustomNumEdit::BeepHook = [this] { ++Count; }; }
    ~TBeepCounter() { TCustomNumEdit::BeepHook = FSaved; }
    int Count = 0;

private:
    // The hook in place before this counter was made; restored on destruction.
    std::function<void()> FSaved;
};

// Sends Text as typed characters, also those no key of QTest stands for.
void Type(QWidget* Target, const QString& Text)
{
    for (QChar c : Text) {
        // Qt's key codes for letters and ASCII symbols equal the upper-case character code, so 'a'
        // becomes 0x41, Qt::Key_A. A character such as U+3042 has no key and is sent as
        // Qt::Key_unknown; the edit still sees it through the event's text.
        const auto key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        // sendEvent delivers synchronously, so the edit has already handled each character before
        // the next one is sent.
        QApplication::sendEvent(Target, &press);
        QApplication::sendEvent(Target, &release);
    }
}

// Gives the relation names used in the log entries "verify:<text>:<relation>"; "?" covers a value
// outside the three enumerators.
const char* RelationName(TNumericallyRelationship r)
{
    switch (r) {
    case nrAccord: return "accord";
    case nrDisaccord: return "disaccord";
    case nrNonNumber: return "nonnumber";
    }
    return "?";
}

// A box set up like the options dialog's tab width: digits only, pastes with
// anything else rejected whole, range 0..100, and a verify handler that beeps
// and puts the position back for anything but nrAccord. Every event is logged.
struct TTabWidthBox {
    // Parent of the edit, so destroying the form also destroys the edit and its up-down.
    QWidget Form;
    TUpDownEdit* Edit;
    QStringList Log;
    // Declared after Form, so it is destroyed first and the beep hook is restored before the edit
    // goes away.
    TBeepCounter Beeps;

    TTabWidthBox()
    {
        Form.resize(200, 60);
        Edit = new TUpDownEdit(&Form);
        Edit->setGeometry(62, 8, 60, 21);
        Edit->SetFilters({fcAllowDecimal, fcRejectProcess});
        // Logs the text after each change, before any verification entry for that text.
        Edit->OnChange = [this](QObject*) { Log << "change:" + Edit->text(); };
        // Tells apart counts raised by the edit's own up-down from those with any other sender.
        Edit->OnCount = [this](QObject* Sender) {
            Log << (Sender == Edit->UpDown() ? QStringLiteral("count:updown") : QStringLiteral("count:other"));
        };
        // For any relation other than nrAccord, the handler beeps and replaces the text with
        // APosition. For example, typing 5 after "10" gives "105" with position 10, so the text
        // becomes "10". That new text is then counted by the up-down and verified again, this time
        // as accord.
        Edit->OnVerify = [this](QObject* Sender, QString& AText, int& APosition, TNumericallyRelationship Relation) {
            EXPECT_EQ(Sender, Edit);
            Log << QStringLiteral("verify:%1:%2").arg(AText, RelationName(Relation));
            if (Relation != nrAccord) {
                TCustomNumEdit::MessageBeep();
                AText = QString::number(APosition);
            }
        };
        // Shown so that the edit can take focus in Start and receive key and mouse events.
        Form.show();
    }

    // Sets the starting value, then puts the cursor after the last digit so typed characters
    // append. For example, Start(10) followed by typing "5" gives "105". The log and beep count
    // are cleared last, so setup events are not counted.
    void Start(int Value)
    {
        Edit->SetValue(Value);
        Edit->setFocus();
        Edit->end(false);
        Log.clear();
        Beeps.Count = 0;
    }
};

// Clicks in the middle column at a quarter of the height for the up arrow and three quarters for
// the down arrow. For a 16x21 up-down that is (8,5) and (8,15).
QPoint ArrowPoint(TCustomUpDown* UpDown, bool Up)
{
    return QPoint(UpDown->width() / 2, Up ? UpDown->height() / 4 : UpDown->height() * 3 / 4);
}

}  // namespace

// Covers which characters each filter set lets through, including the control characters that must
// pass so that editing shortcuts still work.
TEST(NumEditsTest, CharacterClasses)
{
    const TFilterChars Decimal{fcAllowDecimal};
    struct TCase {
        char16_t Ch;
        TFilterChars Filters;
        bool Allowed;
    } cases[] = {
        {u'a', {}, true},  // an empty set filters nothing
        {u'\x3042', {}, true},
        {u'7', Decimal, true},
        {u'7', {fcRejectProcess}, true},  // every non-empty set permits the digits
        {u'-', Decimal, false},
        {u'+', Decimal, false},
        {u'+', {fcAllowPositive}, true},
        {u'-', {fcAllowNegative}, true},
        {u'-', {fcAllowPositive}, false},
        {u'$', {fcAllowHexdigit}, true},
        {u'f', {fcAllowHexdigit}, true},
        {u'X', {fcAllowHexdigit}, true},
        {u'g', {fcAllowHexdigit}, false},
        {u'e', {fcAllowReal}, true},
        {u'.', {fcAllowReal}, true},
        {u'.', Decimal, false},
        {u',', {fcAllowSeparater}, true},
        {u',', {fcAllowReal}, false},
        {u'\x01', Decimal, true},  // Ctrl+A, C, backspace, Enter, Ctrl+V, X, Z, Escape
        {u'\x03', Decimal, true},
        {u'\b', Decimal, true},
        {u'\r', Decimal, true},
        {u'\x16', Decimal, true},
        {u'\x18', Decimal, true},
        {u'\x1A', Decimal, true},
        {u'\x1B', Decimal, true},
        {u'\n', Decimal, false},
        {u'\t', Decimal, false},
        {u'\x02', Decimal, false},
        {u'\xFF11', Decimal, false},  // full-width digit one
        {u'\x0661', {fcAllowDecimal, fcAllowHexdigit, fcAllowReal}, false},
    };
    // On failure the character is printed in hex and the filter set as its byte.
    for (const TCase& c : cases)
        EXPECT_EQ(IsCharAllowed(QChar(c.Ch), c.Filters), c.Allowed)
            << "U+" << std::hex << unsigned(c.Ch) << " filters " << unsigned(c.Filters.ToByte());
}

// Each filter occupies one bit in declaration order. fcAllowDecimal is bit 0 (0x01) and
// fcRejectProcess bit 6, which gives 0x41. 0x0C sets bits 2 and 3, which are fcAllowNegative and
// fcAllowHexdigit.
TEST(NumEditsTest, FilterSetIsOneByteInDeclaredOrder)
{
    EXPECT_EQ((TFilterChars{fcAllowDecimal}.ToByte()), 0x01);
    EXPECT_EQ((TFilterChars{fcAllowDecimal, fcRejectProcess}.ToByte()), 0x41);
    EXPECT_EQ(TFilterChars::FromByte(0x0C), (TFilterChars{fcAllowNegative, fcAllowHexdigit}));
}

// Relation compares the parsed text with a position. It is nrAccord when they are equal and
// nrDisaccord when the text parses to another value, such as "-3" against 3 or "105" against 10.
// It is nrNonNumber when the text does not parse at all; "2147483647" still parses, but
// "2147483648" overflows.
TEST(NumEditsTest, IntegerSyntaxAndRelation)
{
    struct TCase {
        const char* Text;
        int Position;
        TNumericallyRelationship Relation;
    } cases[] = {
        {"10", 10, nrAccord},
        {"007", 7, nrAccord},
        {"  5", 5, nrAccord},  // leading blanks are skipped
        {"+3", 3, nrAccord},
        {"-3", 3, nrDisaccord},
        {"$1F", 31, nrAccord},
        {"0x10", 16, nrAccord},
        {"-0x10", -16, nrAccord},
        {"105", 10, nrDisaccord},
        {"2147483647", 0, nrDisaccord},
        {"-2147483648", 0, nrDisaccord},
        {"2147483648", 0, nrNonNumber},
        {"5 ", 5, nrNonNumber},  // trailing blanks are not
        {"", 0, nrNonNumber},
        {"-", 0, nrNonNumber},
        {"$", 0, nrNonNumber},
        {"1a", 1, nrNonNumber},
        {"1.0", 1, nrNonNumber},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TextRelation(QString::fromLatin1(c.Text), c.Position), c.Relation) << c.Text;

    // Leading blanks and a sign are accepted by StrToInt as well.
    EXPECT_EQ(StrToInt(QStringLiteral(" -42")), -42);
    // A non-integer must raise EConvertError carrying the exact message text, with the input
    // quoted.
    try {
        StrToInt(QStringLiteral("4x"));
        ADD_FAILURE() << "no error for 4x";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'4x' は整数ではありません"));
    }
}

// Each refused character is dropped with its own beep, and the rest of the typed text stays in
// order.
TEST(NumEditsTest, TypingDropsRefusedCharactersWithABeep)
{
    struct TCase {
        TFilterChars Filters;
        const char16_t* Typed;
        const char16_t* Text;
        int Beeps;
    } cases[] = {
        {{}, u"a-1\x3042", u"a-1\x3042", 0},
        {{fcAllowDecimal}, u"1-2+3", u"123", 2},
        {{fcAllowDecimal, fcAllowNegative}, u"-12+", u"-12", 1},
        {{fcAllowHexdigit}, u"$fFx9g", u"$fFx9", 1},
        {{fcAllowReal}, u"1.5e3,", u"1.5e3", 1},
        {{fcAllowSeparater}, u"1,000", u"1,000", 0},
        {{fcAllowDecimal, fcRejectProcess}, u"1a2", u"12", 1},  // the paste rule does not apply to typing
        {{fcAllowDecimal}, u"\xFF11" u"2", u"2", 1},
    };
    for (const TCase& c : cases) {
        // A fresh counter and edit for each case, so beeps and text never carry over between
        // cases.
        TBeepCounter beeps;
        TCustomNumEdit edit;
        edit.SetFilters(c.Filters);
        Type(&edit, QString::fromUtf16(c.Typed));
        EXPECT_EQ(edit.text(), QString::fromUtf16(c.Text)) << QString::fromUtf16(c.Typed).toStdString();
        EXPECT_EQ(beeps.Count, c.Beeps) << QString::fromUtf16(c.Typed).toStdString();
    }
}

// Ctrl+A, C, X, Z and V, Backspace, Return and Escape must all keep working under a digits-only
// filter, with no beep.
TEST(NumEditsTest, EditingKeysKeepWorkingUnderAFilter)
{
    TBeepCounter beeps;
    TCustomNumEdit edit;
    edit.SetFilters({fcAllowDecimal});
    edit.setText(QStringLiteral("123"));
    int returns = 0;
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] { ++returns; });

    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit.selectedText(), QStringLiteral("123"));
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("123"));
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QString());
    QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("123"));
    // Moves the cursor to the end so that the paste appends: "123" plus the clipboard's "123"
    // gives "123123".
    edit.end(false);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("123123"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("12312"));
    // Return emits returnPressed once, and Escape leaves the text unchanged.
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(edit.text(), QStringLiteral("12312"));
    EXPECT_EQ(beeps.Count, 0);
}

// Text that arrives at once: pasted by each route, dropped, or composed by an
// input method.
TEST(NumEditsTest, TextArrivingAtOnceFollowsThePasteRule)
{
    // The five ways a whole string can arrive in the edit at once.
    enum TRoute { CtrlV, ShiftInsert, Menu, Drop, InputMethod };
    const TFilterChars Decimal{fcAllowDecimal};
    const TFilterChars Reject{fcAllowDecimal, fcRejectProcess};
    struct TCase {
        TRoute Route;
        TFilterChars Filters;
        const char* Clipboard;
        const char* Text;
        int Beeps;
    } cases[] = {
        {CtrlV, {}, "1a2", "51a2", 0},
        {CtrlV, Decimal, "1a2", "512", 1},
        {CtrlV, Reject, "1a2", "5", 1},
        {CtrlV, Reject, "42", "542", 0},
        {CtrlV, Decimal, "", "5", 0},  // no text on the clipboard: nothing at all
        {CtrlV, Decimal, "1\n2", "512", 1},
        {ShiftInsert, Decimal, "1a2", "512", 1},
        {ShiftInsert, Reject, "1a", "5", 1},
        {Menu, Decimal, "1a2", "512", 1},
        {Menu, Reject, "1a", "5", 1},
        {Menu, Reject, "12", "512", 0},
        {Drop, Decimal, "1a2", "512", 1},
        {Drop, Reject, "1a", "5", 1},
        {InputMethod, Decimal, "1a2", "512", 1},
        {InputMethod, Reject, "1a", "51", 1},  // composed text counts as typed
    };
    // Each case uses a new shown form, starts from "5" with the cursor at its end, and puts the
    // case's text on the clipboard. Under Decimal, "1a2" becomes "512" with one beep for the whole
    // paste, not one per character. Under Reject the paste is refused whole and "5" stays. "1\n2"
    // loses the newline, because '\n' is not one of the control characters let through.
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "route " << c.Route << " text " << c.Clipboard << " filters "
                                        << unsigned(c.Filters.ToByte()));
        TBeepCounter beeps;
        QWidget form;
        auto* edit = new TCustomNumEdit(&form);
        edit->setGeometry(10, 10, 100, 21);
        form.show();
        edit->SetFilters(c.Filters);
        edit->setText(QStringLiteral("5"));
        edit->end(false);
        const QString incoming = QString::fromLatin1(c.Clipboard);
        QGuiApplication::clipboard()->setText(incoming);
        switch (c.Route) {
        case CtrlV:
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            break;
        case ShiftInsert:
            QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
            break;
        case Menu: {
            // The test takes ownership of the returned menu so that it is deleted at the end of
            // the case.
            std::unique_ptr<QMenu> menu(edit->CreateContextMenu());
            QAction* paste = nullptr;
            // Finds the paste action by its text prefix; if several match, the last one wins.
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QLatin1String("&Paste")))
                    paste = a;
            // On failure this returns from the whole test, not just the current case.
            ASSERT_NE(paste, nullptr);
            paste->trigger();
            break;
        }
        case Drop: {
            QMimeData mime;
            mime.setText(incoming);
            // A point inside the edit near its right edge, where the dropped text is inserted
            // after "5".
            const QPoint at(edit->width() - 5, 10);
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);  // makes the edit the drop target
            QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(edit, &drop);
            break;
        }
        case InputMethod: {
            // Only a commit string, with no preedit. Under Reject it becomes "51", because
            // composed text is filtered character by character like typing.
            QInputMethodEvent compose;
            compose.setCommitString(incoming);
            QApplication::sendEvent(edit, &compose);
            break;
        }
        }
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.Text));
        EXPECT_EQ(beeps.Count, c.Beeps);
    }
}

// When filtering leaves nothing of a paste, the selected text is not replaced: "12" stays whole
// after pasting "ab", with one beep.
TEST(NumEditsTest, RefusedPasteKeepsTheSelection)
{
    TBeepCounter beeps;
    TCustomNumEdit edit;
    edit.SetFilters({fcAllowDecimal});
    edit.setText(QStringLiteral("12"));
    edit.selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("ab"));
    edit.Paste();
    EXPECT_EQ(edit.text(), QStringLiteral("12"));
    EXPECT_EQ(beeps.Count, 1);
}

// Every typed character produces a change and then a verification. An out-of-range result is put
// back by the handler, and the corrected text raises no further OnChange. For example, after
// Start(15), typing 0 gives "150", which is above 100 and goes back to "15".
TEST(NumEditsTest, TypingIsVerifiedAndCorrected)
{
    struct TCase {
        int Start;
        bool SelectAll;
        const char* Typed;
        const char* Text;
        int Value;
        int Beeps;
        QStringList Log;
    } cases[] = {
        {10, false, "5", "10", 10, 1, {"change:105", "verify:105:disaccord", "count:updown", "verify:10:accord"}},
        {10, false, "0", "100", 100, 0, {"change:100", "verify:100:accord"}},
        {15, false, "0", "15", 15, 1, {"change:150", "verify:150:disaccord", "count:updown", "verify:15:accord"}},
        {10, true, "007", "007", 7, 0,
         {"change:0", "verify:0:accord", "change:00", "verify:00:accord", "change:007", "verify:007:accord"}},
        {10, false, "\b\b", "1", 1, 1,
         {"change:1", "verify:1:accord", "change:", "verify::nonnumber", "count:updown", "verify:1:accord"}},
        {10, false, "a-", "10", 10, 2, {}},  // dropped by the filter, never seen by the handler
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Start << " typed " << c.Typed);
        TTabWidthBox box;
        box.Start(c.Start);
        if (c.SelectAll)
            box.Edit->selectAll();
        // Backspace has no text character, so it is sent as a key click; everything else is typed
        // one character at a time.
        for (const char* p = c.Typed; *p; ++p) {
            if (*p == '\b')
                QTest::keyClick(box.Edit, Qt::Key_Backspace);
            else
                QTest::keyClicks(box.Edit, QString(QChar::fromLatin1(*p)));
        }
        EXPECT_EQ(box.Edit->text(), QString::fromLatin1(c.Text));
        EXPECT_EQ(box.Edit->Value(), c.Value);
        EXPECT_EQ(box.Beeps.Count, c.Beeps);
        EXPECT_EQ(box.Log, c.Log);
        // Verification must leave the update counter balanced, whatever the handler did.
        EXPECT_EQ(box.Edit->UpdateCount(), 0);
        // The arrows go on from the value the box shows.
        QTest::keyClick(box.Edit, Qt::Key_Up);
        EXPECT_EQ(box.Edit->text(), QString::number(std::min(c.Value + 1, 100)));
    }
}

TEST(NumEditsTest, ArrowsStepWithoutOnChange)
{
    enum TAction { MouseUp, MouseDown, KeyUp, KeyDown };
    // Template for one successful step: a count for the step, its verification, and one more count
    // when the arrow is released.
    const QStringList Stepped = {"count:updown", "verify:%1:accord", "count:updown"};
    struct TCase {
        int Start;
        TAction Action;
        bool Wrap;
        bool ArrowKeys;
        bool Refuse;  // the up-down's own changing handler says no
        const char* Text;
    } cases[] = {
        {10, MouseUp, false, true, false, "11"},
        {10, MouseDown, false, true, false, "9"},
        {10, KeyUp, false, true, false, "11"},
        {10, KeyDown, false, true, false, "9"},
        {100, MouseUp, false, true, false, "100"},  // stops at Max
        {0, KeyDown, false, true, false, "0"},      // stops at Min
        {100, MouseUp, true, true, false, "0"},
        {0, MouseDown, true, true, false, "100"},
        {10, KeyUp, false, false, false, "10"},  // arrow keys switched off
        {10, MouseUp, false, true, true, "10"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Start << " action " << c.Action << " wrap " << c.Wrap);
        TTabWidthBox box;
        TInternalUpDown* ud = box.Edit->UpDown();
        ud->SetWrap(c.Wrap);
        ud->SetArrowKeys(c.ArrowKeys);
        box.Start(c.Start);
        // Replaces the up-down's changing handler with one that refuses every step.
        if (c.Refuse)
            ud->OnChanging = [](QObject*, bool& Allow, int, TUpDownDirection) { Allow = false; };
        switch (c.Action) {
        case MouseUp: QTest::mouseClick(ud, Qt::LeftButton, {}, ArrowPoint(ud, true)); break;
        case MouseDown: QTest::mouseClick(ud, Qt::LeftButton, {}, ArrowPoint(ud, false)); break;
        case KeyUp: QTest::keyClick(box.Edit, Qt::Key_Up); break;
        case KeyDown: QTest::keyClick(box.Edit, Qt::Key_Down); break;
        }
        const QString text = QString::fromLatin1(c.Text);
        EXPECT_EQ(box.Edit->text(), text);
        EXPECT_EQ(box.Edit->Value(), text.toInt());
        // A refused step leaves only the notice that the arrow was let go.
        QStringList expected;
        if (c.ArrowKeys && c.Refuse)
            expected << Stepped[2];
        else if (c.ArrowKeys)
            expected << Stepped[0] << Stepped[1].arg(text) << Stepped[2];
        EXPECT_EQ(box.Log, expected);
        EXPECT_EQ(box.Beeps.Count, 0);
        EXPECT_EQ(box.Edit->UpdateCount(), 0);
    }
}

// Holding the mouse on the up arrow steps once at once and then repeats on a timer until release.
TEST(NumEditsTest, HeldArrowRepeatsUntilReleased)
{
    TTabWidthBox box;
    TInternalUpDown* ud = box.Edit->UpDown();
    box.Start(10);
    // The press alone steps once, from 10 to 11, before any repeat.
    QTest::mousePress(ud, Qt::LeftButton, {}, ArrowPoint(ud, true));
    EXPECT_EQ(box.Edit->text(), QStringLiteral("11"));
    // Waits up to ten seconds for at least three steps.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.Edit->Value() >= 13; }, 10000));
    QTest::mouseRelease(ud, Qt::LeftButton, {}, ArrowPoint(ud, true));
    const int reached = box.Edit->Value();
    // Each step counts and verifies once; the release counts once more.
    ASSERT_GE(box.Log.size(), 7);
    EXPECT_EQ(box.Log.last(), QStringLiteral("count:updown"));
    EXPECT_EQ(box.Log.at(box.Log.size() - 2), QStringLiteral("verify:%1:accord").arg(reached));
    EXPECT_EQ(box.Log.filter(QStringLiteral("verify:")).size(), reached - 10);
    // Waits two repeat intervals after release to confirm that no further step arrives.
    QTest::qWait(2 * ud->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate));
    EXPECT_EQ(box.Edit->Value(), reached);
    EXPECT_EQ(box.Edit->UpdateCount(), 0);
}

// Writing Value goes through the up-down, so even an unchanged value is counted and verified. An
// out-of-range value is verified as disaccord and the handler puts back the clamped position: 200
// becomes 100, and -5 becomes 0.
TEST(NumEditsTest, WritingValue)
{
    struct TCase {
        int Start;
        int Value;
        const char* Text;
        int Beeps;
        QStringList Log;
    } cases[] = {
        {10, 20, "20", 0, {"count:updown", "verify:20:accord"}},
        {10, 10, "10", 0, {"count:updown", "verify:10:accord"}},
        {10, 200, "100", 1, {"count:updown", "verify:200:disaccord", "count:updown", "verify:100:accord"}},
        {10, -5, "0", 1, {"count:updown", "verify:-5:disaccord", "count:updown", "verify:0:accord"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Start << " -> " << c.Value);
        TTabWidthBox box;
        box.Start(c.Start);
        box.Edit->SetValue(c.Value);
        EXPECT_EQ(box.Edit->text(), QString::fromLatin1(c.Text));
        EXPECT_EQ(box.Edit->Value(), QString::fromLatin1(c.Text).toInt());
        EXPECT_EQ(box.Beeps.Count, c.Beeps);
        EXPECT_EQ(box.Log, c.Log);
        EXPECT_EQ(box.Edit->UpdateCount(), 0);
    }
}

// Update calls nest. Text set inside them raises no change or verification until the outermost
// EndUpdate, yet Relation already reports the mismatch. Then "300" is verified, the handler puts
// back position 10, and that text is counted and verified.
TEST(NumEditsTest, UpdatesDeferVerification)
{
    TTabWidthBox box;
    box.Start(10);
    box.Edit->BeginUpdate();
    box.Edit->BeginUpdate();
    box.Edit->setText(QStringLiteral("300"));
    box.Edit->EndUpdate();
    EXPECT_TRUE(box.Log.isEmpty());
    EXPECT_EQ(box.Edit->Relation(), nrDisaccord);
    box.Edit->EndUpdate();
    EXPECT_EQ(box.Log, (QStringList{"verify:300:disaccord", "count:updown", "verify:10:accord"}));
    EXPECT_EQ(box.Edit->text(), QStringLiteral("10"));
    // One more EndUpdate than BeginUpdate leaves the counter at zero rather than negative.
    box.Edit->EndUpdate();  // never below zero
    EXPECT_EQ(box.Edit->UpdateCount(), 0);
}

// An exception from OnVerify reaches the caller of SetValue, but the update counter is back at
// zero and the up-down is still attached.
TEST(NumEditsTest, HandlerErrorLeavesTheEditUsable)
{
    TTabWidthBox box;
    box.Start(10);
    box.Edit->OnVerify = [](QObject*, QString&, int&, TNumericallyRelationship) { throw std::runtime_error("x"); };
    EXPECT_THROW(box.Edit->SetValue(20), std::runtime_error);
    EXPECT_EQ(box.Edit->UpdateCount(), 0);
    EXPECT_EQ(box.Edit->UpDown()->Associate(), box.Edit);
    box.Edit->OnVerify = nullptr;
    // The value 20 was applied before the throw, so the next step gives 21.
    QTest::keyClick(box.Edit, Qt::Key_Up);
    EXPECT_EQ(box.Edit->text(), QStringLiteral("21"));
}

// After its up-down is deleted, the edit reports no up-down and works on its text alone. SetValue
// writes -7 with no range applied, and Value parses the text, raising EConvertError for "4x".
TEST(NumEditsTest, ValueWithoutUpDownReadsTheText)
{
    QWidget form;
    auto* edit = new TUpDownEdit(&form);
    // A new edit already shows its up-down's starting value.
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    delete edit->UpDown();
    EXPECT_EQ(edit->UpDown(), nullptr);
    edit->setText(QStringLiteral("42"));
    EXPECT_EQ(edit->Value(), 42);
    edit->SetValue(-7);
    EXPECT_EQ(edit->text(), QStringLiteral("-7"));
    edit->setText(QStringLiteral("4x"));
    try {
        (void)edit->Value();
        ADD_FAILURE() << "no error for 4x";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'4x' は整数ではありません"));
    }
}

// The up-down is a sibling on the form, outside tab order, placed against the edit's right edge
// with a width of 16 and the edit's height. At (62,8) with a width of 60 it sits at x 122, and
// after moving to (20,30) at x 80. It follows the edit's visibility and enabled state.
TEST(NumEditsTest, UpDownFollowsTheEdit)
{
    QWidget form;
    form.resize(300, 200);
    auto* edit = new TUpDownEdit(&form);
    edit->setGeometry(62, 8, 60, 21);
    form.show();
    QPointer<TInternalUpDown> ud = edit->UpDown();
    ASSERT_EQ(ud->parentWidget(), &form);
    EXPECT_FALSE(ud->focusPolicy() & Qt::TabFocus);

    struct TStep {
        const char* Name;
        std::function<void()> Act;
        QRect Geometry;
        bool Visible;
        bool Enabled;
    } steps[] = {
        {"placed", [] {}, QRect(122, 8, 16, 21), true, true},
        {"moved", [&] { edit->move(20, 30); }, QRect(80, 30, 16, 21), true, true},
        {"resized", [&] { edit->resize(100, 25); }, QRect(120, 30, 16, 25), true, true},
        {"hidden", [&] { edit->hide(); }, QRect(120, 30, 16, 25), false, true},
        {"shown", [&] { edit->show(); }, QRect(120, 30, 16, 25), true, true},
        {"disabled", [&] { edit->setEnabled(false); }, QRect(120, 30, 16, 25), true, false},
        {"enabled", [&] { edit->setEnabled(true); }, QRect(120, 30, 16, 25), true, true},
        {"form disabled and enabled", [&] { form.setEnabled(false); form.setEnabled(true); },
         QRect(120, 30, 16, 25), true, true},
    };
    for (const TStep& s : steps) {
        s.Act();
        EXPECT_EQ(ud->geometry(), s.Geometry) << s.Name;
        EXPECT_EQ(ud->isVisible(), s.Visible) << s.Name;
        EXPECT_EQ(ud->isEnabled(), s.Enabled) << s.Name;
    }
    // Deleting the edit also deletes its up-down, which the guarded pointer shows as null.
    delete edit;
    EXPECT_TRUE(ud.isNull());
}

// An edit created without a parent takes its up-down along when it gets one: at x 10 with a width
// of 50, the up-down lands at x 60.
TEST(NumEditsTest, UpDownJoinsTheEditsNewParent)
{
    QWidget form;
    form.resize(300, 200);
    form.show();
    auto* edit = new TUpDownEdit;
    edit->setGeometry(10, 10, 50, 21);
    edit->setParent(&form);
    edit->show();
    TInternalUpDown* ud = edit->UpDown();
    EXPECT_EQ(ud->parentWidget(), &form);
    EXPECT_TRUE(ud->isVisible());
    EXPECT_EQ(ud->geometry(), QRect(60, 10, 16, 21));
}
