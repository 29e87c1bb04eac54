// The main window: the search panel, the result list, the preview's frame,
// the status bar and the menus, and the search it runs.
//
// The implementation is split by concern:
//   NUBO_Main.cpp        construction, layout, menus, start and end, error report
//   NUBO_MainSearch.cpp  search panel, Start/Stop, code page, command line, the worker's deliveries
//   NUBO_MainList.cpp    result list: drawing, hot row, context menu, releasing rows
//   NUBO_MainSettings.cpp  reading the settings file at the start, writing it at the end
//   NUBO_MainExecute.cpp   the File menu: a row to the editor, its folder to the file manager
//   NUBO_MainReread.cpp    re-reading the listed results in another code page
#pragma once

#include "controls/AfViewsModel.h"
#include "search/NUBO_Search.h"
#include "search/Reread.h"
#include "settings/MainSettings.h"
#include "ui/PreviewFinder.h"
#include "ui/ResultRows.h"

#include <QApplication>
#include <QFont>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPainter;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSplitter;
class QTimer;
class QToolButton;
class QWidget;
class TComboBoxAf;
class TConfigDialog;
class TListViewAf;
class TPreviewView;
class TPreviewLoader;
class TPreviewText;
class QToolBar;
struct TListItem;
class TStatusBar;
class TVBRegexp;
struct TOwnerDrawState;

// ---- Error report -----------------------------------------------------------

// Failures of a handler end as a message box with the error's text; the
// window stays usable. Tests may replace the box.
void ShowErrorReport(QWidget* Parent, const QString& Message);
extern std::function<void(QWidget* Parent, const QString& Message)> ErrorReportHook;

// Runs Handler and turns an escaping exception into the error report, so no
// exception crosses the event loop.
void GuardHandler(QWidget* Parent, const std::function<void()>& Handler) noexcept;

// The error beep (a find that fails); tests may replace it.
void ErrorBeep();
extern std::function<void()> BeepHook;

// The application object: catches what a handler let through as a last resort.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// Gives the result list's rows their height.
void SetRowHeight(TListViewAf* List);

// ---- The window ---------------------------------------------------------------

struct TMainFormOptions {
    QStringList Args;            // the command line without the program name ("--" options are passed over)
    QString CurrentDir;          // what an F switch is expanded against; empty: the process's
    uint32_t AnsiCodePage = 0;   // the ANSI stand-in; 0: AnsiCodePage()
    int SearchThreads = 0;       // files a search reads in parallel; 0: the worker chooses
};

