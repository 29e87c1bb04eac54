/*
 * Exercises TComboBoxAf, a history combo box with its own suggestion popup, using real widgets and
 * key presses in an offscreen QApplication, together with its helpers TStringsEnumerator,
 * TFileSystemList and TProcessStringList. AfComboTest places the box and a second control in a
 * shown, focused window. Keys are sent through KeyWindow, the window-system path a user's keys
 * take, so shortcuts, popups and focus changes act as they would for a user. The sections cover
 * pushing and trimming history, the enumerators and folder list that feed suggestions, key
 * handling, the deferred text signals, the tool tip and the list width.
 */
#include "controls/AfCombo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Joins the entries with a quoted separator and wraps the whole in quotes, so every entry prints
// between its own quotation marks.
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '{' << l.join("\", \"").prepend('"').append('"').toStdString() << '}';
}

namespace {

// A window with a history box and a second control; it records the keys
// that reach it and counts the shortcuts that fire.
class THost : public QWidget {
public:
    // Keys that reached the window itself, which means neither the box nor a popup consumed them.
    QList<int> Keys;

protected:
    // Records the key before passing it on, so it counts as having reached the window whatever the
    // base handler does with it.
    void keyPressEvent(QKeyEvent* e) override
    {
        Keys.append(e->key());
        QWidget::keyPressEvent(e);
    }
};

class AfComboTest : public ::testing::Test {
protected:
    // Typed keys go to the focus widget's window, so the box must hold focus when each test
    // begins; the assertion stops the test if the platform did not give it.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&Host);
        Box = new TComboBoxAf(&Host);
        Other = new QLineEdit(&Host);
        layout->addWidget(Box);
        layout->addWidget(Other);
        Host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
        Host.activateWindow();
        Box->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), Box);
    }

    void TearDown() override
    {
        Box->CloseSuggestion();
        Box->hidePopup();
        QToolTip::hideText();
    }

    // Keys go through the window system path, as the user's do, shortcuts
    // first: to the window of a showing popup (which grabs the keyboard on a
    // real desktop), else to the window of the focus widget. The offscreen
    // platform neither grabs nor gives the focus back when a popup closes.
    static QWindow* KeyWindow()
    {
        // Processes pending events first, so a popup shown or closed by the previous key is
        // already reflected in activePopupWidget and focusWidget.
        QApplication::processEvents();
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->windowHandle();
        QWidget* focus = QApplication::focusWidget();
        // Falls back to the focused window when no widget has focus, as after the offscreen
        // platform closes a popup without giving focus back.
        return focus ? focus->window()->windowHandle() : QGuiApplication::focusWindow();
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(KeyWindow(), key, modifiers);
    }
    static void Type(const char* text)
    {
        // Each character is a separate press and release, so the box can update its suggestions
        // between keys as it would during typing.
        for (const char* c = text; *c; ++c)
            QTest::keyClick(KeyWindow(), *c);
    }

    void SetHistory(TComboBoxAf* box, const QStringList& entries)
    {
        // Clearing first replaces the whole history; addItems alone would append to it.
        box->clear();
        box->addItems(entries);
    }

    static QStringList PopupEntries()
    {
        QStringList entries;
        // The suggestion popup and the box's own list are both item views shown as popups; any
        // other popup, or none, gives an empty list.
        auto* view = qobject_cast<QAbstractItemView*>(QApplication::activePopupWidget());
        if (!view)
            return entries;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            entries.append(view->model()->index(row, 0).data().toString());
        return entries;
    }

    THost Host;
    TComboBoxAf* Box = nullptr;
    QLineEdit* Other = nullptr;
};

// Numbered("e", 3) gives e0, e1 and e2; tests use it to fill and compare histories of a known
// length.
QStringList Numbered(const QString& stem, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(stem + QString::number(i));
    return list;
}

// ---------------------------------------------------------------------------
// History

struct TPushCase {
    const char* Name;
    QStringList Before;
    // Limit set before the push; 0 or a negative value means no limit.
    int MaxCount;
    QString Value;
    // Index where the value was found before the push, or -1 when it was new.
    int Found;
    QStringList After;
};

