// The main window's preview pane: the file of the selected row with its match
// selected, the find box with find next and previous, the Edit menu, hiding
// and showing the pane, and the preview's tab width and font.
#include "ui/NUBO_Main.h"

#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "search/FileUtils.h"
#include "search/SearchFile.h"
#include "search/VBRegexp.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/PathShorten.h"
#include "ui/PreviewFonts.h"
#include "ui/PreviewLoader.h"
#include "ui/PreviewView.h"
#include "ui/Texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <type_traits>

#include <sys/stat.h>

std::function<void()> BeepHook;

void ErrorBeep()
{
    if (BeepHook)
        BeepHook();
    else
        QApplication::beep();
}

namespace {

constexpr int PreviewHederHeight = 20;

QString Text(const char16_t* Utf16) { return QString::fromUtf16(Utf16); }

template <typename T>
T* Named(T* Object, const char* Name)
{
    Object->setObjectName(QString::fromLatin1(Name));
    return Object;
}

// The combo box that holds the focus (its edit field included), or none.
QComboBox* FocusedComboBox(QWidget* Focus)
{
    for (QWidget* W = Focus; W; W = W->parentWidget()) {
        if (auto* Box = qobject_cast<QComboBox*>(W))
            return Box;
        if (W->isWindow())
            break;
    }
    return nullptr;
}

QString SelectedTextOf(const QComboBox* Box)
{
    return Box->lineEdit() ? Box->lineEdit()->selectedText() : QString();
}

// Connects a signal to a handler of Form that runs guarded; handlers take the
// signal's arguments when they want them.
template <typename TSender, typename TSignal, typename THandler>
void Connect(TMainForm* Form, TSender* Sender, TSignal Signal, THandler Handler)
{
    QObject::connect(Sender, Signal, Form, [Form, Handler](auto&&... Args) {
        GuardHandler(Form, [&] {
            if constexpr (std::is_invocable_v<THandler, TMainForm*, decltype(Args)...>)
                std::invoke(Handler, Form, Args...);
            else
                std::invoke(Handler, Form);
        });
    });
}

}  // namespace

