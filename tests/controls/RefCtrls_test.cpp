// File reference edit: the button's dialog, placement, margin and text tip.
#include "controls/ConvertError.h"
#include "controls/RefCtrls.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>

// Readable values in failure messages.
void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

// Stands in for the file dialog: records each request and gives the queued answers.
class TFakeDialog {
public:
    // The constructor keeps the current RunDialog hook in FSaved before replacing it, and the
    // destructor puts it back. A second TFakeDialog alive at the same time would keep this one's
    // lambda as its saved hook, so fakes must end in the reverse order of their creation.
    TFakeDialog() : FSaved(TSelectFile::RunDialog)
    {
        TSelectFile::RunDialog = [this](const TSelectFileRequest& Request) -> std::optional<QStringList> {
            Requests.push_back(Request);
            if (Answers.empty())
                return std::nullopt;
            std::optional<QStringList> answer = Answers.front();
            Answers.pop_front();
            return answer;
        };
    }
    // The lambda captures this, so the hook has to be restored here. Otherwise a later dialog run
    // would write into a destroyed object.
    ~TFakeDialog() { TSelectFile::RunDialog = FSaved; }

    // Requests are kept in call order, so back() is the most recent request and the size counts
    // the runs.
    std::vector<TSelectFileRequest> Requests;
    // Answers are taken from the front. A queued std::nullopt and an empty queue both cancel.
    std::deque<std::optional<QStringList>> Answers;

private:
    TSelectFile::TRunDialog FSaved;
};

// An editor name box as the options dialog places it.
struct TEditorBox {
    // Form owns Edit through Qt parenting, so Edit is deleted together with Form and must not be
    // deleted separately.
    QWidget Form;
    TRefFileEdit* Edit;

    TEditorBox()
    {
        // The edit's right edge is 75 + 222 = 297. With the default margin of 4 the button's left
        // edge is 301, and its side equals the edit height of 21. That is where QRect(301, 8, 21,
        // 21) in the later tests comes from.
        Form.resize(354, 242);
        Edit = new TRefFileEdit(&Form);
        Edit->setGeometry(75, 8, 222, 21);
        // The form is shown so that the visibility checks and the tooltip test work on real,
        // visible widgets.
        Form.show();
    }
};

}  // namespace

// The dialog starts from the last file picked through it and never from the box's text. Step 1
// offers "" because nothing has been picked yet. Step 3 offers "/usr/bin/one" although the text
// was edited afterwards. A cancel leaves the text unchanged.
TEST(RefCtrlsTest, ButtonPicksAFileAndTheNextRunStartsFromIt)
{
    TFakeDialog dialog;
    TEditorBox box;
    struct TStep {
        const char* TextBefore;
        std::optional<QStringList> Answer;
        const char* TextAfter;
        const char* Offered;  // the file name the dialog starts from
    } steps[] = {
        {"typed.txt", std::nullopt, "typed.txt", ""},  // the box's text is not offered
        {"typed.txt", QStringList{"/usr/bin/one"}, "/usr/bin/one", ""},
        {"changed since", std::nullopt, "changed since", "/usr/bin/one"},
        {"again", QStringList{"/opt/two"}, "/opt/two", "/usr/bin/one"},
        {"", std::nullopt, "", "/opt/two"},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.TextBefore);
        box.Edit->setText(QString::fromLatin1(s.TextBefore));
        // One answer is queued per click, so each click consumes exactly the answer meant for it.
        dialog.Answers.push_back(s.Answer);
        QTest::mouseClick(box.Edit->Button(), Qt::LeftButton);
        // This is an ASSERT so that back() is never called on an empty vector.
        ASSERT_FALSE(dialog.Requests.empty());
        EXPECT_EQ(dialog.Requests.back().FileName, QString::fromLatin1(s.Offered));
        EXPECT_EQ(box.Edit->text(), QString::fromLatin1(s.TextAfter));
    }
    // Every click ran the dialog exactly once, including the cancelled runs.
    EXPECT_EQ(dialog.Requests.size(), std::size(steps));
}

