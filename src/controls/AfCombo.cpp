#include "controls/AfCombo.h"

#include "controls/ListKeys.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolTip>

namespace {

// An entry's value where its shown form differs from it.
constexpr int ValueRole = Qt::UserRole + 0x100;

}  // namespace

TCustomComboBoxAf::TCustomComboBoxAf(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // The history is kept by PushHistory, never by Enter.
    setInsertPolicy(QComboBox::NoInsert);
    // When editing finishes, QComboBox would replace the typed text by an
    // entry that equals it without regard to case ("ABC" becomes "abc"): a
    // search box must keep exactly what was typed.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    // The box's width must not follow the length of its history.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setMaxVisibleItems(8);

    connect(lineEdit(), &QLineEdit::textEdited, this, &TCustomComboBoxAf::EditTextEdited);
    connect(lineEdit(), &QLineEdit::textChanged, this, &TCustomComboBoxAf::EditTextChanged);
    connect(this, &QComboBox::activated, this, [this] { emit OnSelect(); });

    // QComboBox sets the edit text to some entry when entries come or go
    // (the first entry of an empty list, the neighbour of a removed current
    // entry); the text typed by the user must stay.
    QAbstractItemModel* items = model();
    connect(items, &QAbstractItemModel::rowsAboutToBeInserted, this, &TCustomComboBoxAf::BeginKeepText);
    connect(items, &QAbstractItemModel::rowsInserted, this, &TCustomComboBoxAf::EndKeepText);
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TCustomComboBoxAf::BeginKeepText);
    connect(items, &QAbstractItemModel::rowsRemoved, this, &TCustomComboBoxAf::EndKeepText);
    connect(items, &QAbstractItemModel::rowsAboutToBeMoved, this, &TCustomComboBoxAf::BeginKeepText);
    connect(items, &QAbstractItemModel::rowsMoved, this, &TCustomComboBoxAf::EndKeepText);
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &TCustomComboBoxAf::BeginKeepText);
    connect(items, &QAbstractItemModel::modelReset, this, &TCustomComboBoxAf::EndKeepText);

    view()->installEventFilter(this);
    if (QWidget* container = view()->parentWidget())
        container->installEventFilter(this);

    CreateAutoComplete();
}

TCustomComboBoxAf::~TCustomComboBoxAf()
{
    DestroyAutoComplete();
}

// ---------------------------------------------------------------------------
// History

int TCustomComboBoxAf::GetHistoryLimit() const
{
    return FMaxCount > 0 ? FMaxCount : count();
}