void TMainForm::CreatePreviewPane()
{
    auto* PaneLayout = new QVBoxLayout(PreviewPanel);
    PaneLayout->setContentsMargins(0, 0, 0, 0);
    PaneLayout->setSpacing(0);

    PreviewHeder = Named(new QFrame(PreviewPanel), "PreviewHeder");
    PreviewHeder->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PreviewHeder->setFixedHeight(PreviewHederHeight);
    PreviewHeder->setAutoFillBackground(true);
    PreviewHeder->setBackgroundRole(QPalette::Window);
    auto* HederLayout = new QHBoxLayout(PreviewHeder);
    HederLayout->setContentsMargins(1, 0, 1, 0);
    HederLayout->setSpacing(0);
    PreviewHederLbl = Named(new QLabel(Text(TextPreviewHeder), PreviewHeder), "PreviewHederLbl");
    // The caption is shortened to the header's width: it must not widen it.
    PreviewHederLbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    HederLayout->addWidget(PreviewHederLbl, 1);
    PreviewCloseBtn = Named(new QToolButton(PreviewHeder), "PreviewCloseBtn");
    PreviewCloseBtn->setAutoRaise(true);
    PreviewCloseBtn->setFixedSize(18, 18);
    PreviewCloseBtn->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, PreviewCloseBtn));
    PreviewCloseBtn->setIconSize(QSize(12, 12));
    PreviewCloseBtn->setToolTip(Text(TextPreviewCloseHint));
    PreviewCloseBtn->setFocusPolicy(Qt::NoFocus);
    HederLayout->addWidget(PreviewCloseBtn);
    PaneLayout->addWidget(PreviewHeder);
    Connect(this, PreviewCloseBtn, &QToolButton::clicked, &TMainForm::ViewPreviewMnuClick);

    PreviewToolBar = Named(new QToolBar(PreviewPanel), "PreviewToolBar");
    PreviewToolBar->setAutoFillBackground(true);
    PreviewToolBar->setBackgroundRole(QPalette::Window);
    PreviewToolBar->setIconSize(QSize(16, 16));
    PreviewToolBar->setMovable(false);
    PreviewToolBar->setFloatable(false);
    FindEdt = Named(new TComboBoxAf(PreviewToolBar), "FindEdt");
    FindEdt->SetAutoComplete(false);
    FindEdt->SetDropDownCount(16);
    FindEdt->SetAutoDropDownWidth(true);
    // 145 pixels in the font the description was drawn with: about 24 average characters.
    FindEdt->setFixedWidth(FindEdt->fontMetrics().averageCharWidth() * 24);
    FindEdt->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    PreviewToolBar->addWidget(FindEdt);
    auto MakeFindBtn = [&](const char* Name, const char16_t* Caption, QStyle::StandardPixmap Icon) {
        auto* Button = Named(new QToolButton(PreviewToolBar), Name);
        Button->setText(Text(Caption));
        // The letter is shown, but Alt+P already belongs to the pattern box.
        Button->setShortcut(QKeySequence());
        Button->setIcon(style()->standardIcon(Icon, nullptr, Button));
        Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Button->setAutoRaise(true);
        Button->setFocusPolicy(Qt::NoFocus);
        Button->setEnabled(false);
        PreviewToolBar->addWidget(Button);
        return Button;
    };
    FindPrevBtn = MakeFindBtn("FindPrevBtn", TextFindPrevBtn, QStyle::SP_ArrowUp);
    FindNextBtn = MakeFindBtn("FindNextBtn", TextFindNextBtn, QStyle::SP_ArrowDown);
    PaneLayout->addWidget(PreviewToolBar);
    Connect(this, FindPrevBtn, &QToolButton::clicked, &TMainForm::EditFindPrevMnuClick);
    Connect(this, FindNextBtn, &QToolButton::clicked, &TMainForm::EditFindNextMnuClick);
    Connect(this, FindEdt, &TComboBoxAf::OnChange, &TMainForm::FindEdtChange);
    Connect(this, FindEdt, &TComboBoxAf::OnSelect, &TMainForm::FindEdtChange);
    Connect(this, FindEdt, &TComboBoxAf::OnEnter, &TMainForm::FindEdtEnter);
    Connect(this, FindEdt, &TComboBoxAf::OnExit, &TMainForm::FindEdtExit);
    connect(FindEdt, &TComboBoxAf::OnKeyUp, this,
            [this](int Key, Qt::KeyboardModifiers) { GuardHandler(this, [&] { FindEdtKeyUp(Key); }); });

    Preview = Named(new TPreviewView(PreviewPanel), "Preview");
    Preview->setFrameShape(QFrame::NoFrame);
    PaneLayout->addWidget(Preview, 1);
    Connect(this, Preview, &TPreviewView::CaretMoved, &TMainForm::UpdateCaretPos);

    PreviewPanel->installEventFilter(this);

    FPreviewFinder = new TPreviewFinder(this);
    FPreviewFinder->OnFound = [this](std::shared_ptr<const TPreviewFinder::TMatches> Matches) {
        GuardHandler(this, [&] {
            FMatches = std::move(Matches);
            if (std::exchange(FFindMove, false))
                FindInMatches();
            else
                StatusBar->SetPanelText(2, QString());
        });
    };
    FPreviewFinder->OnError = [this](std::exception_ptr Error) {
        FFindMove = false;
        StatusBar->SetPanelText(2, QString());
        GuardHandler(this, [&] { std::rethrow_exception(Error); });
    };

    FPreviewLoader = new TPreviewLoader(this);
    FPreviewLoader->OnPart = [this](TPreviewLoader::TText Read) {
        GuardHandler(this, [&] { PreviewPartRead(std::move(Read.Text), Read.CodePage); });
    };
    FPreviewLoader->OnWhole = [this](TPreviewLoader::TText Read) {
        GuardHandler(this, [&] { PreviewWholeRead(std::move(Read.Text), Read.CodePage); });
    };
    FPreviewLoader->OnError = [this](std::exception_ptr Error) {
        FFindWaiting = false;
        UpdatePreviewCaption();
        // The message box as for a file read at once; what is shown stays.
        GuardHandler(this, [&] { std::rethrow_exception(Error); });
    };
}

void TMainForm::ApplyPreviewLook()
{
    Preview->setFont(InstalledPreviewFont(FPreviewFont));
    Preview->SetTabWidth(FTabWidth);
}

// ---- Showing a row's file -------------------------------------------------------

void TMainForm::FileLstSelectedRowChanged(int Row)
{
    if (Row < 0)
        return;
    if (Row < FResults->Count())
        ShowPreview(FResults->Result(Row));
}

