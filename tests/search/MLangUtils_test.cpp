#include "search/CodePageDetect.h"
#include "search/Errors.h"
#include "search/MLangUtils.h"
#include "search/SliceCount.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <string>

namespace {

QByteArray B(const char* Data, qsizetype Size = -1)
{
    return Size < 0 ? QByteArray(Data) : QByteArray(Data, Size);
}

// A UTF-16 literal, NUL characters included.
template <size_t N>
QString U(const char16_t (&Text)[N])
{
    return QString(reinterpret_cast<const QChar*>(Text), qsizetype(N - 1));
}

std::string Hex(const QString& Text)
{
    std::string R;
    for (QChar C : Text) {
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "%04X ", C.unicode());
        R += Buf;
    }
    return R;
}

QString Decode(uint32_t CodePage, const QByteArray& Bytes)
{
    return DecodeFileBytes(*CodePageToEncoding(CodePage), Bytes);
}

// UTF-16 bytes of a text, without a byte-order mark.
QByteArray Utf16(std::u16string_view Text, bool BigEndian)
{
    QByteArray R;
    for (char16_t C : Text) {
        R += char(BigEndian ? C >> 8 : C & 0xFF);
        R += char(BigEndian ? C & 0xFF : C >> 8);
    }
    return R;
}

}  // namespace

TEST(MLangUtils, SupportedSetInMenuOrder)
{
    const std::vector<std::pair<uint32_t, std::string>> Expected = {
        {932, "Shift-JIS"},    {1200, "UTF-16"},   {1201, "UTF-16BE"}, {20932, "JIS"},
        {50220, "iso-2022-jp"}, {51932, "EUC-JP"}, {65001, "UTF-8"},
    };
    const QList<TCodePageInfo>& List = SupportedCodePages();
    ASSERT_EQ(List.size(), qsizetype(Expected.size()));
    for (size_t I = 0; I < Expected.size(); ++I) {
        EXPECT_EQ(List[I].CodePage, Expected[I].first);
        EXPECT_EQ(List[I].Name, Expected[I].second);
        EXPECT_TRUE(IsSupportedCodePage(Expected[I].first));
    }
    for (uint32_t Other : {0u, 437u, 1252u, 20127u, 50221u, 65000u})
        EXPECT_FALSE(IsSupportedCodePage(Other)) << Other;
    EXPECT_TRUE(IsMLangAvailable());
}

TEST(MLangUtils, DecoderCodePageAndMark)
{
    const uint32_t Ansi = AnsiCodePage();
    EXPECT_TRUE(Ansi == 65001 || Ansi == 932 || Ansi == 20932) << Ansi;
    struct TCase {
        uint32_t Asked;
        uint32_t Reported;
        QByteArray Mark;
    } Cases[] = {
        {932, 932, {}},
        {1200, 1200, B("\xFF\xFE")},
        {1201, 1201, B("\xFE\xFF")},
        {20932, 20932, {}},
        {51932, 20932, {}},
        {50220, 50220, {}},
        {65001, 65001, B("\xEF\xBB\xBF")},
        {0, Ansi, CodePageToEncoding(Ansi)->Preamble()},
        {1252, Ansi, CodePageToEncoding(Ansi)->Preamble()},
        {uint32_t(-1), Ansi, CodePageToEncoding(Ansi)->Preamble()},
    };
    for (const TCase& C : Cases) {
        std::unique_ptr<TEncoding> E = CodePageToEncoding(C.Asked);
        EXPECT_EQ(E->CodePage(), C.Reported) << C.Asked;
        EXPECT_EQ(E->Preamble(), C.Mark) << C.Asked;
    }
}

