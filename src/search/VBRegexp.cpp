#include "VBRegexp.h"

#include "PatternSyntax.h"
#include "Texts.h"

#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <mutex>

#include <pcre2.h>
#include <unicode/uchar.h>


namespace {

// Engine limits. A pattern that needs more gives up with an
// ERegexpException within a fraction of a second instead of running for
// minutes or exhausting memory. Repeats of single characters or classes
// ("[ab]*", ".*", "\w+") need no stack however long the line; a group
// repeated once per character ("(a|b)*") needs a frame per repeat, and over
// a line of about a megabyte outgrows both limits: the interpreter takes
// half a second to fill 20 MB where the JIT fills 8 MB in a tenth.
constexpr uint32_t MatchLimit = 10'000'000;   // backtracking steps per engine call
constexpr uint32_t HeapLimitKiB = 20 * 1024;  // interpreter's backtracking memory
constexpr size_t JitStackStart = 64 * 1024;
constexpr size_t JitStackMax = 8 * 1024 * 1024;  // address space; pages are used as needed

const char16_t EmptyText[1] = {0};

QString EngineMessage(int Code)
{
    PCRE2_UCHAR16 Buffer[256];
    const int Length = pcre2_get_error_message(Code, Buffer, std::size(Buffer));
    if (Length < 0)
        return QString::number(Code);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(Buffer), Length);
}

[[noreturn]] void RaiseMatchError(int Code)
{
    switch (Code) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
    case PCRE2_ERROR_NOMEMORY:
        throw ERegexpException(QString::fromUtf16(TextPatternTooComplex).arg(EngineMessage(Code)));
    default:
        throw ERegexpException(QString::fromUtf16(TextMatchFailed).arg(EngineMessage(Code)));
    }
}

bool IsLineBreak(char32_t C) { return C == u'\r' || C == u'\n'; }

// The longest piece of a literal pattern that holds neither CR nor LF.
QString LongestLinePiece(const QString& Text)
{
    QString Best;
    qsizetype Start = 0;
    for (qsizetype I = 0; I <= Text.size(); ++I) {
        if (I == Text.size() || IsLineBreak(Text[I].unicode())) {
            if (I - Start > Best.size())
                Best = Text.mid(Start, I - Start);
            Start = I + 1;
        }
    }
    return Best;
}

// Simple (one code point to one code point) Unicode case folding, so that
// positions in the folded text are those of the original. Turkish and
// Azerbaijani locales fold the dotted and dotless i their own way.
QString FoldCase(QStringView Text, bool Turkic)
{
    QString Result(Text.size(), Qt::Uninitialized);
    char16_t* Out = reinterpret_cast<char16_t*>(Result.data());
    const uint32_t Options = Turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    for (qsizetype I = 0; I < Text.size();) {
        const QChar C = Text[I];
        if (C.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            const char32_t Code = QChar::surrogateToUcs4(C, Text[I + 1]);
            char32_t Folded = char32_t(u_foldCase(UChar32(Code), Options));
            if (!QChar::requiresSurrogates(Folded))
                Folded = Code;
            Out[I] = QChar::highSurrogate(Folded);
            Out[I + 1] = QChar::lowSurrogate(Folded);
            I += 2;
        } else {
            char32_t Folded = C.isSurrogate() ? C.unicode() : char32_t(u_foldCase(C.unicode(), Options));
            if (QChar::requiresSurrogates(Folded))
                Folded = C.unicode();
            Out[I] = char16_t(Folded);
            ++I;
        }
    }
    return Result;
}

bool TurkicLocale()
{
    const QLocale::Language Language = QLocale::system().language();
    return Language == QLocale::Turkish || Language == QLocale::Azerbaijani;
}

struct TCompileContext {
    pcre2_compile_context* Context = pcre2_compile_context_create(nullptr);
    ~TCompileContext() { pcre2_compile_context_free(Context); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Match objects

QString TSubMatches::GetItem(int Index) const
{
    if (Index < 0 || Index >= FItems.size())
        throw EListError(QString::fromUtf16(TextListIndexError).arg(Index));
    return FItems[Index];
}

const TMatch& TMatches::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QString::fromUtf16(TextListIndexError).arg(Index));
    return FItems[size_t(Index)];
}

// ---------------------------------------------------------------------------
// Compiled pattern

struct TCompiledPattern::TData {
    bool Literal = false;
    QString Pattern;
    bool Global = true;
    bool IgnoreCase = false;
    bool MultiLine = false;
    int Groups = 0;
    qsizetype MinLength = 0;
    QString RequiredText;
    QStringList RequiredAlternatives;
    bool RequiredTextFirst = false;
    bool AlternativesFirst = false;
    bool CanMatchLineBreak = true;
    bool BoundToLines = false;
    bool Jit = false;

