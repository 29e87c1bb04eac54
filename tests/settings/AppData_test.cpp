// The settings file's place and the ini file's rules: reading values,
// integers, rewriting in place, appending, erasing, and writing the file.
#include "settings/AppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Writes the bytes to "test.ini" in the given folder and returns its path. A failed open is only
// recorded as a test failure, so the caller still gets the path. Every call uses the same name, so
// a later call in one folder replaces the file.
QString WriteFile(const QTemporaryDir& Dir, const QByteArray& Bytes)
{
    const QString Path = Dir.filePath(u"test.ini"_s);
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
    return Path;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

TEST(AppData, SettingsFolderIsXdgConfigHomeElseDotConfigAndIsCreated)
{
    QTemporaryDir Dir;
    const QByteArray Saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", Dir.path().toLocal8Bit());
    // Both the backslash and the slash split folders, so the name lands at
    // Maker/Program/Program.ini under the config home. The folders are created, but the file
    // itself is not.
    const QString Name = GetAppDataFileName(u"Maker\\Program/Program.ini"_s);
    EXPECT_EQ(Name, Dir.path() + u"/Maker/Program/Program.ini"_s);
    EXPECT_TRUE(QFileInfo(Dir.path() + u"/Maker/Program"_s).isDir());
    EXPECT_FALSE(QFile::exists(Name));

    // A relative value does not count.
    qputenv("XDG_CONFIG_HOME", "relative/folder");
    // A value that is not an absolute path is ignored, exactly as if the variable were unset.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), QDir::homePath() + u"/.config"_s);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), QDir::homePath() + u"/.config"_s);
    qputenv("XDG_CONFIG_HOME", Saved);
}

// Outer blanks go first, then one matching pair of quotes. So "''twice''" keeps its inner pair,
// "'mixed\"" keeps both mismatched quotes, and a lone "'" is no pair.
TEST(IniFile, ReadingDropsOuterBlanksThenOnePairOfEqualQuotes)
{
    const struct {
        const char* Stored;
        const char* Read;
    } Cases[] = {
        {"plain", "plain"},
        {"  \tpadded \t ", "padded"},
        {"'quoted'", "quoted"},
        {"\"double\"", "double"},
        {"  ' blanks kept '  ", " blanks kept "},
        {"''twice''", "'twice'"},
        {"'mixed\"", "'mixed\""},
        {"'", "'"},
        {"''", ""},
        {"a = b", "a = b"},
        {"", ""},
    };
    for (const auto& Case : Cases) {
        QTemporaryDir Dir;
        // A present but empty value reads as "" and not as the default, because the key exists.
        const TAppIniFile Ini(WriteFile(Dir, "[S]\r\nKey=" + QByteArray(Case.Stored) + "\r\n"));
        EXPECT_EQ(Ini.ReadString(u"S"_s, u"Key"_s, u"default"_s).toStdString(), Case.Read) << Case.Stored;
    }
}

TEST(IniFile, NamesMatchWithoutCaseMissingOnesGiveTheDefault)
{
    QTemporaryDir Dir;
    // The ';' line is skipped, and blanks around the key and the value are trimmed before the
    // quotes go. Of the two "editor" sections, lookups find the first, giving "vi", while
    // ReadSections lists both spellings in file order.
    const TAppIniFile Ini(WriteFile(Dir, "; comment=1\n[Editor]\n  FileName = 'vi' \n[Empty]\n[editor]\nFileName=second\n"));
    EXPECT_EQ(Ini.ReadString(u"EDITOR"_s, u"filename"_s, u"x"_s), u"vi"_s);
    EXPECT_EQ(Ini.ReadString(u"Editor"_s, u"Missing"_s, u"x"_s), u"x"_s);
    EXPECT_EQ(Ini.ReadString(u"Missing"_s, u"FileName"_s, u"x"_s), u"x"_s);
    EXPECT_EQ(Ini.ReadSections(), QStringList({u"Editor"_s, u"Empty"_s, u"editor"_s}));
    EXPECT_EQ(Ini.ReadSection(u"EDITOR"_s), QStringList{u"FileName"_s});
    EXPECT_TRUE(Ini.SectionExists(u"editor"_s));
    EXPECT_FALSE(Ini.SectionExists(u"Empty"_s));  // a header without keys
    EXPECT_FALSE(Ini.SectionExists(u"Missing"_s));

    // A file that does not exist reads like an empty one: every read gives its default.
    const TAppIniFile None(Dir.filePath(u"absent.ini"_s));
    EXPECT_EQ(None.ReadInteger(u"S"_s, u"K"_s, 7), 7);
    EXPECT_TRUE(None.ReadSections().isEmpty());
}

// Hex takes a "$" or "0x" prefix. For example, $3A4 is 3*256 + 10*16 + 4 = 932. Hex is taken as a
// 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out of range and gives the
// default.
TEST(IniFile, IntegersAreDecimalOrHexAnythingElseGivesTheDefault)
{
    const struct {
        const char* Stored;
        std::optional<int32_t> Value;  // nullopt: the default
    } Cases[] = {
        {"12", 12},       {"-5", -5},          {"+3", 3},         {" 7 ", 7},
        {"$3A4", 932},    {"0x3A4", 932},      {"0X3a4", 932},    {"$FFFFFFFF", -1},
        {"-$10", -16},    {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", {}}, {"$100000000", {}}, {"yes", {}},      {"", {}},
        {"1.5", {}},      {"12a", {}},         {"0x", {}},        {"$", {}},
        {"- 1", {}},      {"１２", {}},
    };
    for (const auto& Case : Cases) {
        QTemporaryDir Dir;
        const TAppIniFile Ini(WriteFile(Dir, "[S]\nK=" + QByteArray(Case.Stored) + "\n"));
        EXPECT_EQ(Ini.ReadInteger(u"S"_s, u"K"_s, 4242), Case.Value.value_or(4242)) << Case.Stored;
    }

    // Booleans: non-zero is true; what is no integer gives the default.
    QTemporaryDir Dir;
    // 0x0 is the integer zero and so reads false; "yes" and the empty value are no integers and
    // give the default passed in.
    const TAppIniFile Ini(WriteFile(Dir, "[B]\nYes=yes\nHexZero=0x0\nTwo=2\nEmpty=\n"));
    EXPECT_TRUE(Ini.ReadBool(u"B"_s, u"Yes"_s, true));
    EXPECT_FALSE(Ini.ReadBool(u"B"_s, u"Yes"_s, false));
    EXPECT_FALSE(Ini.ReadBool(u"B"_s, u"HexZero"_s, true));
    EXPECT_TRUE(Ini.ReadBool(u"B"_s, u"Two"_s, false));
    EXPECT_TRUE(Ini.ReadBool(u"B"_s, u"Empty"_s, true));
}

TEST(IniFile, WritesRewriteInPlaceAppendToTheSectionAndEraseWholeSections)
{
    QTemporaryDir Dir;
    TAppIniFile Ini(WriteFile(Dir, "; kept\n[One]\nA=1\nB=2\n\n[Two]\nC=3\n[Three]\nD=4\n"));
    // Section and key names match without case. The line keeps its place, but its key is now
    // spelled as in this call.
    Ini.WriteInteger(u"ONE"_s, u"a"_s, 10);        // in place, the key as written now
    Ini.WriteString(u"One"_s, u"New"_s, u"n"_s);    // after B, before the blank line
    Ini.WriteQuotedString(u"Four"_s, u"E"_s, u" e "_s);  // a new section at the end
    Ini.DeleteSection(u"two"_s);
    Ini.DeleteSection(u"Missing"_s);
    Ini.WriteBool(u"Three"_s, u"F"_s, true);
    Ini.DeleteKey(u"Three"_s, u"D"_s);
    // Every line comes out with CRLF, although the file was read with LF. Section Two went with
    // its key up to the next header, and "F=1" took the place left by D.
    EXPECT_EQ(Ini.Contents().toStdString(),
              "; kept\r\n[One]\r\na=10\r\nB=2\r\nNew=n\r\n\r\n[Three]\r\nF=1\r\n\r\n[Four]\r\nE=' e '\r\n");

    // Erased and written again, a section moves to the end; the file keeps
    // one blank line between sections however often that happens.
    for (int Round = 0; Round < 2; ++Round) {
        // Each round moves One to the end. The expected text shows a single blank line before it,
        // not one more per round.
        Ini.DeleteSection(u"One"_s);
        Ini.WriteString(u"One"_s, u"0"_s, u"x"_s);
    }
    EXPECT_EQ(Ini.Contents().toStdString(), "; kept\r\n[Three]\r\nF=1\r\n\r\n[Four]\r\nE=' e '\r\n\r\n[One]\r\n0=x\r\n");

    // Clear drops every section but keeps the comment lines before the first header.
    Ini.Clear();
    EXPECT_EQ(Ini.Contents().toStdString(), "; kept\r\n");
}

TEST(IniFile, QuotedValuesSurviveTheFileWhateverTheyHold)
{
    const QString Values[] = {
        u" leading"_s, u"trailing "_s, u"'own quotes'"_s, u"\"double\""_s, u"%1 -n%i"_s,
        u"日本語の値"_s, u"a=b;c"_s, QString(5000, u'長'),  // no cut at 2,047 characters
    };
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"round.ini"_s);
    {
        TAppIniFile Ini(Path);
        for (int I = 0; I < int(std::size(Values)); ++I)
            Ini.WriteQuotedString(u"S"_s, QString::number(I), Values[I]);
        // The inner scope ends this object before a fresh one reads the written file.
        Ini.UpdateFile();
    }
    EXPECT_TRUE(ReadFile(Path).startsWith("[S]\r\n0=' leading'\r\n"));
    const TAppIniFile Ini(Path);
    for (int I = 0; I < int(std::size(Values)); ++I)
        EXPECT_EQ(Ini.ReadString(u"S"_s, QString::number(I), u"-"_s), Values[I]) << I;
}

TEST(IniFile, ALineBreakInAValueNeverBecomesALineOfItsOwn)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"breaks.ini"_s);
    {
        TAppIniFile Ini(Path);
        // Each line break, whether \r\n, \n or \r, becomes one space. So "[Editor]" stays inside
        // the value instead of starting a section, as the expected bytes show.
        Ini.WriteQuotedString(u"Pattern"_s, u"0"_s, u"a\r\n[Editor]\nFileName=/tmp/x\rb"_s);
        Ini.WriteString(u"Editor"_s, u"Parameters"_s, u"-n\n%1"_s);
        Ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(Path), "[Pattern]\r\n0='a [Editor] FileName=/tmp/x b'\r\n\r\n[Editor]\r\nParameters=-n %1\r\n");
    const TAppIniFile Ini(Path);
    EXPECT_EQ(Ini.ReadSections(), QStringList({u"Pattern"_s, u"Editor"_s}));
    EXPECT_EQ(Ini.ReadSection(u"Editor"_s), QStringList{u"Parameters"_s});
}