TEST_F(AfComboTest, PushHistoryAndUpdateHistory)
{
    const QStringList eight = Numbered("e", 8);
    const QStringList ten = Numbered("e", 10);
    // A found entry moves to the front and keeps its stored text, so ABC found at index 2 leaves
    // abc first. A new text goes to the front and the list is cut by one: ten entries with a limit
    // of 8 become new plus the first nine. The list therefore shrinks one entry per push rather
    // than dropping straight to the limit.
    const TPushCase cases[] = {
        {"match ignores case, keeps stored text", {"x", "y", "abc", "z"}, 8, "ABC", 2, {"abc", "x", "y", "z"}},
        {"first entry again", {"abc", "x"}, 8, "abc", 0, {"abc", "x"}},
        {"new text on a full list drops the oldest", eight, 8, "new", -1, QStringList{"new"} + eight.mid(0, 7)},
        {"over-long list loses one entry per push", ten, 8, "new", -1, QStringList{"new"} + ten.mid(0, 9)},
        {"empty text is an entry", {"a", "b"}, 8, "", -1, {"", "a", "b"}},
        {"first empty entry moves up", {"a", "", "b", ""}, 8, "", 1, {"", "a", "b", ""}},
        {"MaxCount 0 has no limit", eight, 0, "new", -1, QStringList{"new"} + eight},
        {"negative MaxCount has no limit", eight, -1, "new", -1, QStringList{"new"} + eight},
    };
    for (const TPushCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetHistory(Box, c.Before);
        Box->SetMaxCount(c.MaxCount);
        // The text is first set to something else, so the check below shows that PushHistory
        // replaces the edit text with the pushed value.
        Box->SetText("typed before");
        EXPECT_EQ(Box->PushHistory(c.Value), c.Found);
        EXPECT_EQ(Box->Items(), c.After);
        EXPECT_EQ(Box->Text(), c.Value);

        // UpdateHistory pushes the text and tells whether the list changed.
        SetHistory(Box, c.Before);
        Box->SetText(c.Value);
        // UpdateHistory returns true unless the text was already the first entry (Found 0); a new
        // text (-1) counts as a change.
        EXPECT_EQ(Box->UpdateHistory(), c.Found != 0);
        EXPECT_EQ(Box->Items(), c.After);
        EXPECT_EQ(Box->Text(), c.Value);
        Box->SetMaxCount(8);
    }
}

TEST_F(AfComboTest, MovedEntryKeepsItsData)
{
    SetHistory(Box, {"x", "abc"});
    // The UserRole data checks that a moved entry carries its item data to its new row and leaves
    // none behind in the old one.
    Box->setItemData(1, 42, Qt::UserRole);
    ASSERT_EQ(Box->PushHistory("ABC"), 1);
    EXPECT_EQ(Box->itemText(0), "abc");
    EXPECT_EQ(Box->itemData(0, Qt::UserRole).toInt(), 42);
    EXPECT_FALSE(Box->itemData(1, Qt::UserRole).isValid());
}

// A box that shows its values in another form gives the values back: for
// the text it set, for a history entry picked, and with typed text after them.
TEST_F(AfComboTest, ShownFormKeepsTheValueBehindIt)
{
    // The shown form turns each tilde into <T>; Text maps the edit field back to the value.
    Box->SetShownForm([](const QString& value) { return QString(value).replace(QStringLiteral("~"), QStringLiteral("<T>")); });
    Box->SetText("a~b");
    EXPECT_EQ(Box->lineEdit()->text(), "a<T>b");
    EXPECT_EQ(Box->Text(), "a~b");
    QTest::keyClicks(Box->lineEdit(), "/c");
    EXPECT_EQ(Box->lineEdit()->text(), "a<T>b/c");
    EXPECT_EQ(Box->Text(), "a~b/c");
    Box->lineEdit()->setCursorPosition(1);
    // The field becomes aT>b/c. With no complete <T> left, Text returns the field as it stands.
    QTest::keyClick(Box->lineEdit(), Qt::Key_Delete);  // the shown form is broken
    EXPECT_EQ(Box->Text(), "aT>b/c");

    // History entries show their form and keep their value.
    Box->clear();
    Box->SetText("a~b");
    // On an empty list the text is new, so UpdateHistory reports a change.
    EXPECT_TRUE(Box->UpdateHistory());
    EXPECT_EQ(Box->PushHistory("plain"), -1);
    // The item text holds the shown form, while Items returns the values.
    EXPECT_EQ(Box->itemText(1), "a<T>b");
    EXPECT_EQ(Box->Items(), (QStringList{"plain", "a~b"}));
    EXPECT_EQ(Box->Text(), "plain");
    Box->setCurrentIndex(1);  // as picked from the list
    EXPECT_EQ(Box->lineEdit()->text(), "a<T>b");
    EXPECT_EQ(Box->Text(), "a~b");
    // The search compares values without regard to case, so A~B finds a~b at index 1 and moves it
    // to the front with its stored value.
    EXPECT_EQ(Box->PushHistory("A~B"), 1);  // found by its value
    EXPECT_EQ(Box->Items(), (QStringList{"a~b", "plain"}));
}