    pcre2_code* Code = nullptr;

    // The same pattern for the engine's 8-bit library, made when first
    // asked for: what the 16-bit engine was given, in UTF-8, with the same
    // options. Null when it cannot be made.
    QString EngineText;
    uint32_t EngineOptions = 0;
    mutable std::once_flag ByteOnce;
    mutable pcre2_code_8* ByteCode = nullptr;
    mutable bool ByteJit = false;

    // The same pattern compiled so that a search can be told how far to go
    // (an offset limit), made when first asked for. Null for patterns whose
    // matches could differ when they are looked for a stretch at a time:
    // backtracking verbs ((*COMMIT) ends a whole search, (*SKIP) moves its
    // start) and \G (the start of each search).
    mutable std::once_flag StepOnce;
    mutable pcre2_code* StepCode = nullptr;
    mutable bool StepJit = false;

    // The pattern for texts read a piece at a time (see ScanOpen): its code
    // again, for the JIT's partial-matching mode as well, and how many
    // characters it may look back. Null for the same patterns as StepCode.
    mutable std::once_flag OpenOnce;
    mutable pcre2_code* OpenCode = nullptr;
    mutable bool OpenJit = false;
    mutable qsizetype OpenLookBehind = 0;

    ~TData()
    {
        pcre2_code_free(Code);
        pcre2_code_free_8(ByteCode);
        pcre2_code_free(StepCode);
        pcre2_code_free(OpenCode);
    }

    // Backtracking verbs ((*COMMIT) ends a whole search, (*SKIP) moves its
    // start) and \G (the start of each search) can make the matches of a
    // search that is begun again at a later place differ.
    bool SearchMayBeResumed() const
    {
        return Literal || (!EngineText.contains(u"(*") && !EngineText.contains(u"\\G"));
    }

    const pcre2_code_8* MakeByteCode() const;
    const pcre2_code* MakeStepCode() const;
    const pcre2_code* MakeOpenCode() const;
};

const pcre2_code* TCompiledPattern::TData::MakeOpenCode() const
{
    std::call_once(OpenOnce, [this] {
        if (!SearchMayBeResumed())
            return;
        uint32_t LookBehind = 0;
        if (pcre2_pattern_info(Code, PCRE2_INFO_MAXLOOKBEHIND, &LookBehind) != 0)
            return;
        OpenCode = pcre2_code_copy(Code);
        if (!OpenCode)
            return;
        OpenLookBehind = qsizetype(LookBehind);
        OpenJit = Jit && pcre2_jit_compile(OpenCode, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
    });
    return OpenCode;
}

const pcre2_code* TCompiledPattern::TData::MakeStepCode() const
{
    std::call_once(StepOnce, [this] {
        if (!SearchMayBeResumed())
            return;
        TCompileContext Context;
        if (!Context.Context)
            return;
        if (!Literal) {
            pcre2_set_newline(Context.Context, PCRE2_NEWLINE_ANYCRLF);
            pcre2_set_bsr(Context.Context, PCRE2_BSR_ANYCRLF);
        }
        const char16_t* Source = EngineText.isEmpty() ? EmptyText : reinterpret_cast<const char16_t*>(EngineText.utf16());
        int Error = 0;
        PCRE2_SIZE ErrorOffset = 0;
        StepCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(Source), PCRE2_SIZE(EngineText.size()),
                                 EngineOptions | PCRE2_USE_OFFSET_LIMIT, &Error, &ErrorOffset, Context.Context);
        if (StepCode)
            StepJit = Jit && pcre2_jit_compile(StepCode, PCRE2_JIT_COMPLETE) == 0;
    });
    return StepCode;
}

const pcre2_code_8* TCompiledPattern::TData::MakeByteCode() const
{
    std::call_once(ByteOnce, [this] {
        // A pattern with a lone surrogate has no UTF-8 form.
        for (qsizetype I = 0; I < EngineText.size(); ++I) {
            const QChar C = EngineText[I];
            if (C.isHighSurrogate() && I + 1 < EngineText.size() && EngineText[I + 1].isLowSurrogate())
                ++I;
            else if (C.isSurrogate())
                return;
        }
        if (Literal && EngineText.isEmpty())
            return;
        const QByteArray Utf8 = EngineText.toUtf8();
        pcre2_compile_context_8* Context = pcre2_compile_context_create_8(nullptr);
        if (!Context)
            return;
        if (!Literal) {
            pcre2_set_newline_8(Context, PCRE2_NEWLINE_ANYCRLF);
            pcre2_set_bsr_8(Context, PCRE2_BSR_ANYCRLF);
        }
        int Error = 0;
        PCRE2_SIZE ErrorOffset = 0;
        ByteCode = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(Utf8.constData()), PCRE2_SIZE(Utf8.size()),
                                   EngineOptions, &Error, &ErrorOffset, Context);
        pcre2_compile_context_free_8(Context);
        if (!ByteCode)
            return;
        uint32_t Groups = 0;
        pcre2_pattern_info_8(ByteCode, PCRE2_INFO_CAPTURECOUNT, &Groups);
        if (int(Groups) != this->Groups) {
            pcre2_code_free_8(ByteCode);
            ByteCode = nullptr;
            return;
        }
        ByteJit = Jit && pcre2_jit_compile_8(ByteCode, PCRE2_JIT_COMPLETE) == 0;
    });
    return ByteCode;
}

