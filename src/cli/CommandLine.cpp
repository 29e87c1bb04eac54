/*
 * Reads the argument list into a TCommandLine in one pass. "--" options go through ReadLongOption,
 * switches set options through the FlagSwitches table and take values for C, F and P, and the
 * other arguments are kept as positional indexes. After the pass, positional arguments fill in the
 * file specification and the pattern that F and P left empty. The specification is then split at
 * its last separator (or, on Windows, colon) into Path and FileMask. Trailing separators are
 * trimmed from Path unless it is a root.
 */
#include "CommandLine.h"

#include "Texts.h"
#include "search/FileUtils.h"

#include <QDir>

#include <iterator>

namespace {

bool IsSwitch(const QString& Arg, const QString& SwitchChars)
{
    // Only the first character decides, and an empty argument is never a switch, so it becomes a
    // positional argument.
    return !Arg.isEmpty() && SwitchChars.contains(Arg.front());
}

// Digits only, in the given base, fitting 32 bits.
bool ParseUnsigned(QStringView Digits, int Base, uint32_t& Value)
{
    // An empty digit string fails, so "$" or "0x" alone gives the ANSI code page.
    if (Digits.isEmpty())
        return false;
    uint64_t V = 0;
    for (QChar Ch : Digits) {
        // QChar::isDigit also accepts digits of other scripts, hence the ASCII check; the letters
        // a to f count only in base 16.
        const int D = Ch.isDigit() && Ch.unicode() < 128 ? Ch.unicode() - '0'
                      : (Base == 16 && Ch.toLower() >= u'a' && Ch.toLower() <= u'f') ? Ch.toLower().unicode() - 'a' + 10
                                                                                      : -1;
        if (D < 0)
            return false;
        V = V * uint64_t(Base) + uint64_t(D);
        // Checked after each digit in 64 bits, so nothing wraps: "4294967296" reaches 429496729 *
        // 10 + 6, which is over UINT32_MAX, and fails.
        if (V > UINT32_MAX)
            return false;
    }
    Value = uint32_t(V);
    return true;
}

// Decimal, "$hex" or "0xhex"; anything else gives the ANSI code page.
uint32_t ReadCodePage(const QString& Text, uint32_t AnsiCodePage)
{
    uint32_t Value = 0;
    bool Ok;
    if (Text.startsWith(u'$'))
        Ok = ParseUnsigned(QStringView(Text).mid(1), 16, Value);
    else if (Text.startsWith(u"0x", Qt::CaseInsensitive))
        Ok = ParseUnsigned(QStringView(Text).mid(2), 16, Value);
    else
        Ok = ParseUnsigned(Text, 10, Value);
    // For example "$3A4" and "932" both give 932, while "sjis" or "-5" gives AnsiCodePage.
    return Ok ? Value : AnsiCodePage;
}

bool IsNameDelimiter(QChar Ch)
{
#ifdef Q_OS_WIN
    // A colon also ends the folder part, so "C:name.txt" splits into "C:" and "name.txt".
    if (Ch == u':')
        return true;
#endif
    return IsPathSeparator(Ch);
}

// The folder is cut off with its separator; a root keeps its separator, since
// without it "/" would be empty and "C:\" a drive's current folder.
bool IsRootFolder(const QString& Folder)
{
#ifdef Q_OS_WIN
    if (Folder.size() == 3 && Folder[1] == u':' && IsPathSeparator(Folder[2]))
        return true;
#endif
    return Folder.size() == 1 && IsPathSeparator(Folder[0]);
}

// Expands a name against the current folder into a full, cleaned path; a
// trailing separator (a folder without a mask) survives the cleaning.
QString ExpandFileName(const QString& Name, const QString& CurrentDir)
{
    if (Name.isEmpty())
        return Name;
    // Joined as text: QDir would pass the folder through the system's
    // encoding and lose the bytes of a name that is not UTF-8.
    QString Full = QDir::cleanPath(QDir::isAbsolutePath(Name) ? Name : CurrentDir + u'/' + Name);
    // cleanPath drops a trailing separator, so it is put back: "sub/" in "/home" becomes
    // "/home/sub/", which later splits into that folder and an empty mask.
    if (IsPathSeparator(Name.back()) && !IsPathSeparator(Full.back()))
        Full += QDir::separator();
    return Full;
}

}  // namespace

QString DefaultSwitchChars()
{
#ifdef Q_OS_WIN
    return QStringLiteral("-/");
#else
    return QStringLiteral("-");
#endif
}

