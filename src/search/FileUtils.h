// File-name masks and path joining for the folder walk.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

// A list of file-name masks separated by ";", compiled once and tested against
// every name the walk meets.
//
// The mask language: "*" any run of characters (also empty), "?" exactly one
// character, "[...]" one character of a set ("a-z" is a range, a leading "!"
// negates), any other character stands for itself. A character is a Unicode
// code point: a surrogate pair counts as one, a lone surrogate as one too.
// Only the ASCII letters a-z and A-Z ignore case; everything else must be
// equal (full-width letters are not folded). A "." is an ordinary character,
// so "*.*" needs a dot in the name. The pieces are not trimmed: " *.txt" only
// matches names that begin with a blank; an empty piece only matches an
// empty name, and an empty list matches nothing.
//
// Sets: a "-" between two characters is a range (reversed ends are put in
// order); a "-" right before the closing "]" stands for itself. A mask is
// invalid when a set has no closing "]", a set is empty ("[]", "[!]"), a
// range has no start ("[-a]", "[a-c-e]"), or the mask has more than 30 runs
// of "*". An invalid mask anywhere in the list makes every test of the list
// throw EInvalidMask, so the error shows at the first name tested whatever
// that name is.
class TMaskList {
public:
    explicit TMaskList(const QString& MaskList);
    ~TMaskList();
    TMaskList(const TMaskList&);
    TMaskList& operator=(const TMaskList&);

    // Throws EInvalidMask when the list holds an invalid mask.
    bool Matches(const QString& FileName) const;
    bool IsValid() const { return FError.isEmpty(); }
    const QString& ErrorMessage() const { return FError; }

    struct TMask;

private:
    QList<TMask> FMasks;
    QString FError;
};

// True when FileName matches one of the masks of MaskList (see TMaskList).
// Throws EInvalidMask.
bool MatchesMaskList(const QString& FileName, const QString& MaskList);

// True when Flag and Value share a bit.
bool HasFlag(int32_t Flag, int32_t Value);

// Joins a folder and a name with one separator, unless the folder already
// ends with one (on Windows also after a drive's ":"); an empty folder gives
// the name alone. Throws EInvalidPath when either part holds a character that
// no path may hold (NUL on Linux; control characters and <>"|?* on Windows).
QString JoinPath(const QString& Folder, const QString& Name);

// True when the character separates folders on this platform.
bool IsPathSeparator(QChar Ch);

// File names as the system gives them: bytes, which need not be UTF-8 (a
// Latin-1 name from an old archive, a Shift_JIS name from a Windows share).
// Paths travel through the program as QString; a byte that is not part of
// valid UTF-8 is held as the lone surrogate U+DC80 + byte, so every name read
// from a folder gives its own QString and goes back to the same bytes. Valid
// UTF-8 never decodes to a lone surrogate, so the two cannot be confused.
// Names are read as UTF-8 whatever the locale, as Qt reads them.
//
// A path that holds such bytes must never reach code that encodes a QString
// itself (QFile, QDir, QProcess, QUrl, the settings file): open it with the
// bytes of EncodeFileName, and show it with ReadableFileName.
QString DecodeFileName(QByteArrayView Bytes);
QByteArray EncodeFileName(QStringView Name);
// True when Name holds a byte that is not valid UTF-8 (see DecodeFileName).
bool HasUndecodableBytes(QStringView Name);
// Name for a person to read: each undecodable byte as "\xHH" (E9 -> "\xE9");
// other names unchanged.
QString ReadableFileName(const QString& Name);
// The current folder, by its bytes (QDir::currentPath loses undecodable ones).
QString CurrentFolder();