TEST_F(AfComboTest, MaxCountTrimsWhenLoweredAndWhenTheListOpens)
{
    // The list is trimmed when the limit is lowered and when it is opened with more entries than
    // the limit, and the first entries are kept. Raising the limit, or having no limit, trims
    // nothing.
    struct {
        const char* Name;
        int Entries;
        std::function<void(TComboBoxAf*)> Act;
        int Remaining;
    } cases[] = {
        {"lowering 8 to 3", 8, [](TComboBoxAf* b) { b->SetMaxCount(3); }, 3},
        {"raising trims nothing", 8, [](TComboBoxAf* b) { b->SetMaxCount(20); }, 8},
        {"opening an over-long list", 12, [](TComboBoxAf* b) { b->showPopup(); }, 8},
        {"opening with no limit", 12, [](TComboBoxAf* b) { b->SetMaxCount(0); b->showPopup(); }, 12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a limit of 8, so the list-opening case trims to 8.
        Box->SetMaxCount(8);
        SetHistory(Box, Numbered("e", c.Entries));
        c.Act(Box);
        EXPECT_EQ(Box->Items(), Numbered("e", c.Remaining));
        Box->hidePopup();
    }
}

TEST_F(AfComboTest, ItemChangesAndFocusLeaveTheTypedTextAlone)
{
    // Plain QComboBox replaces the edit text here; a search box must not.
    struct {
        const char* Name;
        std::function<void(TComboBoxAf*)> Act;
    } cases[] = {
        {"first entry of an empty list", [](TComboBoxAf* b) { b->addItem("first"); }},
        {"current entry removed", [](TComboBoxAf* b) { b->addItems({"a", "b"}); b->setCurrentIndex(0); b->SetText("ABC"); b->removeItem(0); }},
        {"history trimmed", [](TComboBoxAf* b) { b->addItems(Numbered("e", 5)); b->setCurrentIndex(4); b->SetText("ABC"); b->SetMaxCount(2); }},
        {"focus leaves with a case-variant of an entry", [](TComboBoxAf* b) { b->addItem("abc"); b->SetText("ABC"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Box->clear();
        Box->SetMaxCount(8);
        // Focus has to return to the box before typing, because the previous case moved it to
        // Other.
        Box->setFocus();
        Box->SetText("");
        // The text is typed, not set, so it is the user's own edit that must survive.
        Type("ABC");
        c.Act(Box);
        // Moving focus away runs the box's focus-out handling, which the last case depends on: its
        // entry abc differs from ABC only in case.
        Other->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(Box->Text(), "ABC");
    }
}

// ---------------------------------------------------------------------------
// Enumerator

TEST(StringsEnumerator, NextCopiesWhatIsLeft)
{
    // A first Next consumes Start entries, and then Next asks for Count more. It returns Ok when
    // it delivered all it was asked for and False when fewer remained: from start 1, asking for 5
    // gives b and c with False. Asking for 0 gives Ok and nothing.
    struct {
        std::uint32_t Start;  // entries consumed first
        std::uint32_t Count;
        TEnumResult Result;
        QStringList Items;
    } cases[] = {
        {0, 2, TEnumResult::Ok, {"a", "b"}},
        {0, 3, TEnumResult::Ok, {"a", "b", "c"}},
        {1, 5, TEnumResult::False, {"b", "c"}},
        {3, 1, TEnumResult::False, {}},
        {0, 0, TEnumResult::Ok, {}},
    };
    QStringListModel list({"a", "b", "c"});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.Start << " count " << c.Count);
        TStringsEnumerator e(&list);
        QStringList skipped;
        e.Next(c.Start, skipped);
        QStringList items;
        // fetched starts at 99, so the check shows that Next writes the delivered count even when
        // that count is zero.
        std::uint32_t fetched = 99;
        EXPECT_EQ(e.Next(c.Count, items, &fetched), c.Result);
        EXPECT_EQ(items, c.Items);
        EXPECT_EQ(fetched, std::uint32_t(c.Items.size()));
        // The cursor moves by exactly the number of entries delivered.
        EXPECT_EQ(e.CurrentIndex(), int(c.Start + c.Items.size()));
    }
}

TEST(StringsEnumerator, SkipRewindsOnceItReachesTheEnd)
{
    // Skip moves the cursor by Count when entries remain after it. Reaching or passing the end
    // returns False and rewinds to 0: from 2, skipping 1 lands exactly on 3 and rewinds. The count
    // 0xFFFFFFFF checks that a huge count added to the cursor still counts as past the end.
    struct {
        std::uint32_t Start;
        std::uint32_t Count;
        TEnumResult Result;
        int Index;
    } cases[] = {
        {0, 2, TEnumResult::Ok, 2},
        {0, 0, TEnumResult::Ok, 0},
        {2, 1, TEnumResult::False, 0},  // exactly onto the count
        {1, 100, TEnumResult::False, 0},
        {1, 0xFFFFFFFFu, TEnumResult::False, 0},
    };
    QStringListModel list({"a", "b", "c"});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.Start << " count " << c.Count);
        TStringsEnumerator e(&list);
        QStringList skipped;
        e.Next(c.Start, skipped);
        EXPECT_EQ(e.Skip(c.Count), c.Result);
        EXPECT_EQ(e.CurrentIndex(), c.Index);
    }
}

// The enumerator reads the model at each call, so a row added after cloning is seen. The clone
// starts at the original's position and then moves on its own.
TEST(StringsEnumerator, ReadsTheListLiveAndClonesShareIt)
{
    QStringListModel list({"a", "b"});
    TStringsEnumerator e(&list);
    QStringList items;
    e.Next(1, items);

    std::shared_ptr<TEnumString> clone;
    ASSERT_EQ(e.Clone(clone), TEnumResult::Ok);
    // insertRows adds an empty row at the end, which setData then fills.
    list.insertRows(2, 1);
    list.setData(list.index(2), "c");

    QStringList fromClone;
    EXPECT_EQ(clone->Next(5, fromClone), TEnumResult::False);
    EXPECT_EQ(fromClone, QStringList({"b", "c"}));
    // The original did not move with the clone.
    EXPECT_EQ(e.CurrentIndex(), 1);
    // Reset moves the cursor back to the first entry, after which Next sees all three rows.
    EXPECT_EQ(e.Reset(), TEnumResult::Ok);
    QStringList all;
    e.Next(5, all);
    EXPECT_EQ(all, QStringList({"a", "b", "c"}));
}

