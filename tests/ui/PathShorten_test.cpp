/*
 * Tests ShortenPath, which fits a path into a width by putting "..." for leading folders, then
 * dropping the drive or root, then keeping only the file name, which is returned whole even when
 * it is still too wide. The first test measures with CharWidth, so each width is a character
 * count; the second measures with a real font. On Windows, paths use drives and backslashes;
 * elsewhere a backslash is an ordinary name character.
 */
#include "ui/PathShorten.h"

#include <QFont>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

// One pixel per character keeps the expected texts readable.
int CharWidth(const QString& S) { return int(S.size()); }

// One input path, the width it must fit, and the exact text expected.
struct Case {
    const char* Path;
    int Width;
    const char* Expected;
};

TEST(ShortenPath, DropsFoldersThenDriveThenAllButTheName)
{
    // Worked case: "/home/user/docs/memo.txt" is 24 wide; at 23, "home" (4) becomes "..." (3); at
    // 12, "/.../memo.txt" (13) is too wide, so the root goes, leaving ".../memo.txt" (12).
    const Case Cases[] = {
#ifdef Q_OS_WIN
        {"C:\\alpha\\beta\\gamma\\file.txt", 100, "C:\\alpha\\beta\\gamma\\file.txt"},  // fits
        {"C:\\alpha\\beta\\gamma\\file.txt", 28, "C:\\alpha\\beta\\gamma\\file.txt"},   // exactly
        {"C:\\alpha\\beta\\gamma\\file.txt", 27, "C:\\...\\beta\\gamma\\file.txt"},
        {"C:\\alpha\\beta\\gamma\\file.txt", 25, "C:\\...\\gamma\\file.txt"},
        {"C:\\alpha\\beta\\gamma\\file.txt", 20, "C:\\...\\file.txt"},
        {"C:\\alpha\\beta\\gamma\\file.txt", 14, "...\\file.txt"},
        {"C:\\alpha\\beta\\gamma\\file.txt", 11, "file.txt"},
        {"C:\\alpha\\beta\\gamma\\file.txt", 3, "file.txt"},  // the caller cuts what is left
        // A one-letter folder replaced by "..." grows, so it is skipped past.
        {"C:\\a\\b\\c\\file.txt", 16, "C:\\...\\file.txt"},
#else
        // A backslash is a name's own character, as in the readable form of
        // a byte that is not UTF-8.
        {"/tmp/arch\\xE9/n\\xE9.txt", 16, "/.../n\\xE9.txt"},
        {"/tmp/arch\\xE9/n\\xE9.txt", 11, "n\\xE9.txt"},
        {"/a/b\\c\\d/e\\f.txt", 15, "/.../e\\f.txt"},
        {"C:/alpha/beta/file.txt", 16, ".../file.txt"},  // no drive here
#endif
        {"/home/user/docs/memo.txt", 24, "/home/user/docs/memo.txt"},
        {"/home/user/docs/memo.txt", 23, "/.../user/docs/memo.txt"},
        {"/home/user/docs/memo.txt", 18, "/.../docs/memo.txt"},
        {"/home/user/docs/memo.txt", 13, "/.../memo.txt"},
        {"/home/user/docs/memo.txt", 12, ".../memo.txt"},
        {"/home/user/docs/memo.txt", 11, "memo.txt"},
        {"sub/dir/x.txt", 13, "sub/dir/x.txt"},
        {"sub/dir/x.txt", 12, ".../x.txt"},
        {"sub/dir/x.txt", 8, "x.txt"},
        {"x.txt", 2, "x.txt"},
        {"/日本語/資料/メモ.txt", 13, "/.../メモ.txt"},
    };
    for (const Case& C : Cases) {
        // The path and width go into any failure message, so a failing row can be found.
        SCOPED_TRACE(C.Path);
        SCOPED_TRACE(C.Width);
        // The measure is the third argument: here a function, in the next test a QFontMetrics.
        const QString Got = ShortenPath(QString::fromUtf8(C.Path), C.Width, CharWidth);
        EXPECT_EQ(Got.toStdString(), std::string(C.Expected));
    }
}

TEST(ShortenPath, MeasuresWithTheFont)
{
    const QFontMetrics Metrics{QFont()};
    const QString Path = QStringLiteral("/usr/share/doc/some/long/folder/name/readme.txt");
    const int Full = Metrics.horizontalAdvance(Path);
    // A width equal to the path's own advance must return the path unchanged.
    EXPECT_EQ(ShortenPath(Path, Full, Metrics), Path);
    const QString Short = ShortenPath(Path, Full / 2, Metrics);
    EXPECT_TRUE(Short.startsWith(QStringLiteral("/.../"))) << Short.toStdString();
    EXPECT_TRUE(Short.endsWith(QStringLiteral("/readme.txt")));
    // The shortened text must really fit the half width in this font.
    EXPECT_LE(Metrics.horizontalAdvance(Short), Full / 2);
}

}  // namespace
