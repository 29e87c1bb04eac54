// The size of a searched text without building it: a slice of a large file
// that holds no match needs only its length and its number of lines, so that
// the rows of later slices get the right positions.
#pragma once

#include <QtGlobal>

#include <cstdint>

struct TTextCount {
    int64_t Units = 0;  // UTF-16 code units
    int64_t Lines = 0;
};

// The length and line count of DecodeToSearchText with the UTF-8 decoder on
// these bytes (mark skipped, every line ended by CR LF). False when the bytes
// are not well-formed UTF-8: invalid bytes decode to a number of U+FFFD that
// this count does not reproduce, so the caller decodes such bytes instead.
bool CountUtf8SearchText(const char* Data, qsizetype Size, TTextCount& Count);
// The same count for bytes already known to be well-formed UTF-8, which are
// not checked again (on other bytes the count means nothing).
TTextCount CountWellFormedUtf8SearchText(const char* Data, qsizetype Size);
// Whether the bytes are well-formed UTF-8 by the decoder's rule, with no
// sequence cut off at the end.
bool IsWellFormedUtf8(const char* Data, qsizetype Size);

// The number of lines of the searched text of these bytes in a code page
// whose CR and LF bytes are always line breaks, whatever surrounds them
// (UTF-8, Shift_JIS, EUC-JP), when that text is not empty.
int64_t CountSearchTextLines(const char* Data, qsizetype Size);

// Number of LF code units in Text[0, Length).
qsizetype CountLineFeeds(const char16_t* Text, qsizetype Length);

// The counts above use the widest vector code the processor has (32 bytes
// at a time where it can) unless told to use the portable code, which every
// x86-64 processor runs; tests compare both.
void SetPortableCounting(bool Portable);
bool WideCountingAvailable();
