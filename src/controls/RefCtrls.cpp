/*
 * Keeps a "..." button beside a line edit and runs file dialogs for it. The edit creates the
 * button in its own parent and moves it, squares it and shows or hides it with the edit as the
 * edit moves, resizes, changes parent and is shown or hidden. TSelectFile copies its settings into
 * a TSelectFileRequest and runs the replaceable RunDialog on it. It keeps the confirmed files,
 * which the next run starts from. TRefFileEdit connects the button's click to Execute and, on
 * confirmation, writes the first chosen file into the edit's text.
 */
#include "RefCtrls.h"

#include "Companion.h"
#include "ConvertError.h"
#include "Texts.h"

#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

// ---------------------------------------------------------------------------
// TEllipsisButton

TEllipsisButton::TEllipsisButton(QWidget* Parent) : QPushButton(Parent)
{
    setObjectName(QStringLiteral("EllipsisBtn"));
    setText(QStringLiteral("..."));
    resize(21, 21);
}

// ---------------------------------------------------------------------------
// TCustomRefEdit

TCustomRefEdit::TCustomRefEdit(QWidget* Parent) : QLineEdit(Parent)
{
    // The button is a child of the edit's parent, not of the edit, so it can sit outside the
    // edit's rectangle; for the same reason the destructor deletes it explicitly.
    FButton = new TEllipsisButton(Parent);
    MakeButtonSquare();
    PlaceButton();
}

TCustomRefEdit::~TCustomRefEdit()
{
    // FButton is a QPointer, so if the parent has already destroyed the button, data() is null and
    // the delete does nothing.
    delete FButton.data();
}

void TCustomRefEdit::SetMargin(int Value)
{
    if (Value == FMargin)
        return;
    FMargin = Value;
    PlaceButton();
}

void TCustomRefEdit::PlaceButton()
{
    // Example: an edit at x=10 with width 100 and margin 4 puts the button at x=114 on the edit's
    // y. These are the button's parent coordinates, which match the edit's only while both share a
    // parent.
    if (FButton)
        FButton->move(x() + width() + FMargin, y());
}

void TCustomRefEdit::MakeButtonSquare()
{
    if (FButton)
        FButton->resize(height(), height());
}

bool TCustomRefEdit::TextFits() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The usable width is the style's contents rectangle less the text margins and the inner gap.
    // With an area 120 wide, a text up to 116 pixels wide counts as fitting.
    const QRect area =
        style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    constexpr int InnerMargin = 2;  // QLineEdit's own gap on either side of the text
    return fontMetrics().horizontalAdvance(text()) <= area.width() - 2 * InnerMargin;
}

bool TCustomRefEdit::event(QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::ToolTip:
        if (FTextTip) {
            // The whole text when it is cut off, else no tip at all; never a
            // password in clear.
            const auto* help = static_cast<QHelpEvent*>(Event);
            if (echoMode() == QLineEdit::Normal && !TextFits())
                QToolTip::showText(help->globalPos(), text(), this);
            else
                QToolTip::hideText();
            // Returning true consumes the event, so QLineEdit's own handling never shows its
            // toolTip property while FTextTip is set.
            return true;
        }
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // These arrive when the edit is shown or hidden relative to its parent, so the button
        // appears and disappears with it.
        CopyVisibility();
        break;
    default:
        break;
    }
    return QLineEdit::event(Event);
}

void TCustomRefEdit::CopyVisibility()
{
    if (FButton)
        Companion::CopyVisibility(*this, *FButton);
}

void TCustomRefEdit::AdoptParent()
{
    if (!FButton)
        return;
    Companion::Adopt(*this, *FButton);
    MakeButtonSquare();
    PlaceButton();
    CopyVisibility();
}

void TCustomRefEdit::changeEvent(QEvent* Event)
{
    QLineEdit::changeEvent(Event);
    // The base handles the change first; when Companion::FollowChange reports that the button must
    // follow, it is re-adopted, squared, placed and given the edit's visibility.
    if (FButton && Companion::FollowChange(*this, *FButton, *Event))
        AdoptParent();
}

void TCustomRefEdit::moveEvent(QMoveEvent* Event)
{
    QLineEdit::moveEvent(Event);
    PlaceButton();
}

void TCustomRefEdit::resizeEvent(QResizeEvent* Event)
{
    QLineEdit::resizeEvent(Event);
    // Qt gives a widget its parent before its size, so the square follows
    // the edit's height; a width change leaves the button as it is.
    if (Event->size().height() != Event->oldSize().height())
        MakeButtonSquare();
    // The button is placed on every resize because a width change moves the edit's right edge.
    PlaceButton();
}

// ---------------------------------------------------------------------------
// TSelectFile

TSelectFile::TRunDialog TSelectFile::RunDialog = &TSelectFile::RunFileDialog;

TSelectFile::TSelectFile(QWidget* Owner) : QObject(Owner), FOwner(Owner) {}