TCompiledPattern::TCompiledPattern(std::unique_ptr<TData> Data) : FData(std::move(Data)) {}
TCompiledPattern::~TCompiledPattern() = default;

bool TCompiledPattern::IsLiteral() const { return FData->Literal; }
const QString& TCompiledPattern::Pattern() const { return FData->Pattern; }
bool TCompiledPattern::Global() const { return FData->Global; }
bool TCompiledPattern::IgnoreCase() const { return FData->IgnoreCase; }
bool TCompiledPattern::MultiLine() const { return FData->MultiLine; }
int TCompiledPattern::GroupCount() const { return FData->Groups; }
qsizetype TCompiledPattern::MinLength() const { return FData->MinLength; }
const QString& TCompiledPattern::RequiredText() const { return FData->RequiredText; }
bool TCompiledPattern::CanMatchLineBreak() const { return FData->CanMatchLineBreak; }
const QStringList& TCompiledPattern::RequiredAlternatives() const { return FData->RequiredAlternatives; }
bool TCompiledPattern::RequiredTextFirst() const { return FData->RequiredTextFirst; }
bool TCompiledPattern::AlternativesFirst() const { return FData->AlternativesFirst; }
bool TCompiledPattern::BoundToLines() const { return FData->BoundToLines; }
bool TCompiledPattern::UsesJit() const { return FData->Jit; }
bool TCompiledPattern::HasByteForm() const { return FData->MakeByteCode() != nullptr; }

// ---------------------------------------------------------------------------
// Scanner

struct TPatternScanner::TState {
    pcre2_match_data* MatchData = nullptr;
    pcre2_match_context* Context = nullptr;
    pcre2_jit_stack* JitStack = nullptr;

    ~TState()
    {
        pcre2_match_data_free(MatchData);
        pcre2_match_context_free(Context);
        pcre2_jit_stack_free(JitStack);
    }

    // One engine call; a JIT stack overflow gets a second chance in the
    // interpreter, whose backtracking memory is bounded by the heap limit.
    int Match(const TCompiledPattern::TData& Data, const char16_t* Text, qsizetype Length, qsizetype Start,
              uint32_t Options)
    {
        return Match(Data.Code, Data.Jit, Text, Length, Start, Options);
    }
    int Match(const pcre2_code* Code, bool Jit, const char16_t* Text, qsizetype Length, qsizetype Start,
              uint32_t Options)
    {
        // The pattern was compiled for invalid UTF, so the engine checks
        // nothing up front; a lone surrogate simply never matches.
        int Rc = Jit ? pcre2_jit_match(Code, reinterpret_cast<PCRE2_SPTR16>(Text), PCRE2_SIZE(Length),
                                            PCRE2_SIZE(Start), Options, MatchData, Context)
                          : pcre2_match(Code, reinterpret_cast<PCRE2_SPTR16>(Text), PCRE2_SIZE(Length),
                                        PCRE2_SIZE(Start), Options, MatchData, Context);
        if (Rc == PCRE2_ERROR_JIT_STACKLIMIT)
            Rc = pcre2_match(Code, reinterpret_cast<PCRE2_SPTR16>(Text), PCRE2_SIZE(Length),
                             PCRE2_SIZE(Start), Options | PCRE2_NO_JIT, MatchData, Context);
        if (Rc < 0 && Rc != PCRE2_ERROR_NOMATCH && Rc != PCRE2_ERROR_PARTIAL)
            RaiseMatchError(Rc);
        return Rc;
    }
};

TPatternScanner::TPatternScanner(std::shared_ptr<const TCompiledPattern> Pattern)
    : FPattern(std::move(Pattern)), FState(std::make_unique<TState>())
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    FState->MatchData = pcre2_match_data_create_from_pattern(Data.Code, nullptr);
    FState->Context = pcre2_match_context_create(nullptr);
    if (!FState->MatchData || !FState->Context)
        throw std::bad_alloc();
    pcre2_set_match_limit(FState->Context, MatchLimit);
    pcre2_set_heap_limit(FState->Context, HeapLimitKiB);
    if (Data.Jit) {
        FState->JitStack = pcre2_jit_stack_create(JitStackStart, JitStackMax, nullptr);
        if (FState->JitStack)  // without one the JIT uses a small stack of its own
            pcre2_jit_stack_assign(FState->Context, nullptr, FState->JitStack);
    }
}