TEST(StringsEnumerator, OutlivesItsList)
{
    // Once the model is deleted, Next delivers nothing and returns False.
    auto* list = new QStringListModel({"a"});
    TStringsEnumerator e(list);
    delete list;
    QStringList items;
    EXPECT_EQ(e.Next(1, items), TEnumResult::False);
    EXPECT_TRUE(items.isEmpty());
}

// ---------------------------------------------------------------------------
// Folder list

class FileSystemListTest : public ::testing::Test {
protected:
    // Builds the folders alpha, alps, beta, .hidden and alpha/inner, plus one empty file
    // alfile.txt, in a fresh temporary folder, so that every expected list below is known exactly.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        QDir root(Dir.path());
        for (const char* d : {"alpha", "alps", "beta", ".hidden", "alpha/inner"})
            ASSERT_TRUE(root.mkpath(d));
        QFile file(root.filePath("alfile.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        Root = Dir.path();
    }

    // Reset follows Expand so that Next reads from the first entry; 1000 is far more than any case
    // produces.
    static QStringList Expand(TFileSystemList& list, const QString& typed)
    {
        list.Expand(typed);
        list.Reset();
        QStringList items;
        list.Next(1000, items);
        return items;
    }

    QTemporaryDir Dir;
    QString Root;
};

TEST_F(FileSystemListTest, ListsTheFolderOfTheTypedPath)
{
    const QString r = Root + "/";
    // The list holds the whole folder of the typed path, sorted by name, and not only the names
    // that begin with the typed part, so typing r + al lists beta too. Hidden entries appear only
    // once the typed name starts with a dot. acloCurrentDir resolves relative paths against the
    // directory and keeps the results relative; without it a relative path lists nothing.
    struct {
        const char* Name;
        TACListOptions Options;
        QString Directory;
        QString Typed;
        QStringList Expected;
    } cases[] = {
        {"folders only", acloFileSysDirs, "", r + "al", {r + "alpha", r + "alps", r + "beta"}},
        {"files too", {}, "", r + "al", {r + "alfile.txt", r + "alpha", r + "alps", r + "beta"}},
        {"hidden once the name starts with a dot", acloFileSysDirs, "", r + ".h",
         {r + ".hidden", r + "alpha", r + "alps", r + "beta"}},
        {"subfolder", acloFileSysDirs, "", r + "alpha/", {r + "alpha/inner"}},
        {"missing folder", acloFileSysDirs, "", r + "nothing/x", {}},
        {"relative with the working directory", acloFileSysDirs | acloCurrentDir, Root, "alpha/i", {"alpha/inner"}},
        {"bare name with the working directory", acloFileSysDirs | acloCurrentDir, Root, "b", {"alpha", "alps", "beta"}},
        {"relative without acloCurrentDir", acloFileSysDirs, Root, "alpha/i", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFileSystemList list;
        list.SetOptions(c.Options);
        list.SetDirectory(c.Directory);
        EXPECT_EQ(Expand(list, c.Typed), c.Expected);
    }
}

// ---------------------------------------------------------------------------
// Suggestions and keys

TEST_F(AfComboTest, SuggestsMatchingHistoryEntriesWhileTyping)
{
    // Matching ignores case, and the popup lists alpha before Alps even though the history holds
    // them the other way round.
    SetHistory(Box, {"beta", "Alps", "alpha"});
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    EXPECT_FALSE(Box->SuggestDropedDown());

    Type("al");
    ASSERT_TRUE(Box->SuggestDropedDown());
    EXPECT_EQ(PopupEntries(), QStringList({"alpha", "Alps"}));
    Type("pha");
    EXPECT_EQ(PopupEntries(), QStringList({"alpha"}));
    // No entry starts with alphax, so the popup closes.
    Type("x");
    EXPECT_FALSE(Box->SuggestDropedDown());

    // Entries pushed later are offered too; text set by the program suggests nothing.
    Box->PushHistory("alpine");
    // PushHistory changes the edit text from the program side, which must not open the popup.
    EXPECT_FALSE(Box->SuggestDropedDown());
    Box->SetText("");
    // Clearing and typing again shows that pushed entries join the suggestions.
    Type("alpi");
    EXPECT_EQ(PopupEntries(), QStringList({"alpine"}));
}

TEST_F(AfComboTest, EnterAcceptsAndEscapeRestoresTheTypedText)
{
    SetHistory(Box, {"alpha", "alps"});
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    // OnChange counts the user's edits and OnSetText counts replacements made by the program.
    QSignalSpy changes(Box, &TComboBoxAf::OnChange);
    QSignalSpy setTexts(Box, &TComboBoxAf::OnSetText);

    Type("al");
    Press(Qt::Key_Down);
    EXPECT_EQ(Box->Text(), "alpha");  // the highlighted entry shows in the field
    // Escape closes the popup and brings back the text typed before Down was pressed.
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Box->SuggestDropedDown());
    EXPECT_EQ(Box->Text(), "al");

    // Typing continues from al; two presses of Down reach the second suggestion, alps, and Return
    // takes it.
    Type("p");
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    Press(Qt::Key_Return);
    EXPECT_FALSE(Box->SuggestDropedDown());
    EXPECT_EQ(Box->Text(), "alps");
    EXPECT_EQ(Box->Items(), QStringList({"alpha", "alps"}));  // accepting commits nothing

    // OnSetText is raised later from the event loop, so events are processed before the signal
    // counts are checked.
    QApplication::processEvents();
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(setTexts.count(), 0);  // all of it was the user's doing
}

TEST_F(AfComboTest, AutoAppendCompletesTheRestAndBackspaceDropsIt)
{
    SetHistory(Box, {"alpha", "beta"});
    Box->SetAutoCompleteOptions(acoAutoAppend);

    // Typing al fills in the first matching entry and selects the added part, so the next key
    // replaces it.
    Type("al");
    EXPECT_EQ(Box->Text(), "alpha");
    EXPECT_EQ(Box->lineEdit()->selectedText(), "pha");
    EXPECT_FALSE(Box->SuggestDropedDown());

    // Backspace removes only the selected completion, not a typed character.
    Press(Qt::Key_Backspace);
    EXPECT_EQ(Box->Text(), "al");
    Type("p");
    EXPECT_EQ(Box->Text(), "alpha");
    EXPECT_EQ(Box->lineEdit()->selectedText(), "ha");
    // x replaces the selected ha, and no entry starts with alpx, so nothing is completed.
    Type("x");
    EXPECT_EQ(Box->Text(), "alpx");
}

TEST_F(AfComboTest, TabAndArrowKeysFollowTheOptions)
{
    SetHistory(Box, {"alpha", "alps", "beta"});
    {
        SCOPED_TRACE("Tab leaves the box and closes the list");
        Box->SetAutoCompleteOptions(acoAutoSuggest);
        Type("al");
        ASSERT_TRUE(Box->SuggestDropedDown());
        // Without acoUseTab, Tab moves focus to the next control as usual, and the popup closes
        // with the typed text left in place.
        Press(Qt::Key_Tab);
        EXPECT_FALSE(Box->SuggestDropedDown());
        EXPECT_TRUE(Other->hasFocus());
        EXPECT_EQ(Box->Text(), "al");
    }
    {
        SCOPED_TRACE("acoUseTab: Tab walks the list");
        Box->setFocus();
        Box->SetText("");
        Box->SetAutoCompleteOptions(acoAutoSuggest | acoUseTab);
        Type("al");
        // With acoUseTab, each Tab moves to the next suggestion and puts it in the field, and
        // focus stays on the box.
        Press(Qt::Key_Tab);
        EXPECT_EQ(Box->Text(), "alpha");
        Press(Qt::Key_Tab);
        EXPECT_EQ(Box->Text(), "alps");
        EXPECT_TRUE(Box->SuggestDropedDown());
        EXPECT_TRUE(Box->hasFocus());
        Press(Qt::Key_Escape);
    }
    {
        SCOPED_TRACE("acoUpDownKeyDropsList: Down shows every entry");
        Box->SetText("");
        Box->SetAutoCompleteOptions(acoAutoSuggest | acoUpDownKeyDropsList);
        // With empty text, Down opens the popup with every history entry.
        Press(Qt::Key_Down);
        EXPECT_EQ(PopupEntries(), QStringList({"alpha", "alps", "beta"}));
        Press(Qt::Key_Escape);
    }
    {
        SCOPED_TRACE("without it Down walks the history");
        Box->SetAutoCompleteOptions(acoAutoSuggest);
        Box->setCurrentIndex(0);
        // Down moves from entry 0 to the next history entry and puts it in the field without
        // opening any list.
        Press(Qt::Key_Down);
        EXPECT_FALSE(Box->SuggestDropedDown());
        EXPECT_EQ(Box->Text(), "alps");
    }
}

// Which popup is open when the key is pressed.
enum class TPopup { None, Suggestions, OwnList };
// Who should see the key when no popup takes it: a shortcut in the window's context, a shortcut in
// the application's context, or the window's keyPressEvent.
enum class TObserver { WindowShortcut, ApplicationShortcut, KeyPress };

struct TKeyCase {
    TPopup Popup;
    Qt::Key Key;
    TObserver Observer;
};

// Prints the key in hex and switches the stream back to decimal for the observer.
void PrintTo(const TKeyCase& c, std::ostream* os)
{
    *os << "popup " << int(c.Popup) << " key " << std::hex << c.Key << std::dec << " observer " << int(c.Observer);
}

class AfComboKeyTest : public AfComboTest, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(AfComboKeyTest, EnterAndEscapeStayWithAShowingList)
{
    const TKeyCase c = GetParam();
    int fired = 0;
    // For the shortcut observers the shortcut lives on Host and counts its activations in fired.
    // For KeyPress no shortcut exists, so the key can reach Host.Keys.
    if (c.Observer != TObserver::KeyPress) {
        auto* shortcut = new QShortcut(QKeySequence(c.Key), &Host);
        shortcut->setContext(c.Observer == TObserver::WindowShortcut ? Qt::WindowShortcut : Qt::ApplicationShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&fired] { ++fired; });
    }
    SetHistory(Box, {"alpha", "alps"});
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    QSignalSpy keyUps(Box, &TComboBoxAf::OnKeyUp);
    if (c.Popup == TPopup::Suggestions) {
        Type("al");
        ASSERT_TRUE(Box->SuggestDropedDown());
    } else if (c.Popup == TPopup::OwnList) {
        Box->showPopup();
        ASSERT_TRUE(Box->DroppedDown());
    }
    // Discards key releases recorded while the popup was opening, so only the key under test
    // counts.
    keyUps.clear();

