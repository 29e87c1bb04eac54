// Where the settings file lives, and the ini file that holds it.
#pragma once

#include "search/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Special folders that GetSpecialFolderFileName knows.
enum TSpecialFolder {
    CSIDL_APPDATA = 0x001A,  // the per-user settings folder: $XDG_CONFIG_HOME, else ~/.config
};

// The special folder's path (without creating it); empty when it has none.
QString GetSpecialFolderPath(TSpecialFolder Folder);

// The special folder joined with RelativeName ("Maker/Program/File.ini"; "/"
// or "\" separate). The folder part is created with its missing parents; a
// failure is left for the first write to report.
QString GetSpecialFolderFileName(TSpecialFolder Folder, const QString& RelativeName);
QString GetAppDataFileName(const QString& RelativeName);

// A write the file system refused: "<path> に書き込めません".
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// Integers as ini values have them: optional sign, then decimal digits, or
// hexadecimal after "$" or "0x" (either case of x); 32 bits, hexadecimal
// wrapping like an unsigned number. No blanks.
std::optional<int32_t> ReadIniInteger(QStringView Text);

// An ini file with the profile rules: section and key names match without
// regard to case; a value read loses the blanks around it and then one pair
// of equal outer quotes (' or "); a key written again is rewritten in its
// line, a new key goes after the last line of its section, a new section at
// the end of the file. The text is UTF-8 with CR LF lines.
//
// The file is read once, when the object is made; writes change the copy in
// memory, and UpdateFile puts it on disk in one piece: written to a temporary
// file beside it and renamed over it, so a failed write leaves the old file
// whole. Lines the rules do not read (comments, blank lines) are kept.
class TAppIniFile {
public:
    explicit TAppIniFile(const QString& FileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
    int32_t ReadInteger(const QString& Section, const QString& Ident, int32_t Default) const;
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;

    // A line break in Value is written as a blank, so the value stays one line.
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    // Value in single quotes, so that its outer blanks and quotes survive a read.
    void WriteQuotedString(const QString& Section, const QString& Ident, const QString& Value);
    void WriteInteger(const QString& Section, const QString& Ident, int32_t Value);
    void WriteBool(const QString& Section, const QString& Ident, bool Value);

    // The key names of Section, in file order; empty for a missing section.
    QStringList ReadSection(const QString& Section) const;
    // The section names, in file order.
    QStringList ReadSections() const;
    // A section exists when it holds at least one key.
    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;

    // Removes the section's header and all its lines; a missing one is no error.
    void DeleteSection(const QString& Section);
    void EraseSection(const QString& Section) { DeleteSection(Section); }
    void DeleteKey(const QString& Section, const QString& Ident);
    // Erases every section, in file order.
    void Clear();

    // The text as UpdateFile would write it.
    QByteArray Contents() const;
    // Writes the file when its text differs from what was read (a file
    // whose settings did not change keeps its bytes and its time). Throws
    // EIniFileException when the file system refuses.
    void UpdateFile();

private:
    struct TLine {
        QString Text;
        enum TKind { Other, Header, Key } Kind = Other;
        QString Name;  // section name (Header) or key name (Key)
    };
    // [First, End) of a section's lines after its header; First == -1 when missing.
    struct TRange {
        qsizetype Header = -1;
        qsizetype End = -1;
    };

    static TLine ParseLine(const QString& Text);
    TRange FindSection(const QString& Section) const;
    qsizetype FindKey(const TRange& Range, const QString& Ident) const;
    [[noreturn]] void WriteError() const;

    QString FFileName;
    QList<TLine> FLines;
    QByteArray FSaved;  // Contents() as read, or as written last
    bool FExists = false;
};
