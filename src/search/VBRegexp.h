// The program's regular-expression component and the match objects it returns.
//
// The engine is PCRE2 (16-bit code units, JIT). The text it searches is the
// searched text of a file: lines joined by CR LF, the last one too. Positions
// and lengths count UTF-16 code units of that text.
//
// Pattern language: PCRE2's, compiled with
//   - UTF and Unicode properties (\w, \d, \b and POSIX classes know all of
//     Unicode, so \w matches kana and kanji and \b falls between a Japanese
//     word and a blank);
//   - case-insensitive matching for all of Unicode when IgnoreCase is set;
//   - CR LF, CR and LF as line ends for "^", "$" and "." ("." never matches
//     CR or LF; \R matches exactly these three);
//   - "$" without MultiLine matches at the very end and before a line break
//     that ends the text (see VBRegexp.cpp for why);
//   - \n as any line break, CR LF as one (in lookbehinds with limits), and a
//     character class with a lone \n as one with \r too (see
//     PatternSyntax.h); \x0a is LF alone;
//   - \uXXXX (exactly four hex digits) as a character, as well as \x{...};
//   - \C (one code unit) refused, so that no match can split a surrogate pair.
// Invalid UTF-16 in the text (a lone surrogate) is never matched by any item
// of a pattern, not even "." or [^x]; it cannot crash the engine.
//
// Matches come in ascending, non-overlapping order. After an empty match the
// next match may not be empty at the same place; the search then moves on by
// one whole character, never into a surrogate pair or between CR and LF, and
// an empty match between CR and LF is never reported.
#pragma once

#include "Errors.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A pattern the engine rejects, a match the engine gave up on, or the
// stored message of an engine that could not be set up.
class ERegexpException : public Exception {
public:
    using Exception::Exception;
};

// The texts of one match's groups, in the order of their opening
// parentheses; a group that took no part in the match has an empty text.
class TSubMatches {
public:
    int Count() const { return int(FItems.size()); }
    // Throws EListError when Index is out of range.
    QString GetItem(int Index) const;

private:
    friend class TVBRegexp;
    QStringList FItems;
};

class TMatch {
public:
    int FirstIndex() const { return FFirstIndex; }  // -1 in a new match
    int Length() const { return FLength; }          // 0 in a new match
    QString Value() const { return FValue; }
    const TSubMatches& SubMatches() const { return FSubMatches; }

private:
    friend class TVBRegexp;
    int FFirstIndex = -1;
    int FLength = 0;
    QString FValue;
    TSubMatches FSubMatches;
};

// The matches of one Execute, in ascending order of FirstIndex.
class TMatches {
public:
    int Count() const { return int(FItems.size()); }
    // Throws EListError when Index is out of range.
    const TMatch& GetItem(int Index) const;

    std::vector<TMatch>::const_iterator begin() const { return FItems.begin(); }
    std::vector<TMatch>::const_iterator end() const { return FItems.end(); }

private:
    friend class TVBRegexp;
    std::vector<TMatch> FItems;
};

// A pattern with its options, compiled once. Immutable: one instance may be
// used by any number of TPatternScanner objects on any threads at once.
class TCompiledPattern {
public:
    ~TCompiledPattern();
    TCompiledPattern(const TCompiledPattern&) = delete;
    TCompiledPattern& operator=(const TCompiledPattern&) = delete;