TEST(RefCtrlsTest, DialogGetsTheSettingsAndKeepsAllChosenFiles)
{
    TFakeDialog dialog;
    TEditorBox box;
    TSelectFile* d = box.Edit->Dialog();
    // These are the settings a fresh edit's dialog starts with, before anything is set.
    EXPECT_EQ(d->FilterIndex(), 1);
    EXPECT_EQ(d->Options(), ofHideReadOnly | ofEnableSizing);
    EXPECT_EQ(d->Style(), dsOpen);

    d->SetFilter(QStringLiteral("Programs|*.exe|All|*"));
    d->SetFilterIndex(2);
    d->SetDefaultExt(QStringLiteral("txt"));
    d->SetTitle(QStringLiteral("エディタ"));
    d->SetInitialDir(QStringLiteral("/usr/bin"));
    d->SetOptions(ofHideReadOnly | ofFileMustExist | ofEnableSizing | ofAllowMultiSelect);
    d->SetStyle(dsSave);
    dialog.Answers.push_back(QStringList{"/tmp/a", "/tmp/b"});
    // Execute reports true when the run gives a list of files.
    ASSERT_TRUE(d->Execute());

    ASSERT_EQ(dialog.Requests.size(), 1u);
    const TSelectFileRequest& r = dialog.Requests[0];
    // The request names the edit as the dialog's owner.
    EXPECT_EQ(r.Owner, box.Edit);
    EXPECT_EQ(r.Style, dsSave);
    EXPECT_EQ(r.Filter, QStringLiteral("Programs|*.exe|All|*"));
    EXPECT_EQ(r.FilterIndex, 2);
    EXPECT_EQ(r.DefaultExt, QStringLiteral("txt"));
    EXPECT_EQ(r.Title, QStringLiteral("エディタ"));
    EXPECT_EQ(r.InitialDir, QStringLiteral("/usr/bin"));
    EXPECT_EQ(r.Options, ofHideReadOnly | ofFileMustExist | ofEnableSizing | ofAllowMultiSelect);
    // FileName is the first of the chosen files, and Files keeps all of them in the order given.
    EXPECT_EQ(d->FileName(), QStringLiteral("/tmp/a"));
    EXPECT_EQ(d->Files(), (QStringList{"/tmp/a", "/tmp/b"}));

    // The queue is empty now, so this run is cancelled.
    EXPECT_FALSE(d->Execute());  // cancelled: the last choice stays
    EXPECT_EQ(d->FileName(), QStringLiteral("/tmp/a"));
    EXPECT_EQ(d->Files().size(), 2);
}