    Press(c.Key);
    QApplication::processEvents();

    // The key may reach the window only when no popup is open, and then only the chosen observer
    // sees it: one shortcut firing, or one key press together with OnKeyUp. With either popup
    // open, the key closes the popup and goes no further.
    const bool toWindow = c.Popup == TPopup::None;
    EXPECT_EQ(fired, toWindow && c.Observer != TObserver::KeyPress ? 1 : 0);
    EXPECT_EQ(Host.Keys.contains(c.Key), toWindow && c.Observer == TObserver::KeyPress);
    EXPECT_FALSE(Box->SuggestDropedDown());
    EXPECT_FALSE(Box->DroppedDown());
    // The first argument of OnKeyUp is the key code.
    const bool keyUp = std::any_of(keyUps.begin(), keyUps.end(), [&](const QList<QVariant>& a) { return a.at(0).toInt() == c.Key; });
    EXPECT_EQ(keyUp, toWindow && c.Observer == TObserver::KeyPress);
}

// Crosses 3 popup states, 3 keys and 3 observers into 27 cases.
std::vector<TKeyCase> KeyCases()
{
    std::vector<TKeyCase> cases;
    for (TPopup popup : {TPopup::None, TPopup::Suggestions, TPopup::OwnList})
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            for (TObserver observer : {TObserver::WindowShortcut, TObserver::ApplicationShortcut, TObserver::KeyPress})
                cases.push_back({popup, key, observer});
    return cases;
}