// Whole-file decoding: the decoder's own mark is skipped, any other mark is
// text, invalid and truncated sequences become U+FFFD.
TEST(MLangUtils, DecodeTable)
{
    struct TCase {
        uint32_t CodePage;
        QByteArray Bytes;
        QString Text;
    } Cases[] = {
        // Marks
        {65001, B("\xEF\xBB\xBF" "a"), U(u"a")},
        {932, B("\xEF\xBB\xBF" "a"), U(u"\uFFFD\uFF7F" "a")},
        {1200, B("\xFF\xFE" "a\0", 4), U(u"a")},
        {1201, B("\xFF\xFE\0a", 4), U(u"\uFFFEa")},
        {1201, B("\xFE\xFF\0a", 4), U(u"a")},
        {65001, B("\xFF\xFE" "a"), U(u"\uFFFD\uFFFD" "a")},
        {1200, B("\xEF\xBB\xBF\0", 4), U(u"\uBBEF\u00BF")},
        // UTF-8: truncated and invalid sequences, surrogates, four bytes
        {65001, B("\xE3\x81\x82\xE3\x81"), U(u"\u3042\uFFFD")},
        {65001, B("\xE3\x81" "a"), U(u"\uFFFD" "a")},
        {65001, B("\xC0\xAF\xED\xA0\x80" "b"), U(u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "b")},
        {65001, B("\xF0\x9F\x98\x80"), U(u"\U0001F600")},
        {65001, B("\x80\xFF"), U(u"\uFFFD\uFFFD")},
        // UTF-16: an odd last byte is ignored, unpaired surrogates are replaced
        {1200, B("a\0b", 3), U(u"a")},
        {1201, B("\x30\x42\x30", 3), U(u"\u3042")},
        {1200, B("\x3D\xD8\x00\xDE", 4), U(u"\U0001F600")},
        {1200, B("\x3D\xD8" "a\0", 4), U(u"\uFFFD" "a")},
        {1200, B("\x00\xDE\x3D\xD8", 4), U(u"\uFFFD\uFFFD")},
        // 932: Windows' single bytes, a lead byte before a non-trail byte or at the end
        {932, B("\x1A\x1C\x7F\x80\xA0\xFD\xFE\xFF"), U(u"\u001A\u001C\u007F\u0080\uF8F0\uF8F1\uF8F2\uF8F3")},
        {932, B("\x82\xA0\x81\x0A\x88"), U(u"\u3042\uFFFD\n\uFFFD")},
        {932, B("\x87\x40\xFA\x40\xED\x40\xF0\x40\x85\x40"), U(u"\u2460\u2170\u7E8A\uE000\uFFFD")},
        // EUC-JP: two bytes, half-width kana, JIS X 0212, invalid and truncated
        {20932, B("\xA4\xA2\x8E\xB1\x8F\xB0\xA1"), U(u"\u3042\uFF71\u4E02")},
        {51932, B("\xA4\xA2\x80\xA4" "a\xA4"), U(u"\u3042\uFFFD\uFFFD" "a\uFFFD")},
        // ISO-2022-JP: JIS X 0208, half-width kana, an escape right after another
        {50220, B("\x1B$B$\"\x1B(B\x1B(I12\x1B(Ba"), U(u"\u3042\uFF71\uFF72" "a")},
        {50220, B("\x1B$@F|\x1B(B"), U(u"\u65E5")},
        // ISO-2022-JP: JIS X 0212, on its own and where a shift sends the
        // whole text to the general converter
        {50220, B("\x1B$(D0!\x1B(Ba"), U(u"\u4E02" "a")},
        {50220, B("\x1B$(D0!\x1B(Ba\x0E"), U(u"\u4E02" "a\uFFFD")},
        // eucJP-ms IBM extension kanji, read like their two-byte forms
        {20932, B("\x8F\xF4\xFB\x8F\xF4\xBD\x8F\xF4\xBE\x8F\xF3\xF3"), U(u"\u9AD9\uFA11\u5FB7\u2170")},
        {20932, B("\xFC\xE2\xF9\xF5\xF9\xFE\xFC\xF1"), U(u"\u9AD9\uFA11\u5FB7\u2170")},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Hex(Decode(C.CodePage, C.Bytes)), Hex(C.Text)) << C.CodePage << " " << C.Bytes.toHex().constData();
}

TEST(MLangUtils, NothingLeftToDecodeFails)
{
    for (uint32_t CodePage : {1200u, 1201u}) {
        const QByteArray Mark = CodePageToEncoding(CodePage)->Preamble();
        std::unique_ptr<TEncoding> E = CodePageToEncoding(CodePage);
        EXPECT_THROW(DecodeFileBytes(*E, Mark + "x"), EDecodeError) << CodePage;
        EXPECT_THROW(DecodeToSearchText(*E, Mark + "x"), EDecodeError) << CodePage;
        EXPECT_THROW(DecodeFileBytes(*E, B("x")), EDecodeError) << CodePage;
        EXPECT_EQ(DecodeFileBytes(*E, Mark), QString()) << CodePage;
        EXPECT_EQ(DecodeToSearchText(*E, Mark), QString()) << CodePage;
        EXPECT_EQ(DecodeFileBytes(*E, Mark + B("x\0", 2) + "y"), QString(CodePage == 1200 ? "x" : "\u7800"));
    }
    std::unique_ptr<TEncoding> Utf8 = CodePageToEncoding(65001);
    EXPECT_EQ(DecodeFileBytes(*Utf8, B("\xEF\xBB\xBF")), QString());
    EXPECT_EQ(DecodeFileBytes(*Utf8, QByteArray()), QString());
}

// The searched text: every line followed by CR LF; line starts point into it.
TEST(MLangUtils, SearchTextLines)
{
    struct TCase {
        uint32_t CodePage;
        QByteArray Bytes;
        QString Text;
        QList<qsizetype> Starts;
    } Cases[] = {
        {65001, {}, {}, {}},
        {65001, B("a"), U(u"a\r\n"), {0}},
        {65001, B("a\n"), U(u"a\r\n"), {0}},
        {65001, B("a\nb"), U(u"a\r\nb\r\n"), {0, 3}},
        {65001, B("a\r\nb\r\n"), U(u"a\r\nb\r\n"), {0, 3}},
        {65001, B("a\rb\r"), U(u"a\r\nb\r\n"), {0, 3}},
        {65001, B("\n"), U(u"\r\n"), {0}},
        {65001, B("\n\r\n\r"), U(u"\r\n\r\n\r\n"), {0, 2, 4}},
        {65001, B("a\r\r\nb"), U(u"a\r\n\r\nb\r\n"), {0, 3, 5}},
        {65001, B("a\0b\n\0", 5), U(u"a\0b\r\n\0\r\n"), {0, 5}},
        {65001, B("\xEF\xBB\xBF\n"), U(u"\r\n"), {0}},
        {932, B("\x82\xA0\n\x82\xA2\r\n"), U(u"\u3042\r\n\u3044\r\n"), {0, 3}},
        {932, B("\x81\n"), U(u"\uFFFD\r\n"), {0}},
        {20932, B("\xA4\xA2\r\xA4"), U(u"\u3042\r\n\uFFFD\r\n"), {0, 3}},
        {1200, B("\xFF\xFE" "a\0\r\0\n\0\n\0", 10), U(u"a\r\n\r\n"), {0, 3}},
        {1201, B("\0\r\0a", 4), U(u"\r\na\r\n"), {0, 2}},
        {50220, B("\x1B$B$\"\x1B(B\nx"), U(u"\u3042\r\nx\r\n"), {0, 3}},
    };
    for (const TCase& C : Cases) {
        QList<qsizetype> Starts;
        QString Text = DecodeToSearchText(*CodePageToEncoding(C.CodePage), C.Bytes, &Starts);
        EXPECT_EQ(Hex(Text), Hex(C.Text)) << C.CodePage << " " << C.Bytes.toHex().constData();
        EXPECT_EQ(Starts, C.Starts) << C.CodePage << " " << C.Bytes.toHex().constData();
    }
}