void TMainForm::ShowPreview(const TSearchResult& Result)
{
    // The row chosen is where the user is now: a find still running only
    // keeps its matches for the next find.
    FFindMove = false;
    const bool Loading = FPreviewLoader->Loading() && FPreviewLoader->FileName() == Result.FileName;
    // Only a part of the file is shown when its whole could not be read: a
    // row's index means nothing in it, its line and column do.
    const bool PartOnly = !Loading && FPreviewFile == Result.FileName && !Preview->PreviewText().IsWhole();
    if (PartOnly && ShowRowInPart(Result)) {
        FPreviewRow = Result;
        FPreviewRowShown = true;
        UpdateCaretPos();
        FindEdt->PushHistory(PatternEdt->Text());
        FindEdtChange();
        return;
    }
    if (!Loading && (FPreviewFile != Result.FileName || PartOnly)) {
        FPreviewLoader->Cancel();
        FFindWaiting = false;
        struct stat St;
        if (stat(EncodeFileName(Result.FileName).constData(), &St) == 0 && St.st_size >= PreviewLoadBytes) {
            // Read off the main thread; what is shown stays until the first
            // part arrives, and a file that cannot be read leaves it there.
            FPreviewRow = Result;
            FPreviewRowShown = false;
            FPreviewLoader->Load(Result.FileName, Result.CodePage, Result.Line - 1, Result.Digit - 1,
                                 Preview->MaxWindowLines, Preview->MaxWindowUnits);
            UpdatePreviewCaption();
            FindEdt->PushHistory(PatternEdt->Text());
            FindEdtChange();
            return;
        }
        // Read first: a file that cannot be read leaves the preview as it was.
        TFileText File = TFileSearcher::ReadFileText(Result.FileName, Result.CodePage);
        ShowPreviewText(std::make_shared<const TPreviewText>(std::move(File.Text)), File.CodePage);
        FPreviewFile = Result.FileName;
        UpdatePreviewCaption();
    }
    FPreviewRow = Result;
    if (Loading) {
        // The whole file is not there yet: the row's line in the part shown,
        // or the part around it asked for.
        FPreviewRowShown = ShowRowInPart(Result);
        if (!FPreviewRowShown)
            FPreviewLoader->LoadPart(Result.Line - 1, Result.Digit - 1);
    } else {
        FPreviewRowShown = true;
        Preview->SetSel(Result.Index, Result.Length);
        CenterSelection();
    }
    UpdateCaretPos();
    FindEdt->PushHistory(PatternEdt->Text());
    FindEdtChange();
}

void TMainForm::ForgetPreviewFile()
{
    FPreviewFile.clear();
    FPreviewLoader->Cancel();
    FFindWaiting = false;
    UpdatePreviewCaption();
}

bool TMainForm::PreviewLoading() const
{
    return FPreviewLoader->Loading();
}

bool TMainForm::PreviewFinding() const
{
    return FPreviewFinder->Running();
}

void TMainForm::DropPreviewMatches()
{
    FMatches.reset();
    FPreviewFinder->Cancel();
    if (std::exchange(FFindMove, false))
        StatusBar->SetPanelText(2, QString());
}

void TMainForm::ShowPreviewText(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage)
{
    DropPreviewMatches();
    Preview->SetPreviewText(std::move(Text));
    SetCodePage(CodePage);
}

// A row's match in the part of its file shown, by its line and column.
bool TMainForm::ShowRowInPart(const TSearchResult& Result)
{
    const TPreviewText& Text = Preview->PreviewText();
    if (FPreviewFile != Result.FileName || Text.IsWhole() || Result.Line <= 0)
        return false;
    const qsizetype At = Text.PositionOf(Result.Line - 1, Result.Digit - 1);
    if (At < 0)
        return false;
    Preview->SetSel(At, Result.Length);
    CenterSelection();
    return true;
}

void TMainForm::PreviewPartRead(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage)
{
    // Shown at once when nothing of the file is; otherwise only when it
    // holds the row that waits (the user's place in the part shown stays).
    const bool Shown = FPreviewFile == FPreviewLoader->FileName();
    const TSearchResult& Row = FPreviewRow;
    if (Shown && (FPreviewRowShown || Text->PositionOf(Row.Line - 1, Row.Digit - 1) < 0))
        return;
    ShowPreviewText(std::move(Text), CodePage);
    FPreviewFile = FPreviewLoader->FileName();
    UpdatePreviewCaption();
    FPreviewRowShown = ShowRowInPart(Row);
    UpdateCaretPos();
}

