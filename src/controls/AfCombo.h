// TComboBoxAf: an editable combo box that keeps a most-recent-first history
// of committed texts in its own item list, suggests entries while the user
// types, and shows its whole text as a tool tip when it does not fit.
//
// Typical use (a search box):
//
//     auto* box = new TComboBoxAf(panel);
//     box->SetAutoCompleteOptions(acoAutoSuggest);   // also turns AutoComplete off
//     box->SetTextTip(true);
//     box->SetDropDownCount(16);
//     box->SetAutoDropDownWidth(true);
//     connect(box, &TComboBoxAf::OnChange, ...);     // the user edited the text
//     connect(box, &TComboBoxAf::OnSelect, ...);     // the user picked a list entry
//     ...
//     box->UpdateHistory();                          // commit the text when it is used
//
// A folder box: SetAutoCompleteSource(acsISF) and
// SetAutoCompleteListOptions(acloFileSysDirs) suggest existing folders of the
// path being typed.
//
// History. The items of the box are the history, index 0 the newest entry.
// PushHistory()/UpdateHistory() commit a text; MaxCount (8) bounds the list.
// Adding or removing items never changes the text in the edit field (set it
// with SetText); a plain QComboBox would replace it with another entry.
// Always editable; keep the box's own model and view (the suggestions and the
// key handling are tied to them).
//
// Keys. While the suggestion popup or the box's own list shows, Enter and
// Escape belong to that list: Enter accepts the highlighted entry (or just
// closes the list), Escape closes it. They reach no QShortcut and no
// keyPressEvent of the window, so the window can bind Enter/Escape to its own
// default and cancel actions. Without a popup both keys propagate as usual.
// SuggestDropedDown() tells whether the suggestion popup shows; CloseSuggestion()
// closes it.
#pragma once

#include "controls/AutoComplete.h"

#include <QComboBox>
#include <QEvent>
#include <QSet>

#include <functional>
#include <memory>

class TCustomComboBoxAf : public QComboBox {
    Q_OBJECT
public:
    // Posted to the box after its edit text was replaced; OnSetText follows
    // the last one of a burst.
    static constexpr QEvent::Type CM_EDITSETTEXT = QEvent::Type(0xB000 + 0x20C);

    explicit TCustomComboBoxAf(QWidget* parent = nullptr);
    ~TCustomComboBoxAf() override;

    // Puts Value at the top of the history and into the edit field. An entry
    // equal to Value without regard to letter case moves to the top with its
    // stored text (and data); otherwise Value is inserted at the top and, when
    // that makes the list longer than the limit, the last entry is removed.
    // The edit field shows Value itself. Returns the index the equal entry had,
    // or -1 when Value was new. An empty Value is an entry like any other.
    int PushHistory(const QString& Value);
    // Pushes Text(); true when the history changed, i.e. Text() was not
    // already the first entry.
    bool UpdateHistory();

    // True while the suggestion popup shows.
    bool SuggestDropedDown() const;
    // Closes the suggestion popup; true when it was showing.
    bool CloseSuggestion();
    // True while the box's own drop-down list shows.
    bool DroppedDown() const;

    // The edit field's text. Setting a different text counts as a replacement
    // (see OnSetText); setting the same text does nothing.
    QString Text() const;
    void SetText(const QString& Value);

    // How a value shows in the edit field and the list, for values a person
    // cannot read as they are (default: as they are). The box keeps each
    // value behind its shown form: Text() gives the value back for an edit
    // text that begins with the shown form of the last value set or of a
    // history entry (the rest as typed), and Items() gives the values.
    void SetShownForm(std::function<QString(const QString&)> Form) { FShownForm = std::move(Form); }

    // Opening the list switches the suggestions off, trims the history to
    // MaxCount and widens the list (AutoDropDownWidth, DropDownWidth);
    // closing it switches the suggestions on again.
    void showPopup() override;
    void hidePopup() override;

signals:
    // The user changed the text: typing, deleting, pasting, accepting or
    // browsing a suggestion. Not raised for text set by the program.
    void OnChange();
    // The user picked an entry of the box's own list (mouse, Enter, or the
    // arrow keys in the closed box). The edit field already shows it.
    void OnSelect();
    // Raised once after a burst of replacements of the whole edit text by the
    // program (SetText, PushHistory with a different text, picking an entry
    // by index...), when the event loop runs again. Typing raises nothing, nor
    // does picking an entry from the open list.
    void OnSetText(TCustomComboBoxAf* Sender);
    // Focus came from or went to another control of the window (not when a
    // popup opens or the window is deactivated).
    void OnEnter();
    void OnExit();
    // A key was released in the box. Enter and Escape count only when their
    // press did not go to a suggestion popup or the box's own list.
    void OnKeyUp(int Key, Qt::KeyboardModifiers Shift);
    void OnDropDown();
    void OnCloseUp();

protected:
    // Properties. TComboBoxAf makes them public.

