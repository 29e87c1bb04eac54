// The one reader of pattern syntax: a tokenizer of the PCRE2 syntax that the
// program's patterns use, and what is known from a pattern's text alone.
//
// Two things are built on the tokens:
//   - the pattern handed to the engine (EnginePattern): \uXXXX becomes
//     \x{XXXX}, and \n matches any line break, CR LF as one;
//   - the facts about the matches (ReadPatternFacts): a text every match
//     contains, whether a match may hold a line break, whether a match
//     depends on its line alone, whether \K may move a match's start.
//
// The facts are read from a parse of the tokens. A construct the reader does
// not know for sure (recursion, conditions, callouts, verbs, extended mode,
// an escape it does not know) makes it give up, which leaves the safe
// answers: nothing required, line breaks possible, not bound to lines.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The pattern the engine compiles, with the map back to the user's offsets.
struct TEnginePattern {
    QString Text;
    // A rewritten piece: Length units at Engine stood for OriginalLength
    // units at Original.
    struct TPiece {
        qsizetype Engine;
        qsizetype Length;
        qsizetype Original;
        qsizetype OriginalLength;
    };
    std::vector<TPiece> Pieces;

    // The offset in the user's pattern of an offset in Text (an error
    // reported inside a rewritten piece points at the piece's start).
    qsizetype OriginalOffset(qsizetype Offset) const;
};

// The pattern for the engine: \uXXXX (four hex digits) becomes \x{XXXX};
// \n and a line feed typed into the pattern become (?:\r\n|\n|\r(?!\n)),
// and a character class holding a lone \n also holds \r ("[^\n]" keeps away
// from both; "[\n ]" becomes (?:\r\n|(?!\r\n)[\n\r ])). Inside a
// lookbehind, whose branches must have a fixed length, the branches are
// written out once for each kind of line break ((?<=a\n) becomes
// (?<=a\r\n|a\n|a\r(?!\n))) where \n stands at the lookbehind's own level,
// unrepeated, and no group in it captures; elsewhere in a lookbehind, and
// from the first use of extended mode (?x) on, \n keeps its meaning, LF.
TEnginePattern EnginePattern(const QString& Pattern);

struct TPatternFacts {
    // False when the reader gave up; the answers below are then the safe ones.
    bool Understood = false;
    // A text every match contains, compared under the IgnoreCase given to
    // the reader (with it, only as the engine folds case); never holds CR or
    // LF; empty when none is known.
    QString RequiredText;
    // Texts of which every match contains at least one (two or more, none
    // empty); empty when none are known.
    QStringList RequiredAlternatives;
    // True when every match begins with RequiredText (which is not empty).
    bool RequiredTextFirst = false;
    // True when every match begins with one of RequiredAlternatives (which
    // are given).
    bool AlternativesFirst = false;
    // False when no match's text can contain CR or LF.
    bool CanMatchLineBreak = true;
    // False when whether and where the pattern matches inside a line
    // depends on that line (with its line break) alone: no lookaround, no
    // \A, \z, \Z or \G, "^" and "$" only where they mean the ends of a line.
    bool LooksPastLine = true;
    // True when \K may move a match's reported start.
    bool MayResetStart = true;
};

// The facts of a pattern as compiled with these options.
TPatternFacts ReadPatternFacts(const QString& Pattern, bool IgnoreCase, bool MultiLine);

// True for a character that case-insensitive matching leaves alone: ASCII
// other than letters, kana, kanji and half-width katakana (no other
// character folds to it either).
bool IsCaselessCharacter(char32_t C);