TPatternScanner::~TPatternScanner() = default;

qsizetype TPatternScanner::GroupStart(int Group) const
{
    if (!FState->MatchData || Group < 0 || uint32_t(Group) >= pcre2_get_ovector_count(FState->MatchData))
        return -1;
    const PCRE2_SIZE Value = pcre2_get_ovector_pointer(FState->MatchData)[2 * Group];
    return Value == PCRE2_UNSET ? -1 : qsizetype(Value);
}

qsizetype TPatternScanner::GroupEnd(int Group) const
{
    if (!FState->MatchData || Group < 0 || uint32_t(Group) >= pcre2_get_ovector_count(FState->MatchData))
        return -1;
    const PCRE2_SIZE Value = pcre2_get_ovector_pointer(FState->MatchData)[2 * Group + 1];
    return Value == PCRE2_UNSET ? -1 : qsizetype(Value);
}

namespace {

// Walks the matches of a scanner's pattern from the text's start: Match(Start,
// Options) runs the engine and gives the match's offsets, or null when there
// is none. Code units are UTF-16 or UTF-8 bytes; either way the engine moves
// by whole characters.
template <typename TChar, typename TMatch>
qsizetype ScanMatches(const TChar* Text, qsizetype Length, qsizetype From, bool All,
                      const std::function<bool(qsizetype, qsizetype)>& OnMatch, TMatch&& Match)
{
    qsizetype Count = 0;
    qsizetype Start = From;
    uint32_t Options = 0;
    while (Start <= Length) {
        const PCRE2_SIZE* Ovector = Match(Start, Options);
        if (!Ovector)
            break;
        const qsizetype First = qsizetype(Ovector[0]);
        const qsizetype End = std::max(First, qsizetype(Ovector[1]));
        if (First == End && First > 0 && First < Length && Text[First - 1] == TChar('\r')
            && Text[First] == TChar('\n')) {
            // An empty match between CR and LF would split a line break: look
            // for a non-empty match there, or for any match further on.
            Start = First;
            Options = PCRE2_NOTEMPTY_ATSTART;
            continue;
        }
        ++Count;
        if (!OnMatch(First, End - First) || !All)
            break;
        // After an empty match the next one may not be empty at the same
        // place; the engine then moves on by whole characters and steps over
        // CR LF as one line break.
        Start = End;
        Options = First == End ? PCRE2_NOTEMPTY_ATSTART : 0;
    }
    return Count;
}

}  // namespace

qsizetype TPatternScanner::Scan(const char16_t* Text, qsizetype Length,
                                const std::function<bool(qsizetype, qsizetype)>& OnMatch)
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    if (!Text || Length <= 0) {
        Text = EmptyText;
        Length = 0;
    }
    if (Data.Literal && Data.Pattern.isEmpty())
        return 0;  // an empty text is never found
    return ScanMatches(Text, Length, 0, Data.Global || Data.Literal, OnMatch,
                       [this, &Data, Text, Length](qsizetype Start, uint32_t Options) -> const PCRE2_SIZE* {
                           if (FState->Match(Data, Text, Length, Start, Options) < 0)
                               return nullptr;
                           return pcre2_get_ovector_pointer(FState->MatchData);
                       });
}

qsizetype TPatternScanner::ScanInSteps(const char16_t* Text, qsizetype Length, qsizetype Step,
                                       const std::function<bool()>& Stopped,
                                       const std::function<bool(qsizetype, qsizetype)>& OnMatch)
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    const pcre2_code* Code = Length > Step ? Data.MakeStepCode() : nullptr;
    if (!Code || (Data.Literal && Data.Pattern.isEmpty()))
        return Scan(Text, Length, OnMatch);
    bool Stop = false;
    struct TUnlimit {
        pcre2_match_context* Context;
        ~TUnlimit() { pcre2_set_offset_limit(Context, PCRE2_UNSET); }  // Scan's code refuses a limit
    } Unlimit{FState->Context};
    const qsizetype Count = ScanMatches(
        Text, Length, 0, Data.Global || Data.Literal, OnMatch,
        [&](qsizetype Start, uint32_t Options) -> const PCRE2_SIZE* {
            for (;;) {
                // Matches are looked for from Start to Limit; the next
                // stretch begins where the engine would go on by itself:
                // never inside a surrogate pair or between CR and LF.
                qsizetype Limit = std::min(Length, Start + Step);
                if (Limit + 1 < Length && ((Text[Limit] == u'\r' && Text[Limit + 1] == u'\n') ||
                                           (QChar::isHighSurrogate(Text[Limit]) && QChar::isLowSurrogate(Text[Limit + 1]))))
                    ++Limit;
                pcre2_set_offset_limit(FState->Context, PCRE2_SIZE(Limit));
                if (FState->Match(Code, Data.StepJit, Text, Length, Start, Options) >= 0)
                    return pcre2_get_ovector_pointer(FState->MatchData);
                if (Limit >= Length)
                    return nullptr;
                if (Stopped()) {
                    Stop = true;
                    return nullptr;
                }
                Start = Limit + 1;
                Options = 0;
            }
        });
    return Stop ? -1 : Count;
}