    // True on the literal path: the pattern is plain text, every occurrence
    // is found whatever Global says, and IgnoreCase folds only a-z/A-Z.
    bool IsLiteral() const;
    // The pattern as it was given (the literal text on the literal path).
    const QString& Pattern() const;
    bool Global() const;
    // On the regular-expression path the whole of Unicode is folded
    // (note "k" also matches KELVIN SIGN U+212A and "s" LONG S U+017F);
    // on the literal path only a-z/A-Z.
    bool IgnoreCase() const;
    bool MultiLine() const;
    // Number of groups (0 on the literal path).
    int GroupCount() const;
    // No match is shorter than this (in code units). A pattern that can
    // match the empty string has 0, so a file without any text may match.
    qsizetype MinLength() const;
    // A text that every match contains, compared by the IgnoreCase rule
    // above; empty when no such text is known. Never holds CR or LF. For a
    // prefilter: a text without it has no match.
    const QString& RequiredText() const;
    // False when no match's text can contain CR or LF, so every match lies
    // within one line. True when that cannot be ruled out.
    bool CanMatchLineBreak() const;
    // Texts of which every match contains one (two or more, none empty),
    // compared like RequiredText; empty when none are known.
    const QStringList& RequiredAlternatives() const;
    // True when every match begins with RequiredText (not empty), or with
    // one of RequiredAlternatives (given): a match then begins on the line
    // that holds it.
    bool RequiredTextFirst() const;
    bool AlternativesFirst() const;
    // True when every match lies within one line and whether and where the
    // pattern matches there depends on that line (with its line break)
    // alone, so that a text may be searched line by line. False when that
    // cannot be ruled out.
    bool BoundToLines() const;
    // True when the engine's JIT compiler took the pattern (information only).
    bool UsesJit() const;
    // True when the pattern can also run on UTF-8 bytes (TByteScanner).
    // Made on first use; safe to ask from any thread.
    bool HasByteForm() const;

    struct TData;

private:
    friend class TVBRegexp;
    friend class TPatternScanner;
    friend class TByteScanner;
    explicit TCompiledPattern(std::unique_ptr<TData> Data);
    std::unique_ptr<TData> FData;
};

// Runs one compiled pattern over texts. Holds its own match data and JIT
// stack, so it belongs to one thread; make one per thread and share the
// compiled pattern between them.
class TPatternScanner {
public:
    explicit TPatternScanner(std::shared_ptr<const TCompiledPattern> Pattern);
    ~TPatternScanner();
    TPatternScanner(const TPatternScanner&) = delete;
    TPatternScanner& operator=(const TPatternScanner&) = delete;

    const TCompiledPattern& Pattern() const { return *FPattern; }

    // Calls OnMatch(firstIndex, length) for every match in ascending,
    // non-overlapping order (only the first one when the pattern was
    // compiled with Global false; every occurrence on the literal path).
    // OnMatch returns false to stop early. Returns the number of matches
    // reported. Text need not be valid UTF-16. Throws ERegexpException when
    // the engine gives up (a pattern too complex for the text).
    qsizetype Scan(const char16_t* Text, qsizetype Length,
                   const std::function<bool(qsizetype, qsizetype)>& OnMatch);
    // As Scan, for a long text that a scan must be able to leave soon: the
    // engine looks for each match about Step code units of start places at
    // a time, and Stopped, asked between those stretches, ends the scan
    // (returns -1). Finds what Scan finds. Patterns whose matches could
    // differ so ((*COMMIT), (*SKIP) and other verbs, \G) are scanned whole.
    qsizetype ScanInSteps(const char16_t* Text, qsizetype Length, qsizetype Step,
                          const std::function<bool()>& Stopped,
                          const std::function<bool(qsizetype, qsizetype)>& OnMatch);

    // A scan of a long text read a piece at a time, the pieces joined in a
    // buffer that moves along the text. Where a scan stands between calls.
    struct TPlace {
        qsizetype Start = 0;    // in the piece at hand: where the next match is looked for
        uint32_t Options = 0;   // for the engine there (after an empty match)
    };
    enum class TOpenEnd {
        Scanned,  // no match begins before the piece's end (or, with the text's end, none is left)
        More,     // a match may go on past the piece: call again with more text
        Stopped,  // OnMatch asked to stop, or the first match of a pattern that is not Global was given
    };
    // True when the pattern can be scanned with ScanOpen (not with
    // backtracking verbs or \G); Behind gets how many code units before
    // Place.Start the engine may look at (the piece must hold them, except
    // at the text's start).
    bool CanScanOpen(qsizetype& Behind) const;
    // Scans Text[0, Length), the text at hand, from Place on, as Scan would
    // scan the whole text: More tells that the text goes on after Length.
    // Place is moved on over the matches given to OnMatch (positions in
    // Text). On More the caller adds text after Length (it may drop text
    // before Place.Start less Behind, moving Place.Start by as much) and
    // calls again: the matches found meanwhile are never given twice.
    TOpenEnd ScanOpen(const char16_t* Text, qsizetype Length, bool More, TPlace& Place,
                      const std::function<bool(qsizetype, qsizetype)>& OnMatch);

