// The search engine's own texts, shown to the user as they are.
#pragma once

// Final reports of a search.
inline constexpr char16_t TextSearchStopped[] = u"検索中止";
inline constexpr char16_t TextSearchFinished[] = u"検索終了";

// Why a file was skipped; the system's error text follows after ": ".
inline constexpr char16_t TextCannotOpen[] = u"開けません";
inline constexpr char16_t TextCannotRead[] = u"読み込めません";
inline constexpr char16_t TextOutOfMemory[] = u"メモリが足りません";

// A file-name mask or a path that cannot be used; the mask or path follows.
inline constexpr char16_t TextInvalidMask[] = u"ファイル名のマスクが正しくありません: %1";
inline constexpr char16_t TextInvalidPath[] = u"パスに使えない文字が含まれています: %1";

// A file whose text is too long for the positions of a result.
inline constexpr char16_t TextTooLarge[] = u"ファイルが大きすぎます";