void TMainForm::PreviewWholeRead(std::shared_ptr<const TPreviewText> Text, uint32_t CodePage)
{
    const bool PartShown = FPreviewFile == FPreviewLoader->FileName() && !Preview->PreviewText().IsWhole();
    DropPreviewMatches();
    if (PartShown && FPreviewRowShown) {
        // The user's place in the part stays where it is in the file.
        Preview->SwapText(std::move(Text));
    } else {
        ShowPreviewText(std::move(Text), CodePage);
        FPreviewFile = FPreviewLoader->FileName();
        Preview->SetSel(FPreviewRow.Index, FPreviewRow.Length);
        CenterSelection();
        FPreviewRowShown = true;
    }
    SetCodePage(CodePage);
    UpdatePreviewCaption();
    UpdateCaretPos();
    if (FFindWaiting) {
        FFindWaiting = false;
        FindInPreview();
    }
}

void TMainForm::UpdatePreviewCaption()
{
    const bool Loading = FPreviewLoader && FPreviewLoader->Loading();
    const QString& File = Loading ? FPreviewLoader->FileName() : FPreviewFile;
    if (File.isEmpty())
        return;
    const QFontMetrics Metrics = PreviewHederLbl->fontMetrics();
    const QString Readable = ReadableFileName(File);
    QString Caption(QChar(u' '));
    if (Loading)
        Caption += Text(TextPreviewLoading) + u' ';
    Caption += ShortenPath(Readable, PreviewHeder->width() - 20 - Metrics.horizontalAdvance(Caption), Metrics);
    PreviewHederLbl->setText(Caption);
    PreviewHederLbl->setToolTip(Readable);
}

void TMainForm::CenterSelection()
{
    Preview->CenterSelection();
}

void TMainForm::UpdateCaretPos()
{
    // The file's own line and column, as the result list counts them.
    const TPreviewText& Text = Preview->PreviewText();
    const qsizetype P = Preview->SelEnd();
    StatusBar->SetPanelText(
        1, QString::asprintf(TextCaretPos, Text.FirstLine() + Text.LineOf(P) + 1, int(Text.ColumnOf(P) + 1)));
    StatusBar->SetPanelText(2, QString());
}

// ---- Find -----------------------------------------------------------------------

void TMainForm::FindInPreview()
{
    if (FPreviewLoader->Loading()) {
        // Found once the whole file is there.
        FFindWaiting = true;
        StatusBar->SetPanelText(2, Text(TextPreviewLoading));
        return;
    }
    QString Pattern = FindEdt->Text();
    if (WholeWordChk->isChecked())
        Pattern = TVBRegexp::WholeWordPattern(Pattern);
    const bool IgnoreCase = IgnoreCaseChk->isChecked();
    const bool MultiLine = MultiLineChk->isChecked();
    const bool Same = Regexp->Pattern() == Pattern && Regexp->IgnoreCase() == IgnoreCase &&
                      Regexp->MultiLine() == MultiLine;
    if (Same && FMatches) {
        FindInMatches();
        return;
    }
    if (!Same || !FPreviewFinder->Running()) {
        Regexp->SetPattern(Pattern);
        Regexp->SetIgnoreCase(IgnoreCase);
        Regexp->SetMultiLine(MultiLine);
        DropPreviewMatches();
        // The matcher runs off the main thread over the text shown; only
        // the positions are kept: a large file may have millions of matches.
        ++FPreviewMatcherRuns;
        FPreviewFinder->Start(Regexp->Compile(), Preview->SharedText());
    }
    // The same find still running: it moves once, in the last direction asked.
    FFindMove = true;
    StatusBar->SetPanelText(2, Text(TextPreviewFinding));
}

void TMainForm::FindInMatches()
{
    const qsizetype Start = Preview->SelStart();
    const TPreviewFinder::TMatches& M = *FMatches;
    const TPreviewFinder::TMatch* Found = nullptr;
    if (FFindDown) {
        const auto It = std::upper_bound(M.begin(), M.end(), Start, [](qsizetype S, const TPreviewFinder::TMatch& Match) {
            return S < Match.FirstIndex;
        });
        if (It != M.end())
            Found = &*It;
    } else {
        const auto It = std::lower_bound(M.begin(), M.end(), Start, [](const TPreviewFinder::TMatch& Match, qsizetype S) {
            return Match.FirstIndex < S;
        });
        if (It != M.begin())
            Found = &*std::prev(It);
    }
    if (!Found) {
        ErrorBeep();
        StatusBar->SetPanelText(2, Text(TextNotFound));
        return;
    }
    StatusBar->SetPanelText(2, QString());
    Preview->SetSel(Found->FirstIndex, Found->Length);
    CenterSelection();
    UpdateCaretPos();
}