// Builds names such as Suggestions_Escape_KeyPress. The arrays are indexed by the enum values, so
// their order must follow the enum declarations.
std::string KeyCaseName(const ::testing::TestParamInfo<TKeyCase>& info)
{
    const char* popups[] = {"NoList", "Suggestions", "OwnList"};
    const char* observers[] = {"WindowShortcut", "AppShortcut", "KeyPress"};
    const char* key = info.param.Key == Qt::Key_Return ? "Return" : info.param.Key == Qt::Key_Enter ? "Enter" : "Escape";
    return std::string(popups[int(info.param.Popup)]) + "_" + key + "_" + observers[int(info.param.Observer)];
}

INSTANTIATE_TEST_SUITE_P(Keys, AfComboKeyTest, ::testing::ValuesIn(KeyCases()), KeyCaseName);

TEST_F(AfComboTest, OwnListSwitchesSuggestionsOffWhileOpen)
{
    SetHistory(Box, {"alpha", "beta"});
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    QSignalSpy selects(Box, &TComboBoxAf::OnSelect);
    Type("al");
    ASSERT_TRUE(Box->SuggestDropedDown());

    // Opening the box's own list closes the suggestions. Picking from it raises OnSelect once, and
    // suggestions work again after it closes.
    Box->showPopup();
    EXPECT_FALSE(Box->SuggestDropedDown());
    ASSERT_TRUE(Box->DroppedDown());
    Press(Qt::Key_Down);
    Press(Qt::Key_Return);
    EXPECT_FALSE(Box->DroppedDown());
    EXPECT_EQ(Box->Text(), "beta");
    EXPECT_EQ(selects.count(), 1);

    Box->SetText("");
    Type("al");
    EXPECT_TRUE(Box->SuggestDropedDown());
}