bool TPatternScanner::CanScanOpen(qsizetype& Behind) const
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    if (!Data.MakeOpenCode())
        return false;
    // Characters outside the BMP take two units; one more for a CR LF.
    Behind = 2 * Data.OpenLookBehind + 2;
    return true;
}

TPatternScanner::TOpenEnd TPatternScanner::ScanOpen(const char16_t* Text, qsizetype Length, bool More, TPlace& Place,
                                                    const std::function<bool(qsizetype, qsizetype)>& OnMatch)
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    const pcre2_code* Code = Data.MakeOpenCode();
    if (!Text || Length <= 0) {
        Text = EmptyText;
        Length = 0;
    }
    if (!Code || (Data.Literal && Data.Pattern.isEmpty()))
        return TOpenEnd::Stopped;  // never asked for (CanScanOpen); an empty text is never found
    const bool All = Data.Global || Data.Literal;
    // Where a match would reach past the text at hand, the engine says so
    // rather than give a match that more text could change.
    const uint32_t Partial = More ? PCRE2_PARTIAL_HARD : 0;
    while (Place.Start <= Length) {
        const int Rc = FState->Match(Code, Data.OpenJit, Text, Length, Place.Start, Place.Options | Partial);
        if (Rc == PCRE2_ERROR_PARTIAL)
            return TOpenEnd::More;
        if (Rc < 0) {
            // No match begins from Place.Start up to Length, where the next
            // piece goes on (the engine does not count a place at the end
            // that it looked at without any text).
            if (Place.Start < Length) {
                Place.Start = Length;
                Place.Options = 0;
            }
            return TOpenEnd::Scanned;
        }
        const PCRE2_SIZE* Ovector = pcre2_get_ovector_pointer(FState->MatchData);
        const qsizetype First = qsizetype(Ovector[0]);
        const qsizetype End = std::max(First, qsizetype(Ovector[1]));
        // The same steps as ScanMatches.
        if (First == End && First > 0 && First < Length && Text[First - 1] == u'\r' && Text[First] == u'\n') {
            Place.Start = First;
            Place.Options = PCRE2_NOTEMPTY_ATSTART;
            continue;
        }
        Place.Start = End;
        Place.Options = First == End ? PCRE2_NOTEMPTY_ATSTART : 0;
        if (!OnMatch(First, End - First) || !All)
            return TOpenEnd::Stopped;
    }
    return TOpenEnd::Scanned;
}

// ---------------------------------------------------------------------------
// Byte scanner

struct TByteScanner::TState {
    const pcre2_code_8* Code = nullptr;
    bool Jit = false;
    pcre2_match_data_8* MatchData = nullptr;
    pcre2_match_context_8* Context = nullptr;
    pcre2_jit_stack_8* JitStack = nullptr;

    ~TState()
    {
        pcre2_match_data_free_8(MatchData);
        pcre2_match_context_free_8(Context);
        pcre2_jit_stack_free_8(JitStack);
    }

    // As TPatternScanner's: a JIT stack overflow gets a second chance in the interpreter.
    int Match(const char* Text, qsizetype Length, qsizetype Start, uint32_t Options)
    {
        const auto* Subject = reinterpret_cast<PCRE2_SPTR8>(Text);
        int Rc = Jit ? pcre2_jit_match_8(Code, Subject, PCRE2_SIZE(Length), PCRE2_SIZE(Start), Options, MatchData,
                                         Context)
                     : pcre2_match_8(Code, Subject, PCRE2_SIZE(Length), PCRE2_SIZE(Start), Options, MatchData,
                                     Context);
        if (Rc == PCRE2_ERROR_JIT_STACKLIMIT)
            Rc = pcre2_match_8(Code, Subject, PCRE2_SIZE(Length), PCRE2_SIZE(Start), Options | PCRE2_NO_JIT,
                               MatchData, Context);
        if (Rc < 0 && Rc != PCRE2_ERROR_NOMATCH)
            RaiseMatchError(Rc);
        return Rc;
    }
};

