// Auto-complete for edit fields: option sets, string sources and the adapter
// that shows suggestions for a QLineEdit.
//
// The pieces follow the shape of an auto-complete service with pluggable
// string lists:
//   - TAutoComplete: the auto-complete object. Init() it with an edit field
//     and a string source; Enable() it; SetOptions() chooses what it does
//     (acoAutoSuggest: a popup of matching entries under the field,
//     acoAutoAppend: the rest of the first match is appended to the typed text,
//     selected, so typing on replaces it); GetDropDownStatus() says whether its
//     popup shows.
//   - TEnumString: a string source enumerated with Next/Skip/Reset/Clone.
//     TACList (Expand) and TACList2 / TCurrentWorkingDirectory are optional
//     extra interfaces a source may offer; the adapter and the combo box find
//     them with dynamic_cast.
//   - Sources: TStringsEnumerator (a live view of an item model, e.g. a combo
//     box's items), TFileSystemList (folders, and files unless restricted, of
//     the path being typed), TProcessStringList (small per-process lists).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QAbstractItemModel;
class QCompleter;
class QLineEdit;
class QMouseEvent;
class QStringListModel;
class QWidget;

// A set of up to seven enumeration members held in one byte. Each member's
// enumerator value is its bit, so Byte() is exactly the flag word the
// auto-complete object takes.
template <typename E>
class TOptionSet {
public:
    constexpr TOptionSet() = default;
    constexpr TOptionSet(E member) : FBits(static_cast<std::uint8_t>(member)) {}
    static constexpr TOptionSet FromByte(std::uint8_t bits)
    {
        TOptionSet s;
        s.FBits = bits;
        return s;
    }

    constexpr std::uint8_t Byte() const { return FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool Contains(E member) const { return (FBits & static_cast<std::uint8_t>(member)) != 0; }

    constexpr TOptionSet operator|(TOptionSet other) const { return FromByte(FBits | other.FBits); }
    // Set difference: the members of this set that are not in other.
    constexpr TOptionSet operator-(TOptionSet other) const
    {
        return FromByte(static_cast<std::uint8_t>(FBits & ~other.FBits));
    }
    constexpr bool operator==(const TOptionSet&) const = default;

private:
    std::uint8_t FBits = 0;
};

// Options of the auto-complete object (bit values of the platform's ACO_* flags).
enum TAutoCompleteOption : std::uint8_t {
    acoAutoSuggest = 0x01,
    acoAutoAppend = 0x02,
    acoSearch = 0x04,
    acoFilterPrefixes = 0x08,
    acoUseTab = 0x10,
    acoUpDownKeyDropsList = 0x20,
    acoRtlReading = 0x40,
};
using TAutoCompleteOptions = TOptionSet<TAutoCompleteOption>;
constexpr TAutoCompleteOptions operator|(TAutoCompleteOption a, TAutoCompleteOption b)
{
    return TAutoCompleteOptions(a) | TAutoCompleteOptions(b);
}

// Options of the file-system list (bit values of the platform's ACLO_* flags).
enum TACListOption : std::uint8_t {
    acloCurrentDir = 0x01,
    acloMycomputer = 0x02,
    acloDesktop = 0x04,
    acloFavorites = 0x08,
    acloFileSysOnly = 0x10,
    acloFileSysDirs = 0x20,
    acloVirtualNamespace = 0x40,
};
using TACListOptions = TOptionSet<TACListOption>;
constexpr TACListOptions operator|(TACListOption a, TACListOption b)
{
    return TACListOptions(a) | TACListOptions(b);
}

static_assert(sizeof(TAutoCompleteOptions) == 1 && sizeof(TACListOptions) == 1);

// Which string list feeds a history box's suggestions.
enum TAutoCompleteSource : std::uint8_t {
    acsHistory,  // TProcessStringList::History()
    acsISF,      // TFileSystemList: folders of the path being typed
    acsMRU,      // TProcessStringList::RecentlyUsed()
    acsStrings,  // TStringsEnumerator over the box's own items
};

// Results of the enumeration calls: Ok (0) when the request was met in full,
// False (1) otherwise.
enum class TEnumResult { Ok = 0, False = 1 };

// A string source, enumerated from a current position.
class TEnumString {
public:
    virtual ~TEnumString() = default;
    // Appends up to count entries to items, from the current position on, and
    // advances past them. fetched, when given, receives how many were appended.
    // Ok exactly when count entries were appended.
    virtual TEnumResult Next(std::uint32_t count, QStringList& items, std::uint32_t* fetched = nullptr) = 0;
    // Moves the position on by count. Ok when it is still inside the list;
    // landing on or past the end rewinds to the start and answers False.
    virtual TEnumResult Skip(std::uint32_t count) = 0;
    virtual TEnumResult Reset() = 0;
    // A new, independent enumerator over the same strings at the same position.
    virtual TEnumResult Clone(std::shared_ptr<TEnumString>& result) const = 0;
};

// Optional: a source whose strings depend on the text typed so far.
class TACList {
public:
    virtual ~TACList() = default;
    virtual void Expand(const QString& typed) = 0;
};

// Optional: a source with list options.
class TACList2 : public TACList {
public:
    virtual void SetOptions(TACListOptions options) = 0;
    virtual TACListOptions GetOptions() const = 0;
};

// Optional: a source that resolves relative input against a folder.
class TCurrentWorkingDirectory {
public:
    virtual ~TCurrentWorkingDirectory() = default;
    virtual void SetDirectory(const QString& folder) = 0;
    virtual QString GetDirectory() const = 0;
};

// Enumerates the strings of column `column` of an item model, read live at
// every call: rows added after the enumerator was made are offered too. The
// model is neither owned nor copied; once it is destroyed the list is empty.
class TStringsEnumerator : public TEnumString {
public:
    explicit TStringsEnumerator(QAbstractItemModel* AItems, int column = 0);

