// The main window's search panel and Search menu: Start and Stop, the code
// page, the options kept in step, the command line, and the worker's
// deliveries.
#include "ui/NUBO_Main.h"

#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "search/FileUtils.h"
#include "search/MLangUtils.h"
#include "search/SearchReport.h"
#include "search/Texts.h"
#include "cli/CommandLine.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/PathShorten.h"
#include "ui/PreviewView.h"
#include "ui/Texts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// The check box of each of the request's five options.
std::array<std::pair<bool TSearchInfo::*, QCheckBox*>, 5> OptionBoxes(const TMainForm& Form)
{
    return {{{&TSearchInfo::SubfolderToo, Form.SubfolderTooChk},
             {&TSearchInfo::ExcludeHidden, Form.ExcludeHiddenChk},
             {&TSearchInfo::WholeWord, Form.WholeWordChk},
             {&TSearchInfo::IgnoreCase, Form.IgnoreCaseChk},
             {&TSearchInfo::MultiLine, Form.MultiLineChk}}};
}

}  // namespace

// ---- Start and Stop -------------------------------------------------------------

bool TMainForm::DismissSuggestion()
{
    for (TComboBoxAf* Edt : {LocationEdt, MaskEdt, PatternEdt}) {
        if (!Edt->SuggestDropedDown())
            continue;
        // Taking the focus away and giving it back closes the list.
        QWidget* Active = focusWidget();
        if (Active)
            Active->clearFocus();
        Edt->CloseSuggestion();
        if (Active)
            Active->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void TMainForm::SearchStartMnuClick()
{
    if (DismissSuggestion())
        return;
    SearchStopMnuClick();
    // The old worker ends by itself; its deliveries no longer count.
    if (FSearchThread) {
        FRetiring << FSearchThread;
        FSearchThread = nullptr;
    }
    FileLst->SetSortIndex(-1);
    ClearResults();
    DropProgress();

    LocationEdt->UpdateHistory();
    MaskEdt->UpdateHistory();
    PatternEdt->UpdateHistory();

    FSearchInfo = TSearchInfo();
    FSearchInfo.Path = LocationEdt->Text();
    FSearchInfo.FileMask = MaskEdt->Text();
    FSearchInfo.Pattern = PatternEdt->Text();
    FSearchInfo.CodePage = AutoDetectChk->isChecked() ? 0 : FCodePage;
    for (const auto& [Field, Box] : OptionBoxes(*this))
        FSearchInfo.*Field = Box->isChecked();

    ShowProgress(TSearchProgress());
    TSearchOptions Options;
    Options.Threads = FSearchThreads;
    Options.PackTexts = true;
    FSearchThread = new TSearchThread(FSearchInfo, this, this, Options);
}

void TMainForm::SearchStopMnuClick()
{
    if (DismissSuggestion())
        return;
    if (FSearchThread)
        FSearchThread->Terminate();
}

void TMainForm::SetDefaultKeys(bool Enabled)
{
    for (QShortcut* Key : FDefaultKeys)
        Key->setEnabled(Enabled);
    FCancelKey->setEnabled(Enabled);
}

void TMainForm::DefaultKeyPressed()
{
    // A focused push button takes Enter itself, as a dialog's buttons do.
    QWidget* Focus = focusWidget();
    if (Focus && Focus->isEnabled() && (qobject_cast<QPushButton*>(Focus) || qobject_cast<QToolButton*>(Focus))) {
        static_cast<QAbstractButton*>(Focus)->click();
        return;
    }
    StartBtn->click();
}

void TMainForm::CancelKeyPressed()
{
    StopBtn->click();
}

// ---- The worker's deliveries ------------------------------------------------------

void TMainForm::ShowProgress(const TSearchProgress& Progress)
{
    StatusBar->SetPanelText(0, QString::fromUtf16(TextProgress).arg(Progress.DetectFile).arg(Progress.DetectLine));
    StatusBar->SetPanelText(2, ShortenPath(ReadableFileName(Progress.Report), StatusBar->PanelTextWidth(2), StatusBar->fontMetrics()));
}

void TMainForm::SearchBatch(uint64_t Generation, const TSearchBatch& Batch)
{
    TakeSearchBatch(Generation, TSearchBatch(Batch));
}

void TMainForm::TakeSearchBatch(uint64_t Generation, TSearchBatch&& Batch)
{
    if (!FSearchThread || FSearchThread->Generation() != Generation)
        return;  // a worker that was asked to stop for a newer search
    FResults->Append(Batch.Rows, Batch.Texts);
    PaceProgress(std::move(Batch.Progress));
}

void TMainForm::PaceProgress(TSearchProgress&& Progress)
{
    FProgress = std::move(Progress);
    if (FProgressTimer->isActive()) {
        FProgressWaiting = true;
        return;
    }
    ShowProgress(FProgress);
    FProgressTimer->start();
}

void TMainForm::DropProgress()
{
    FProgressTimer->stop();
    FProgressWaiting = false;
}

void TMainForm::SearchEnded(uint64_t Generation, const TSearchEnd& End)
{
    for (qsizetype I = 0; I < FRetiring.size(); ++I) {
        if (FRetiring[I]->Generation() == Generation) {
            // An older search's end: its report would overwrite the newer progress.
            SearchThreadTerminate(FRetiring.takeAt(I));
            return;
        }
    }
    if (!FSearchThread || FSearchThread->Generation() != Generation)
        return;

    DropProgress();
    StatusBar->SetPanelText(0, QString::fromUtf16(TextProgress).arg(End.DetectFile).arg(End.DetectLine));
    StatusBar->SetPanelText(2, FinalReportText(End));
    // The list shows all its rows with the report, not at its next layout.
    FileLst->FlushLayout();

    TSearchThread* Thread = FSearchThread;
    FSearchThread = nullptr;
    SearchThreadTerminate(Thread);

    // A search that could not run (a rejected pattern, a bad mask) is told
    // where it cannot be missed.
    if (!End.Error.isEmpty())
        ReportOverWindow(End.Error);
    EndHooks();
}

void TMainForm::ReportOverWindow(const QString& Message)
{
    FPendingReports << Message;
    if (isVisible())
        ShowPendingReports();
    // Otherwise the window shows them once it is shown itself (showEvent):
    // a search started from the command line can fail before that, and its
    // box would stand at the screen's corner, not over the window.
}

void TMainForm::ShowPendingReports()
{
    // Outside the delivery or the show, since the box is modal.
    QTimer::singleShot(0, this, [this] {
        while (!FPendingReports.isEmpty() && isVisible())
            ShowErrorReport(this, FPendingReports.takeFirst());
    });
}

void TMainForm::SearchThreadTerminate(TSearchThread* Thread)
{
    // It has sent its last delivery: deleting it only joins its thread.
    Thread->deleteLater();
}

// Test hooks for runs of the real program: NUBO_DUMP_ON_END=<file> writes the
// status texts, the rows and the option boxes there when a search ends, NUBO_SCREENSHOT=<file>
// saves a picture of the window at that moment, NUBO_QUIT_ON_END=1 closes the
// window afterwards. NUBO_SELECT_ROW=<n> then selects the n-th row (from 1),
// as a click would, and adds what the preview shows to the dump (a PREVIEW
// line: file, selected text, caret position) before the picture is taken.
// NUBO_REREAD=<code page> then clicks that item of the Encoding menu and,
// once the re-read has ended, adds the rows and the preview again (REROW and
// REPREVIEW lines) before the picture is taken.
void TMainForm::EndHooks()
{
    static const int SelectRow = qEnvironmentVariableIntValue("NUBO_SELECT_ROW");
    static const QString DumpFile = qEnvironmentVariable("NUBO_DUMP_ON_END");
    static const QString ShotFile = qEnvironmentVariable("NUBO_SCREENSHOT");
    static const bool Quit = qEnvironmentVariableIntValue("NUBO_QUIT_ON_END") != 0;
    static const uint32_t RereadPage = qEnvironmentVariableIntValue("NUBO_REREAD");
    if (DumpFile.isEmpty() && ShotFile.isEmpty() && !Quit)
        return;
    auto DumpRows = [this](QString& Dump, const QString& RowTag, const QString& PreviewTag) {
        for (int Row = 0; Row < FResults->Count(); ++Row)
            Dump += QStringLiteral("%1\t%2\t%3\t%4\n")
                        .arg(RowTag, FResults->CellText(Row, 0), FResults->CellText(Row, 1), FResults->CellText(Row, 2));
        if (SelectRow > 0 && SelectRow <= FResults->Count())
            Dump += QStringLiteral("%1\t%2\t%3\t%4\n")
                        .arg(PreviewTag, ReadableFileName(FPreviewFile), Preview->SelectedText(), StatusBar->PanelText(1));
    };
    auto Finish = [this] {
        if (!ShotFile.isEmpty())
            grab().save(ShotFile);
        if (Quit)
            close();
    };
    // Once the status bar and the list have been painted with the end.
    QTimer::singleShot(300, this, [this, DumpRows, Finish] {
        FileLst->FlushLayout();
        QString Dump;
        for (int I = 0; I < TStatusBar::PanelCount; ++I)
            Dump += QStringLiteral("STATUS%1\t%2\n").arg(I).arg(StatusBar->PanelText(I));
        if (SelectRow > 0 && SelectRow <= FResults->Count())
            FileLst->SetSelected(SelectRow - 1);
        DumpRows(Dump, QStringLiteral("ROW"), QStringLiteral("PREVIEW"));
        for (const QCheckBox* Box : {AutoDetectChk, SubfolderTooChk, ExcludeHiddenChk, WholeWordChk, IgnoreCaseChk,
                                     MultiLineChk})
            Dump += QStringLiteral("CHECK\t%1\t%2\n").arg(Box->objectName()).arg(int(Box->isChecked()));
        auto Write = [](const QString& Text) {
            QFile File(DumpFile);
            if (!DumpFile.isEmpty() && File.open(QIODevice::WriteOnly | QIODevice::Truncate))
                File.write(Text.toUtf8());
        };
        Write(Dump);
        QAction* Item = nullptr;
        for (QAction* Candidate : EncodeCodePageMnus)
            if (RereadPage != 0 && Candidate->data().toUInt() == RereadPage)
                Item = Candidate;
        if (!Item) {
            Finish();
            return;
        }
        Item->trigger();
        // Polls for the end of the re-read, then waits for the paint.
        auto* Poll = new QTimer(this);
        connect(Poll, &QTimer::timeout, this, [this, Poll, Dump, DumpRows, Finish, Write]() mutable {
            if (Rereading())
                return;
            Poll->deleteLater();
            QTimer::singleShot(300, this, [this, Dump, DumpRows, Finish, Write]() mutable {
                Dump += QStringLiteral("RESTATUS\t%1\n").arg(StatusBar->PanelText(2));
                DumpRows(Dump, QStringLiteral("REROW"), QStringLiteral("REPREVIEW"));
                Write(Dump);
                Finish();
            });
        });
        Poll->start(20);
    });
}

// ---- Code page and options kept in step ----------------------------------------

void TMainForm::SetCodePage(uint32_t Value)
{
    if (FCPChangeing)
        return;
    FCPChangeing = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } Reset{FCPChangeing};

    if (!IsSupportedCodePage(Value))
        Value = FAnsiCodePage;
    if (Value == FCodePage)
        return;
    FCodePage = Value;
    // An ANSI code page outside the supported set leaves menu and box as they are.
    for (size_t I = 0; I < EncodeCodePageMnus.size(); ++I) {
        if (EncodeCodePageMnus[I]->data().toUInt() != Value)
            continue;
        EncodeCodePageMnus[I]->setChecked(true);
        EncodeCbx->setCurrentIndex(int(I));
        if (!AutoDetectChk->isChecked())
            FModified = true;
    }
}

void TMainForm::EncodeCodePageMnusClick(QAction* Sender)
{
    SetCodePage(Sender->data().toUInt());
    // Also when the item was already the checked one.
    RereadResults(FCodePage);
}

void TMainForm::EncodeCbxChange(int Index)
{
    if (Index >= 0 && size_t(Index) < EncodeCodePageMnus.size())
        EncodeCodePageMnus[size_t(Index)]->trigger();
}

void TMainForm::AutoDetectChkClick()
{
    EncodeAutoMnu->setChecked(AutoDetectChk->isChecked());
    FModified = true;
}

void TMainForm::EncodeAutoMnuClick()
{
    AutoDetectChk->setChecked(EncodeAutoMnu->isChecked());
}

void TMainForm::OptionBoxToMenu(QCheckBox* Box, QAction* Item)
{
    Item->setChecked(Box->isChecked());
    FModified = true;
}

void TMainForm::OptionMenuToBox(QAction* Item, QCheckBox* Box)
{
    Box->setChecked(Item->isChecked());
}

void TMainForm::SubfolderTooChkClick() { OptionBoxToMenu(SubfolderTooChk, SearchSubfolderTooMnu); }
void TMainForm::ExcludeHiddenChkClick() { OptionBoxToMenu(ExcludeHiddenChk, SearchExcludeHiddenMnu); }
void TMainForm::WholeWordChkClick() { OptionBoxToMenu(WholeWordChk, SearchWholeWordMnu); }
void TMainForm::IgnoreCaseChkClick() { OptionBoxToMenu(IgnoreCaseChk, SearchIgnoreCaseMnu); }
void TMainForm::MultiLineChkClick() { OptionBoxToMenu(MultiLineChk, SearchMultiLineMnu); }
void TMainForm::SearchSubfolderTooMnuClick() { OptionMenuToBox(SearchSubfolderTooMnu, SubfolderTooChk); }
void TMainForm::SearchExcludeHiddenMnuClick() { OptionMenuToBox(SearchExcludeHiddenMnu, ExcludeHiddenChk); }
void TMainForm::SearchWholeWordMnuClick() { OptionMenuToBox(SearchWholeWordMnu, WholeWordChk); }
void TMainForm::SearchIgnoreCaseMnuClick() { OptionMenuToBox(SearchIgnoreCaseMnu, IgnoreCaseChk); }
void TMainForm::SearchMultiLineMnuClick() { OptionMenuToBox(SearchMultiLineMnu, MultiLineChk); }

void TMainForm::SearchEdtsChange()
{
    FModified = true;
}

// ---- Folder, mask and pattern commands ---------------------------------------------

QString TMainForm::PromptOf(const QLabel* Label) const
{
    // "探す場所(&L):" reads "探す場所:" where no mnemonic can act.
    static const QRegularExpression Mnemonic(QStringLiteral("\\(&.\\)"));
    return Label->text().remove(Mnemonic).remove(u'&');
}

void TMainForm::SearchLocationMnuClick()
{
    const QString Folder = QFileDialog::getExistingDirectory(this, PromptOf(LocationLbl));
    if (Folder.isEmpty())
        return;
    LocationEdt->setFocus(Qt::OtherFocusReason);
    LocationEdt->SetText(QDir::toNativeSeparators(Folder));
}

void TMainForm::SearchMaskMnuClick()
{
    bool Ok = false;
    const QString Value = QInputDialog::getText(this, QString::fromUtf16(TextInputCaption), MaskLbl->text(),
                                                QLineEdit::Normal, QString(), &Ok);
    if (!Ok)
        return;
    MaskEdt->setFocus(Qt::OtherFocusReason);
    MaskEdt->SetText(Value);
}

void TMainForm::SearchPatternMnuClick()
{
    bool Ok = false;
    const QString Value = QInputDialog::getText(this, QString::fromUtf16(TextInputCaption), PatternLbl->text(),
                                                QLineEdit::Normal, QString(), &Ok);
    if (!Ok)
        return;
    PatternEdt->setFocus(Qt::OtherFocusReason);
    PatternEdt->SetText(Value);
}

// ---- Command line -------------------------------------------------------------------

void TMainForm::ApplyCommandLine(const QStringList& Args, const QString& CurrentDir)
{
    const TCommandLine Line = ReadCommandLine(Args, CurrentDir, FAnsiCodePage);
    const TSearchInfo& Request = Line.Request;
    // Setting a box runs its click handler, as a change by hand would.
    for (const auto& [Field, Box] : OptionBoxes(*this))
        if (Line.Given(Field))
            Box->setChecked(Request.*Field);
    if (Line.HasCodePage) {
        AutoDetectChk->setChecked(Request.CodePage == 0);
        SetCodePage(Request.CodePage);
    }
    QString Folder = Request.Path;
    QString Mask = Request.FileMask;
    // A file manager that opens a folder with the program passes the folder
    // alone: it goes whole into the folder box, and the masks stay.
    // Looked at by its bytes: a name that is not UTF-8 has no QFileInfo.
    const QString Spec = Line.FileSpec.isEmpty() || QDir::isAbsolutePath(Line.FileSpec)
                             ? Line.FileSpec
                             : CurrentDir + u'/' + Line.FileSpec;
    struct stat St;
    const bool WholeFolder = !Line.FileSpec.isEmpty() && !Mask.isEmpty() &&
                             ::stat(EncodeFileName(Spec).constData(), &St) == 0 && S_ISDIR(St.st_mode);
    if (WholeFolder) {
        Folder = QDir::toNativeSeparators(QDir::cleanPath(Spec));
        Mask.clear();
    }
    if (!Folder.isEmpty())
        LocationEdt->SetText(Folder);
    if (!Mask.isEmpty())
        MaskEdt->SetText(Mask);
    if (!Request.Pattern.isEmpty())
        PatternEdt->SetText(Request.Pattern);
    if (Line.Start && !WholeFolder)
        SearchStartMnu->trigger();
}