namespace {

// One of Nubo's own options; false, with Error set, for an unknown one or a bad value.
bool ReadLongOption(const QString& Arg, TLongOptions& Options, QString& Error)
{
    if (Arg == u"--print") {
        Options.Print = true;
    } else if (Arg == u"--json") {
        Options.Json = true;
    } else if (Arg == u"--help") {
        Options.Help = true;
    } else if (Arg == u"--version") {
        Options.Version = true;
    } else if (Arg.startsWith(u"--threads=")) {
        uint32_t Threads = 0;
        // mid(10) skips "--threads="; an empty value, a non-digit or a count above 1024 is an
        // error.
        if (!ParseUnsigned(QStringView(Arg).mid(10), 10, Threads) || Threads > 1024) {
            Error = QStringView(TextBadThreads).arg(Arg.mid(10));
            return false;
        }
        Options.Threads = int(Threads);
    } else {
        Error = QStringView(TextUnknownOption).arg(Arg);
        return false;
    }
    return true;
}

}  // namespace

bool TCommandLine::Given(bool TSearchInfo::*Field) const
{
    // Bit N of FlagsGiven belongs to FlagSwitches[N]; a field not in the table gives false.
    for (size_t N = 0; N < std::size(FlagSwitches); ++N)
        if (FlagSwitches[N].Field == Field)
            return FlagsGiven & (1u << N);
    return false;
}

TCommandLine ReadCommandLine(const QStringList& Args, const QString& CurrentDir, uint32_t AnsiCodePage,
                             const QString& SwitchChars)
{
    TCommandLine Result;
    TSearchInfo& Request = Result.Request;
    QList<qsizetype> Positional;  // indexes in Args
    bool OptionsEnded = false;
    for (qsizetype I = 0; I < Args.size(); ++I) {
        const QString& Arg = Args[I];
        if (!OptionsEnded && Arg.startsWith(u"--")) {
            if (Arg.size() == 2)
                OptionsEnded = true;
            else if (!ReadLongOption(Arg, Result.Options, Result.Error))
                return Result;
            continue;
        }
        if (!IsSwitch(Arg, SwitchChars)) {
            Positional << I;
            continue;
        }
        // Each character after the first is checked against every flag letter, so "-di" sets
        // SubfolderToo and IgnoreCase, whatever the switch's length.
        for (qsizetype J = 1; J < Arg.size(); ++J) {
            for (size_t N = 0; N < std::size(FlagSwitches); ++N) {
                if (Arg[J].unicode() < 128 && Arg[J].toUpper() == QChar(FlagSwitches[N].Letter)) {
                    // "-D-" clears SubfolderToo; the "-" that follows matches no flag letter
                    // itself.
                    Request.*FlagSwitches[N].Field = !(J + 1 < Arg.size() && Arg[J + 1] == u'-');
                    Result.FlagsGiven |= 1u << N;
                }
            }
        }
        if (Arg.size() != 2)
            continue;
        const bool HasNext = I + 1 < Args.size();
        switch (Arg[1].toUpper().unicode()) {
        case u'C':
            Result.HasCodePage = true;
            // A switch or "--" argument that follows is not consumed as the value; it is read in
            // turn, and CodePage 0 means detect.
            if (!HasNext || IsSwitch(Args[I + 1], SwitchChars) || Args[I + 1].startsWith(u"--"))
                Request.CodePage = 0;
            else
                Request.CodePage = ReadCodePage(Args[++I], AnsiCodePage);
            break;
        case u'F':
            Result.FileSpec = HasNext ? ExpandFileName(Args[++I], CurrentDir) : QString();
            break;
        case u'P':
            Request.Pattern = HasNext ? Args[++I] : QString();
            Result.PatternArg = HasNext ? I : -1;
            break;
        default:
            break;
        }
    }
    if (Result.FileSpec.isEmpty() && !Positional.isEmpty())
        Result.FileSpec = Args[Positional.takeLast()];
    if (Request.Pattern.isEmpty() && !Positional.isEmpty()) {
        Result.PatternArg = Positional.last();
        Request.Pattern = Args[Result.PatternArg];
    }
    if (Request.Pattern.isEmpty())
        Result.PatternArg = -1;

    const QString& Spec = Result.FileSpec;
    qsizetype Cut = Spec.size();
    while (Cut > 0 && !IsNameDelimiter(Spec[Cut - 1]))
        --Cut;
    Request.Path = Spec.left(Cut);
    Request.FileMask = Spec.mid(Cut);
    while (Request.Path.size() > 1 && IsPathSeparator(Request.Path.back()) && !IsRootFolder(Request.Path))
        Request.Path.chop(1);
    Result.Start = !Request.Path.isEmpty() && !Request.FileMask.isEmpty() && !Request.Pattern.isEmpty();
    return Result;
}
