// A byte-level test that lets the worker skip decoding and matching a file
// that certainly holds no match: every match contains the pattern's required
// text, so a file whose bytes do not contain that text's encoding has none.
//
// Only exact for what it is used on: the stateless code pages (UTF-8,
// Shift_JIS, EUC-JP, UTF-16), characters with one byte form in that code page,
// and case folding only where it stays within the ASCII letters. In
// ISO-2022-JP only printable ASCII is looked for, and a file is skipped only
// when its escapes cannot have split that text. Anything
// else makes MayMatch answer true, and the file is searched the usual way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

class TCompiledPattern;
class TEncoding;

class TBytePrefilter {
public:
    // Null when the pattern has no required text usable for a byte search.
    // Alternatives that every match must pass through ("(open|read)...")
    // give a set of texts one of which every match contains, tested as well.
    static std::shared_ptr<const TBytePrefilter> Create(const TCompiledPattern& Pattern);

    explicit TBytePrefilter(QString Needle, bool FoldAscii);
    // Every match contains, for each group, one of its texts.
    TBytePrefilter(std::vector<QStringList> Groups, bool FoldAscii);
    ~TBytePrefilter();

    // False when bytes decoded with Encoding certainly give no match.
    bool MayMatch(const TEncoding& Encoding, const char* Data, qsizetype Size) const;
    // False when the bytes give no match whichever of Encodings decodes
    // them; the same byte forms are looked for once. When true and Yes is
    // given, *Yes is the code page whose forms were found.
    bool MayMatchAny(std::span<const TEncoding* const> Encodings, const char* Data, qsizetype Size,
                     uint32_t* Yes = nullptr) const;
    // Whether MayMatch answers alike for A and B on any bytes: the same byte
    // forms are looked for in both.
    bool SameForms(const TEncoding& A, const TEncoding& B) const;

    // Texts of which every match of Pattern (case-sensitive) contains one;
    // empty when none are known (exposed for tests).
    static QStringList RequiredAlternatives(const QString& Pattern);

    // The byte form searched for in a code page: Bytes with FoldMask marking
    // the ASCII letters compared without case. Empty Bytes: no byte search.
    struct TNeedle {
        QByteArray Bytes;
        QByteArray FoldMask;
        qsizetype Rare = 0;   // index of the byte looked for first
        qsizetype Rare2 = 0;  // index of the byte looked for beside it (another one when there is one)
        bool operator==(const TNeedle&) const = default;
    };

    // Characters and their byte forms in Shift_JIS or EUC-JP (see the source).
    using TCodeTable = std::unordered_map<char32_t, uint32_t>;

    // Finds Needle in Data (exposed for tests).
    static bool Contains(const TNeedle& Needle, const char* Data, qsizetype Size);
    // Where Needle first starts in Data; -1 when nowhere, 0 for an empty one.
    static qsizetype Find(const TNeedle& Needle, const char* Data, qsizetype Size);
    // Needles of which every line with a match holds one, none of them
    // empty; empty when there are none such for this code page.
    std::vector<TNeedle> LineNeedlesFor(const TEncoding& Encoding) const;
    // The (first) needle for a code page (1200, 1201, 932, 20932, 65001);
    // Bytes are empty when a byte search alone cannot be exact there.
    TNeedle NeedleFor(const TEncoding& Encoding) const;

    // The needles LineNeedlesFor gives, kept by the prefilter (null when
    // there are none): for callers that look them up for every file.
    const std::vector<TNeedle>* LineNeedles(const TEncoding& Encoding) const;
    // Needles of which every match begins on a line that holds one, none of
    // them empty: parts of a text every match begins with, or of each of
    // the alternatives every match begins with one of. Null when there are
    // none such for this code page.
    const std::vector<TNeedle>* FirstLineNeedles(const TEncoding& Encoding) const;

private:
    enum { Utf8, Utf16LE, Utf16BE, ShiftJis, EucJp, Iso2022Jp, Slots };
    static int SlotOf(uint32_t CodePage);
    using TGroups = std::vector<std::vector<TNeedle>>;
    const TGroups& NeedlesFor(const TEncoding& Encoding) const;
    TNeedle Build(const QString& Needle, int Slot, const TEncoding& Encoding, const TCodeTable& Forms) const;

    std::vector<QStringList> FGroups;
    int FFirstGroup = -1;  // the group of FirstLineNeedles; -1: none
    bool FFoldAscii;
    mutable std::array<std::once_flag, Slots> FOnce;
    mutable std::array<TGroups, Slots> FNeedles;
    mutable std::array<std::once_flag, Slots> FLineOnce;
    mutable std::array<std::vector<TNeedle>, Slots> FLineNeedles;
};

// The places where any of some needles start in a block of bytes, front to
// back. Each needle's next place is kept, so the bytes are searched once
// for each needle however often Next is asked.
class TNeedleCursor {
public:
    TNeedleCursor(const std::vector<TBytePrefilter::TNeedle>& Needles, const char* Data, qsizetype Size);
    // The first place at or after From where one of the needles starts; -1
    // when there is none.
    qsizetype Next(qsizetype From);

private:
    const std::vector<TBytePrefilter::TNeedle>& FNeedles;
    const char* FData;
    qsizetype FSize;
    std::vector<qsizetype> FFound;  // each needle's next place; -1: no more, -2: not looked for
};
