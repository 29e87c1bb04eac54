// Measuring a searched text from its bytes must give exactly the length and
// lines of the decoded text, or refuse.
#include "search/CodePageDecoders.h"
#include "search/MLangUtils.h"
#include "search/SliceCount.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Each test runs with the portable vector code and with the widest one the
// processor has.
class SliceCount : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!GetParam() && !WideCountingAvailable())
            GTEST_SKIP() << "the processor has no wider vector code";
        SetPortableCounting(GetParam());
    }
    void TearDown() override { SetPortableCounting(false); }
};

INSTANTIATE_TEST_SUITE_P(Code, SliceCount, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Portable" : "Widest"; });

// The length and lines of the decoder's searched text.
TTextCount Decoded(const QByteArray& Bytes)
{
    static const auto Utf8 = CodePageToEncoding(65001);
    const QString Text = DecodeToSearchText(*Utf8, Bytes);
    TTextCount Count;
    Count.Units = Text.size();
    Count.Lines = Text.count(u'\n');
    return Count;
}

void ExpectSameAsDecode(const QByteArray& Bytes)
{
    TTextCount Count;
    ASSERT_TRUE(CountUtf8SearchText(Bytes.constData(), Bytes.size(), Count));
    const TTextCount Expected = Decoded(Bytes);
    EXPECT_EQ(Count.Units, Expected.Units);
    EXPECT_EQ(Count.Lines, Expected.Lines);
    // Bytes known to be well-formed are counted alike without the check.
    EXPECT_TRUE(IsWellFormedUtf8(Bytes.constData(), Bytes.size()));
    const TTextCount Unchecked = CountWellFormedUtf8SearchText(Bytes.constData(), Bytes.size());
    EXPECT_EQ(Unchecked.Units, Expected.Units);
    EXPECT_EQ(Unchecked.Lines, Expected.Lines);
}

TEST_P(SliceCount, MeasuresWellFormedUtf8LikeTheDecoder)
{
    const QByteArray Cases[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF" "a",
        "a\xEF\xBB\xBF" "b",  // a mark inside the text is a character
        "abc",
        "a\nb\r\nc\rd",
        "\r\n\r\n\n\r\r",
        "line\r",
        QByteArray("nul\0inside\n", 11),
        "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\n",
        // a CR LF across the 16-byte blocks the count works in
        "0123456789abcde\r\n0123456789abcd\r\n",
        "0123456789abcdefghijklmnopqrstu\r\n\xE6\x97\xA5" "0123456789abcdefghijklmnopqrstuvwxyz",
        // a CR LF and characters across the 64-byte blocks of the wider code
        QByteArray(63, 'a') + "\r\n" + QByteArray(70, 'b'),
        QByteArray(63, 'a') + "\r" + QByteArray(64, 'b') + "\r",
        QByteArray(62, 'a') + "\xE6\x97\xA5" + QByteArray(70, 'b') + "\xF0\x9F\x98\x80" + QByteArray(50, 'c'),
        QByteArray(127, 'a') + "\xF0\x9F\x98\x80" + QByteArray(64, '\n'),
    };
    for (const auto& Bytes : Cases) {
        SCOPED_TRACE(Bytes.toHex().toStdString());
        ExpectSameAsDecode(Bytes);
    }
}

TEST_P(SliceCount, RefusesWhatIsNotWellFormed)
{
    const QByteArray Cases[] = {
        "\x80",
        "ab\xC0\xAF",          // overlong
        "\xE0\x80\xAF",        // overlong
        "\xED\xA0\x80",        // a surrogate
        "\xF4\x90\x80\x80",    // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xE6\x97\n",          // cut off by a line break
        "text \xE6\x97",       // cut off at the end
        "\xFF",
        // the same faults after a long ASCII stretch, and a lead byte whose
        // continuation would be the first byte of the next 16-byte block
        "0123456789abcdefghijklmnopqrstuvwxyz\xE6\x97",
        "0123456789abcde\xE6" "0123456789abcdef0123",
        // in and across the 64-byte blocks: a lead cut by an ASCII block, a
        // fault after a checked character, a fault in the last short block
        QByteArray(63, 'a') + "\xE6" + QByteArray(70, 'b'),
        QByteArray(62, 'a') + "\xE6\x97\xA5" + QByteArray(70, 'b') + "\x80" + QByteArray(70, 'c'),
        "\xC3\xA9" + QByteArray(64, 'a') + "\xE6\x97",
        QByteArray(62, 'a') + "\xE6\x97",  // cut off at the end of a whole block
        "\xC3\xA9" + QByteArray(123, 'a') + "\xF0\x9F\x98",
        QByteArray(200, 'a') + "\xED\xA0\x80" + QByteArray(20, 'b'),
    };
    for (const auto& Bytes : Cases) {
        SCOPED_TRACE(Bytes.toHex().toStdString());
        TTextCount Count;
        EXPECT_FALSE(CountUtf8SearchText(Bytes.constData(), Bytes.size(), Count));
        EXPECT_FALSE(IsWellFormedUtf8(Bytes.constData(), Bytes.size()));
    }
}

// Long mixtures of every kind of piece, at every alignment.
TEST_P(SliceCount, MeasuresLongMixturesLikeTheDecoder)
{
    const QByteArray Pieces[] = {"a", "xyz ", "\r", "\n", "\r\n", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                 "\xEF\xBB\xBF", QByteArray(1, '\0'), "0123456789abcdef",
                                 // long ASCII stretches, counted 64 bytes at a time
                                 QByteArray(61, 'q') + "\r\n\r", "\n" + QByteArray(90, ' ') + "\r"};
    std::mt19937 Random(7);
    for (int Round = 0; Round < 200; ++Round) {
        QByteArray Bytes;
        const int Length = int(Random() % 6000);
        while (Bytes.size() < Length)
            Bytes += Pieces[Random() % std::size(Pieces)];
        SCOPED_TRACE(Round);
        ExpectSameAsDecode(Bytes);
        TTextCount Count;
        if (Bytes.size() > 40) {
            // One invalid byte anywhere is refused.
            QByteArray Broken = Bytes;
            Broken[qsizetype(Random() % Broken.size())] = char(0xFF);
            EXPECT_FALSE(CountUtf8SearchText(Broken.constData(), Broken.size(), Count));
            // A stray continuation byte or a byte left out may or may not
            // break the text: the count refuses exactly what the check
            // refuses, and counts what it lets through like the decoder.
            QByteArray Stray = Bytes;
            Stray[qsizetype(Random() % Stray.size())] = char(0x80 + Random() % 0x40);
            QByteArray Short = Bytes;
            Short.remove(qsizetype(Random() % Short.size()), 1);
            for (const QByteArray& Changed : {Stray, Short}) {
                const bool Valid = IsWellFormedUtf8(Changed.constData(), Changed.size());
                ASSERT_EQ(CountUtf8SearchText(Changed.constData(), Changed.size(), Count), Valid);
                if (Valid) {
                    EXPECT_EQ(Count.Units, Decoded(Changed).Units);
                    EXPECT_EQ(Count.Lines, Decoded(Changed).Lines);
                }
            }
        }
    }
}

// Every sequence of four bytes from each class of lead, continuation and
// other byte, placed across the halves of a 64-byte block, across two blocks
// and at the end: refused exactly when the decoder's rule refuses it.
TEST_P(SliceCount, ChecksEveryShortSequenceByTheDecodersRule)
{
    const uint8_t Kinds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                             0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
    QByteArray Bytes(64 + 62 + 4, 'a');
    Bytes[3] = char(0xE6);  // a block that is not ASCII before the sequences
    Bytes[4] = char(0x97);
    Bytes[5] = char(0xA5);
    int Refused = 0;
    for (const uint8_t B0 : Kinds)
        for (const uint8_t B1 : Kinds)
            for (const uint8_t B2 : Kinds)
                for (const uint8_t B3 : Kinds) {
                    const uint8_t Sequence[] = {B0, B1, B2, B3};
                    for (const qsizetype At : {qsizetype(30), qsizetype(62), Bytes.size() - 4}) {
                        QByteArray Case = Bytes;
                        memcpy(Case.data() + At, Sequence, 4);
                        const auto* S = reinterpret_cast<const uint8_t*>(Case.constData());
                        const bool Valid = CodePageDecoders::Utf8ValidLength(S, size_t(Case.size())) == size_t(Case.size());
                        TTextCount Count;
                        if (IsWellFormedUtf8(Case.constData(), Case.size()) != Valid ||
                            CountUtf8SearchText(Case.constData(), Case.size(), Count) != Valid) {
                            ADD_FAILURE() << Case.mid(At, 4).toHex().toStdString() << " at " << At;
                            return;
                        }
                        Refused += !Valid;
                    }
                }
    EXPECT_GT(Refused, 0);
}

// Lines from the bytes, in the code pages where every CR and LF byte breaks
// a line, also after a cut or invalid sequence.
TEST_P(SliceCount, CountsLinesLikeTheDecoder)
{
    struct TCase {
        uint32_t CodePage;
        QByteArray Bytes;
    };
    const QByteArray Long = QByteArray(63, 'x') + "\r\n" + QByteArray(70, 'y') + "\r" + QByteArray(40, 'z') + "\n\n";
    const TCase Cases[] = {
        {65001, "a"},
        {65001, "a\r\nb\rc\nd"},
        {65001, "\xEF\xBB\xBF\r\n\r"},
        {65001, "\xE6\x97\n\xE6\r\n\xFF\r"},
        {65001, Long + Long + Long + "end"},
        {932, "\x93\xFA\n\x93\r\n\x93"},
        {51932, "\xC6\xFC\r\xC6\n\x8F\xB0\r\n\x8F"},
        {932, Long + "\x81" + Long},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Bytes.toHex().toStdString());
        const auto Encoding = CodePageToEncoding(C.CodePage);
        const QString Text = DecodeToSearchText(*Encoding, C.Bytes);
        EXPECT_EQ(CountSearchTextLines(C.Bytes.constData(), C.Bytes.size()), Text.count(u'\n'));
    }
}

TEST(SliceCount, CountsLineFeeds)
{
    const QString Cases[] = {"", "\n", "a\r\nb\r\n", QString(40, u'x') + "\n" + QString(17, u'\n') + "y\r\n"};
    for (const auto& Text : Cases) {
        EXPECT_EQ(CountLineFeeds(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()), Text.count(u'\n'));
    }
}

}  // namespace
