// The search engine's own texts, shown to the user as they are.
#pragma once

// Final reports of a search.
inline constexpr char16_t TextSearchStopped[] = u"検索中止";
inline constexpr char16_t TextSearchFinished[] = u"検索終了";
// The final report with its counts: report, files with matches, rows, and
// the number of files that could not be read.
inline constexpr char16_t TextReportCounts[] = u"%1 (%2/%3)";
inline constexpr char16_t TextReportCountsUnreadable[] = u"%1 (%2/%3, 読めないファイル %4)";
// The same, with the number of folders that could not be listed (files, then folders).
inline constexpr char16_t TextReportUnreadableFolders[] = u"読めないフォルダー %1";

// Why a file was skipped; the system's error text follows after ": ".
inline constexpr char16_t TextCannotOpen[] = u"開けません";
inline constexpr char16_t TextCannotRead[] = u"読み込めません";
// A file that cannot be opened outside a search: its path, then the system's reason.
inline constexpr char16_t TextFileOpenError[] = u"ファイル %1 は開けません。 %2 ";
inline constexpr char16_t TextOutOfMemory[] = u"メモリが足りません";
// No thread could be started for the search; the system's reason follows.
inline constexpr char16_t TextCannotStartThread[] = u"検索のスレッドを開始できません: %1";
inline constexpr char16_t TextFileChanged[] = u"読み込み中にファイルが短くなりました";

// A file-name mask or a path that cannot be used; the mask or path follows.
inline constexpr char16_t TextInvalidMask[] = u"ファイル名のマスクが正しくありません: %1";
inline constexpr char16_t TextInvalidPath[] = u"パスに使えない文字が含まれています: %1";

// The pattern matcher. %1 of TextBadPattern is the offset in the pattern,
// %2 and the %1 of the others the engine's own message.
inline constexpr char16_t TextBadPattern[] = u"パターンが正しくありません (位置 %1): %2";
inline constexpr char16_t TextPatternTooComplex[] = u"パターンが複雑すぎるため照合を続けられません: %1";
inline constexpr char16_t TextMatchFailed[] = u"パターンの照合に失敗しました: %1";
inline constexpr char16_t TextRegexpNoUnicode[] = u"正規表現エンジンが Unicode に対応していません";
// An index outside a list; %1 is the index.
inline constexpr char16_t TextListIndexError[] = u"リストのインデックスが範囲外です (%1)";

// A file whose text is too long for the positions of a result.
inline constexpr char16_t TextTooLarge[] = u"ファイルが大きすぎます";