namespace {

// The searched text built the slow way from a plain decode.
QString ReferenceSearchText(const QString& Plain)
{
    QString R;
    QString Line;
    bool Open = false;
    for (qsizetype I = 0; I < Plain.size(); ++I) {
        QChar C = Plain[I];
        if (C == u'\r' || C == u'\n') {
            R += Line + QStringLiteral("\r\n");
            Line.clear();
            Open = false;
            if (C == u'\r' && I + 1 < Plain.size() && Plain[I + 1] == u'\n')
                ++I;
        } else {
            Line += C;
            Open = true;
        }
    }
    if (Open)
        R += Line + QStringLiteral("\r\n");
    return R;
}

}  // namespace

// Inputs several blocks long, with sequences and CR LF pairs cut at every
// possible place: the result must not depend on where blocks end.
TEST(MLangUtils, LargeInputsMatchPlainDecoding)
{
    const QString Piece = U(u"ab\u3042\u00E9\r\n\U0001F600\u6F22\r\n\n\rx\uFF71\u2460 ");
    QString Source;
    while (Source.size() < 300000)
        Source += Piece;
    // Text that each code page can carry, plus bytes that are invalid in it.
    struct TCase {
        uint32_t CodePage;
        QByteArray Bytes;
        QString Expected;
    };
    std::vector<TCase> Cases;
    QByteArray Utf8 = Source.toUtf8() + "\xE3\x81";
    Cases.push_back({65001, Utf8, Source + QChar(0xFFFD)});
    QByteArray Le(reinterpret_cast<const char*>(Source.utf16()), Source.size() * 2);
    Cases.push_back({1200, Le + "z", Source});
    QByteArray Be = Le;
    for (qsizetype I = 0; I + 1 < Be.size(); I += 2)
        std::swap(Be[I], Be[I + 1]);
    Cases.push_back({1201, Be, Source});
    QByteArray Sjis;
    QString SjisText;
    while (Sjis.size() < 200000) {
        Sjis += B("\x82\xA0" "a\r\n\xB1\x88\x9F\r\r\n\x81\n");
        SjisText += U(u"\u3042a\r\n\uFF71\u4E9C\r\r\n\uFFFD\n");
    }
    Cases.push_back({932, Sjis, SjisText});
    QByteArray Euc;
    QString EucText;
    while (Euc.size() < 200000) {
        Euc += B("\xA4\xA2\x8F\xB0\xA1\n\x8E\xB1\r\n");
        EucText += U(u"\u3042\u4E02\n\uFF71\r\n");
    }
    Cases.push_back({20932, Euc, EucText});
    // Long ASCII stretches, counted in vector lanes that must not wrap.
    const QByteArray Ascii = QByteArray("int x = 0;\r\nreturn x;\nx++;\r").repeated(20000);
    for (uint32_t CodePage : {65001u, 932u, 20932u})
        Cases.push_back({CodePage, Ascii, QString::fromLatin1(Ascii)});
    Cases.push_back({65001, QByteArray(10000, '\n'), QString(10000, u'\n')});
    Cases.push_back({932, QByteArray("\r\n").repeated(5000), QString("\r\n").repeated(5000)});
    for (const TCase& C : Cases) {
        std::unique_ptr<TEncoding> E = CodePageToEncoding(C.CodePage);
        QString Plain = E->GetString(C.Bytes.constData(), C.Bytes.size());
        EXPECT_TRUE(Plain == C.Expected) << C.CodePage;
        QList<qsizetype> Starts;
        QString Text = DecodeToSearchText(*E, C.Bytes, &Starts);
        QString Reference = ReferenceSearchText(Plain);
        EXPECT_TRUE(Text == Reference) << C.CodePage;
        ASSERT_FALSE(Starts.isEmpty());
        EXPECT_EQ(Starts.front(), 0);
        for (qsizetype I = 1; I < Starts.size(); ++I) {
            ASSERT_EQ(Text.mid(Starts[I] - 2, 2), QString("\r\n")) << C.CodePage << " line " << I;
        }
        EXPECT_EQ(Text.count(QString("\r\n")), Starts.size()) << C.CodePage;
        const TSearchTextSize Size = CountSearchText(*E, C.Bytes.constData(), C.Bytes.size());
        EXPECT_EQ(Size.Units, Text.size()) << C.CodePage;
        EXPECT_EQ(Size.Lines, Starts.size()) << C.CodePage;
    }
}

