// The window's settings through a real file: defaults, every key back as
// written, histories in file order, and the layout the writes leave.
#include "settings/MainSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray ReadFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
}

TEST(MainSettings, WithoutAFileEveryKeyHasItsDefault)
{
    QTemporaryDir Dir;
    const TMainSettings S = ReadMainSettings(TAppIniFile(Dir.filePath(u"none.ini"_s)), 20932);
    TMainSettings Expected;
    Expected.AutoDetect = true;
    Expected.CodePage = 20932;
    Expected.TabWidth = 4;
    Expected.FontName = u"FixedSys"_s;
    Expected.FontSize = 9;
    EXPECT_TRUE(S == Expected);
    EXPECT_TRUE(S.Editor.FileName.isEmpty() && S.Filer.Params.isEmpty() && S.Location.isEmpty());
    EXPECT_FALSE(S.SubfolderToo || S.ExcludeHidden || S.WholeWord || S.IgnoreCase || S.MultiLine);
}

TEST(MainSettings, EveryKeyComesBackAsWritten)
{
    TMainSettings S;
    S.Editor = {u"/usr/bin/my editor"_s, u"-g %1:%i:%d"_s};
    S.Filer = {u" '/opt/filer' "_s, u"\"%1\""_s};
    S.Location = {u"/home/user/資料"_s, u" /with blanks "_s};
    S.Mask = {u"*.txt;*.md"_s};
    S.Pattern = {u"'quoted'"_s, u"a=b"_s, u"  検索  "_s, QString(3000, u'x')};
    S.AutoDetect = false;
    S.CodePage = 65001;
    S.SubfolderToo = true;
    S.ExcludeHidden = false;
    S.WholeWord = true;
    S.IgnoreCase = true;
    S.MultiLine = true;
    S.TabWidth = 8;
    S.FontName = u"IPAGothic"_s;
    S.FontSize = 11;
    S.FontStyle = fsBold | fsUnderline;

    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"Nubo.ini"_s);
    {
        TAppIniFile Ini(Path);
        WriteMainSettings(Ini, S);
        Ini.UpdateFile();
    }
    const TMainSettings Back = ReadMainSettings(TAppIniFile(Path), 932);
    EXPECT_TRUE(Back == S);
    EXPECT_EQ(Back.Pattern, S.Pattern);
    EXPECT_EQ(Back.Filer.FileName, S.Filer.FileName);
    // Quoted strings in single quotes, the font name plain, Booleans as 1/0.
    const QByteArray Text = ReadFile(Path);
    EXPECT_TRUE(Text.startsWith("[Editor]\r\nFileName='/usr/bin/my editor'\r\nParameters='-g %1:%i:%d'\r\n\r\n[Filer]\r\n"))
        << Text.left(200).toStdString();
    EXPECT_TRUE(Text.contains("\r\n[Encode]\r\nAutoDetect=0\r\nCodePage=65001\r\n")) << Text.toStdString();
    EXPECT_TRUE(Text.endsWith("[Preview]\r\nTabWidth=8\r\nFontName=IPAGothic\r\nFontSize=11\r\nFontStyle=5\r\n"));
}

TEST(MainSettings, HistoriesReadInFileOrderAndAreRenumberedBehindTheOtherSections)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"Nubo.ini"_s);
    // Key names need not be numbers nor in order; more than eight are read.
    WriteFile(Path,
              "[Location]\r\n0='/first'\r\n\r\n"
              "[Pattern]\r\nzeta='p1'\r\n5='p2'\r\n1='p3'\r\nx='p4'\r\n2='p5'\r\n3='p6'\r\n4='p7'\r\n7='p8'\r\n6='p9'\r\n\r\n"
              "[Encode]\r\nAutoDetect=yes\r\nCodePage=0x3A4\r\n\r\n[SearchOption]\r\nWholeWord=1\r\n\r\n[Preview]\r\nTabWidth=2\r\n");
    TMainSettings S = ReadMainSettings(TAppIniFile(Path), 65001);
    EXPECT_EQ(S.Location, QStringList{u"/first"_s});
    EXPECT_EQ(S.Pattern, QStringList({u"p1"_s, u"p2"_s, u"p3"_s, u"p4"_s, u"p5"_s, u"p6"_s, u"p7"_s, u"p8"_s, u"p9"_s}));
    EXPECT_TRUE(S.AutoDetect);  // "yes" is no integer: the default
    EXPECT_EQ(S.CodePage, 932u);

    S.Location.clear();  // an empty history leaves no section
    S.Pattern = {u"new"_s, u"p1"_s};
    {
        TAppIniFile Ini(Path);
        WriteMainSettings(Ini, S);
        Ini.UpdateFile();
    }
    const QByteArray Text = ReadFile(Path);
    EXPECT_FALSE(Text.contains("[Location]"));
    // Rewritten in place where they stand; the histories go to the end.
    EXPECT_TRUE(Text.startsWith("[Encode]\r\nAutoDetect=1\r\nCodePage=932\r\n\r\n[SearchOption]\r\nWholeWord=1\r\n"))
        << Text.toStdString();
    EXPECT_TRUE(Text.endsWith("[Pattern]\r\n0='new'\r\n1='p1'\r\n")) << Text.toStdString();
    const qsizetype Preview = Text.indexOf("[Preview]");
    EXPECT_EQ(Text.indexOf("[Mask]"), -1);  // empty too
    EXPECT_LT(Preview, Text.indexOf("[Pattern]"));
}

// So is a folder named by bytes that are not UTF-8 (held as a lone
// surrogate each), which the file's UTF-8 cannot hold.
TEST(MainSettings, AHistoryEntryWithALineBreakIsLeftOutAndTheOthersKeepTheirOrder)
{
    TMainSettings S = ReadMainSettings(TAppIniFile(QString()), 932);
    S.Pattern = {u"first"_s, u"two\r\nlines"_s, u"[Editor]\nFileName=/tmp/x"_s, u"last"_s};
    S.Location = {u"/n"_s + QChar(0xDCE9), u"/\U00010080"_s, u"/d"_s + QChar(0xD800) + u"x"_s};
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(u"Nubo.ini"_s);
    {
        TAppIniFile Ini(Path);
        WriteMainSettings(Ini, S);
        Ini.UpdateFile();
    }
    EXPECT_TRUE(ReadFile(Path).contains("\r\n[Pattern]\r\n0='first'\r\n1='last'\r\n\r\n[Encode]\r\n"));
    const TMainSettings Back = ReadMainSettings(TAppIniFile(Path), 932);
    EXPECT_EQ(Back.Pattern, QStringList({u"first"_s, u"last"_s}));
    EXPECT_EQ(Back.Location, QStringList({u"/\U00010080"_s}));
    EXPECT_TRUE(Back.Editor == TExecuteRec{});
}

}  // namespace
