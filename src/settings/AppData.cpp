/*
 * Finds the per-user settings folder and keeps an INI file in memory as a list of parsed lines, so
 * reads and writes touch only the lines they concern and comments, blank lines and unknown text
 * stay in place. The constructor reads and splits the file, ParseLine sorts each line into header,
 * key or other, FindSection and FindKey locate lines by case-insensitive name, and the Write and
 * Delete methods edit the list. Only UpdateFile writes to disk, and only when the rendered lines
 * differ from those last read or saved.
 */
#include "settings/AppData.h"

#include "settings/Texts.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

// ---- Location -------------------------------------------------------------------

QString GetSpecialFolderPath(TSpecialFolder Folder)
{
    switch (Folder) {
    // On Windows this is APPDATA. Elsewhere it is XDG_CONFIG_HOME when that is absolute, else the
    // home folder's ".config", and an empty string when no home is known.
    case CSIDL_APPDATA: {
#ifdef Q_OS_WIN
        return QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
#else
        // An empty or relative value is to be ignored (XDG Base Directory).
        const QString Config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (!Config.isEmpty() && QDir::isAbsolutePath(Config))
            return Config;
        const QString Home = QDir::homePath();
        return Home.isEmpty() ? QString() : Home + QStringLiteral("/.config");
#endif
    }
    }
    // Any other folder gives an empty string.
    return QString();
}

QString GetSpecialFolderFileName(TSpecialFolder Folder, const QString& RelativeName)
{
    QString Relative = RelativeName;
    Relative.replace(u'\\', u'/');
    const qsizetype Slash = Relative.lastIndexOf(u'/');
    const QString Base = GetSpecialFolderPath(Folder);
    // Example: "sub\\x.ini" becomes "sub/x.ini" with Slash 3, so Dir is Base + "/sub" and the name
    // is "x.ini". With no slash, Slash is -1 and mid(0) keeps the whole name.
    const QString Dir = Slash < 0 ? Base : Base + u'/' + Relative.left(Slash);
    QDir().mkpath(Dir);  // a failure shows at the first write
    return QDir::toNativeSeparators(Dir + u'/' + Relative.mid(Slash + 1));
}

QString GetAppDataFileName(const QString& RelativeName)
{
    return GetSpecialFolderFileName(CSIDL_APPDATA, RelativeName);
}

// ---- Values ---------------------------------------------------------------------