TByteScanner::TByteScanner(std::shared_ptr<const TCompiledPattern> Pattern)
    : FPattern(std::move(Pattern)), FState(std::make_unique<TState>())
{
    const TCompiledPattern::TData& Data = *FPattern->FData;
    FState->Code = Data.MakeByteCode();
    if (!FState->Code)
        return;
    FState->Jit = Data.ByteJit;
    FState->MatchData = pcre2_match_data_create_from_pattern_8(FState->Code, nullptr);
    FState->Context = pcre2_match_context_create_8(nullptr);
    if (!FState->MatchData || !FState->Context)
        throw std::bad_alloc();
    pcre2_set_match_limit_8(FState->Context, MatchLimit);
    pcre2_set_heap_limit_8(FState->Context, HeapLimitKiB);
    if (FState->Jit) {
        FState->JitStack = pcre2_jit_stack_create_8(JitStackStart, JitStackMax, nullptr);
        if (FState->JitStack)
            pcre2_jit_stack_assign_8(FState->Context, nullptr, FState->JitStack);
    }
}

TByteScanner::~TByteScanner() = default;

bool TByteScanner::Usable() const { return FState->Code != nullptr; }

qsizetype TByteScanner::Scan(const char* Text, qsizetype Length,
                             const std::function<bool(qsizetype, qsizetype)>& OnMatch)
{
    return Scan(Text, Length, 0, OnMatch);
}

qsizetype TByteScanner::Scan(const char* Text, qsizetype Length, qsizetype From,
                             const std::function<bool(qsizetype, qsizetype)>& OnMatch)
{
    // The same steps as TPatternScanner::Scan, on bytes: in valid UTF-8 the
    // engine moves by whole characters as it does in UTF-16.
    const TCompiledPattern::TData& Data = *FPattern->FData;
    static const char Empty[1] = {0};
    if (!Text || Length <= 0) {
        Text = Empty;
        Length = 0;
    }
    From = std::clamp<qsizetype>(From, 0, Length);
    return ScanMatches(Text, Length, From, Data.Global || Data.Literal, OnMatch,
                       [this, Text, Length](qsizetype Start, uint32_t Options) -> const PCRE2_SIZE* {
                           if (FState->Match(Text, Length, Start, Options) < 0)
                               return nullptr;
                           return pcre2_get_ovector_pointer_8(FState->MatchData);
                       });
}

// ---------------------------------------------------------------------------
// TVBRegexp

TVBRegexp::TVBRegexp(QObject* AOwner) : QObject(AOwner)
{
    uint32_t Unicode = 0;
    if (pcre2_config(PCRE2_CONFIG_UNICODE, &Unicode) < 0 || Unicode == 0)
        EngineFailed(QString::fromUtf16(TextRegexpNoUnicode));
}

TVBRegexp::~TVBRegexp() = default;

void TVBRegexp::EngineFailed(const QString& Message)
{
    FUsable = false;
    FUsesRegexp = false;
    FRegexpErrorMessage = Message;
    Changed();
}

void TVBRegexp::Changed()
{
    FScanner.reset();
    FCompiled.reset();
}

void TVBRegexp::SetUsesRegexp(bool Value)
{
    if (FUsesRegexp == Value)
        return;
    FUsesRegexp = Value;
    Changed();
}

void TVBRegexp::SetGlobal(bool Value)
{
    if (FGlobal == Value)
        return;
    FGlobal = Value;
    Changed();
}

void TVBRegexp::SetIgnoreCase(bool Value)
{
    if (FIgnoreCase == Value)
        return;
    FIgnoreCase = Value;
    Changed();
}

void TVBRegexp::SetMultiLine(bool Value)
{
    if (FMultiLine == Value)
        return;
    FMultiLine = Value;
    Changed();
}

void TVBRegexp::SetPattern(const QString& Value)
{
    if (FPattern == Value)
        return;
    FPattern = Value;
    Changed();
}

QString TVBRegexp::WholeWordPattern(const QString& Pattern)
{
    return QStringLiteral("(^|\\b)") + Pattern + QStringLiteral("(\\b|$)");
}