QStringList NameFiltersOf(const QString& Filter)
{
    QStringList result;
    const QStringList parts = Filter.split(u'|');
    // Parts are taken in description/pattern pairs; a trailing description without patterns is
    // dropped. Example: "Text (*.txt)|*.txt" gives "Text (*.txt)", and "|*.c" gives "(*.c)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ').trimmed();
        // Qt reads the patterns from the last parenthesised group, so one
        // that already shows them is not repeated.
        const QString shown = QStringLiteral("(%1)").arg(patterns);
        if (description.endsWith(shown))
            description.chop(shown.size());
        description = description.trimmed();
        result << (description.isEmpty() ? shown : QStringLiteral("%1 %2").arg(description, shown));
    }
    return result;
}

std::unique_ptr<QFileDialog> CreateFileDialog(const TSelectFileRequest& Request)
{
    auto dialog = std::make_unique<QFileDialog>(Request.Owner);
    const TOpenOptions o = Request.Options;
    if (Request.Style == dsSave) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Overwriting is confirmed only when ofOverwritePrompt is set.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, !o.testFlag(ofOverwritePrompt));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // Multi-select wins over ofFileMustExist; with neither flag, even an open dialog accepts
        // any name.
        if (o.testFlag(ofAllowMultiSelect))
            dialog->setFileMode(QFileDialog::ExistingFiles);
        else if (o.testFlag(ofFileMustExist))
            dialog->setFileMode(QFileDialog::ExistingFile);
        else
            dialog->setFileMode(QFileDialog::AnyFile);
    }
    dialog->setOption(QFileDialog::DontResolveSymlinks, o.testFlag(ofNoDereferenceLinks));
    if (o.testFlag(ofForceShowHidden))
        dialog->setFilter(dialog->filter() | QDir::Hidden);
    dialog->setSizeGripEnabled(o.testFlag(ofEnableSizing));
    // Without ofEnableSizing the dialog is fixed at its size hint.
    if (!o.testFlag(ofEnableSizing))
        dialog->setFixedSize(dialog->sizeHint());

    const QStringList filters = NameFiltersOf(Request.Filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        // FilterIndex is 1-based; a value outside 1..count leaves the dialog's default filter
        // selected.
        if (Request.FilterIndex >= 1 && Request.FilterIndex <= filters.size())
            dialog->selectNameFilter(filters[Request.FilterIndex - 1]);
    }
    QString ext = Request.DefaultExt;
    // A leading dot is dropped, so ".txt" and "txt" give the same default suffix.
    if (ext.startsWith(u'.'))
        ext.remove(0, 1);
    dialog->setDefaultSuffix(ext);
    if (!Request.Title.isEmpty())
        dialog->setWindowTitle(Request.Title);
    if (!Request.InitialDir.isEmpty())
        dialog->setDirectory(Request.InitialDir);
    if (!Request.FileName.isEmpty())
        dialog->selectFile(Request.FileName);
    return dialog;
}

std::optional<QStringList> TSelectFile::RunFileDialog(const TSelectFileRequest& Request)
{
    // The unique_ptr destroys the dialog on every return path.
    const std::unique_ptr<QFileDialog> dialog = CreateFileDialog(Request);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->selectedFiles();
}

bool TSelectFile::Execute()
{
    TSelectFileRequest request;
    request.Owner = FOwner;
    request.Style = FStyle;
    request.FileName = FFileName;
    request.Filter = FFilter;
    request.FilterIndex = FFilterIndex;
    request.DefaultExt = FDefaultExt;
    request.Title = FTitle;
    request.InitialDir = FInitialDir;
    request.Options = FOptions;
    // A null RunDialog falls back to the real dialog.
    const std::optional<QStringList> chosen = RunDialog ? RunDialog(request) : RunFileDialog(request);
    if (!chosen)
        return false;
    // value(0) yields an empty name rather than failing when the list is empty.
    FFileName = chosen->value(0);
    FFiles = *chosen;
    return true;
}

void TSelectFile::Assign(const QObject* Source)
{
    if (const auto* source = qobject_cast<const TSelectFile*>(Source)) {
        // Assigning an object to itself changes nothing.
        if (source == this)
            return;
        FFileName = source->FFileName;
        FFiles = source->FFiles;
        FFilter = source->FFilter;
        // The selected filter belongs with the filter list it indexes.
        FFilterIndex = source->FFilterIndex;
        FDefaultExt = source->FDefaultExt;
        FTitle = source->FTitle;
        FInitialDir = source->FInitialDir;
        FOptions = source->FOptions;
        FStyle = source->FStyle;
        return;
    }
    // A null Source is named "nil" in the message.
    const QString sourceName = Source ? QString::fromLatin1(Source->metaObject()->className()) : QStringLiteral("nil");
    throw EConvertError(
        QString::fromUtf16(TextCannotAssign).arg(sourceName, QString::fromLatin1(metaObject()->className())));
}

// ---------------------------------------------------------------------------
// TRefFileEdit

TRefFileEdit::TRefFileEdit(QWidget* Parent) : TCustomRefEdit(Parent), FDialog(new TSelectFile(this))
{
    connect(Button(), &QPushButton::clicked, this, &TRefFileEdit::ButtonClick);
}

void TRefFileEdit::ButtonClick()
{
    // A cancelled dialog leaves the text as it is.
    if (FDialog->Execute())
        setText(FDialog->FileName());
}
