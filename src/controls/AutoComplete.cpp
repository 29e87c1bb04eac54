#include "controls/AutoComplete.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStringListModel>

#include <algorithm>

namespace {

// Shared by the enumerators: Skip moves on, and rewinds once it lands on or
// past the end.
TEnumResult SkipIn(int& current, std::uint32_t count, int size)
{
    const std::int64_t next = std::int64_t(current) + count;
    if (next < size) {
        current = int(next);
        return TEnumResult::Ok;
    }
    current = 0;
    return TEnumResult::False;
}

bool IsSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

// Keeps a runaway source from freezing the user interface.
constexpr int MaxCandidates = 10000;

}  // namespace

// ---------------------------------------------------------------------------
// TStringsEnumerator

TStringsEnumerator::TStringsEnumerator(QAbstractItemModel* AItems, int column) : FItems(AItems), FColumn(column) {}

int TStringsEnumerator::Count() const
{
    return FItems ? FItems->rowCount() : 0;
}

TEnumResult TStringsEnumerator::Next(std::uint32_t count, QStringList& items, std::uint32_t* fetched)
{
    std::uint32_t copied = 0;
    while (copied < count && FCurrentIndex < Count()) {
        items.append(FItems->index(FCurrentIndex, FColumn).data(Qt::DisplayRole).toString());
        ++FCurrentIndex;
        ++copied;
    }
    if (fetched)
        *fetched = copied;
    return copied == count ? TEnumResult::Ok : TEnumResult::False;
}

TEnumResult TStringsEnumerator::Skip(std::uint32_t count)
{
    return SkipIn(FCurrentIndex, count, Count());
}

TEnumResult TStringsEnumerator::Reset()
{
    FCurrentIndex = 0;
    return TEnumResult::Ok;
}

TEnumResult TStringsEnumerator::Clone(std::shared_ptr<TEnumString>& result) const
{
    auto clone = std::make_shared<TStringsEnumerator>(FItems.data(), FColumn);
    clone->FCurrentIndex = FCurrentIndex;
    result = std::move(clone);
    return TEnumResult::Ok;
}

// ---------------------------------------------------------------------------
// TFileSystemList

TEnumResult TFileSystemList::Next(std::uint32_t count, QStringList& items, std::uint32_t* fetched)
{
    std::uint32_t copied = 0;
    const QStringList& entries = FListing->Entries;
    while (copied < count && FCurrentIndex < entries.size()) {
        items.append(entries.at(FCurrentIndex++));
        ++copied;
    }
    if (fetched)
        *fetched = copied;
    return copied == count ? TEnumResult::Ok : TEnumResult::False;
}

TEnumResult TFileSystemList::Skip(std::uint32_t count)
{
    return SkipIn(FCurrentIndex, count, int(FListing->Entries.size()));
}

TEnumResult TFileSystemList::Reset()
{
    FCurrentIndex = 0;
    return TEnumResult::Ok;
}

TEnumResult TFileSystemList::Clone(std::shared_ptr<TEnumString>& result) const
{
    auto clone = std::make_shared<TFileSystemList>();
    clone->FOptions = FOptions;
    clone->FDirectory = FDirectory;
    clone->FListedKey = FListedKey;
    clone->FListing = FListing;
    clone->FCurrentIndex = FCurrentIndex;
    result = std::move(clone);
    return TEnumResult::Ok;
}

void TFileSystemList::SetOptions(TACListOptions options)
{
    FOptions = options;
}

void TFileSystemList::SetDirectory(const QString& folder)
{
    FDirectory = folder;
}

void TFileSystemList::Expand(const QString& typed)
{
    qsizetype cut = typed.size() - 1;
    while (cut >= 0 && !IsSeparator(typed.at(cut)))
        --cut;
    const QString folderPart = typed.left(cut + 1);  // with its trailing separator
    const bool hidden = typed.mid(cut + 1).startsWith(u'.');

    // The listing only changes with the folder part, so typing on in the same
    // folder reads the disk once.
    const QString key = folderPart + u'\n' + QString::number(FOptions.Byte()) + (hidden ? u'h' : u'-') + FDirectory;
    if (key == FListedKey)
        return;
    FListedKey = key;

    auto listing = std::make_shared<TListing>();
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (!FOptions.Contains(acloFileSysDirs))
        filters |= QDir::Files;
    if (hidden)
        filters |= QDir::Hidden;
    const bool useDirectory = FOptions.Contains(acloCurrentDir) && !FDirectory.isEmpty();

    auto list = [&](const QString& folder, const QString& prefix) {
        const QStringList names = QDir(folder).entryList(filters, QDir::Name | QDir::IgnoreCase);
        for (const QString& name : names)
            listing->Entries.append(prefix + name);
    };

    if (folderPart.isEmpty()) {
        if (useDirectory)
            list(FDirectory, QString());
        if (FOptions.Contains(acloMycomputer)) {
            for (const QFileInfo& drive : QDir::drives())
                listing->Entries.append(QDir::toNativeSeparators(drive.absoluteFilePath()));
        }
    } else if (!QDir::isRelativePath(folderPart)) {
        list(folderPart, folderPart);
    } else if (useDirectory) {
        list(QDir(FDirectory).filePath(folderPart), folderPart);
    }

    FListing = std::move(listing);
    FCurrentIndex = 0;
}