std::shared_ptr<const TCompiledPattern> TVBRegexp::Compile()
{
    if (FCompiled)
        return FCompiled;
    if (FUsesRegexp && !FUsable)
        throw ERegexpException(FRegexpErrorMessage);

    auto Data = std::make_unique<TCompiledPattern::TData>();
    Data->Literal = !FUsesRegexp;
    Data->Pattern = FPattern;
    Data->Global = FGlobal;
    Data->IgnoreCase = FIgnoreCase;
    Data->MultiLine = FMultiLine;

    TCompileContext Context;
    if (!Context.Context)
        throw std::bad_alloc();
    int Error = 0;
    PCRE2_SIZE ErrorOffset = 0;
    if (Data->Literal) {
        // Plain text compared code unit by code unit (no UTF mode). Without
        // UTF and Unicode properties the engine's caseless mode folds only
        // the letters a-z/A-Z.
        uint32_t Options = PCRE2_LITERAL;
        if (FIgnoreCase)
            Options |= PCRE2_CASELESS;
        const char16_t* Source = FPattern.isEmpty() ? EmptyText : reinterpret_cast<const char16_t*>(FPattern.utf16());
        Data->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(Source), PCRE2_SIZE(FPattern.size()), Options,
                                   &Error, &ErrorOffset, Context.Context);
        if (!Data->Code)
            throw ERegexpException(QString::fromUtf16(TextBadPattern).arg(ErrorOffset).arg(EngineMessage(Error)));
        Data->EngineText = FPattern;
        Data->EngineOptions = Options;
        Data->MinLength = FPattern.size();
        Data->RequiredText = LongestLinePiece(FPattern);
        Data->RequiredTextFirst = !Data->RequiredText.isEmpty() && FPattern.startsWith(Data->RequiredText);
        Data->CanMatchLineBreak = FPattern.contains(u'\r') || FPattern.contains(u'\n');
        Data->BoundToLines = !Data->CanMatchLineBreak;
    } else {
        const TEnginePattern Rewritten = EnginePattern(FPattern);
        const QString& Engine = Rewritten.Text;
        // The searched text ends every line with CR LF; a CR or LF alone (as
        // a decoder may leave inside a line) counts as a line end too.
        pcre2_set_newline(Context.Context, PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_bsr(Context.Context, PCRE2_BSR_ANYCRLF);
        // "$" without MultiLine keeps the engine's default and also matches
        // before a line break that ends the text (no PCRE2_DOLLAR_ENDONLY):
        // the searched text always ends with CR LF, so an end-only "$" could
        // never match at the end of the last line and "abc$" would find
        // nothing in a file whose one line is "abc".
        uint32_t Options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
        if (FIgnoreCase)
            Options |= PCRE2_CASELESS;
        if (FMultiLine)
            Options |= PCRE2_MULTILINE;
        const char16_t* Source = Engine.isEmpty() ? EmptyText : reinterpret_cast<const char16_t*>(Engine.utf16());
        Data->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(Source), PCRE2_SIZE(Engine.size()), Options,
                                   &Error, &ErrorOffset, Context.Context);
        if (!Data->Code)
            throw ERegexpException(QString::fromUtf16(TextBadPattern)
                                       .arg(Rewritten.OriginalOffset(qsizetype(ErrorOffset)))
                                       .arg(EngineMessage(Error)));
        Data->EngineText = Engine;
        Data->EngineOptions = Options;
        uint32_t Groups = 0;
        pcre2_pattern_info(Data->Code, PCRE2_INFO_CAPTURECOUNT, &Groups);
        Data->Groups = int(Groups);
        uint32_t MinLength = 0;  // in characters, and so a bound in code units too
        pcre2_pattern_info(Data->Code, PCRE2_INFO_MINLENGTH, &MinLength);
        const TPatternFacts Facts = ReadPatternFacts(FPattern, FIgnoreCase, FMultiLine);
        Data->MinLength = Facts.MayResetStart ? 0 : qsizetype(MinLength);
        Data->RequiredText = Facts.RequiredText;
        Data->RequiredAlternatives = Facts.RequiredAlternatives;
        Data->RequiredTextFirst = Facts.RequiredTextFirst;
        Data->AlternativesFirst = Facts.AlternativesFirst;
        Data->CanMatchLineBreak = Facts.CanMatchLineBreak;
        Data->BoundToLines = !Facts.CanMatchLineBreak && !Facts.LooksPastLine;
    }
    // Without the JIT the interpreter does the same work, only slower.
    Data->Jit = pcre2_jit_compile(Data->Code, PCRE2_JIT_COMPLETE) == 0;

    FCompiled = std::shared_ptr<const TCompiledPattern>(new TCompiledPattern(std::move(Data)));
    return FCompiled;
}

TPatternScanner& TVBRegexp::Scanner()
{
    const std::shared_ptr<const TCompiledPattern> Compiled = Compile();
    if (!FScanner || &FScanner->Pattern() != Compiled.get())
        FScanner = std::make_unique<TPatternScanner>(Compiled);
    return *FScanner;
}