class TMainForm : public QMainWindow, public TSearchConsumer, public TRereadConsumer {
    Q_OBJECT
public:
    explicit TMainForm(const TMainFormOptions& Options = {}, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The window's code page; the setter keeps the Encoding menu and box in step.
    uint32_t CodePage() const { return FCodePage; }
    void SetCodePage(uint32_t Value);

    // The settings differ from those last read or written.
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    // The external editor and file manager.
    TExecuteRec Editor;
    TExecuteRec Filer;
    // The preview's tab interval in average character widths, and its font;
    // a new value marks the settings modified.
    int TabWidth() const { return FTabWidth; }
    void SetTabWidth(int Value);
    QFont PreviewFont() const { return FPreviewFont; }
    void SetPreviewFont(const QFont& Value);
    // The options dialog, made once with the window.
    TConfigDialog* ConfigDialog = nullptr;
    // The settings file: read first at creation, written at the end when modified.
    static QString SettingsFileName();
    void LoadSettings();
    void SaveSettings();
    const TSearchInfo& SearchInfo() const { return FSearchInfo; }
    // The running worker, or none.
    const TSearchThread* SearchThread() const { return FSearchThread; }
    // Index of the row under the mouse; -1 for none.
    int HotRow() const { return FHotRow; }
    // The narrowest the open search panel gets: every control of it whole.
    int ToolMinWidth() const;
    // Enter starts and Escape stops a search unless a control that has its
    // own use for them (the preview's find box) turns them off.
    void SetDefaultKeys(bool Enabled);

    // The result list's rows (the model of FileLst).
    TResultRows* Results() const { return FResults; }
    // A re-read of the listed results is running.
    bool Rereading() const { return FReread != nullptr; }

    // Nice steps the window's search and re-read threads run below its main
    // thread (see SetWorkerNice).
    static constexpr int WorkerNice = 5;
    // Rows released at a time once a Start has emptied a longer list.
    static constexpr size_t ReleaseSlice = 20000;
    // A search delivers its rows every few milliseconds; its progress (a
    // path measured to fit its panel, a repaint) is shown at most this often.
    static constexpr int ProgressInterval = 50;  // ms
    // Called with each row just before it is released (tests).
    static std::function<void(const TResultRow*)> OnResultReleased;

    // ---- Controls (object names equal these names) ----
    QMenu* FileMnu = nullptr;
    QAction* FileOpenFileMnu = nullptr;
    QAction* FileOpenFolderMnu = nullptr;
    QAction* FileExitMnu = nullptr;
    QMenu* SearchMnu = nullptr;
    QAction* SearchLocationMnu = nullptr;
    QAction* SearchMaskMnu = nullptr;
    QAction* SearchPatternMnu = nullptr;
    QMenu* EncodeMnu = nullptr;
    QAction* SearchSubfolderTooMnu = nullptr;
    QAction* SearchExcludeHiddenMnu = nullptr;
    QAction* SearchWholeWordMnu = nullptr;
    QAction* SearchIgnoreCaseMnu = nullptr;
    QAction* SearchMultiLineMnu = nullptr;
    QAction* SearchStartMnu = nullptr;
    QAction* SearchStopMnu = nullptr;
    QAction* EncodeAutoMnu = nullptr;
    QActionGroup* EncodeGroup = nullptr;
    std::array<QAction*, 7> EncodeCodePageMnus{};  // in the order of EncodeCbx; data = code page
    QMenu* EditMnu = nullptr;
    QAction* EditCopyMnu = nullptr;
    QAction* EditFindMnu = nullptr;
    QAction* EditFindPrevMnu = nullptr;
    QAction* EditFindNextMnu = nullptr;
    QMenu* ViewMnu = nullptr;
    QAction* ViewSearchBoxMnu = nullptr;
    QAction* ViewPreviewMnu = nullptr;
    QAction* ViewRereadMnu = nullptr;
    QMenu* OptionMnu = nullptr;
    QAction* OptionConfigMnu = nullptr;

    QSplitter* HorzSplitter = nullptr;
    QWidget* ToolPanel = nullptr;
    QFrame* ToolHeder = nullptr;
    QToolButton* ToolCloseBtn = nullptr;
    QScrollArea* SearchBox = nullptr;
    QLabel* LocationLbl = nullptr;
    TComboBoxAf* LocationEdt = nullptr;
    QPushButton* LocationBtn = nullptr;
    QLabel* MaskLbl = nullptr;
    TComboBoxAf* MaskEdt = nullptr;
    QLabel* PatternLbl = nullptr;
    TComboBoxAf* PatternEdt = nullptr;
    QCheckBox* AutoDetectChk = nullptr;
    QLabel* EncodeLbl = nullptr;
    QComboBox* EncodeCbx = nullptr;
    QToolButton* RereadBtn = nullptr;
    QCheckBox* SubfolderTooChk = nullptr;
    QCheckBox* ExcludeHiddenChk = nullptr;
    QCheckBox* WholeWordChk = nullptr;
    QCheckBox* IgnoreCaseChk = nullptr;
    QCheckBox* MultiLineChk = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QWidget* ViewPanel = nullptr;
    QSplitter* VertSplitter = nullptr;
    TListViewAf* FileLst = nullptr;
    QFrame* PreviewPanel = nullptr;
    QFrame* PreviewHeder = nullptr;
    QLabel* PreviewHederLbl = nullptr;
    QToolButton* PreviewCloseBtn = nullptr;
    QToolBar* PreviewToolBar = nullptr;
    TComboBoxAf* FindEdt = nullptr;
    QToolButton* FindPrevBtn = nullptr;
    QToolButton* FindNextBtn = nullptr;
    TPreviewView* Preview = nullptr;
    TStatusBar* StatusBar = nullptr;
    TVBRegexp* Regexp = nullptr;

    // ---- Handlers ----
    void FileExitMnuClick();
    void FileMnuClick();
    void FileOpenFileMnuClick();
    void FileOpenFolderMnuClick();
    void EditMnuClick();
    void SearchStartMnuClick();
    void SearchStopMnuClick();
    void SearchLocationMnuClick();
    void SearchMaskMnuClick();
    void SearchPatternMnuClick();
    void SearchEdtsChange();
    void SearchSubfolderTooMnuClick();
    void SearchExcludeHiddenMnuClick();
    void SearchWholeWordMnuClick();
    void SearchIgnoreCaseMnuClick();
    void SearchMultiLineMnuClick();
    void SubfolderTooChkClick();
    void ExcludeHiddenChkClick();
    void WholeWordChkClick();
    void IgnoreCaseChkClick();
    void MultiLineChkClick();
    void AutoDetectChkClick();
    void EncodeAutoMnuClick();
    void EncodeCbxChange(int Index);
    void EncodeCodePageMnusClick(QAction* Sender);
    void ViewSearchBoxMnuClick();
    void ViewRereadMnuClick();
    void OptionConfigMnuClick();
    void ToolPanelResize();
    void StatusBarResize();

    // The preview pane.
    // Shows Result's file with its match selected and centred; the file is
    // read only when it is not the one shown (see ForgetPreviewFile).
    void ShowPreview(const TSearchResult& Result);
    // The file the preview shows; empty before the first ShowPreview.
    const QString& PreviewFile() const { return FPreviewFile; }
    // Makes the next ShowPreview read its file again (another code page);
    // a read under way is dropped.
    void ForgetPreviewFile();
    // Files of this size and larger are read off the main thread: the lines
    // around the row's line show first, the whole file follows.
    qint64 PreviewLoadBytes = qint64(4) << 20;
    // True while a file is read for the preview.
    bool PreviewLoading() const;
    // Times the find has run the matcher over the preview's text.
    int PreviewMatcherRuns() const { return FPreviewMatcherRuns; }
    // True while a find runs the matcher over the preview's text.
    bool PreviewFinding() const;
    void EditCopyMnuClick();
    void EditFindMnuClick();
    void EditFindPrevMnuClick();
    void EditFindNextMnuClick();
    void ViewPreviewMnuClick();
    void PreviewPanelResize();
    void FindEdtEnter();
    void FindEdtExit();
    void FindEdtChange();
    void FindEdtKeyUp(int Key);
    void FileLstSelectedRowChanged(int Row);

    void FileLstDrawItem(QPainter* Painter, int Row, const QRect& Rect, const TOwnerDrawState& State);
    void FileLstMouseMove(const QPoint& Pos);
    void FileLstMouseLeave();
    void FileLstContextPopup();
    void FileLstDeletion(const TResultRow& Row);

    // TSearchConsumer: deliveries of the workers, queued to this thread.
    void SearchBatch(uint64_t Generation, const TSearchBatch& Batch) override;
    void TakeSearchBatch(uint64_t Generation, TSearchBatch&& Batch) override;
    void SearchEnded(uint64_t Generation, const TSearchEnd& End) override;
    // TRereadConsumer: deliveries of the re-read, queued to this thread.
    void RereadBatch(uint64_t Generation, TRereadBatch&& Batch) override;
    void RereadEnded(uint64_t Generation, const TRereadEnd& End) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void CreateMenus();
    void CreateSearchPanel();
    void CreateViewPanel();
    void CreateStatusBar();
    void CreatePreviewPane();
    // Runs an Edit menu command only when the menu's own enabling leaves it enabled.
    void EditCommand(QAction* Item, void (TMainForm::*Handler)());
    void ApplyPreviewLook();
    void UpdatePreviewCaption();
    bool ShowRowInPart(const TSearchResult& Result);
    void ShowPreviewText(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage);
    void PreviewPartRead(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage);
    void PreviewWholeRead(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage);
    void CenterSelection();
    void UpdateCaretPos();
    void FindInPreview();
    void FindInMatches();
    void DropPreviewMatches();
    void FormCreate(const TMainFormOptions& Options);
    void FormDestroy();
    // Connects a signal to a handler that runs guarded (GuardHandler).
    template <typename TSender, typename TSignal, typename THandler>
    void Bind(TSender* Sender, TSignal Signal, THandler Handler);

    void ApplyCommandLine(const QStringList& Args, const QString& CurrentDir);
    // The selected row's record, or none.
    std::optional<TSearchResult> SelectedResult() const;
    void ReportLaunch(const QString& Error);
    bool DismissSuggestion();
    // The error report over the window, once the window shows.
    void ReportOverWindow(const QString& Message);
    void ShowPendingReports();
    // Shift+F10 asks the focused control for its context menu, as the menu key does.
    void KeyboardContextMenu();
    void DefaultKeyPressed();
    void CancelKeyPressed();
    void OptionMenuToBox(QAction* Item, QCheckBox* Box);
    void OptionBoxToMenu(QCheckBox* Box, QAction* Item);
    void SearchThreadTerminate(TSearchThread* Thread);
    void ShowProgress(const TSearchProgress& Progress);
    // Shows Progress now or, when one was shown less than ProgressInterval
    // ago, once that has passed.
    void PaceProgress(TSearchProgress&& Progress);
    void DropProgress();
    void EndHooks();
    void ClearResults();
    void ReleaseDeadRows(size_t Count);
    // Reads every listed file again in CodePage (0: detected again) with the
    // last search's pattern and refreshes its rows in place, off this
    // thread; a running re-read is cancelled first.
    void RereadResults(uint32_t CodePage);
    void CancelReread();
    void RereadRowsPermuted(const std::vector<int>& Order);
    void ShowRereadProgress();
    QString PromptOf(const QLabel* Label) const;

    TSearchThread* FSearchThread = nullptr;
    QList<TSearchThread*> FRetiring;  // asked to stop; deleted when their end arrives
    TSearchInfo FSearchInfo;
    uint32_t FCodePage = 0;
    bool FCPChangeing = false;
    bool FModified = false;
    int FToolWidth = 0;
    int FPreviewHeight = 0;
    int FHotRow = -1;
    TResultRows* FResults = nullptr;
    // The running re-read, over the FRereadSlots rows listed at its start;
    // FRereadRows[slot] is the row now at the place that the slot's row had
    // then (-1: gone), empty while no sort has moved the rows (the slot is
    // the row).
    std::unique_ptr<TRereadThread> FReread;
    int FRereadSlots = 0;
    std::vector<int> FRereadRows;
    QString FRereadReport;  // panel 2 before the re-read, shown again at its end
    int FRereadFiles = 0;
    int FRereadFilesDone = 0;
    uint32_t FAnsiCodePage = 0;
    int FSearchThreads = 0;
    int FTabWidth = 4;
    QFont FPreviewFont;
    // Rows taken out of the list by a Start, released a slice at a time so
    // that emptying a list of a million rows does not stall the window.
    std::vector<TResultStore> FDeadRows;
    QTimer* FReleaseTimer = nullptr;
    // The running search's progress is shown at most once per
    // ProgressInterval: the latest waits here meanwhile.
    QTimer* FProgressTimer = nullptr;
    TSearchProgress FProgress;
    bool FProgressWaiting = false;
    QList<QShortcut*> FDefaultKeys;  // Enter and the keypad's Enter
    // The preview.
    QString FPreviewFile;
    TPreviewLoader* FPreviewLoader = nullptr;
    // The row last given to ShowPreview, and whether its match is selected
    // (false while its file, or the part of it with its line, is read).
    TSearchResult FPreviewRow;
    bool FPreviewRowShown = true;
    bool FFindWaiting = false;  // a find asked for while the file is read
    // The matches of the last find over the preview's text, in ascending order;
    // none until a find has found them.
    std::shared_ptr<const std::vector<TPreviewFinder::TMatch>> FMatches;
    TPreviewFinder* FPreviewFinder = nullptr;  // finds FMatches off the main thread
    bool FFindMove = false;  // the find running moves the selection once it is done
    bool FFindDown = true;
    int FPreviewMatcherRuns = 0;
    QShortcut* FCancelKey = nullptr;
    QStringList FPendingReports;  // error reports waiting for the window to show
};