// A filter string alternates description and patterns separated by "|". The patterns' ";" becomes
// a space inside parentheses. The suffix is left out only when the description already ends with
// exactly that text; "Text (*.txt)" with "*.txt;*.log" still gets " (*.txt *.log)". An empty
// description gives no leading space, and a description with no patterns after it is dropped.
TEST(RefCtrlsTest, FilterStringsBecomeNameFilters)
{
    struct TCase {
        const char* Filter;
        QStringList NameFilters;
    } cases[] = {
        {"", {}},
        {"Text files|*.txt", {"Text files (*.txt)"}},
        {"Programs|*.exe;*.com|All|*.*", {"Programs (*.exe *.com)", "All (*.*)"}},
        {"Text files (*.txt)|*.txt", {"Text files (*.txt)"}},  // already shown: not repeated
        {"Text (*.txt)|*.txt;*.log", {"Text (*.txt) (*.txt *.log)"}},
        {"|*.md", {"(*.md)"}},
        {"Odd|*.a|Dangling", {"Odd (*.a)"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NameFiltersOf(QString::fromLatin1(c.Filter)), c.NameFilters) << c.Filter;
}

TEST(RefCtrlsTest, RequestMapsOntoQtsDialog)
{
    struct TCase {
        TDialogStyle Style;
        TOpenOptions Options;
        QFileDialog::AcceptMode Accept;
        QFileDialog::FileMode Mode;
        bool ConfirmOverwrite;
        bool Resizable;
    } cases[] = {
        {dsOpen, ofHideReadOnly | ofEnableSizing, QFileDialog::AcceptOpen, QFileDialog::AnyFile, true, true},
        {dsOpen, ofHideReadOnly | ofFileMustExist | ofEnableSizing | ofDontAddToRecent, QFileDialog::AcceptOpen,
         QFileDialog::ExistingFile, true, true},
        {dsOpen, ofFileMustExist | ofAllowMultiSelect, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, true,
         false},
        {dsSave, ofEnableSizing, QFileDialog::AcceptSave, QFileDialog::AnyFile, false, true},
        {dsSave, ofOverwritePrompt, QFileDialog::AcceptSave, QFileDialog::AnyFile, true, false},
    };
    // A real temporary folder is used so that the directory set on the dialog exists and can be
    // read back.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.Style << " options " << c.Options.toInt());
        TSelectFileRequest r;
        r.Style = c.Style;
        r.Options = c.Options;
        r.Filter = QStringLiteral("Programs|*.exe|All|*");
        r.FilterIndex = 2;
        // A leading dot on the default extension is dropped: ".txt" becomes suffix "txt".
        r.DefaultExt = QStringLiteral(".txt");
        r.Title = QStringLiteral("エディタ");
        r.InitialDir = dir.path();
        r.FileName = dir.filePath(QStringLiteral("last.txt"));
        const auto d = CreateFileDialog(r);
        EXPECT_EQ(d->acceptMode(), c.Accept);
        // ofFileMustExist gives ExistingFile, adding ofAllowMultiSelect gives ExistingFiles, and
        // without either the mode is AnyFile.
        EXPECT_EQ(d->fileMode(), c.Mode);
        // Open dialogs confirm in every case. Save dialogs confirm only with ofOverwritePrompt.
        EXPECT_EQ(!d->testOption(QFileDialog::DontConfirmOverwrite), c.ConfirmOverwrite);
        EXPECT_EQ(d->isSizeGripEnabled(), c.Resizable);
        // Without ofEnableSizing the dialog has no size grip and a fixed size, with the minimum
        // equal to the maximum.
        EXPECT_EQ(d->minimumSize() != d->maximumSize(), c.Resizable);
        EXPECT_EQ(d->nameFilters(), (QStringList{"Programs (*.exe)", "All (*)"}));
        EXPECT_EQ(d->selectedNameFilter(), QStringLiteral("All (*)"));
        EXPECT_EQ(d->defaultSuffix(), QStringLiteral("txt"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("エディタ"));
        EXPECT_EQ(d->directory().absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_EQ(d->selectedFiles().value(0), dir.filePath(QStringLiteral("last.txt")));
    }
}

// The real dialog with the options dialog's settings refuses a missing file.
TEST(RefCtrlsTest, MustExistDialogRefusesAMissingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("editor"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = dir.filePath(QStringLiteral("missing"));

    // Answers the "file not found" message box that a refusal shows.
    int warnings = 0;
    // A refused accept() opens a modal message box whose own event loop would block the test. This
    // timer fires inside that loop every 10 ms, rejects any visible box and counts it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++warnings;
                box->reject();
            }
    });
    closer.start(10);

    const TOpenOptions MustExist = ofHideReadOnly | ofFileMustExist | ofEnableSizing | ofDontAddToRecent;
    struct TCase {
        TOpenOptions Options;
        bool Exists;
        bool Accepted;
    } cases[] = {
        {MustExist, true, true},
        {MustExist, false, false},
        {ofHideReadOnly | ofEnableSizing, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.Options.toInt() << " exists " << c.Exists);
        warnings = 0;
        TSelectFileRequest r;
        r.Options = c.Options;
        r.FileName = c.Exists ? existing : missing;
        const auto d = CreateFileDialog(r);
        // The widget-based dialog is used so that Qt's own existence check runs on accept().
        d->setOption(QFileDialog::DontUseNativeDialog);
        // The call goes through QDialog so that the public accept() dispatches virtually to the
        // file dialog's own accept.
        static_cast<QDialog*>(d.get())->accept();  // as the dialog's Open button does
        // A refused file leaves the result at Rejected.
        EXPECT_EQ(d->result() == QDialog::Accepted, c.Accepted);
        // A refusal shows exactly one warning, and an acceptance shows none.
        EXPECT_EQ(warnings, c.Accepted ? 0 : 1);
        if (c.Accepted) {
            EXPECT_EQ(d->selectedFiles(), QStringList{r.FileName});
        }
    }
}

TEST(RefCtrlsTest, MarginMovesTheButtonAtOnce)
{
    TEditorBox box;
    TEllipsisButton* button = box.Edit->Button();
    // The default margin of 4 places the button at 297 + 4 = 301.
    EXPECT_EQ(box.Edit->Margin(), 4);
    EXPECT_EQ(button->geometry(), QRect(301, 8, 21, 21));

    struct TCase {
        int Margin;
        int Left;
    } cases[] = {{10, 307}, {0, 297}, {-3, 294}, {4, 301}};
    for (const TCase& c : cases) {
        box.Edit->SetMargin(c.Margin);
        EXPECT_EQ(button->pos(), QPoint(c.Left, 8)) << c.Margin;
    }
    // Writing the current value changes nothing, not even a button moved by hand.
    button->move(0, 0);
    // Setting the margin it already has does not re-place the button. The hand-made move stays.
    box.Edit->SetMargin(4);
    EXPECT_EQ(button->pos(), QPoint(0, 0));
}

TEST(RefCtrlsTest, ButtonFollowsTheEdit)
{
    TEditorBox box;
    QPointer<TEllipsisButton> button = box.Edit->Button();
    // The button is a sibling of the edit in the edit's parent, not a child of the edit.
    ASSERT_EQ(button->parentWidget(), &box.Form);
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    TRefFileEdit* edit = box.Edit;

    struct TStep {
        const char* Name;
        std::function<void()> Act;
        QRect Geometry;
        bool Visible;
        bool Enabled;
    } steps[] = {
        {"placed", [] {}, QRect(301, 8, 21, 21), true, true},
        {"moved", [&] { edit->move(20, 40); }, QRect(246, 40, 21, 21), true, true},
        {"wider", [&] { edit->resize(250, 21); }, QRect(274, 40, 21, 21), true, true},
        {"higher", [&] { edit->resize(250, 25); }, QRect(274, 40, 25, 25), true, true},
        {"hidden", [&] { edit->hide(); }, QRect(274, 40, 25, 25), false, true},
        {"shown", [&] { edit->show(); }, QRect(274, 40, 25, 25), true, true},
        {"disabled", [&] { edit->setEnabled(false); }, QRect(274, 40, 25, 25), true, false},
        {"enabled", [&] { edit->setEnabled(true); }, QRect(274, 40, 25, 25), true, true},
        {"form disabled and enabled", [&] { box.Form.setEnabled(false); box.Form.setEnabled(true); },
         QRect(274, 40, 25, 25), true, true},
    };
    for (const TStep& s : steps) {
        s.Act();
        EXPECT_EQ(button->geometry(), s.Geometry) << s.Name;
        EXPECT_EQ(button->isVisible(), s.Visible) << s.Name;
        EXPECT_EQ(button->isEnabled(), s.Enabled) << s.Name;
    }

    // A button put in a narrower shape keeps it while only the width changes.
    button->resize(15, 25);
    // Narrowing the edit to 200 gives a left edge of 20 + 200 + 4 = 224. The width of 15 set by
    // hand stays, because only the edit's width changed.
    edit->resize(200, 25);
    EXPECT_EQ(button->geometry(), QRect(224, 40, 15, 25));

    QWidget other;
    other.show();
    edit->setParent(&other);
    edit->show();
    EXPECT_EQ(button->parentWidget(), &other);
    EXPECT_TRUE(button->isVisible());
    // Deleting the edit also deletes its button.
    delete edit;
    EXPECT_TRUE(button.isNull());
}

TEST(RefCtrlsTest, TextTipShowsCutOffTextOnly)
{
    const QString Long = QStringLiteral("/usr/local/share/applications/some-long-vendor-name/editor-with-a-long-name");
    struct TCase {
        bool TextTip;
        QString Text;
        const char* Hint;
        QLineEdit::EchoMode Echo;
        std::optional<QString> Tip;
    } cases[] = {
        {false, Long, "hint", QLineEdit::Normal, QStringLiteral("hint")},
        {false, QStringLiteral("vi"), "", QLineEdit::Normal, std::nullopt},
        {true, Long, "hint", QLineEdit::Normal, Long},
        {true, QStringLiteral("vi"), "hint", QLineEdit::Normal, std::nullopt},
        {true, Long, "", QLineEdit::Password, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tip " << c.TextTip << " text " << c.Text.toStdString());
        // The tooltip is application-wide, so the previous case's tooltip is hidden and awaited
        // first. Otherwise isVisible would report it.
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        // A fresh box is made for each case, so no setting carries over to the next one.
        TEditorBox box;
        box.Edit->SetTextTip(c.TextTip);
        box.Edit->setToolTip(QString::fromLatin1(c.Hint));
        box.Edit->setEchoMode(c.Echo);
        box.Edit->setText(c.Text);
        const QPoint at(20, 10);
        QHelpEvent help(QEvent::ToolTip, at, box.Edit->mapToGlobal(at));
        // The help event is delivered synchronously, so the tooltip state can be checked right
        // after.
        QApplication::sendEvent(box.Edit, &help);
        EXPECT_EQ(QToolTip::isVisible(), c.Tip.has_value());
        if (c.Tip) {
            EXPECT_EQ(QToolTip::text(), *c.Tip);
        }
    }
    QToolTip::hideText();
}

TEST(RefCtrlsTest, AssignCopiesSettingsOrRefusesOtherKinds)
{
    TFakeDialog dialog;
    QWidget owner;
    TSelectFile source(&owner);
    source.SetFilter(QStringLiteral("All|*"));
    source.SetFilterIndex(3);
    source.SetDefaultExt(QStringLiteral("exe"));
    source.SetTitle(QStringLiteral("t"));
    source.SetInitialDir(QStringLiteral("/opt"));
    source.SetOptions(ofFileMustExist);
    source.SetStyle(dsSave);
    // The source dialog is run first, so it has chosen files as well as settings to hand on.
    dialog.Answers.push_back(QStringList{"/opt/x", "/opt/y"});
    ASSERT_TRUE(source.Execute());

    TRefFileEdit edit;
    // After SetDialog, every setting and both chosen files read back through edit.Dialog().
    edit.SetDialog(&source);
    const TSelectFile* d = edit.Dialog();
    EXPECT_EQ(d->FileName(), QStringLiteral("/opt/x"));
    EXPECT_EQ(d->Files(), (QStringList{"/opt/x", "/opt/y"}));
    EXPECT_EQ(d->Filter(), QStringLiteral("All|*"));
    EXPECT_EQ(d->FilterIndex(), 3);
    EXPECT_EQ(d->DefaultExt(), QStringLiteral("exe"));
    EXPECT_EQ(d->Title(), QStringLiteral("t"));
    EXPECT_EQ(d->InitialDir(), QStringLiteral("/opt"));
    EXPECT_EQ(d->Options(), TOpenOptions(ofFileMustExist));
    EXPECT_EQ(d->Style(), dsSave);

    QObject plain;
    QWidget widget;
    struct TCase {
        const QObject* Source;
        const char16_t* Message;
    } cases[] = {
        {&plain, u"QObject を TSelectFile に代入することはできません"},
        {&widget, u"QWidget を TSelectFile に代入することはできません"},
        {nullptr, u"nil を TSelectFile に代入することはできません"},
    };
    for (const TCase& c : cases) {
        try {
            edit.Dialog()->Assign(c.Source);
            // Reaching this line means Assign accepted a source it should have refused.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf16(c.Message));
        }
    }
    // The refused Assign calls left the dialog's settings unchanged.
    EXPECT_EQ(edit.Dialog()->Filter(), QStringLiteral("All|*"));  // a refused source changes nothing
}