void TMainForm::EditFindPrevMnuClick()
{
    if (FindEdt->Text().isEmpty())
        return;
    FFindDown = false;
    FindEdt->UpdateHistory();
    StatusBar->SetPanelText(2, QString());
    FindInPreview();
}

void TMainForm::EditFindNextMnuClick()
{
    if (FindEdt->Text().isEmpty())
        return;
    FFindDown = true;
    FindEdt->UpdateHistory();
    StatusBar->SetPanelText(2, QString());
    FindInPreview();
}

void TMainForm::EditFindMnuClick()
{
    FindEdt->setFocus(Qt::ShortcutFocusReason);
    if (FindEdt->lineEdit())
        FindEdt->lineEdit()->selectAll();
}

void TMainForm::FindEdtKeyUp(int Key)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        (FFindDown ? EditFindNextMnu : EditFindPrevMnu)->trigger();
}

void TMainForm::FindEdtEnter()
{
    // Enter and Escape belong to the find box while it has the focus.
    SetDefaultKeys(false);
}

void TMainForm::FindEdtExit()
{
    SetDefaultKeys(true);
}

void TMainForm::FindEdtChange()
{
    const bool HasText = !FindEdt->Text().isEmpty();
    FindPrevBtn->setEnabled(HasText);
    FindNextBtn->setEnabled(HasText);
}

// ---- Edit menu ------------------------------------------------------------------

void TMainForm::EditMnuClick()
{
    if (const QComboBox* Box = FocusedComboBox(focusWidget()))
        EditCopyMnu->setEnabled(!SelectedTextOf(Box).isEmpty());
    else
        EditCopyMnu->setEnabled(Preview->SelLength() > 0);
    const bool Shown = PreviewPanel->height() > 0;
    for (QAction* Item : {EditFindMnu, EditFindPrevMnu, EditFindNextMnu})
        Item->setEnabled(Shown);
}

void TMainForm::EditCommand(QAction* Item, void (TMainForm::*Handler)())
{
    // A shortcut acts only when the menu, opened now, would offer its item.
    EditMnuClick();
    const bool Enabled = Item->isEnabled();
    // Closed, the menu leaves its items enabled for the next shortcut.
    if (!EditMnu->isVisible()) {
        for (QAction* Each : {EditCopyMnu, EditFindMnu, EditFindPrevMnu, EditFindNextMnu})
            Each->setEnabled(true);
    }
    if (Enabled)
        (this->*Handler)();
}

void TMainForm::EditCopyMnuClick()
{
    if (const QComboBox* Box = FocusedComboBox(focusWidget())) {
        const QString Selected = SelectedTextOf(Box);
        if (!Selected.isEmpty())
            QApplication::clipboard()->setText(Selected);
        return;
    }
    // Also while the result list has the focus: Ctrl+C on a row copies its match.
    if (Preview->SelLength() > 0)
        QApplication::clipboard()->setText(Preview->SelectedText());
}

// ---- Hiding and showing the pane --------------------------------------------------

void TMainForm::ViewPreviewMnuClick()
{
    QList<int> Sizes = VertSplitter->sizes();
    const int Total = Sizes[0] + Sizes[1];
    if (Sizes[1] <= 0) {
        Sizes = {std::max(0, Total - FPreviewHeight), std::min(Total, FPreviewHeight)};
    } else {
        FPreviewHeight = Sizes[1];
        Sizes = {Total, 0};
        // The focus does not stay in a pane that cannot be seen.
        if (PreviewPanel->isAncestorOf(focusWidget()))
            FileLst->setFocus(Qt::OtherFocusReason);
    }
    VertSplitter->setSizes(Sizes);
    ViewPreviewMnu->setChecked(VertSplitter->sizes()[1] > 0);
}

void TMainForm::PreviewPanelResize()
{
    ViewPreviewMnu->setChecked(PreviewPanel->height() > 0);
    UpdatePreviewCaption();
}
