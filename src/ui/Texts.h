// The window's own texts, shown as they are.
#pragma once

// The main window.
inline constexpr char16_t TextAppName[] = u"Nubo";
inline constexpr char16_t TextInputCaption[] = u"検索";  // the two input dialogs

// Menus.
inline constexpr char16_t TextFileMnu[] = u"ファイル(&F)";
inline constexpr char16_t TextFileOpenFileMnu[] = u"ファイルを開く(&O)";
inline constexpr char16_t TextFileOpenFolderMnu[] = u"フォルダを開く(&D)";
inline constexpr char16_t TextFileExitMnu[] = u"終了(&X)";
inline constexpr char16_t TextSearchMnu[] = u"検索(&S)";
inline constexpr char16_t TextSearchLocationMnu[] = u"探す場所(&L)...";
inline constexpr char16_t TextSearchMaskMnu[] = u"ファイル名(&M)...";
inline constexpr char16_t TextSearchPatternMnu[] = u"含まれる文字列(&P)...";
inline constexpr char16_t TextEncodeMnu[] = u"エンコード(&E)";
inline constexpr char16_t TextSearchSubfolderTooMnu[] = u"サブフォルダも検索する(&D)";
inline constexpr char16_t TextSearchExcludeHiddenMnu[] = u"隠しフォルダは除外する(&H)";
inline constexpr char16_t TextSearchWholeWordMnu[] = u"単語単位で探す(&W)";
inline constexpr char16_t TextSearchIgnoreCaseMnu[] = u"大文字小文字を区別しない(&I)";
inline constexpr char16_t TextSearchMultiLineMnu[] = u"複数行モード(&M)";
inline constexpr char16_t TextSearchStartMnu[] = u"検索開始(&S)";
inline constexpr char16_t TextSearchStopMnu[] = u"検索中止(&Z)";
inline constexpr char16_t TextEncodeAutoMnu[] = u"自動判別(&A)";
inline constexpr char16_t TextEditMnu[] = u"編集(&E)";
inline constexpr char16_t TextEditCopyMnu[] = u"コピー(&C)";
inline constexpr char16_t TextEditFindMnu[] = u"検索(&F)...";
inline constexpr char16_t TextEditFindPrevMnu[] = u"前を検索(&P)";
inline constexpr char16_t TextEditFindNextMnu[] = u"次を検索(&N)";
inline constexpr char16_t TextViewMnu[] = u"表示(&V)";
inline constexpr char16_t TextViewSearchBoxMnu[] = u"検索パネル(&S)";
inline constexpr char16_t TextViewPreviewMnu[] = u"プレビュー(&P)";
inline constexpr char16_t TextViewRereadMnu[] = u"検索結果を読み直す(&R)";
inline constexpr char16_t TextOptionMnu[] = u"オプション(&O)";
inline constexpr char16_t TextOptionConfigMnu[] = u"設定(&C)...";

// The search panel.
inline constexpr char16_t TextToolHeder[] = u" 検索";
inline constexpr char16_t TextToolCloseHint[] = u"検索パネルを閉じる";
inline constexpr char16_t TextLocationLbl[] = u"探す場所(&L):";
inline constexpr char16_t TextMaskLbl[] = u"ファイル名(&M):";
inline constexpr char16_t TextPatternLbl[] = u"含まれる文字列(&P):";
inline constexpr char16_t TextAutoDetectChk[] = u"文字コードを自動判別する(&A)";
inline constexpr char16_t TextEncodeLbl[] = u"エンコード(&E): ";
inline constexpr char16_t TextRereadHint[] = u"検索結果を読み直す";
inline constexpr char16_t TextSubfolderTooChk[] = u"サブフォルダも検索する(&D)";
inline constexpr char16_t TextExcludeHiddenChk[] = u"隠しフォルダは除外する(&H)";
inline constexpr char16_t TextWholeWordChk[] = u"単語単位で探す(&W)";
inline constexpr char16_t TextIgnoreCaseChk[] = u"大文字小文字を区別しない(&I)";
inline constexpr char16_t TextMultiLineChk[] = u"複数行モード(&L)";
inline constexpr char16_t TextStartBtn[] = u"検索開始(&S)";
inline constexpr char16_t TextStopBtn[] = u"検索中止(&Z)";

// The preview pane.
inline constexpr char16_t TextPreviewHeder[] = u" Filename";
inline constexpr char16_t TextPreviewCloseHint[] = u"プレビューを閉じる";
inline constexpr char16_t TextPreviewLoading[] = u"読み込み中...";  // before the caption while a file is read
inline constexpr char16_t TextFindPrevBtn[] = u"前を検索(&P)";
inline constexpr char16_t TextFindNextBtn[] = u"次を検索(&N)";
inline constexpr char16_t TextPreviewFinding[] = u"検索中...";  // in status panel 2 while a find runs over the preview
inline constexpr char16_t TextNotFound[] = u"文字列が見つかりません";  // a find that failed, in status panel 2
inline constexpr char TextCaretPos[] = "%5d : %4d";                      // line : column, in status panel 1

// The result list's columns.
inline constexpr char16_t TextColumnFile[] = u"ファイル名";
inline constexpr char16_t TextColumnLine[] = u"行番号";
inline constexpr char16_t TextColumnText[] = u"文字列";

// Status bar: progress (files with matches / rows).
inline constexpr char16_t TextProgress[] = u"%1/%2";
inline constexpr char16_t TextUnknownError[] = u"不明なエラーが発生しました";

// Re-reading the results, in status panel 2.
inline constexpr char16_t TextRereading[] = u"読み直し中 %1/%2 ファイル";  // files done / files
// Files that could not be read again; the first of them, and why.
inline constexpr char16_t TextRereadUnreadable[] = u"読み直し終了 (読めないファイル %1, 最初: %2 %3)";

// External programs: a launch that failed, in status panel 2.
inline constexpr char16_t TextCannotStartProgram[] = u"%1 を起動できません: %2";  // program, reason
inline constexpr char16_t TextCannotOpenPath[] = u"%1 を開けません";                // file or folder

// The options dialog.
inline constexpr char16_t TextConfigCaption[] = u"オプション";
inline constexpr char16_t TextOKButton[] = u"OK";
inline constexpr char16_t TextCancelButton[] = u"キャンセル";
inline constexpr char16_t TextApplyButton[] = u"適用(&A)";
inline constexpr char16_t TextPreviewTab[] = u"プレビュー";
inline constexpr char16_t TextTabWidthLbl[] = u"タブ幅(&W): ";
inline constexpr char16_t TextFontLbl[] = u"フォント(&F): ";
inline constexpr char16_t TextEditorTab[] = u"エディタ";
inline constexpr char16_t TextFilerTab[] = u"ファイラ";
inline constexpr char16_t TextProgramNameLbl[] = u"ファイル名(&F): ";
inline constexpr char16_t TextProgramParamLbl[] = u"パラメータ(&P): ";
inline constexpr char16_t TextEditorParamLegend[] = u"%1 ファイル名  %i 行番号  %d 桁  %c コードページ";
inline constexpr char16_t TextFilerParamLegend[] = u"%1 フォルダ名";
inline constexpr char16_t TextEditorPresetLbl[] = u"プリセット(&R): ";
inline constexpr char16_t TextEditorPresetHint[] = u"インストールされているエディタから選ぶ";