    // Inside OnMatch: the span of group Group (1..GroupCount) of the match
    // being reported; -1 for both when the group took no part in it.
    qsizetype GroupStart(int Group) const;
    qsizetype GroupEnd(int Group) const;

private:
    struct TState;
    std::shared_ptr<const TCompiledPattern> FPattern;
    std::unique_ptr<TState> FState;
};

// Runs one compiled pattern over UTF-8 bytes with the engine's 8-bit
// library: the same pattern and options, so over valid UTF-8 it finds the
// matches TPatternScanner finds in the same characters as UTF-16, in bytes.
// (Bytes that are not valid UTF-8 never match; such text is for
// TPatternScanner, which sees them as U+FFFD.) One thread, like
// TPatternScanner; usable only when the pattern HasByteForm.
class TByteScanner {
public:
    explicit TByteScanner(std::shared_ptr<const TCompiledPattern> Pattern);
    ~TByteScanner();
    TByteScanner(const TByteScanner&) = delete;
    TByteScanner& operator=(const TByteScanner&) = delete;

    bool Usable() const;
    // As TPatternScanner::Scan, with byte offsets and lengths.
    qsizetype Scan(const char* Text, qsizetype Length, const std::function<bool(qsizetype, qsizetype)>& OnMatch);
    // The same from byte From on (a character's start): the bytes before it
    // are seen only by items that look back ("\b", lookbehinds).
    qsizetype Scan(const char* Text, qsizetype Length, qsizetype From,
                   const std::function<bool(qsizetype, qsizetype)>& OnMatch);

private:
    struct TState;
    std::shared_ptr<const TCompiledPattern> FPattern;
    std::unique_ptr<TState> FState;
};

// The pattern matcher a window or a search worker owns. One thread at a time.
// The pattern is compiled lazily: SetPattern accepts anything, and a pattern
// the engine rejects fails at the next Execute, Test, Replace or Compile.
class TVBRegexp : public QObject {
    Q_OBJECT
public:
    explicit TVBRegexp(QObject* AOwner = nullptr);
    ~TVBRegexp() override;

    // False when the engine could not be set up; then UsesRegexp starts false
    // and a call with UsesRegexp set back to true raises the stored message.
    bool Usable() const { return FUsable; }
    bool UsesRegexp() const { return FUsesRegexp; }
    void SetUsesRegexp(bool Value);
    bool Global() const { return FGlobal; }  // default true
    void SetGlobal(bool Value);
    bool IgnoreCase() const { return FIgnoreCase; }  // default false
    void SetIgnoreCase(bool Value);
    bool MultiLine() const { return FMultiLine; }  // default false
    void SetMultiLine(bool Value);
    QString Pattern() const { return FPattern; }
    void SetPattern(const QString& Value);

    // Every match of the pattern in S (the first only when Global is false;
    // every occurrence on the literal path). The caller owns the result.
    std::unique_ptr<TMatches> Execute(const QString& S);
    bool Test(const QString& S);
    // S with the matches replaced by Substr (every match when Global is true,
    // else the first). On the regular-expression path Substr may refer to the
    // match: $1..$99 a group, $& the match, $` the text before it, $' the
    // text after it, $$ a dollar; any other "$" stands for itself, and so
    // does $n when the pattern has no group n. On the literal path Substr is
    // inserted as it is, and IgnoreCase folds the whole of Unicode.
    QString Replace(const QString& S, const QString& Substr);

    // The current pattern and options compiled, for TPatternScanner. Throws
    // ERegexpException ("位置" gives the offset in the pattern) on a bad pattern.
    std::shared_ptr<const TCompiledPattern> Compile();

    // The whole-word rule: "(^|\b)" + Pattern + "(\b|$)", a plain
    // concatenation (a top-level "|" in Pattern is not enclosed).
    static QString WholeWordPattern(const QString& Pattern);

protected:
    // The engine cannot be used: fall back to the literal path for good.
    void EngineFailed(const QString& Message);

private:
    void Changed();
    TPatternScanner& Scanner();

    bool FUsable = true;
    bool FUsesRegexp = true;
    bool FGlobal = true;
    bool FIgnoreCase = false;
    bool FMultiLine = false;
    QString FPattern;
    QString FRegexpErrorMessage;
    std::shared_ptr<const TCompiledPattern> FCompiled;  // for the current settings
    std::unique_ptr<TPatternScanner> FScanner;          // over FCompiled
};