// ---------------------------------------------------------------------------
// TProcessStringList

TProcessStringList::TProcessStringList() : FModel(std::make_unique<QStringListModel>()) {}

TProcessStringList::~TProcessStringList() = default;

TProcessStringList& TProcessStringList::History()
{
    static TProcessStringList list;
    return list;
}

TProcessStringList& TProcessStringList::RecentlyUsed()
{
    static TProcessStringList list;
    return list;
}

void TProcessStringList::Add(const QString& text)
{
    if (text.isEmpty())
        return;
    QStringList entries = FModel->stringList();
    entries.removeIf([&](const QString& e) { return e.compare(text, Qt::CaseInsensitive) == 0; });
    entries.prepend(text);
    while (entries.size() > MaxEntries)
        entries.removeLast();
    FModel->setStringList(entries);
}

void TProcessStringList::Clear()
{
    FModel->setStringList({});
}

QStringList TProcessStringList::Entries() const
{
    return FModel->stringList();
}

std::shared_ptr<TEnumString> TProcessStringList::NewEnumerator()
{
    return std::make_shared<TStringsEnumerator>(FModel.get());
}

// ---------------------------------------------------------------------------
// TAutoComplete

TAutoComplete::TAutoComplete(QObject* parent) : QObject(parent) {}

TAutoComplete::~TAutoComplete()
{
    Enable(false);
    if (FCompleter) {
        // Detach first: the popup's focus proxy is the edit's focus holder,
        // and a widget that goes while it seems to hold the focus clears it.
        FCompleter->setWidget(nullptr);
        // The popup is a top-level window of its own; make sure it goes too.
        QPointer<QAbstractItemView> popup = FCompleter->popup();
        delete FCompleter;
        delete popup.data();
    }
}

bool TAutoComplete::Init(QLineEdit* edit, std::shared_ptr<TEnumString> source)
{
    if (!edit || !source || FEdit)
        return false;
    FEdit = edit;
    FSource = std::move(source);
    FTyped = edit->text();

    FModel = new QStringListModel(this);
    FCompleter = new QCompleter(FModel, this);
    FCompleter->setCompletionMode(QCompleter::PopupCompletion);
    FCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    FCompleter->setModelSorting(QCompleter::UnsortedModel);
    FCompleter->setMaxVisibleItems(12);
    // Keys typed while the popup shows are handed to the widget that holds the
    // focus: for the edit field of a combo box that is the box, its focus proxy.
    QWidget* keyTarget = edit->focusProxy() ? edit->focusProxy() : edit;
    FCompleter->setWidget(keyTarget);
    FCompleter->popup()->installEventFilter(this);
    keyTarget->installEventFilter(this);  // Up/Down for acoUpDownKeyDropsList

    connect(edit, &QLineEdit::textEdited, this, &TAutoComplete::EditTextEdited);
    connect(FCompleter, qOverload<const QString&>(&QCompleter::highlighted), this, [this](const QString& text) {
        // Like the list of a line edit: the highlighted entry shows in the field.
        ApplyText(text);
    });
    connect(FCompleter, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& text) {
        ApplyText(text);
        FTyped = text;
        emit Accepted(text);
    });
    return true;
}

void TAutoComplete::Enable(bool enable)
{
    FEnabled = enable;
    if (!enable)
        HideDropDown();
}

void TAutoComplete::SetOptions(TAutoCompleteOptions options)
{
    FOptions = options;
    if (!FCompleter)
        return;
    FCompleter->popup()->setLayoutDirection(options.Contains(acoRtlReading) ? Qt::RightToLeft : Qt::LeftToRight);
    if (!options.Contains(acoAutoSuggest))
        HideDropDown();
}

int TAutoComplete::GetDropDownStatus(QString* text) const
{
    const bool visible = FCompleter && FCompleter->popup()->isVisible();
    if (text) {
        text->clear();
        if (visible) {
            const QModelIndex current = FCompleter->popup()->currentIndex();
            if (current.isValid())
                *text = current.data(Qt::DisplayRole).toString();
        }
    }
    return visible ? ACDD_VISIBLE : 0;
}

bool TAutoComplete::HideDropDown()
{
    if (!FCompleter || !FCompleter->popup()->isVisible())
        return false;
    FCompleter->popup()->hide();
    return true;
}