    // Options of the suggestions; see TAutoCompleteOptions. Writing a
    // different value: acoAutoSuggest turns AutoComplete and AutoDropDown
    // off, acoAutoAppend turns AutoComplete off.
    TAutoCompleteOptions AutoCompleteOptions() const { return FAutoCompleteOptions; }
    void SetAutoCompleteOptions(TAutoCompleteOptions Value);
    // Which list the suggestions come from (default acsStrings: the box's own
    // history). Changing it recreates the suggestion objects.
    TAutoCompleteSource AutoCompleteSource() const { return FAutoCompleteSource; }
    void SetAutoCompleteSource(TAutoCompleteSource Value);
    // Options of the acsISF list: acloFileSysDirs (folders only),
    // acloCurrentDir (relative paths against WorkingDirectory), acloMycomputer.
    TACListOptions AutoCompleteListOptions() const { return FAutoCompleteListOptions; }
    void SetAutoCompleteListOptions(TACListOptions Value);
    // Folder that relative input is resolved against (acsISF with acloCurrentDir).
    QString WorkingDirectory() const { return FWorkingDirectory; }
    void SetWorkingDirectory(const QString& Value);
    // History limit, 8 by default; 0 or less: no limit. Lowering it removes
    // the oldest entries at once; an over-long list is also trimmed when its
    // drop-down list opens.
    int MaxCount() const { return FMaxCount; }
    void SetMaxCount(int Value);
    // When on, the tool tip shows the whole text if it is wider than the box
    // (less the drop-down button, taken as the box's height), else nothing;
    // toolTip() is then never shown.
    bool TextTip() const { return FTextTip; }
    void SetTextTip(bool Value) { FTextTip = Value; }
    // The box's own type-ahead: completion of the typed text from the list
    // (on by default). Turning it on removes acoAutoSuggest and acoAutoAppend
    // from AutoCompleteOptions.
    bool AutoComplete() const { return FAutoComplete; }
    void SetAutoComplete(bool Value);
    // The box's own list of all entries drops down while the user types (off
    // by default). Turning it on removes acoAutoSuggest.
    bool AutoDropDown() const { return FAutoDropDown; }
    void SetAutoDropDown(bool Value);
    // Visible entries of the drop-down list (default 8).
    int DropDownCount() const { return maxVisibleItems(); }
    void SetDropDownCount(int Value) { setMaxVisibleItems(Value); }
    // Width of the drop-down list in pixels when wider than the box (0: the box's width).
    int DropDownWidth() const { return FDropDownWidth; }
    void SetDropDownWidth(int Value) { FDropDownWidth = Value; }
    // Widen the drop-down list to its widest entry when that is wider than the box.
    bool AutoDropDownWidth() const { return FAutoDropDownWidth; }
    void SetAutoDropDownWidth(bool Value) { FAutoDropDownWidth = Value; }
    // The history entries, newest first (a copy; edit with the QComboBox
    // item functions or PushHistory).
    QStringList Items() const;

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QString Shown(const QString& Value) const { return FShownForm ? FShownForm(Value) : Value; }
    QString ItemValue(int Index) const;
    int GetHistoryLimit() const;
    int FindHistory(const QString& Value) const;
    void TrimHistory();
    void CreateAutoComplete();
    void DestroyAutoComplete();
    void UpdateAutoComplete();
    void UpdateOwnCompleter();
    void ListClosed();
    void ShowTextTip(const QPoint& globalPos);
    void EditTextEdited(const QString& text);
    void EditTextChanged(const QString& text);
    void BeginKeepText();
    void EndKeepText();

    TAutoCompleteOptions FAutoCompleteOptions;
    TAutoCompleteSource FAutoCompleteSource = acsStrings;
    TACListOptions FAutoCompleteListOptions;
    QString FWorkingDirectory;
    bool FTextTip = false;
    int FMaxCount = 8;
    std::unique_ptr<TAutoComplete> FAutoCompleteIntf;
    std::shared_ptr<TEnumString> FStrEnum;

    bool FAutoComplete = true;
    bool FAutoDropDown = false;
    bool FAutoDropDownWidth = false;
    int FDropDownWidth = 0;

    bool FListOpen = false;
    bool FListClosing = false;     // until the events of the closing have run
    int FKeepText = 0;             // > 0 while item changes must not touch the edit text
    QString FKeptText;
    QStringList FEditedTexts;      // texts announced by textEdited, awaiting textChanged
    int FPendingSetText = 0;       // CM_EDITSETTEXT events posted and not yet handled
    QSet<int> FKeysDown;           // Enter/Escape pressed in the box itself
    std::function<QString(const QString&)> FShownForm;
    QString FShownText, FShownValue;  // the last value set whose shown form differs, and that form
};

// The history combo box with its properties public.
class TComboBoxAf : public TCustomComboBoxAf {
    Q_OBJECT
public:
    using TCustomComboBoxAf::TCustomComboBoxAf;

    using TCustomComboBoxAf::AutoComplete;
    using TCustomComboBoxAf::AutoCompleteListOptions;
    using TCustomComboBoxAf::AutoCompleteOptions;
    using TCustomComboBoxAf::AutoCompleteSource;
    using TCustomComboBoxAf::AutoDropDown;
    using TCustomComboBoxAf::AutoDropDownWidth;
    using TCustomComboBoxAf::DropDownCount;
    using TCustomComboBoxAf::DropDownWidth;
    using TCustomComboBoxAf::Items;
    using TCustomComboBoxAf::MaxCount;
    using TCustomComboBoxAf::SetAutoComplete;
    using TCustomComboBoxAf::SetAutoCompleteListOptions;
    using TCustomComboBoxAf::SetAutoCompleteOptions;
    using TCustomComboBoxAf::SetAutoCompleteSource;
    using TCustomComboBoxAf::SetAutoDropDown;
    using TCustomComboBoxAf::SetAutoDropDownWidth;
    using TCustomComboBoxAf::SetDropDownCount;
    using TCustomComboBoxAf::SetDropDownWidth;
    using TCustomComboBoxAf::SetMaxCount;
    using TCustomComboBoxAf::SetTextTip;
    using TCustomComboBoxAf::SetWorkingDirectory;
    using TCustomComboBoxAf::TextTip;
    using TCustomComboBoxAf::WorkingDirectory;
};