std::unique_ptr<TMatches> TVBRegexp::Execute(const QString& S)
{
    TPatternScanner& Scan = Scanner();
    const TCompiledPattern& Compiled = Scan.Pattern();
    auto Result = std::make_unique<TMatches>();
    const char16_t* Text = reinterpret_cast<const char16_t*>(S.utf16());
    Scan.Scan(Text, S.size(), [&](qsizetype First, qsizetype Length) {
        TMatch& Match = Result->FItems.emplace_back();
        Match.FFirstIndex = int(First);
        Match.FLength = int(Length);
        if (Compiled.IsLiteral()) {
            Match.FValue = Compiled.Pattern();  // the pattern as stored, not the text found
            return true;
        }
        Match.FValue = S.mid(First, Length);
        const int Groups = Compiled.GroupCount();
        if (Groups > 0)
            Match.FSubMatches.FItems.reserve(Groups);
        for (int Group = 1; Group <= Groups; ++Group) {
            const qsizetype Start = Scan.GroupStart(Group);
            Match.FSubMatches.FItems.append(Start < 0 ? QString() : S.mid(Start, Scan.GroupEnd(Group) - Start));
        }
        return true;
    });
    return Result;
}

bool TVBRegexp::Test(const QString& S)
{
    return Scanner().Scan(reinterpret_cast<const char16_t*>(S.utf16()), S.size(),
                          [](qsizetype, qsizetype) { return false; })
           > 0;
}

namespace {

// Appends Template with its $ references expanded for the current match.
void AppendReplacement(QString& Out, const QString& Template, const QString& S, const TPatternScanner& Scan)
{
    const int Groups = Scan.Pattern().GroupCount();
    const qsizetype First = Scan.GroupStart(0);
    const qsizetype End = Scan.GroupEnd(0);
    auto AppendGroup = [&](int Group) {
        const qsizetype Start = Scan.GroupStart(Group);
        if (Start >= 0)
            Out += QStringView(S).mid(Start, Scan.GroupEnd(Group) - Start);
    };
    const qsizetype N = Template.size();
    qsizetype Plain = 0;  // start of the text not yet copied
    for (qsizetype I = 0; I + 1 < N; ++I) {
        if (Template[I] != u'$')
            continue;
        const QChar C = Template[I + 1];
        qsizetype Used = 0;  // characters after "$" that the reference takes
        int Group = -1;
        if (C == u'$' || C == u'&' || C == u'`' || C == u'\'') {
            Used = 1;
        } else if (C >= u'0' && C <= u'9') {
            const int One = C.unicode() - u'0';
            if (I + 2 < N && Template[I + 2] >= u'0' && Template[I + 2] <= u'9') {
                const int Two = One * 10 + (Template[I + 2].unicode() - u'0');
                if (Two >= 1 && Two <= Groups) {
                    Group = Two;
                    Used = 2;
                }
            }
            if (Used == 0 && One >= 1 && One <= Groups) {
                Group = One;
                Used = 1;
            }
        }
        if (Used == 0)
            continue;  // this "$" stands for itself
        Out += QStringView(Template).mid(Plain, I - Plain);
        if (Group > 0)
            AppendGroup(Group);
        else if (C == u'$')
            Out += u'$';
        else if (C == u'&')
            Out += QStringView(S).mid(First, End - First);
        else if (C == u'`')
            Out += QStringView(S).left(First);
        else
            Out += QStringView(S).mid(End);
        I += Used;
        Plain = I + 1;
    }
    Out += QStringView(Template).mid(Plain);
}

}  // namespace

QString TVBRegexp::Replace(const QString& S, const QString& Substr)
{
    TPatternScanner& Scan = Scanner();
    QString Result;
    qsizetype Copied = 0;  // end of the last replaced match
    bool Replaced = false;

    if (Scan.Pattern().IsLiteral()) {
        // Every occurrence when Global, else the first; IgnoreCase compares
        // with Unicode case folding (not the a-z folding of Execute).
        if (FPattern.isEmpty())
            return S;
        const bool Fold = FIgnoreCase;
        const QString Text = Fold ? FoldCase(S, TurkicLocale()) : S;
        const QString Needle = Fold ? FoldCase(FPattern, TurkicLocale()) : FPattern;
        for (qsizetype At = Text.indexOf(Needle); At >= 0; At = Text.indexOf(Needle, At + Needle.size())) {
            Result += QStringView(S).mid(Copied, At - Copied);
            Result += Substr;
            Copied = At + Needle.size();
            Replaced = true;
            if (!FGlobal)
                break;
        }
    } else {
        Scan.Scan(reinterpret_cast<const char16_t*>(S.utf16()), S.size(), [&](qsizetype First, qsizetype Length) {
            Result += QStringView(S).mid(Copied, First - Copied);
            AppendReplacement(Result, Substr, S, Scan);
            Copied = First + Length;
            Replaced = true;
            return true;
        });
    }
    if (!Replaced)
        return S;
    Result += QStringView(S).mid(Copied);
    return Result;
}