std::optional<int32_t> ReadIniInteger(QStringView Text)
{
    // The sign comes before the prefix, so "-$10" reads as -16.
    bool Negative = false;
    if (!Text.isEmpty() && (Text[0] == u'-' || Text[0] == u'+')) {
        Negative = Text[0] == u'-';
        Text = Text.mid(1);
    }
    int Base = 10;
    if (Text.startsWith(u'$')) {
        Base = 16;
        Text = Text.mid(1);
    } else if (Text.startsWith(u"0x", Qt::CaseInsensitive)) {
        Base = 16;
        Text = Text.mid(2);
    }
    if (Text.isEmpty())
        return std::nullopt;
    uint64_t Value = 0;
    for (const QChar Ch : Text) {
        // 99 marks a character that is not a digit; it is above either base, so the next test
        // rejects it.
        const int Digit = Ch >= u'0' && Ch <= u'9'   ? Ch.unicode() - u'0'
                          : Ch >= u'a' && Ch <= u'f' ? Ch.unicode() - u'a' + 10
                          : Ch >= u'A' && Ch <= u'F' ? Ch.unicode() - u'A' + 10
                                                     : 99;
        if (Digit >= Base)
            return std::nullopt;
        Value = Value * uint64_t(Base) + uint64_t(Digit);
        // Testing after each digit keeps the uint64_t from overflowing: at most 0xFFFFFFFF * 16 +
        // 15 is reached.
        if (Value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Hexadecimal covers all 32 bits ("$FFFFFFFF" is -1); decimal the signed range.
    if (Base == 10 && Value > (Negative ? 0x80000000u : 0x7FFFFFFFu))
        return std::nullopt;
    // Negating in unsigned arithmetic lets "-2147483648" (Value 0x80000000) become INT32_MIN, and
    // "-$1" become -1.
    const uint32_t Bits = Negative ? uint32_t(0) - uint32_t(Value) : uint32_t(Value);
    return int32_t(Bits);
}

namespace {

bool IsBlank(QChar Ch) { return Ch == u' ' || Ch == u'\t'; }

// Only spaces and tabs are trimmed; CR has already been taken off each line.
QStringView TrimBlanks(QStringView Text)
{
    qsizetype First = 0;
    qsizetype Last = Text.size();
    while (First < Last && IsBlank(Text[First]))
        ++First;
    while (Last > First && IsBlank(Text[Last - 1]))
        --Last;
    return Text.mid(First, Last - First);
}

bool SameName(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

}  // namespace

// ---- The file -------------------------------------------------------------------

TAppIniFile::TAppIniFile(const QString& FileName) : FFileName(FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return;  // a missing or unreadable file reads as empty
    FExists = true;
    const QByteArray Bytes = File.readAll();
    // A UTF-8 byte-order mark is dropped before decoding.
    const QString Decoded = QString::fromUtf8(Bytes.startsWith("\xEF\xBB\xBF") ? Bytes.mid(3) : Bytes);
    QStringView Text = Decoded;
    // A final line break does not make an extra empty line, so "a\r\n" gives one line.
    if (Text.endsWith(u'\n'))
        Text.chop(1);
    if (!Text.isEmpty()) {
        for (QStringView Line : Text.split(u'\n')) {
            if (Line.endsWith(u'\r'))
                Line.chop(1);
            FLines.append(ParseLine(Line.toString()));
        }
    }
    // FSaved holds the lines as Contents renders them, not the bytes read.
    FSaved = Contents();
}

TAppIniFile::TLine TAppIniFile::ParseLine(const QString& Text)
{
    TLine Line;
    Line.Text = Text;
    const QStringView Trimmed = TrimBlanks(Text);
    // A line whose "]" never comes stays a plain line; "[]" is a header with an empty name.
    if (Trimmed.startsWith(u'[')) {
        const qsizetype Close = Trimmed.indexOf(u']');
        if (Close > 0) {
            Line.Kind = TLine::Header;
            Line.Name = TrimBlanks(Trimmed.mid(1, Close - 1)).toString();
        }
        return Line;
    }
    if (Trimmed.startsWith(u';'))
        return Line;  // a comment
    const qsizetype Equal = Trimmed.indexOf(u'=');
    // Equal > 0 means a line that begins with "=" is not a key.
    if (Equal > 0) {
        Line.Kind = TLine::Key;
        Line.Name = TrimBlanks(Trimmed.left(Equal)).toString();
    }
    return Line;
}

// The range runs from the first header with this name up to the line before the next header. A
// later section with the same name is never found here. When no header matches, Header keeps
// TRange's default, which callers test as negative.
TAppIniFile::TRange TAppIniFile::FindSection(const QString& Section) const
{
    TRange Range;
    for (qsizetype I = 0; I < FLines.size(); ++I) {
        if (FLines[I].Kind != TLine::Header)
            continue;
        if (Range.Header >= 0) {
            Range.End = I;
            return Range;
        }
        if (SameName(FLines[I].Name, Section))
            Range.Header = I;
    }
    if (Range.Header >= 0)
        Range.End = FLines.size();
    return Range;
}

qsizetype TAppIniFile::FindKey(const TRange& Range, const QString& Ident) const
{
    if (Range.Header < 0)
        return -1;
    // The first key with this name wins; a later duplicate is neither read nor rewritten.
    for (qsizetype I = Range.Header + 1; I < Range.End; ++I)
        if (FLines[I].Kind == TLine::Key && SameName(FLines[I].Name, Ident))
            return I;
    return -1;
}

QString TAppIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const
{
    const qsizetype At = FindKey(FindSection(Section), Ident);
    if (At < 0)
        return Default;
    const QString& Text = FLines[At].Text;
    // The value is whatever follows the first "=", with blanks trimmed.
    QStringView Value = TrimBlanks(QStringView(Text).mid(Text.indexOf(u'=') + 1));
    // Quotes are removed only when both ends carry the same one: "'abc'" gives abc, but "'abc"
    // stays as it is.
    if (Value.size() >= 2 && (Value.front() == u'\'' || Value.front() == u'"') && Value.back() == Value.front())
        Value = Value.mid(1, Value.size() - 2);
    return Value.toString();
}

int32_t TAppIniFile::ReadInteger(const QString& Section, const QString& Ident, int32_t Default) const
{
    // A missing or unparsable value gives Default.
    return ReadIniInteger(ReadString(Section, Ident, QString())).value_or(Default);
}

bool TAppIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const
{
    // Any nonzero integer is true; text such as "true" is not a number, so it gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TAppIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value)
{
    // A value is one line: a line break in it would end the value there and
    // turn the rest into lines of their own (keys, sections) at the next read.
    QString OneLine = Value;
    // CR LF is replaced first so that it becomes one blank, not two.
    OneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    OneLine.replace(u'\r', u' ');
    OneLine.replace(u'\n', u' ');
    const TLine Line{Ident + u'=' + OneLine, TLine::Key, Ident};
    const TRange Range = FindSection(Section);
    if (Range.Header < 0) {
        // A new section goes at the end, after a blank line.
        if (!FLines.isEmpty() && !TrimBlanks(FLines.back().Text).isEmpty())
            FLines.append(TLine{});
        FLines.append(TLine{u'[' + Section + u']', TLine::Header, Section});
        FLines.append(Line);
        return;
    }
    const qsizetype At = FindKey(Range, Ident);
    if (At >= 0) {
        // The whole line is rewritten, so the old spacing around "=" is lost.
        FLines[At] = Line;
        return;
    }
    // After the section's last line that is not blank.
    qsizetype After = Range.End;
    // Example: header at 0, keys at 1–2, a blank at 3 and the next header at 4 give End 4. After
    // then stops at 3, so the new key goes before the blank line.
    while (After - 1 > Range.Header && TrimBlanks(FLines[After - 1].Text).isEmpty())
        --After;
    FLines.insert(After, Line);
}

void TAppIniFile::WriteQuotedString(const QString& Section, const QString& Ident, const QString& Value)
{
    // Quoting keeps leading and trailing blanks, because ReadString trims before it strips the
    // quotes.
    WriteString(Section, Ident, u'\'' + Value + u'\'');
}

void TAppIniFile::WriteInteger(const QString& Section, const QString& Ident, int32_t Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

void TAppIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TAppIniFile::ReadSection(const QString& Section) const
{
    QStringList Names;
    const TRange Range = FindSection(Section);
    if (Range.Header < 0)
        return Names;
    for (qsizetype I = Range.Header + 1; I < Range.End; ++I)
        if (FLines[I].Kind == TLine::Key)
            Names << FLines[I].Name;
    return Names;
}

QStringList TAppIniFile::ReadSections() const
{
    QStringList Names;
    for (const TLine& Line : FLines)
        if (Line.Kind == TLine::Header)
            Names << Line.Name;
    return Names;
}

bool TAppIniFile::SectionExists(const QString& Section) const
{
    // A section that holds only comments or blanks counts as missing here.
    return !ReadSection(Section).isEmpty();
}

bool TAppIniFile::ValueExists(const QString& Section, const QString& Ident) const
{
    return FindKey(FindSection(Section), Ident) >= 0;
}

void TAppIniFile::DeleteSection(const QString& Section)
{
    const TRange Range = FindSection(Section);
    // The header, its keys and any comments and blank lines up to the next header are all removed.
    if (Range.Header >= 0)
        FLines.remove(Range.Header, Range.End - Range.Header);
}

void TAppIniFile::DeleteKey(const QString& Section, const QString& Ident)
{
    const qsizetype At = FindKey(FindSection(Section), Ident);
    if (At >= 0)
        FLines.remove(At);
}

void TAppIniFile::Clear()
{
    // ReadSections lists duplicate names, and each DeleteSection removes the first match, so every
    // copy goes. Lines before the first header stay.
    for (const QString& Section : ReadSections())
        DeleteSection(Section);
}

QByteArray TAppIniFile::Contents() const
{
    QString Text;
    for (const TLine& Line : FLines) {
        Text += Line.Text;
        // Every line ends in CR LF, the last one too.
        Text += QStringLiteral("\r\n");
    }
    return Text.toUtf8();
}

void TAppIniFile::WriteError() const
{
    throw EIniFileException(QString::fromUtf16(TextCannotWriteIni).arg(QDir::toNativeSeparators(FFileName)));
}

void TAppIniFile::UpdateFile()
{
    // Compared as written, so a file with other line ends or a byte-order
    // mark keeps them while its settings stay the same.
    const QByteArray Bytes = Contents();
    // A file that did not exist and still has no lines is not created.
    if (Bytes == FSaved && (FExists || FLines.isEmpty()))
        return;
    // A temporary file beside the old one, renamed over it once complete.
    QSaveFile File(FFileName);
    if (!File.open(QIODevice::WriteOnly))
        WriteError();
    if (File.write(Bytes) != Bytes.size())
        WriteError();
    if (!File.commit())
        WriteError();
    FSaved = Bytes;
    FExists = true;
}
