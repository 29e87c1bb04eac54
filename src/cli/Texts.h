// The command line's and the print mode's own texts, shown as they are.
#pragma once

// Print mode: the messages on standard error.
inline constexpr char16_t TextMissingFolder[] = u"探す場所が指定されていません";
// RunPrintMode writes this when the request has no file mask. Each missing part gets its own line,
// and all of them come before the help hint.
inline constexpr char16_t TextMissingMask[] = u"ファイル名が指定されていません";
// RunPrintMode writes this when the request has no pattern; the print mode then returns 2 without
// searching.
inline constexpr char16_t TextMissingPattern[] = u"含まれる文字列が指定されていません";
// This ends each command-line failure. It follows the missing-part lines in RunPrintMode and
// Line.Error in RunProgram, both with status 2.
inline constexpr char16_t TextSeeHelp[] = u"使い方は nubo --help を見てください";
// The text carries no "nubo: " prefix; the writers shown here add it in front of every message.
inline constexpr char16_t TextUnknownOption[] = u"不明なオプションです: %1";
// %1 is a placeholder for QString arg, as in the other texts.
inline constexpr char16_t TextBadThreads[] = u"スレッド数が正しくありません: %1";
// Flush fills %1 with strerror of the failed fwrite or fflush (EIO when errno is 0). A closed pipe
// (EPIPE) ends the search without this message.
inline constexpr char16_t TextCannotWriteOutput[] = u"標準出力に書き込めません: %1";
// %1: the locale's character set; %2: the argument, its stray bytes as \xNN.
inline constexpr char16_t TextUndecodablePattern[] = u"含まれる文字列に %1 として読めないバイトがあります: %2";
// %1: the window's program; %2: the system's reason.
inline constexpr char16_t TextCannotStartWindow[] = u"ウィンドウを開けません: %1: %2";

// nubo --help
inline constexpr char16_t TextUsage[] =
    u"使い方:\n"
    u"  nubo [スイッチ] [文字列] [フォルダ/マスク]\n"
    u"      ウィンドウを開く。場所、マスク、文字列がそろっていれば、すぐに検索を始める\n"
    u"  nubo --print [--json] [--threads=N] [スイッチ] 文字列 フォルダ/マスク\n"
    u"      ウィンドウを開かずに検索し、見つかった行を標準出力に書く\n"
    u"\n"
    u"位置引数:\n"
    u"  文字列               探す正規表現 (PCRE2)。\\n はどの改行 (CR LF, LF, CR) にも合う\n"
    u"  フォルダ/マスク      探す場所とファイル名のマスク (\";\" で区切って複数、例: ~/doc/'*.txt;*.md')\n"
    u"\n"
    u"スイッチ (\"-\" で始まる。大文字小文字は区別しない):\n"
    u"  -D  サブフォルダも検索する          -E  隠しフォルダは除外する\n"
    u"  -W  単語単位で探す                  -I  大文字小文字を区別しない\n"
    u"  -L  複数行モード\n"
    u"      文字の直後の \"-\" でオフ、1 つのスイッチに複数可 (例: -DI, -d-e)\n"
    u"  -C 番号   文字コード (932 Shift-JIS, 1200 UTF-16, 1201 UTF-16BE, 20932 JIS,\n"
    u"            50220 iso-2022-jp, 51932 EUC-JP, 65001 UTF-8; 10 進数、$FDE9 や 0xfde9 も可)\n"
    u"            番号なしは自動判別\n"
    u"  -F パス   フォルダ/マスク (現在のフォルダからの相対パスも可)\n"
    u"  -P 文字列 探す文字列 (\"-\" で始まる文字列もこれで指定する)\n"
    u"\n"
    u"オプション (\"--\" で始まる):\n"
    u"  --print       ウィンドウを開かずに検索し、1 件 1 行で PATH:LINE:COLUMN:TEXT を書く\n"
    u"                (設定ファイルは読み書きしない。-C がなければ自動判別)\n"
    u"  --json        --print の結果を 1 件 1 行の JSON で書く\n"
    u"                (path, line, column, index, length, codepage, text, match)\n"
    u"  --threads=N   同時に読むファイルの数 (0 は自動)\n"
    u"  --help        この説明を表示する\n"
    u"  --version     版を表示する\n"
    u"  --            これより後の引数はオプションとして読まない\n"
    u"\n"
    u"終了コード (--print): 0 見つかった, 1 見つからなかった, 2 エラー (読めないファイルを含む)\n"
    u"Ctrl+C で検索を中止し、それまでの結果を書き出す。\n";