TEST(IniFile, UpdateFileLeavesAnUnchangedFileAloneAndReportsARefusedWrite)
{
    QTemporaryDir Dir;
    // LF lines and a UTF-8 mark: read as they are, and untouched while nothing changes.
    const QByteArray Original = "\xEF\xBB\xBF[S]\nK=値\n";
    const QString Path = WriteFile(Dir, Original);
    {
        TAppIniFile Ini(Path);
        Ini.WriteString(u"S"_s, u"K"_s, u"値"_s);  // the same line again
        Ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(Path), Original);
    {
        TAppIniFile Ini(Path);
        Ini.WriteString(u"S"_s, u"K"_s, u"新"_s);
        Ini.UpdateFile();
    }
    // A real change rewrites the whole file with CRLF lines and no UTF-8 mark.
    EXPECT_EQ(ReadFile(Path), "[S]\r\nK=新\r\n");
    // The folder holds only test.ini, so writing the file leaves no temporary file behind.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{u"test.ini"_s});  // no temporary left

    // A folder that cannot exist: a file stands where it would be.
    const QString Blocked = Dir.filePath(u"test.ini/Nubo.ini"_s);
    // The folder "test.ini" would need is taken by a file, so the write cannot happen.
    TAppIniFile Ini(Blocked);
    Ini.WriteString(u"S"_s, u"K"_s, u"v"_s);
    try {
        Ini.UpdateFile();
        ADD_FAILURE() << "the write was not refused";
    } catch (const EIniFileException& E) {
        // The message holds the path in native separators followed by a fixed Japanese phrase.
        EXPECT_EQ(E.Message(), QDir::toNativeSeparators(Blocked) + u" に書き込めません"_s);
    }
    // The refused write leaves the existing file as it was.
    EXPECT_EQ(ReadFile(Path), "[S]\r\nK=新\r\n");
}

}  // namespace
