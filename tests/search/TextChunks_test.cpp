// Packed line texts: the chunks of a list that is gone serve the next one.
#include "search/TextChunks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Packs Text (a text with memory of its own) into a new list of chunks.
QString PackedAlone(const char* Text, std::shared_ptr<TTextChunks>& Chunks)
{
    Chunks = std::make_shared<TTextChunks>();
    TTextChunks::TPacker Packer(Chunks);
    QString Packed = QString::fromLatin1(Text);
    Packer.Pack(Packed);
    return Packed;
}

}  // namespace

TEST(TextChunks, TheChunkOfAListThatIsGoneServesTheNextList)
{
    std::shared_ptr<TTextChunks> First;
    const QChar* FirstStart = PackedAlone("first text", First).constData();
    std::shared_ptr<TTextChunks> Other;
    const QString Beside = PackedAlone("beside", Other);
    EXPECT_NE(Beside.constData(), FirstStart) << "a chunk in use was handed out again";
    EXPECT_EQ(TTextChunks::SpareBytes(), 0u);
    First.reset();
    EXPECT_EQ(TTextChunks::SpareBytes(), HugePageBytes) << "the chunk went back to the system";

    std::shared_ptr<TTextChunks> Next;
    const QString Packed = PackedAlone("second", Next);
    EXPECT_EQ(TTextChunks::SpareBytes(), 0u);
    EXPECT_EQ(Packed.constData(), FirstStart);
    EXPECT_EQ(Packed, QStringLiteral("second"));
    EXPECT_EQ(Beside, QStringLiteral("beside"));
    EXPECT_EQ(Next->Bytes(), HugePageBytes);
}
