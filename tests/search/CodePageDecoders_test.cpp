#include "search/CodePageDecoders.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <random>

using CodePageDecoders::Utf8ValidLength;

namespace {

// The valid prefix ends where Utf8ValidLength says: up to there the bytes
// are well-formed UTF-8, and no character of one to four bytes after it
// makes a longer well-formed prefix.
void ExpectValidPrefix(const QByteArray& Bytes, const std::string& What)
{
    const size_t L = Utf8ValidLength(reinterpret_cast<const uint8_t*>(Bytes.constData()), size_t(Bytes.size()));
    ASSERT_LE(L, size_t(Bytes.size())) << What;
    EXPECT_TRUE(Bytes.left(qsizetype(L)).isValidUtf8()) << What << " at " << L;
    for (qsizetype K = 1; K <= 4 && qsizetype(L) + K <= Bytes.size(); ++K)
        EXPECT_FALSE(Bytes.left(qsizetype(L) + K).isValidUtf8()) << What << " at " << L << " + " << K;
}

}  // namespace

// Checked against Qt's own test of well-formed UTF-8, on Japanese text with
// every kind of sequence put in at every place of a block and beyond.
TEST(CodePageDecoders, Utf8ValidLength)
{
    const QByteArray Text = QString::fromUtf8("設定ファイル abc を読み込めませんでした。\n漢字かなカナ ").repeated(8).toUtf8();
    const struct {
        const char* What;
        QByteArray Bytes;
    } Inserts[] = {
        {"nothing", {}},
        {"a stray continuation byte", "\x80"},
        {"an invalid byte", "\xFF"},
        {"a lead without its continuation", "\xE3\x81"},
        {"an overlong form", "\xE0\x80\xAF"},
        {"a surrogate", "\xED\xA0\x80"},
        {"E0 well-formed", "\xE0\xA4\xA2"},
        {"ED well-formed", "\xED\x9F\xBF"},
        {"two bytes", "\xC3\xA9"},
        {"four bytes", "\xF0\x9F\x98\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"a lead before ASCII", "\xE3" "a"},
    };
    for (const auto& Insert : Inserts) {
        // Every place in the first blocks; the text moves the sequence
        // through all positions of a 16-byte block.
        for (qsizetype At = 0; At <= 80; ++At) {
            QByteArray Bytes = Text;
            Bytes.insert(At, Insert.Bytes);
            ExpectValidPrefix(Bytes, std::string(Insert.What) + " inserted at " + std::to_string(At));
            // Cut at every length too: a sequence that the end breaks off.
            ExpectValidPrefix(Bytes.left(At + Insert.Bytes.size() + 5), std::string(Insert.What) + " cut");
        }
    }
    // Random bytes changed in Japanese text.
    std::mt19937 Random(7);
    for (int Round = 0; Round < 300; ++Round) {
        QByteArray Bytes = Text;
        for (int K = 0; K < 1 + Round % 3; ++K)
            Bytes[qsizetype(Random() % Bytes.size())] = char(Random() & 0xFF);
        ExpectValidPrefix(Bytes, "random round " + std::to_string(Round));
    }
}