int TCustomComboBoxAf::FindHistory(const QString& Value) const
{
    for (int i = 0; i < count(); ++i) {
        if (ItemValue(i).compare(Value, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TCustomComboBoxAf::TrimHistory()
{
    while (count() > GetHistoryLimit())
        removeItem(count() - 1);
}

int TCustomComboBoxAf::PushHistory(const QString& Value)
{
    const int found = FindHistory(Value);
    BeginKeepText();
    if (found > 0) {
        QAbstractItemModel* items = model();
        const QMap<int, QVariant> data = items->itemData(items->index(found, modelColumn(), rootModelIndex()));
        removeItem(found);
        insertItem(0, QString());
        items->setItemData(items->index(0, modelColumn(), rootModelIndex()), data);
    } else if (found < 0) {
        const QString shown = Shown(Value);
        insertItem(0, shown);
        if (shown != Value)
            setItemData(0, Value, ValueRole);
        // One entry out for one in, even when the list was already too long.
        if (count() > GetHistoryLimit())
            removeItem(count() - 1);
    }
    setCurrentIndex(0);
    EndKeepText();

    if (FAutoCompleteSource == acsHistory)
        TProcessStringList::History().Add(Value);
    else if (FAutoCompleteSource == acsMRU)
        TProcessStringList::RecentlyUsed().Add(Value);

    SetText(Value);
    return found;
}

bool TCustomComboBoxAf::UpdateHistory()
{
    return PushHistory(Text()) != 0;
}

void TCustomComboBoxAf::SetMaxCount(int Value)
{
    if (Value == FMaxCount)
        return;
    FMaxCount = Value;
    TrimHistory();
}

QStringList TCustomComboBoxAf::Items() const
{
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(ItemValue(i));
    return items;
}

QString TCustomComboBoxAf::ItemValue(int Index) const
{
    const QVariant value = itemData(Index, ValueRole);
    return value.isValid() ? value.toString() : itemText(Index);
}

QString TCustomComboBoxAf::Text() const
{
    const QString text = lineEdit()->text();
    if (!FShownForm)
        return text;
    // The value behind the longest shown form the text begins with.
    qsizetype length = 0;
    QString value;
    const auto consider = [&](const QString& shown, const QString& behind) {
        if (shown.size() > length && text.startsWith(shown)) {
            length = shown.size();
            value = behind;
        }
    };
    if (!FShownText.isEmpty())
        consider(FShownText, FShownValue);
    for (int i = 0; i < count(); ++i) {
        const QVariant behind = itemData(i, ValueRole);
        if (behind.isValid())
            consider(itemText(i), behind.toString());
    }
    return length > 0 ? value + text.mid(length) : text;
}

void TCustomComboBoxAf::SetText(const QString& Value)
{
    const QString shown = Shown(Value);
    if (shown != Value) {
        FShownText = shown;
        FShownValue = Value;
    } else {
        FShownText.clear();
        FShownValue.clear();
    }
    if (lineEdit()->text() != shown)
        lineEdit()->setText(shown);
}

void TCustomComboBoxAf::BeginKeepText()
{
    if (FKeepText++ == 0)
        FKeptText = lineEdit()->text();
}

void TCustomComboBoxAf::EndKeepText()
{
    if (FKeepText == 1 && lineEdit()->text() != FKeptText)
        lineEdit()->setText(FKeptText);  // still counted as kept: no OnSetText
    --FKeepText;
}

// ---------------------------------------------------------------------------
// Edit text: user edits raise OnChange, replacements OnSetText

void TCustomComboBoxAf::EditTextEdited(const QString& text)
{
    // textChanged with the same text follows; it tells the edit apart from a
    // replacement.
    FEditedTexts.append(text);
}

void TCustomComboBoxAf::EditTextChanged(const QString& text)
{
    if (!FEditedTexts.isEmpty() && FEditedTexts.last() == text) {
        FEditedTexts.removeLast();
        emit OnChange();
        return;
    }
    if (FKeepText > 0 || FListOpen || FListClosing)
        return;
    ++FPendingSetText;
    QCoreApplication::postEvent(this, new QEvent(CM_EDITSETTEXT));
}

bool TCustomComboBoxAf::event(QEvent* e)
{
    if (e->type() == CM_EDITSETTEXT) {
        // Only the last of a burst raises the event.
        if (FPendingSetText > 0 && --FPendingSetText == 0)
            emit OnSetText(this);
        return true;
    }
    if (e->type() == QEvent::ToolTip && FTextTip) {
        ShowTextTip(static_cast<QHelpEvent*>(e)->globalPos());
        return true;
    }
    return QComboBox::event(e);
}

void TCustomComboBoxAf::ShowTextTip(const QPoint& globalPos)
{
    // The box's height stands for the width of the drop-down button.
    const int room = width() - height();
    const QString text = lineEdit()->text();
    if (fontMetrics().horizontalAdvance(text) > room)
        QToolTip::showText(globalPos, text, this);
    else
        QToolTip::hideText();
}

// ---------------------------------------------------------------------------
// Suggestions

void TCustomComboBoxAf::CreateAutoComplete()
{
    switch (FAutoCompleteSource) {
    case acsStrings:
        FStrEnum = std::make_shared<TStringsEnumerator>(model(), modelColumn());
        break;
    case acsISF:
        FStrEnum = std::make_shared<TFileSystemList>();
        break;
    case acsHistory:
        FStrEnum = TProcessStringList::History().NewEnumerator();
        break;
    case acsMRU:
        FStrEnum = TProcessStringList::RecentlyUsed().NewEnumerator();
        break;
    }
    FAutoCompleteIntf = std::make_unique<TAutoComplete>();
    if (FAutoCompleteIntf->Init(lineEdit(), FStrEnum))
        UpdateAutoComplete();
}

void TCustomComboBoxAf::DestroyAutoComplete()
{
    if (FAutoCompleteIntf)
        FAutoCompleteIntf->Enable(false);
    FAutoCompleteIntf.reset();
    FStrEnum.reset();
}

void TCustomComboBoxAf::UpdateAutoComplete()
{
    if (!FAutoCompleteIntf)
        return;
    const auto options = TAutoCompleteOptions::FromByte(FAutoCompleteOptions.Byte() & 0x7F);
    FAutoCompleteIntf->SetOptions(options);
    // Never while the box's own list is open; closing it comes back here.
    FAutoCompleteIntf->Enable(!options.Empty() && !FListOpen);
    if (FAutoCompleteSource == acsISF) {
        if (auto* list = dynamic_cast<TACList2*>(FStrEnum.get()))
            list->SetOptions(TACListOptions::FromByte(FAutoCompleteListOptions.Byte() & 0x7F));
        if (auto* folder = dynamic_cast<TCurrentWorkingDirectory*>(FStrEnum.get()))
            folder->SetDirectory(FWorkingDirectory);
    }
}

void TCustomComboBoxAf::SetAutoCompleteOptions(TAutoCompleteOptions Value)
{
    if (Value == FAutoCompleteOptions)
        return;
    FAutoCompleteOptions = Value;
    // The box's own type-ahead and the suggestions would fight over the text.
    if (Value.Contains(acoAutoSuggest)) {
        FAutoComplete = false;
        FAutoDropDown = false;
    }
    if (Value.Contains(acoAutoAppend))
        FAutoComplete = false;
    UpdateOwnCompleter();
    UpdateAutoComplete();
}

void TCustomComboBoxAf::SetAutoCompleteSource(TAutoCompleteSource Value)
{
    if (Value == FAutoCompleteSource)
        return;
    FAutoCompleteSource = Value;
    DestroyAutoComplete();
    CreateAutoComplete();
}

void TCustomComboBoxAf::SetAutoCompleteListOptions(TACListOptions Value)
{
    if (Value == FAutoCompleteListOptions)
        return;
    FAutoCompleteListOptions = Value;
    UpdateAutoComplete();
}

void TCustomComboBoxAf::SetWorkingDirectory(const QString& Value)
{
    if (Value == FWorkingDirectory)
        return;
    FWorkingDirectory = Value;
    UpdateAutoComplete();
}

void TCustomComboBoxAf::SetAutoComplete(bool Value)
{
    if (Value == FAutoComplete)
        return;
    FAutoComplete = Value;
    if (Value)
        FAutoCompleteOptions = FAutoCompleteOptions - (acoAutoSuggest | acoAutoAppend);
    UpdateOwnCompleter();
    UpdateAutoComplete();
}

void TCustomComboBoxAf::SetAutoDropDown(bool Value)
{
    if (Value == FAutoDropDown)
        return;
    FAutoDropDown = Value;
    if (Value)
        FAutoCompleteOptions = FAutoCompleteOptions - acoAutoSuggest;
    UpdateOwnCompleter();
    UpdateAutoComplete();
}

void TCustomComboBoxAf::UpdateOwnCompleter()
{
    // The line edit deletes a completer it owns when it is replaced; ours are
    // owned by the box.
    QPointer<QCompleter> old = completer();
    if (!FAutoComplete && !FAutoDropDown) {
        setCompleter(nullptr);
    } else {
        auto* own = new QCompleter(model(), this);
        own->setCaseSensitivity(Qt::CaseInsensitive);
        own->setCompletionColumn(modelColumn());
        // AutoDropDown: the whole list shows under the field as the user types,
        // the matching entry highlighted; AutoComplete alone: inline completion.
        own->setCompletionMode(FAutoDropDown ? QCompleter::UnfilteredPopupCompletion
                                             : QCompleter::InlineCompletion);
        setCompleter(own);
        if (FAutoDropDown)
            own->popup()->installEventFilter(this);
    }
    if (old && old.data() != completer())
        old->deleteLater();
}

bool TCustomComboBoxAf::SuggestDropedDown() const
{
    return FAutoCompleteIntf && FAutoCompleteIntf->GetDropDownStatus() == TAutoComplete::ACDD_VISIBLE;
}

bool TCustomComboBoxAf::CloseSuggestion()
{
    return FAutoCompleteIntf && FAutoCompleteIntf->HideDropDown();
}

// ---------------------------------------------------------------------------
// Own drop-down list

bool TCustomComboBoxAf::DroppedDown() const
{
    return view()->isVisible();
}

void TCustomComboBoxAf::showPopup()
{
    if (FAutoCompleteIntf)
        FAutoCompleteIntf->Enable(false);
    TrimHistory();

    int wanted = FDropDownWidth;
    if (FAutoDropDownWidth) {
        const QFontMetrics metrics(view()->font());
        int widest = 0;
        for (int i = 0; i < count(); ++i)
            widest = qMax(widest, metrics.horizontalAdvance(itemText(i)));
        int width = widest + qRound(8 * logicalDpiX() / 96.0);
        // The list's own item margins and frame come on top in Qt.
        width = qMax(width, view()->sizeHintForColumn(modelColumn())) + 2 * view()->frameWidth();
        if (count() > maxVisibleItems())
            width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view());
        wanted = qMax(wanted, width);
    }
    view()->setMinimumWidth(wanted > this->width() ? wanted : 0);

    FListOpen = true;
    emit OnDropDown();
    QComboBox::showPopup();
    if (!view()->isVisible())
        ListClosed();
}

void TCustomComboBoxAf::hidePopup()
{
    QComboBox::hidePopup();
    ListClosed();
}

void TCustomComboBoxAf::ListClosed()
{
    if (!FListOpen)
        return;
    FListOpen = false;
    // An entry picked from the list is put into the field right after the
    // list closed; that is no replacement by the program.
    FListClosing = true;
    QMetaObject::invokeMethod(this, [this] { FListClosing = false; }, Qt::QueuedConnection);
    emit OnCloseUp();
    UpdateAutoComplete();
}

// ---------------------------------------------------------------------------
// Keys, focus, events of the lists

bool TCustomComboBoxAf::eventFilter(QObject* watched, QEvent* e)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool ownPopup = widget && (widget == view() || (completer() && widget == completer()->popup()));
    // Enter and Escape belong to a showing list, not to the window's shortcuts.
    if (ownPopup && ClaimListKey(widget, e))
        FKeysDown.remove(static_cast<QKeyEvent*>(e)->key());
    if (widget && view() && widget == view()->parentWidget() && e->type() == QEvent::Hide)
        ListClosed();
    return QComboBox::eventFilter(watched, e);
}

void TCustomComboBoxAf::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (IsListKey(key)) {
        const bool ownPopup = completer() && completer()->completionMode() != QCompleter::InlineCompletion
                              && completer()->popup()->isVisible();
        // Keys handed on by a showing suggestion popup belong to it.
        if (SuggestDropedDown() || DroppedDown() || ownPopup)
            FKeysDown.remove(key);
        else
            FKeysDown.insert(key);
    }
    QComboBox::keyPressEvent(e);
}

void TCustomComboBoxAf::keyReleaseEvent(QKeyEvent* e)
{
    const int key = e->key();
    const bool counts = !IsListKey(key) || FKeysDown.remove(key);
    if (counts && !e->isAutoRepeat())
        emit OnKeyUp(key, e->modifiers());
    QComboBox::keyReleaseEvent(e);
}

void TCustomComboBoxAf::focusInEvent(QFocusEvent* e)
{
    QComboBox::focusInEvent(e);
    if (e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason)
        emit OnEnter();
}

void TCustomComboBoxAf::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason)
        emit OnExit();
}

void TCustomComboBoxAf::hideEvent(QHideEvent* e)
{
    CloseSuggestion();
    QComboBox::hideEvent(e);
}