bool TAutoComplete::eventFilter(QObject* watched, QEvent* event)
{
    if (FCompleter && watched == FCompleter->popup() && event->type() == QEvent::MouseButtonPress)
        return PressOutside(static_cast<QMouseEvent*>(event));
    if (!FCompleter || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QAbstractItemView* popup = FCompleter->popup();

    if (watched != popup) {
        // The edit's focus holder: Up/Down open the list of all matches.
        const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
        if (event->type() == QEvent::KeyPress && arrow && key->modifiers() == Qt::NoModifier && FEnabled
            && FOptions.Contains(acoUpDownKeyDropsList) && !popup->isVisible() && FEdit) {
            LoadCandidates(FEdit->text());
            ShowSuggestions(FEdit->text());
            return popup->isVisible();
        }
        return false;
    }
    if (!popup->isVisible())
        return false;

    const int code = key->key();
    if (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key, so that no shortcut of the window acts on it;
            // the key press itself then comes to the popup.
            event->accept();
            return true;
        }
        if (code == Qt::Key_Escape) {
            popup->hide();
            ApplyText(FTyped);
            return true;
        }
        return false;  // Enter: the completer accepts the highlighted entry
    }
    if (event->type() == QEvent::KeyPress && (code == Qt::Key_Tab || code == Qt::Key_Backtab)) {
        if (FOptions.Contains(acoUseTab)) {
            // Tab walks the list like the arrow keys.
            QKeyEvent arrow(QEvent::KeyPress, code == Qt::Key_Tab ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
            QCoreApplication::sendEvent(popup, &arrow);
            return true;
        }
        // Otherwise Tab moves the focus on, as without the list (the
        // completer would take it as Enter).
        popup->hide();
        if (QWidget* target = FCompleter->widget())
            QCoreApplication::sendEvent(target, event);
        return true;
    }
    return false;
}

bool TAutoComplete::PressOutside(QMouseEvent* event)
{
    QAbstractItemView* popup = FCompleter->popup();
    const QPoint global = event->globalPosition().toPoint();
    if (!popup->isVisible() || popup->rect().contains(popup->mapFromGlobal(global)))
        return false;
    // A click beside the list closes it, and a control of the edit's window
    // that was clicked takes the focus, as it would without the list. The
    // click itself goes no further.
    popup->hide();
    QWidget* window = FEdit ? FEdit->window() : nullptr;
    QWidget* target = window ? window->childAt(window->mapFromGlobal(global)) : nullptr;
    while (target && target != window && !((target->focusPolicy() & Qt::ClickFocus) && target->isEnabled()))
        target = target->parentWidget();
    if (target && target != window)
        target->setFocus(Qt::MouseFocusReason);
    return true;
}

void TAutoComplete::EditTextEdited(const QString& text)
{
    if (FApplying || !FEdit)
        return;
    const QString before = FTyped;
    FTyped = text;
    if (!FEnabled || !FSource)
        return;
    const bool suggest = FOptions.Contains(acoAutoSuggest);
    const bool append = FOptions.Contains(acoAutoAppend);
    if (!suggest && !append)
        return;
    if (text.isEmpty()) {
        HideDropDown();
        return;
    }
    LoadCandidates(text);
    // Append only when the user added to the end of what was typed, not after
    // deleting (so Backspace removes an appended rest for good).
    if (append && text.size() > before.size() && text.startsWith(before) && !FEdit->hasSelectedText()
        && FEdit->cursorPosition() == text.size())
        AppendRest(text);
    if (suggest)
        ShowSuggestions(text);
}

void TAutoComplete::ShowSuggestions(const QString& typed)
{
    FCompleter->setCompletionPrefix(typed);  // empty: every entry
    // As wide as the longest match (long paths), at least as wide as the field.
    QWidget* target = FCompleter->widget();
    QAbstractItemView* popup = FCompleter->popup();
    QAbstractItemModel* matches = FCompleter->completionModel();
    const QFontMetrics metrics(popup->font());
    int widest = 0;
    for (int row = 0; row < qMin(matches->rowCount(), 200); ++row)
        widest = qMax(widest, metrics.horizontalAdvance(matches->index(row, 0).data().toString()));
    QRect rect = target->rect();
    const int margins = 2 * popup->frameWidth() + popup->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    rect.setWidth(qMax(rect.width(), widest + margins));
    FCompleter->complete(rect);
}

void TAutoComplete::LoadCandidates(const QString& typed)
{
    if (auto* list = dynamic_cast<TACList*>(FSource.get()))
        list->Expand(typed);
    QStringList all;
    FSource->Reset();
    while (all.size() < MaxCandidates) {
        if (FSource->Next(64, all) != TEnumResult::Ok)
            break;
    }
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    all.removeAll(QString());
    // Resetting the model would lose the highlighted entry for nothing.
    if (all != FModel->stringList())
        FModel->setStringList(all);
}

void TAutoComplete::ApplyText(const QString& text)
{
    if (!FEdit || FEdit->text() == text)
        return;
    QScopedValueRollback<bool> guard(FApplying, true);
    // An edit, not a replacement: it is undoable and reads as user input.
    FEdit->selectAll();
    FEdit->insert(text);
}

void TAutoComplete::AppendRest(const QString& typed)
{
    const QStringList candidates = FModel->stringList();
    const auto match = std::find_if(candidates.begin(), candidates.end(), [&](const QString& c) {
        return c.size() > typed.size() && c.startsWith(typed, Qt::CaseInsensitive);
    });
    if (match == candidates.end())
        return;
    const QString rest = match->mid(typed.size());
    QScopedValueRollback<bool> guard(FApplying, true);
    FEdit->insert(rest);
    FEdit->setSelection(int(typed.size()), int(rest.size()));
}