TEST_F(AfComboTest, OptionInterplayWithTheBoxOwnTypeAhead)
{
    // Options is the raw byte of the option set. From these cases, acoAutoSuggest is 0x01,
    // acoAutoAppend 0x02, acoSearch 0x04, acoUseTab 0x10 and acoRtlReading 0x40. Suggest turns
    // AutoComplete and AutoDropDown off, and append turns AutoComplete off. Turning AutoComplete
    // on drops suggest and append, and turning AutoDropDown on drops suggest only.
    struct {
        const char* Name;
        std::function<void(TComboBoxAf*)> Act;
        bool AutoComplete;
        bool AutoDropDown;
        std::uint8_t Options;
    } cases[] = {
        {"suggest turns both off", [](TComboBoxAf* b) { b->SetAutoDropDown(true); b->SetAutoCompleteOptions(acoAutoSuggest); }, false, false, 0x01},
        {"append turns AutoComplete off", [](TComboBoxAf* b) { b->SetAutoDropDown(true); b->SetAutoCompleteOptions(acoAutoAppend); }, false, true, 0x02},
        {"other options leave them", [](TComboBoxAf* b) { b->SetAutoCompleteOptions(acoSearch | acoUseTab); }, true, false, 0x14},
        {"AutoComplete removes suggest and append", [](TComboBoxAf* b) { b->SetAutoCompleteOptions(TAutoCompleteOptions(acoSearch) | acoAutoSuggest | acoAutoAppend); b->SetAutoComplete(true); }, true, false, 0x04},
        {"AutoDropDown removes suggest", [](TComboBoxAf* b) { b->SetAutoCompleteOptions(acoAutoSuggest | acoAutoAppend); b->SetAutoDropDown(true); }, false, true, 0x02},
        {"turning them off keeps the options", [](TComboBoxAf* b) { b->SetAutoCompleteOptions(acoRtlReading); b->SetAutoComplete(false); }, false, false, 0x40},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TComboBoxAf box;
        c.Act(&box);
        EXPECT_EQ(box.AutoComplete(), c.AutoComplete);
        EXPECT_EQ(box.AutoDropDown(), c.AutoDropDown);
        EXPECT_EQ(box.AutoCompleteOptions().Byte(), c.Options);
    }

    // The box's own inline completion is what AutoComplete switches.
    SetHistory(Box, {"alpha"});
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    // Turning AutoComplete on drops acoAutoSuggest, so typing completes inline to alpha instead of
    // opening suggestions.
    Box->SetAutoComplete(true);
    Type("al");
    EXPECT_FALSE(Box->SuggestDropedDown());
    EXPECT_EQ(Box->Text(), "alpha");
    Box->SetAutoComplete(false);
    Box->SetText("");
    Type("al");
    EXPECT_EQ(Box->Text(), "al");
}