namespace {

// A piece of input and the text it decodes to on its own; the pieces of a
// code page decode the same one after another as alone.
struct TPiece {
    QByteArray Bytes;
    QString Text;
};

std::vector<TPiece> PiecesOf(uint32_t CodePage)
{
    std::vector<TPiece> Ascii = {
        {"a", "a"}, {" ", " "}, {"\r", "\r"}, {"\n", "\n"}, {"\r\n", "\r\n"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789"},
    };
    std::vector<TPiece> Other;
    switch (CodePage) {
    case 65001:
        Other = {{"\xC3\xA9", U(u"\u00E9")}, {"\xE3\x81\x82", U(u"\u3042")},
                 {"\xF0\x9F\x98\x80", U(u"\U0001F600")}, {"\xFF", U(u"\uFFFD")}};
        break;
    case 932:
        Other = {{"\x82\xA0", U(u"\u3042")}, {"\xB1", U(u"\uFF71")}, {"\x85\x40", U(u"\uFFFD")}, {"\x80", U(u"\u0080")}};
        break;
    case 20932:
        Other = {{"\xA4\xA2", U(u"\u3042")}, {"\x8E\xB1", U(u"\uFF71")}, {"\x8F\xB0\xA1", U(u"\u4E02")}, {"\x80", U(u"\uFFFD")}};
        break;
    case 50220:  // each piece ends in ASCII; the last two leave the common form
        Other = {{"\x1B$B$\"\x1B(B", U(u"\u3042")}, {"\x1B(I12\x1B(B", U(u"\uFF71\uFF72")},
                 {"\x1B$@F|$\"\x1B(B", U(u"\u65E5\u3042")}, {"\x1B$B$\"\n", U(u"\u3042\n")},
                 {"\x1B(J\\~\x1B(B", U(u"\u00A5\u203E")}};
        break;
    default: {  // UTF-16: every piece in units, bytes in the code page's order
        for (const TPiece& P : Ascii)
            Other.push_back({{}, P.Text});
        Other.push_back({{}, U(u"\u3042")});
        Other.push_back({{}, U(u"\U0001F600")});
        Other.push_back({{}, U(u"\u00E9\u6F22")});
        for (TPiece& P : Other)
            for (QChar C : P.Text) {
                const char Hi = char(C.unicode() >> 8), Lo = char(C.unicode() & 0xFF);
                const char Unit[2] = {CodePage == 1201 ? Hi : Lo, CodePage == 1201 ? Lo : Hi};
                P.Bytes += QByteArray(Unit, 2);
            }
        Other.push_back({CodePage == 1201 ? B("\xDC\x00", 2) : B("\x00\xDC", 2), U(u"\uFFFD")});  // a lone low surrogate
        return Other;
    }
    }
    Other.insert(Other.end(), Ascii.begin(), Ascii.end());
    return Other;
}

}  // namespace

// The ASCII stretches go through the decoders 16 bytes at a time: a line
// break or another character at every place around those blocks, and random
// mixtures, decode as the pieces they are made of.
TEST(MLangUtils, PiecesDecodeAlikeWhereverTheyFall)
{
    for (uint32_t CodePage : {65001u, 932u, 20932u, 50220u, 1200u, 1201u}) {
        const std::vector<TPiece> Pieces = PiecesOf(CodePage);
        const TPiece& Letter = Pieces[CodePage == 1200 || CodePage == 1201 ? 0 : Pieces.size() - 6];
        std::vector<std::vector<const TPiece*>> Inputs;
        // One piece or two after 0 to 40 letters, followed by 0 or 20 letters.
        for (const TPiece& First : Pieces)
            for (const TPiece* Second : {(const TPiece*)nullptr, &Pieces[0], &Pieces[2], &Pieces[3]})
                for (int Before = 0; Before <= 40; ++Before)
                    for (int After : {0, 20}) {
                        std::vector<const TPiece*> In(size_t(Before), &Letter);
                        In.push_back(&First);
                        if (Second)
                            In.push_back(Second);
                        In.insert(In.end(), size_t(After), &Letter);
                        Inputs.push_back(In);
                    }
        std::mt19937 Random(CodePage);
        for (int I = 0; I < 300; ++I) {
            std::vector<const TPiece*> In(Random() % 120);
            for (const TPiece*& P : In)
                P = &Pieces[Random() % Pieces.size()];
            Inputs.push_back(In);
        }
        std::unique_ptr<TEncoding> E = CodePageToEncoding(CodePage);
        for (const std::vector<const TPiece*>& In : Inputs) {
            QByteArray Bytes;
            QString Plain;
            for (const TPiece* P : In) {
                Bytes += P->Bytes;
                Plain += P->Text;
            }
            if (Bytes.isEmpty())
                continue;
            ASSERT_EQ(Hex(E->GetString(Bytes.constData(), Bytes.size())), Hex(Plain))
                << CodePage << " " << Bytes.toHex().constData();
            QList<qsizetype> Starts;
            const QString Text = DecodeToSearchText(*E, Bytes, &Starts);
            const QString Reference = ReferenceSearchText(Plain);
            ASSERT_EQ(Hex(Text), Hex(Reference)) << CodePage << " " << Bytes.toHex().constData();
            QList<qsizetype> ReferenceStarts;
            for (qsizetype At = 0; At < Reference.size(); At = Reference.indexOf(u'\n', At) + 1)
                ReferenceStarts.append(At);
            ASSERT_EQ(Starts, ReferenceStarts) << CodePage << " " << Bytes.toHex().constData();
            const TSearchTextSize Size = CountSearchText(*E, Bytes.constData(), Bytes.size());
            ASSERT_EQ(Size.Units, Reference.size()) << CodePage << " " << Bytes.toHex().constData();
            ASSERT_EQ(Size.Lines, ReferenceStarts.size()) << CodePage << " " << Bytes.toHex().constData();
        }
    }
}

namespace {

struct TKnownDifference {
    const char* Set;
    const char* Category;
    const char* First;  // input bytes in hex; empty: the whole category
    const char* Last;
};

// Where our decoders knowingly differ from the Windows tables.
const TKnownDifference KnownDifferences[] = {
    // ICU's EUC-JP takes the Microsoft forms (A1C1 U+FF5E, ...) for six codes.
    {"win-20932", "jis0208", "a1c1", "a1c2"},
    {"win-20932", "jis0208", "a1dd", "a1dd"},
    {"win-20932", "jis0208", "a1f1", "a1f2"},
    {"win-20932", "jis0208", "a2cc", "a2cc"},
    // NEC row 13: one code differs, nine that Windows leaves unmapped are mapped.
    {"win-20932", "jis0208-nec13", "ade0", "ade0"},
    {"win-20932", "double-unmapped", "adf0", "adfc"},
    // Rows 89-92 decode as the IBM extension kanji, not as private use.
    {"win-20932", "double-pua", "f9a1", "fcfe"},
    // Windows' own two-byte form of JIS X 0212 is not read.
    {"win-20932", "win-0212-2byte", "", ""},
    // ISO-2022-JP: raw 8-bit and SO/SI kana are not read; ESC ( J is JIS Roman.
    {"win-50220", "kana-8bit", "", ""},
    {"win-50220", "kana-SO/SI", "", ""},
    {"win-50220", "roman-esc(J", "1b284a5c1b2842", "1b284a5c1b2842"},
    {"win-50220", "roman-esc(J", "1b284a7e1b2842", "1b284a7e1b2842"},
};

bool IsKnownDifference(const QByteArray& Set, const QByteArray& Category, const QByteArray& Input)
{
    for (const TKnownDifference& K : KnownDifferences) {
        if (Set != K.Set || Category != K.Category)
            continue;
        if (!*K.First)
            return true;
        if (Input.size() == qsizetype(std::strlen(K.First)) && Input >= K.First && Input <= K.Last)
            return true;
    }
    return false;
}

}  // namespace

// Every case of the Windows-derived tables decodes as Windows does, apart
// from the documented differences. "!" in a table means unmapped: any
// substitute, with the byte after a lead byte surviving when it is no trail byte.
TEST(MLangUtils, ConformsToWindowsTables)
{
    for (const char* Set : {"win-932", "win-20932", "win-50220"}) {
        QFile F(QString(NUBO_TESTDATA_DIR "/encoding/derived/") + Set + ".tsv");
        ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << F.fileName().toStdString();
        const uint32_t CodePage = QByteArray(Set).mid(4).toUInt();
        std::unique_ptr<TEncoding> E = CodePageToEncoding(CodePage);
        std::map<std::string, std::pair<int, int>> PerCategory;  // differing, total
        int Unexpected = 0;
        while (!F.atEnd()) {
            const QList<QByteArray> Fields = F.readLine().trimmed().split('\t');
            if (Fields.size() < 4)
                continue;
            const QByteArray Input = QByteArray::fromHex(Fields[2]);
            const QString Got = E->GetString(Input.constData(), Input.size());
            bool Same;
            if (Fields[3] == "!") {
                QString Rest = Got;
                if (Fields[1] == "lead+nontrail") {
                    Same = Got.endsWith(QChar(uchar(Input.back())));
                    Rest.chop(1);
                } else {
                    Same = true;
                }
                Same = Same && !Rest.isEmpty() && Rest.count(QChar(0xFFFD)) == Rest.size();
            } else {
                QString Want;
                for (const QByteArray& Code : Fields[3].split(' '))
                    Want += QString::fromUcs4(std::array<char32_t, 1>{char32_t(Code.toUInt(nullptr, 16))}.data(), 1);
                Same = Got == Want;
            }
            std::pair<int, int>& Count = PerCategory[Fields[1].toStdString()];
            ++Count.second;
            if (Same)
                continue;
            ++Count.first;
            if (!IsKnownDifference(Set, Fields[1], Fields[2])) {
                ++Unexpected;
                ADD_FAILURE() << Set << " " << Fields[1].constData() << " " << Fields[2].constData() << ": got "
                              << Hex(Got) << "expected " << Fields[3].constData();
            }
        }
        ASSERT_FALSE(PerCategory.empty()) << Set;
        for (const auto& [Category, Count] : PerCategory)
            std::cout << Set << " " << Category << ": " << Count.first << " of " << Count.second << " differ\n";
        EXPECT_EQ(Unexpected, 0) << Set;
    }
}

TEST(MLangUtils, DetectsByRule)
{
    const std::u16string_view Sentence = u"日本語の文章です。";
    const QByteArray Sjis = B("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42");
    const QByteArray Euc = B("\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3");
    const QByteArray Utf8 = QString::fromStdU16String(std::u16string(Sentence)).toUtf8();
    struct TCase {
        const char* What;
        QByteArray Bytes;
        int32_t CodePage;
    } Cases[] = {
        {"empty", {}, -1},
        {"UTF-8 mark", B("\xEF\xBB\xBF" "abc"), 65001},
        {"UTF-16LE mark", B("\xFF\xFE" "\x82\xA0"), 1200},
        {"UTF-16BE mark", B("\xFE\xFF" "\xA4\xA2"), 1201},
        {"UTF-16LE ASCII", Utf16(u"int main() { return 0; }", false), 1200},
        {"UTF-16BE ASCII", Utf16(u"int main() { return 0; }", true), 1201},
        {"UTF-16LE kana only", Utf16(u"ひらがな", false), 1200},
        {"UTF-16BE kana only", Utf16(u"ひらがな", true), 1201},
        {"UTF-16LE Japanese", Utf16(u"日本語の文章です。", false), 1200},
        {"UTF-16BE Japanese", Utf16(u"日本語の文章です。", true), 1201},
        {"ISO-2022-JP", B("\x1B$BF|K\\\x1B(B text"), 50220},
        {"ISO-2022-JP kana", B("\x1B(I12\x1B(B"), 50220},
        {"ASCII", B("plain text, 2000-01-01\n"), 65001},
        {"UTF-8", B("\xE6\x97\xA5\xE6\x9C\xAC"), 65001},
        {"UTF-8 Latin", B("caf\xC3\xA9 au lait"), 65001},
        {"Shift_JIS word", B("\x93\xFA\x96\x7B"), 932},
        {"Shift_JIS kana word", B("\x82\xA0\x82\xA2"), 932},
        {"EUC-JP word", B("\xC6\xFC\xCB\xDC"), 20932},
        {"EUC-JP kana word", B("\xA4\xA2\xA4\xA4"), 20932},
        {"Shift_JIS with NEC symbols", B("\x87\x40\x87\x8A\x8A\x94\x8E\xAE\x89\xEF\x8E\xD0"), 932},
        {"Shift_JIS half-width katakana", B("\xBA\xDD\xCB\xDF\xAD\xB0\xC0\xB0\x82\xF0\x8E\x67\x82\xA4"), 932},
        {"ASCII word", B("test"), 65001},
        {"ASCII name", B("README"), 65001},
        {"ASCII hex", B("0x7f"), 65001},
        {"ASCII file name", B("main.c"), 65001},
        // Past a few dozen bytes the cheaper rules decide.
        {"Shift_JIS sentences", (Sjis + "\r\n").repeated(4), 932},
        {"EUC-JP sentences", (Euc + "\n").repeated(4), 20932},
        {"UTF-8 sentences", (Utf8 + "\n").repeated(4), 65001},
        {"UTF-8 with a stray Latin-1 byte", Utf8.repeated(2) + "caf\xE9\n" + Utf8.repeated(2), 65001},
        {"UTF-16LE sentences without NUL", Utf16(Sentence, false).repeated(4), 1200},
        {"UTF-16BE sentences without NUL", Utf16(Sentence, true).repeated(4), 1201},
        {"UTF-16LE text, its only NUL at the end", Utf16(Sentence, false).repeated(70) + Utf16(u"\n", false), 1200},
        {"UTF-16BE text without any NUL", Utf16(Sentence, true).repeated(70), 1201},
        {"UTF-16LE kana of 7-bit bytes only", Utf16(u"あいうえおかきくけこ", false).repeated(20), 1200},
        {"UTF-16BE kana of 7-bit bytes only", Utf16(u"あいうえおかきくけこ", true).repeated(20), 1201},
        {"ASCII table of zeros", QByteArray("0x00, 0x00, 0x00, 0x00,\n").repeated(40), 65001},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(DetectCodePage(C.Bytes), C.CodePage) << C.What;
}

// Large inputs are scored on a sample: an ASCII start is skipped to the
// first other byte, and a tail that breaks the sample's answer decides.
TEST(MLangUtils, DetectsBeyondTheSample)
{
    QByteArray Ascii;
    while (Ascii.size() < 200000)
        Ascii += "int value = 0; // plain code\n";
    const QByteArray Sjis = B("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42\n");
    EXPECT_EQ(DetectCodePage(Ascii + Sjis), 932);
    EXPECT_EQ(DetectCodePage(Ascii), 65001);
    // The sample alone is valid UTF-8; the Shift_JIS text after it is not.
    const QByteArray Latin = "caf\xC3\xA9\n" + Ascii;
    EXPECT_EQ(DetectCodePage(Latin), 65001);
    EXPECT_EQ(DetectCodePage(Latin + Sjis.repeated(20)), 932);
}

// Inputs that look like more than one encoding, or hide their encoding
// behind what comes first.
TEST(MLangUtils, DetectsHardCases)
{
    auto AsciiLog = [](qsizetype Size, bool Colours) {
        QByteArray R;
        for (int N = 0; R.size() < Size; ++N)
            R += (Colours ? "\x1B[32mINFO\x1B[0m request " : "INFO request ") + QByteArray::number(N) + " done\n";
        return R.left(Size);
    };
    const QByteArray Sjis = B("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42\n");
    const QByteArray Euc = B("\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3\n");
    const QByteArray Jis = B("\x1B$BF|K\\\x1B(B\n");
    const QByteArray Jis0212 = B("\x1B$(D0!\x1B(B\n");
    // A kanji table: rare kanji in code order, no byte 00, no kana.
    std::u16string Table;
    for (char16_t C = 0x6601; Table.size() < 700; ++C)
        if (C & 0xFF)
            Table += C;
    const QByteArray Mib = AsciiLog(1 << 20, false);
    const QByteArray Code = QByteArray("    if (value > limit) return error; // out of range\n").repeated(40);
    struct TCase {
        const char* What;
        QByteArray Bytes;
        int32_t CodePage;
    } Cases[] = {
        {"colours, then Shift_JIS after 64 KB", AsciiLog(70000, true) + Sjis.repeated(3), 932},
        {"colours, then EUC-JP after 64 KB", AsciiLog(70000, true) + Euc.repeated(3), 20932},
        {"a window title, then Shift_JIS after 64 KB", "\x1B]0;build\a" + AsciiLog(70000, false) + Sjis, 932},
        {"colours only", AsciiLog(70000, true), 65001},
        {"ISO-2022-JP escape at the last byte of 64 KB", AsciiLog(65535, false) + Jis, 50220},
        {"ISO-2022-JP escape at the last two bytes", AsciiLog(65534, false) + Jis, 50220},
        {"JIS X 0212 escape at the last three bytes", AsciiLog(65533, false) + Jis0212, 50220},
        {"UTF-16LE kanji table without NUL", Utf16(Table, false), 1200},
        {"UTF-16BE kanji table without NUL", Utf16(Table, true), 1201},
        {"Shift_JIS half-width ﾏｰｶｰ (EUC-JP kanji too)", B("\xCF\xB0\xB6\xB0"), 932},
        {"Shift_JIS half-width ﾀｲﾏｰ", B("\xC0\xB2\xCF\xB0"), 932},
        {"Shift_JIS half-width ﾃｰﾌﾟ", B("\xC3\xB0\xCC\xDF"), 932},
        {"Shift_JIS half-width ﾁﾙﾀﾞ (UTF-16 surrogates too)", B("\xC1\xD9\xC0\xDE"), 932},
        {"Shift_JIS half-width ﾚｲﾔｰ (UTF-8 too)", B("\xDA\xB2\xD4\xB0"), 932},
        {"EUC-JP 典的 (UTF-8 too)", B("\xC5\xB5\xC5\xAA"), 20932},
        {"EUC-JP 反転 (UTF-8 too)", B("\xC8\xBF\xC5\xBE"), 20932},
        {"hex shaped like UTF-16BE kana", B("0a0b0c0d"), 65001},
        {"hex shaped like UTF-16BE kana, longer", B("0d0f0902080e0e06050c0e\n"), 65001},
        {"Shift_JIS word valid as UTF-8 after 1 MiB of ASCII", Mib + B("\xDA\xB2\xD4\xB0\n"), 932},
        // A few characters in a page of ASCII: the letters next to them
        // decide, and in Shift_JIS a trail byte can be ASCII ('\\' of 表示).
        {"UTF-8 café in ASCII", Code + "caf\xC3\xA9" + Code, 65001},
        {"UTF-8 café at the start", "caf\xC3\xA9" + Code, 65001},
        {"Shift_JIS 表示 in ASCII", Code + B("\x95\x5C\x8E\xA6") + Code, 932},
        {"Shift_JIS 表示 in ASCII, no space after", Code + B("\x95\x5C\x8E\xA6") + "x" + Code, 932},
        {"Shift_JIS 表 then ASCII at the end", Code + B("\x95\x5C") + "ab", 932},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(DetectCodePage(C.Bytes), C.CodePage) << C.What;
}

// Detection may vouch that the bytes are well-formed UTF-8, which spares the
// search checking them again: it must never do so for bytes that are not,
// wherever the fault lies (in the sample, beyond it, at the very end).
TEST(MLangUtils, DetectionVouchesForUtf8OnlyWhenItIs)
{
    QByteArray Ascii;
    while (Ascii.size() < 100000)
        Ascii += "int value = 0; // plain code\n";
    QByteArray Japanese;
    while (Japanese.size() < 100000)
        Japanese += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0 text\n";
    const QByteArray Sentence = Japanese.left(Japanese.indexOf('\n') + 1);
    struct TCase {
        const char* What;
        QByteArray Bytes;
        bool Vouched;  // what detection should say
    } Cases[] = {
        {"ASCII", B("plain text\n"), true},
        {"ASCII beyond the sample", Ascii, true},
        {"ASCII with colours beyond the sample", B("\x1B[32m") + Ascii, true},
        {"UTF-8 beyond the sample", Japanese, true},
        {"ASCII, then UTF-8 past the first 64 KB", Ascii + Sentence.repeated(3), true},
        {"UTF-8, then a Latin-1 byte past the sample", Japanese + "caf\xE9\n", false},
        {"ASCII, UTF-8, then a Latin-1 byte far behind", Ascii + Japanese + "caf\xE9\n", false},
        {"UTF-8 cut off at the end", Sentence.repeated(4) + "\xE6\x97", false},
        {"UTF-8 cut off at the end, beyond the sample", Japanese + "\xE6\x97", false},
        {"ASCII, then Shift_JIS past the first 64 KB", Ascii + B("\x93\xFA\x96\x7B\x8C\xEA\n"), false},
        {"UTF-16LE of 7-bit bytes", QByteArray("\x42\x30\x44\x30\x46\x30\x48\x30\x4A\x30\x4B\x30\x4D\x30").repeated(20), false},
        {"ISO-2022-JP", B("\x1B$BF|K\\\x1B(B text"), false},
    };
    for (const TCase& C : Cases) {
        bool Vouched = true;
        const int32_t CodePage = DetectCodePage(C.Bytes.constData(), C.Bytes.size(), Vouched);
        EXPECT_EQ(Vouched, C.Vouched) << C.What;
        if (Vouched) {
            EXPECT_EQ(CodePage, 65001) << C.What;
            EXPECT_TRUE(IsWellFormedUtf8(C.Bytes.constData(), C.Bytes.size())) << C.What;
        }
    }
    // One byte changed anywhere in inputs it vouches for.
    std::mt19937 Random(11);
    const QByteArray Inputs[] = {Ascii, Japanese, Ascii + Japanese, Sentence.repeated(30)};
    const char Bytes[] = {'\xFF', '\x80', '\xE6', '\xC3', '\0', '\x1B'};
    for (int Round = 0; Round < 400; ++Round) {
        QByteArray Input = Inputs[Round % std::size(Inputs)];
        const qsizetype At = Round % 3 == 0 ? Input.size() - 1 - qsizetype(Random() % 8)
                                           : qsizetype(Random() % Input.size());
        Input[At] = Bytes[Random() % std::size(Bytes)];
        bool Vouched = false;
        DetectCodePage(Input.constData(), Input.size(), Vouched);
        if (Vouched) {
            EXPECT_TRUE(IsWellFormedUtf8(Input.constData(), Input.size())) << "round " << Round << " at " << At;
        }
    }
}

// Before its costly part, detection may ask whether the bytes can hold a
// text in the code pages it may still answer, and a search skips the file
// when the answers are all no: a file must never be skipped when the text
// may be there in the code page detection answers without asking.
TEST(MLangUtils, DetectionAsksAboutEveryCodePageItMayAnswer)
{
    QByteArray Ascii;
    while (Ascii.size() < 70000)
        Ascii += "int value = 0; // plain code\n";
    const QByteArray Sjis = B("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42\n");
    const QByteArray Euc = B("\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3\n");
    const QByteArray Utf8 = B("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\n");
    const QByteArray Le = Utf16(u"日本語の文章です。\n", false), Be = Utf16(u"日本語の文章です。\n", true);
    const QByteArray LeKanji = Utf16(u"漢字表記録", false);
    struct TCase {
        const char* What;
        QByteArray Bytes;
        bool Asks;  // an 8-bit sample: detection asks
    } Cases[] = {
        {"Shift_JIS", Sjis.repeated(300), true},
        {"EUC-JP", Euc.repeated(300), true},
        {"UTF-8", Utf8.repeated(300), true},
        {"short Shift_JIS", Sjis, true},
        {"UTF-16LE with NULs", Le.repeated(300), true},
        {"UTF-16BE with NULs", Be.repeated(300), true},
        {"UTF-16LE kanji without NUL", LeKanji.repeated(300), true},
        {"UTF-16LE code with Japanese comments", Utf16(u"int value = 0; // 日本語\n", false).repeated(100), true},
        {"Shift_JIS beyond a large sample", Sjis.repeated(5000), true},
        {"UTF-8 then Shift_JIS beyond the sample", Utf8.repeated(4000) + Sjis.repeated(10), true},
        {"Shift_JIS then EUC-JP beyond the sample", Sjis.repeated(4000) + Euc.repeated(100), true},
        {"ASCII", Ascii, false},
        {"ISO-2022-JP", B("\x1B$BF|K\\\x1B(B text\n").repeated(50), false},
        {"ASCII, then Shift_JIS beyond the sample", Ascii + Sjis, false},
        // Only the last bytes of the sample are 8-bit, a character cut by its
        // end: the sample counts as 7-bit and a window further on decides.
        {"ASCII, then UTF-16LE from the last bytes of the sample", Ascii.left(65534) + Le.repeated(40), false},
        {"ASCII, then UTF-8 from the last bytes of the sample", Ascii.left(65535) + Utf8.repeated(40), false},
    };
    auto Check = [&](const QByteArray& Bytes, const std::string& What) {
        const auto* Data = reinterpret_cast<const uint8_t*>(Bytes.constData());
        const int32_t Plain = CodePageDetect::Detect(Data, size_t(Bytes.size()));
        // The text is there in the answer's code page alone.
        const CodePageDetect::THeldTest InAnswer = [&](std::span<const int32_t> Pages) {
            return std::find(Pages.begin(), Pages.end(), Plain) != Pages.end();
        };
        EXPECT_EQ(CodePageDetect::Detect(Data, size_t(Bytes.size()), nullptr, &InAnswer), Plain)
            << What << ": skipped although the text may be there in " << Plain;
        const CodePageDetect::THeldTest Yes = [](std::span<const int32_t>) { return true; };
        EXPECT_EQ(CodePageDetect::Detect(Data, size_t(Bytes.size()), nullptr, &Yes), Plain) << What;
        bool Asked = false;
        const CodePageDetect::THeldTest No = [&](std::span<const int32_t>) {
            Asked = true;
            return false;
        };
        const int32_t Refused = CodePageDetect::Detect(Data, size_t(Bytes.size()), nullptr, &No);
        EXPECT_EQ(Refused, Asked ? CodePageDetect::NotHeld : Plain) << What;
        return Asked;
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Check(C.Bytes, C.What), C.Asks) << C.What;
    // A few bytes changed anywhere, at the edge of the sample most of all.
    std::mt19937 Random(5);
    const char Bytes[] = {'\xFF', '\x80', '\xE6', '\x82', '\xA4', '\0', '\x1B', '\n'};
    for (int Round = 0; Round < 600; ++Round) {
        QByteArray Input = Cases[Round % std::size(Cases)].Bytes;
        for (int K = 0; K < 3; ++K) {
            const qsizetype At = Round % 2 && Input.size() > 65540 ? 65530 + qsizetype(Random() % 8)
                                                                   : qsizetype(Random() % Input.size());
            Input[At] = Bytes[Random() % std::size(Bytes)];
        }
        Check(Input, "round " + std::to_string(Round));
    }
}

TEST(MLangUtils, DetectionLeavesStreamPosition)
{
    QByteArray Bytes = B("xx\x82\xA0\x82\xA2\x82\xA4");
    QBuffer Buffer(&Bytes);
    ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(Buffer.seek(2));
    EXPECT_EQ(DetectCodePage(0, 0, Buffer), 932);
    EXPECT_EQ(Buffer.pos(), 2);
    EXPECT_EQ(Buffer.readAll(), Bytes.mid(2));
}