    TEnumResult Next(std::uint32_t count, QStringList& items, std::uint32_t* fetched = nullptr) override;
    TEnumResult Skip(std::uint32_t count) override;
    TEnumResult Reset() override;
    TEnumResult Clone(std::shared_ptr<TEnumString>& result) const override;

    int CurrentIndex() const { return FCurrentIndex; }

private:
    int Count() const;

    QPointer<QAbstractItemModel> FItems;
    int FColumn;
    int FCurrentIndex = 0;
};

// Suggests the entries of the folder named by the text typed so far: for
// "/usr/l" it lists "/usr" and offers "/usr/lib", "/usr/local", ... (the
// adapter then keeps those that start with the typed text). With
// acloFileSysDirs only folders are offered, otherwise files as well. Input
// without a folder part offers the entries of the working directory when
// acloCurrentDir is set and the drive roots when acloMycomputer is set; a
// relative folder part is resolved against the working directory only with
// acloCurrentDir. Hidden entries are offered once the typed name starts with ".".
class TFileSystemList : public TEnumString, public TACList2, public TCurrentWorkingDirectory {
public:
    TFileSystemList() = default;

    TEnumResult Next(std::uint32_t count, QStringList& items, std::uint32_t* fetched = nullptr) override;
    TEnumResult Skip(std::uint32_t count) override;
    TEnumResult Reset() override;
    TEnumResult Clone(std::shared_ptr<TEnumString>& result) const override;

    void Expand(const QString& typed) override;
    void SetOptions(TACListOptions options) override;
    TACListOptions GetOptions() const override { return FOptions; }
    void SetDirectory(const QString& folder) override;
    QString GetDirectory() const override { return FDirectory; }

private:
    struct TListing {
        QStringList Entries;
    };
    TACListOptions FOptions;
    QString FDirectory;
    QString FListedKey;  // folder, options and hidden flag of the current listing
    std::shared_ptr<const TListing> FListing = std::make_shared<TListing>();
    int FCurrentIndex = 0;
};

// A small list of texts kept for the life of the process, most recent first,
// case-insensitively distinct and bounded; the stand-in for the platform's
// history and recently-used lists. History boxes whose source is acsHistory or
// acsMRU add their committed texts to the matching list.
class TProcessStringList {
public:
    static TProcessStringList& History();
    static TProcessStringList& RecentlyUsed();

    static constexpr int MaxEntries = 64;

    void Add(const QString& text);  // empty texts are not kept
    void Clear();
    QStringList Entries() const;
    std::shared_ptr<TEnumString> NewEnumerator();

    ~TProcessStringList();

private:
    TProcessStringList();
    std::unique_ptr<QStringListModel> FModel;
};

// The auto-complete object for one edit field. Suggestions are computed anew
// from the source whenever the user edits the text; text set by the program
// suggests nothing. Entries match when they start with the typed text, letter
// case ignored; they are offered sorted. While the popup shows, it takes Enter
// (accept the highlighted entry, or just close), Escape (close and restore the
// typed text) and the arrow keys; Enter and Escape never reach a shortcut or
// the window. Tab moves the focus on and closes the popup.
//
// Options acted on: acoAutoSuggest, acoAutoAppend, acoUseTab (Tab and
// Shift+Tab walk the popup), acoUpDownKeyDropsList (Up/Down in the field open
// the popup with every match, all entries when the field is empty),
// acoRtlReading (right-to-left popup). acoSearch and acoFilterPrefixes are
// kept in the options but change nothing here.
class TAutoComplete : public QObject {
    Q_OBJECT
public:
    static constexpr int ACDD_VISIBLE = 1;

    explicit TAutoComplete(QObject* parent = nullptr);
    ~TAutoComplete() override;

    // Attaches to edit and source. False, and nothing attached, when either is
    // missing or Init already succeeded.
    bool Init(QLineEdit* edit, std::shared_ptr<TEnumString> source);
    void Enable(bool enable);
    bool Enabled() const { return FEnabled; }
    void SetOptions(TAutoCompleteOptions options);
    TAutoCompleteOptions GetOptions() const { return FOptions; }

    // ACDD_VISIBLE while the suggestion popup shows, else 0. text, when given,
    // receives the highlighted entry (empty when none).
    int GetDropDownStatus(QString* text = nullptr) const;
    // Closes the suggestion popup; true when it was showing.
    bool HideDropDown();

signals:
    // The user accepted an entry of the popup (Enter or click).
    void Accepted(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A press of the mouse beside the showing popup; true when it was one.
    bool PressOutside(QMouseEvent* event);
    void EditTextEdited(const QString& text);
    void LoadCandidates(const QString& typed);
    void ShowSuggestions(const QString& typed);
    void ApplyText(const QString& text);
    void AppendRest(const QString& typed);

    QPointer<QLineEdit> FEdit;
    std::shared_ptr<TEnumString> FSource;
    QCompleter* FCompleter = nullptr;
    QStringListModel* FModel = nullptr;
    TAutoCompleteOptions FOptions;
    bool FEnabled = false;
    bool FApplying = false;  // our own edits of the text start no new suggestion
    QString FTyped;          // what the user typed, without an appended rest
};