TEST_F(AfComboTest, FolderSourceSuggestsExistingFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* d : {"alpha", "alps", "beta"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(d));
    QFile file(QDir(dir.path()).filePath("alfile.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString r = dir.path() + "/";

    // The history holds a matching entry, and it does not appear below: with acsISF, the folder
    // source replaces the history as the source of suggestions.
    SetHistory(Box, {r + "alhistory"});
    Box->SetAutoCompleteSource(acsISF);
    Box->SetAutoCompleteListOptions(acloFileSysDirs);
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    EXPECT_TRUE(Box->hasFocus());  // recreating the suggestion objects keeps it
    // A narrow box gives the width check below something to prove.
    Box->setFixedWidth(80);
    Box->SetText(r);
    // Typed in upper case, yet alpha and alps are offered. acloFileSysDirs leaves out the file
    // alfile.txt.
    Type("AL");
    EXPECT_EQ(PopupEntries(), QStringList({r + "alpha", r + "alps"}));
    // Long paths are shown whole, not cut to the box's width.
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_GT(popup->width(), popup->fontMetrics().horizontalAdvance(r + "alpha"));
    Press(Qt::Key_Escape);

    // Back to the box's own history.
    Box->SetAutoCompleteSource(acsStrings);
    Box->SetText(r);
    Type("al");
    EXPECT_EQ(PopupEntries(), QStringList({r + "alhistory"}));
}

TEST_F(AfComboTest, HistorySourceIsSharedByTheBoxesOfTheProcess)
{
    // The list is shared by the whole process, so it is cleared before and after the test to keep
    // other tests unaffected.
    TProcessStringList::History().Clear();
    TComboBoxAf first;
    // With acsHistory, the box's pushes also reach the process-wide list.
    first.SetAutoCompleteSource(acsHistory);
    first.PushHistory("shared entry");
    first.PushHistory("SHARED ENTRY");  // case-variants are one entry, the newest text kept
    first.PushHistory("");              // empty texts are not kept
    EXPECT_EQ(TProcessStringList::History().Entries(), QStringList({"SHARED ENTRY"}));
    // Pushes leave the separate process-wide RecentlyUsed list untouched.
    EXPECT_TRUE(TProcessStringList::RecentlyUsed().Entries().isEmpty());

    Box->SetAutoCompleteSource(acsHistory);
    Box->SetAutoCompleteOptions(acoAutoSuggest);
    Type("sh");
    EXPECT_EQ(PopupEntries(), QStringList({"SHARED ENTRY"}));

    // Adding five more texts than MaxEntries keeps exactly MaxEntries, newest first, so the last
    // one added is at the front.
    for (const QString& text : Numbered("t", TProcessStringList::MaxEntries + 5))
        TProcessStringList::History().Add(text);
    EXPECT_EQ(TProcessStringList::History().Entries().size(), TProcessStringList::MaxEntries);
    EXPECT_EQ(TProcessStringList::History().Entries().first(), "t" + QString::number(TProcessStringList::MaxEntries + 4));
    TProcessStringList::History().Clear();
}

// ---------------------------------------------------------------------------
// Text events

TEST_F(AfComboTest, OnSetTextFollowsABurstOfReplacementsOnce)
{
    // A second box in the same window checks that its replacement raises its own signal, which
    // Box's spy does not count.
    TComboBoxAf second(&Host);
    // Program replacements in a row raise one OnSetText after the event loop runs, and setting the
    // same text raises none. Typing raises one OnChange per key and no OnSetText, picking from the
    // open list raises only OnSelect, and adding entries without changing the text raises nothing.
    struct {
        const char* Name;
        std::function<void(TComboBoxAf*)> Act;
        int SetTexts;
        int Changes;
        int Selects;
    } cases[] = {
        {"two replacements in a row", [](TComboBoxAf* b) { b->SetText("x"); b->SetText("y"); }, 1, 0, 0},
        {"same text again", [](TComboBoxAf* b) { b->SetText(""); }, 0, 0, 0},
        {"typing", [](TComboBoxAf*) { Type("ab"); }, 0, 2, 0},
        {"pushing a different text", [](TComboBoxAf* b) { b->PushHistory("pushed"); }, 1, 0, 0},
        {"pushing the text shown", [](TComboBoxAf* b) { b->PushHistory(""); }, 0, 0, 0},
        {"entry picked by the program", [](TComboBoxAf* b) { b->addItems({"a", "b"}); b->setCurrentIndex(1); }, 1, 0, 0},
        {"entries added", [](TComboBoxAf* b) { b->addItems({"a", "b"}); }, 0, 0, 0},
        {"entry picked from the open list", [](TComboBoxAf* b) { b->addItems({"a", "b"}); b->showPopup(); Press(Qt::Key_Down); Press(Qt::Key_Return); }, 0, 0, 1},
        {"replacements in two boxes each raise their own", [&second](TComboBoxAf* b) { b->SetText("x"); second.SetText("y"); }, 1, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Box->clear();
        Box->SetText("");
        Box->setFocus();
        // Processes events before the spies attach, so any signal deferred from resetting the box
        // fires first and is not counted.
        QApplication::processEvents();
        QSignalSpy setTexts(Box, &TComboBoxAf::OnSetText);
        QSignalSpy changes(Box, &TComboBoxAf::OnChange);
        QSignalSpy selects(Box, &TComboBoxAf::OnSelect);
        c.Act(Box);
        EXPECT_EQ(setTexts.count(), 0);  // deferred until the event loop runs
        QApplication::processEvents();
        EXPECT_EQ(setTexts.count(), c.SetTexts);
        if (!setTexts.isEmpty()) {
            // The signal's argument is the box that raised it: here Box, not second.
            EXPECT_EQ(setTexts.first().at(0).value<TCustomComboBoxAf*>(), Box);
        }
        EXPECT_EQ(changes.count(), c.Changes);
        EXPECT_EQ(selects.count(), c.Selects);
    }
}

// ---------------------------------------------------------------------------
// Look

TEST(AfComboLook, TextTipShowsTheWholeTextOnlyWhenItDoesNotFit)
{
    // With TextTip on, the tip shows the whole text only when it is wider than the room; when it
    // fits, no tip shows, not even the box's own hint. With TextTip off, the ordinary hint shows.
    struct {
        const char* Name;
        bool TextTip;
        int Extra;  // pixels of text beyond the room
        QString Expected;
    } cases[] = {
        {"exactly as wide as the room", true, 0, ""},
        {"one pixel wider", true, 1, "full text"},
        {"fits, own tool tip suppressed", true, -20, ""},
        {"off: the ordinary tool tip", false, 1, "hint"},
    };
    const QString text = "a text of some length";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TComboBoxAf box;
        box.setToolTip("hint");
        box.SetTextTip(c.TextTip);
        box.SetText(text);
        const int height = box.sizeHint().height();
        const int textWidth = box.fontMetrics().horizontalAdvance(text);
        // room = width - height
        box.setFixedSize(textWidth + height - c.Extra, height);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QToolTip::hideText();
        QApplication::processEvents();

        // Tool tip requests go to the edit field under the mouse first.
        const QPoint pos = box.lineEdit()->rect().center();
        // The help event goes to the line edit at its centre, with the global position the tool
        // tip needs.
        QHelpEvent help(QEvent::ToolTip, pos, box.lineEdit()->mapToGlobal(pos));
        QApplication::sendEvent(box.lineEdit(), &help);
        const QString expected = c.Expected == "full text" ? text : c.Expected;
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), expected);
        QToolTip::hideText();
    }
}

TEST(AfComboLook, AutoDropDownWidthWidensTheListToTheLongestEntry)
{
    const QString longest = "a long history entry that is much wider than the box";
    for (bool autoWidth : {false, true}) {
        SCOPED_TRACE(autoWidth ? "AutoDropDownWidth" : "plain");
        TComboBoxAf box;
        box.addItems({"short", longest});
        box.SetAutoDropDownWidth(autoWidth);
        box.setFixedWidth(100);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.showPopup();
        ASSERT_TRUE(box.DroppedDown());
        // The needed width is measured with the view's font, since the view draws the entries.
        const int needed = box.view()->fontMetrics().horizontalAdvance(longest);
        const int shown = box.view()->viewport()->width();
        // With auto width, the viewport is at least as wide as the longest entry; without it, the
        // viewport stays narrower than that entry.
        if (autoWidth)
            EXPECT_GE(shown, needed);
        else
            EXPECT_LT(shown, needed);
        box.hidePopup();
    }
}

}  // namespace
