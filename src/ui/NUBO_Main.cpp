// The main window: construction, layout, menus, start and end, error report.
#include "ui/NUBO_Main.h"

#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "controls/ListKeys.h"
#include "search/Errors.h"
#include "search/FileUtils.h"
#include "search/MLangUtils.h"
#include "search/VBRegexp.h"
#include "search/WorkerPriority.h"
#include "ui/NUBO_Config.h"
#include "ui/NUBO_MainRules.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/Texts.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <type_traits>

// ---- Error report -----------------------------------------------------------

std::function<void(QWidget*, const QString&)> ErrorReportHook;

// When ErrorReportHook is set, every report goes to it and no message box opens. Otherwise the
// message shows in a modal critical box titled with the application's name, on top of Parent.
void ShowErrorReport(QWidget* Parent, const QString& Message)
{
    if (ErrorReportHook) {
        ErrorReportHook(Parent, Message);
        return;
    }
    QMessageBox::critical(Parent, QString::fromUtf16(TextAppName), Message);
}

namespace {

// Rethrows the captured exception only to sort it by type. The program's own Exception gives its
// Message(), a standard exception gives its what() read as UTF-8, and anything else gets the
// generic unknown-error text. Exception is caught first, so if it also derives from
// std::exception, its own message wins.
QString ExceptionText(std::exception_ptr Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const Exception& E) {
        return E.Message();
    } catch (const std::exception& E) {
        return QString::fromUtf8(E.what());
    } catch (...) {
    }
    return QString::fromUtf16(TextUnknownError);
}

}  // namespace

// Runs a handler and turns any exception it throws into an error report, so that none escapes into
// Qt's signal or event code. The report is tried inside its own try because the function is
// noexcept: anything thrown out of the report would otherwise end the program.
void GuardHandler(QWidget* Parent, const std::function<void()>& Handler) noexcept
{
    try {
        Handler();
    } catch (...) {
        const QString Message = ExceptionText(std::current_exception());
        try {
            ShowErrorReport(Parent, Message);
        } catch (...) {
            // Nothing is left to report with.
        }
    }
}

// The last net for exceptions thrown while any event is delivered that no GuardHandler caught. It
// reports them against the active window and returns false, so Qt treats the event as not handled.
bool TApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        const QString Message = ExceptionText(std::current_exception());
        // The report runs through GuardHandler, so a report that throws still does not leave
        // notify.
        GuardHandler(activeWindow(), [&] { ShowErrorReport(activeWindow(), Message); });
        return false;
    }
}

// ---- Construction -------------------------------------------------------------

std::function<void(const TResultRow*)> TMainForm::OnResultReleased;

namespace {

// Pixel sizes of the first layout; the height counts only the area under the menu bar.
constexpr int ClientWidth = 624;
constexpr int ClientHeight = 421;  // below the menu bar
constexpr int ToolPanelWidth = 185;
constexpr int ToolHederHeight = 20;
// The floor of ToolMinWidth; the controls' own need can raise it.
constexpr int MinToolWidth = 180;  // narrower, the search panel snaps shut (at least)

// Turns the null-terminated UTF-16 captions of Texts.h into QStrings.
QString Text(const char16_t* Utf16) { return QString::fromUtf16(Utf16); }

// Sets the object name and hands back the same pointer, so a widget can be made and named in one
// expression.
template <typename T>
T* Named(T* Object, const char* Name)
{
    Object->setObjectName(QString::fromLatin1(Name));
    return Object;
}

// An empty key sequence, the default, leaves the item without a shortcut.
QAction* AddItem(QMenu* Menu, const char* Name, const char16_t* Caption, const QKeySequence& Shortcut = {})
{
    QAction* Item = Named(Menu->addAction(Text(Caption)), Name);
    if (!Shortcut.isEmpty())
        Item->setShortcut(Shortcut);
    return Item;
}

QAction* AddCheckItem(QMenu* Menu, const char* Name, const char16_t* Caption)
{
    QAction* Item = AddItem(Menu, Name, Caption);
    Item->setCheckable(true);
    return Item;
}

}  // namespace

// Connects a signal to a member handler through a lambda that runs it under GuardHandler. The if
// constexpr picks the call at compile time. A handler that can take the signal's arguments gets
// them, as EncodeGroup's triggered(QAction*) would pass its action. Otherwise the arguments are
// dropped: QToolButton::clicked(bool) reaches ViewSearchBoxMnuClick(), which takes none. Because
// the window is the context object, the connection ends when the window is destroyed.
template <typename TSender, typename TSignal, typename THandler>
void TMainForm::Bind(TSender* Sender, TSignal Signal, THandler Handler)
{
    connect(Sender, Signal, this, [this, Handler](auto&&... Args) {
        GuardHandler(this, [&] {
            // Handlers take the signal's arguments when they want them.
            if constexpr (std::is_invocable_v<THandler, TMainForm*, decltype(Args)...>)
                std::invoke(Handler, this, Args...);
            else
                std::invoke(Handler, this);
        });
    });
}

// The order matters. HorzSplitter must exist before CreateSearchPanel, which connects to its
// splitterMoved signal. Both panels must exist before they are added to the splitter. FormCreate
// runs after the layout is complete, because it sizes the splitters from StatusBar's and
// ViewPanel's size hints and from width().
TMainForm::TMainForm(const TMainFormOptions& Options, QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Text(TextAppName));
    // The threads searching and re-reading for the window yield a busy core
    // to its main thread, which keeps the list and the input moving.
    SetWorkerNice(WorkerNice);
    // The window is its parent, so it is deleted with the window.
    Regexp = Named(new TVBRegexp(this), "Regexp");

    CreateMenus();
    auto* Client = Named(new QWidget(this), "ClientPanel");
    auto* ClientLayout = new QVBoxLayout(Client);
    ClientLayout->setContentsMargins(0, 0, 0, 0);
    ClientLayout->setSpacing(0);
    HorzSplitter = Named(new QSplitter(Qt::Horizontal, Client), "HorzSplitter");
    // Collapsible children let the tool panel's size reach 0; that is how it is hidden and how
    // ViewSearchBoxMnuClick tells open from shut.
    HorzSplitter->setChildrenCollapsible(true);
    CreateSearchPanel();
    CreateViewPanel();
    HorzSplitter->addWidget(ToolPanel);
    HorzSplitter->addWidget(ViewPanel);
    // The tool panel has stretch 0 and the view stretch 1, so any width gained or lost on resize
    // goes to the view alone.
    HorzSplitter->setStretchFactor(0, 0);
    HorzSplitter->setStretchFactor(1, 1);
    ClientLayout->addWidget(HorzSplitter, 1);
    CreateStatusBar();
    ClientLayout->addWidget(StatusBar);
    setCentralWidget(Client);

    // Enter and Escape act for the whole window, as a dialog's default and
    // cancel buttons do. While a suggestion or drop-down list shows, that
    // list claims the keys for itself (ListKeys.h).
    for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* Shortcut = new QShortcut(QKeySequence(Key), this);
        Shortcut->setContext(Qt::WindowShortcut);
        // Without auto-repeat, holding the key fires DefaultKeyPressed once, not once per repeat.
        Shortcut->setAutoRepeat(false);
        connect(Shortcut, &QShortcut::activated, this, [this] { GuardHandler(this, [this] { DefaultKeyPressed(); }); });
        FDefaultKeys << Shortcut;
    }
    FCancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    FCancelKey->setContext(Qt::WindowShortcut);
    FCancelKey->setAutoRepeat(false);
    connect(FCancelKey, &QShortcut::activated, this, [this] { GuardHandler(this, [this] { CancelKeyPressed(); }); });

    // F10 opens the menu bar's first menu; Shift+F10 the focused control's
    // context menu, as the menu key does.
    auto* MenuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    MenuKey->setContext(Qt::WindowShortcut);
    // Opens FileMnu's popup as if its title had been clicked.
    connect(MenuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(FileMnu->menuAction()); });
    auto* ContextKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    ContextKey->setContext(Qt::WindowShortcut);
    connect(ContextKey, &QShortcut::activated, this, [this] { GuardHandler(this, [this] { KeyboardContextMenu(); }); });

    // The client area's size; the menu bar comes on top of it.
    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    // FormCreate reads the finished layout, so it must come after the widgets are built and the
    // window has its first size.
    FormCreate(Options);
    // Made once, right after the window, and kept until the end.
    ConfigDialog = Named(new TConfigDialog(this), "ConfigDialog");
}

// The destructor body runs before QWidget deletes the children, so FormDestroy still finds every
// child widget alive.
TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::CreateMenus()
{
    QMenuBar* MainMenu = Named(menuBar(), "MainMenu");

    FileMnu = Named(MainMenu->addMenu(Text(TextFileMnu)), "FileMnu");
    FileOpenFileMnu = AddItem(FileMnu, "FileOpenFileMnu", TextFileOpenFileMnu);
    FileOpenFolderMnu = AddItem(FileMnu, "FileOpenFolderMnu", TextFileOpenFolderMnu);
    Named(FileMnu->addSeparator(), "FileN1Mnu");
    FileExitMnu = AddItem(FileMnu, "FileExitMnu", TextFileExitMnu);
    // FileMnuClick runs each time the menu is about to open, so its items reflect the current
    // selection.
    Bind(FileMnu, &QMenu::aboutToShow, &TMainForm::FileMnuClick);
    Bind(FileOpenFileMnu, &QAction::triggered, &TMainForm::FileOpenFileMnuClick);
    Bind(FileOpenFolderMnu, &QAction::triggered, &TMainForm::FileOpenFolderMnuClick);
    Bind(FileExitMnu, &QAction::triggered, &TMainForm::FileExitMnuClick);

    SearchMnu = Named(MainMenu->addMenu(Text(TextSearchMnu)), "SearchMnu");
    SearchLocationMnu = AddItem(SearchMnu, "SearchLocationMnu", TextSearchLocationMnu);
    SearchMaskMnu = AddItem(SearchMnu, "SearchMaskMnu", TextSearchMaskMnu);
    SearchPatternMnu = AddItem(SearchMnu, "SearchPatternMnu", TextSearchPatternMnu);
    EncodeMnu = Named(SearchMnu->addMenu(Text(TextEncodeMnu)), "EncodeMnu");
    Named(SearchMnu->addSeparator(), "SearchN2Mnu");
    SearchSubfolderTooMnu = AddCheckItem(SearchMnu, "SearchSubfolderTooMnu", TextSearchSubfolderTooMnu);
    SearchExcludeHiddenMnu = AddCheckItem(SearchMnu, "SearchExcludeHiddenMnu", TextSearchExcludeHiddenMnu);
    SearchWholeWordMnu = AddCheckItem(SearchMnu, "SearchWholeWordMnu", TextSearchWholeWordMnu);
    SearchIgnoreCaseMnu = AddCheckItem(SearchMnu, "SearchIgnoreCaseMnu", TextSearchIgnoreCaseMnu);
    SearchMultiLineMnu = AddCheckItem(SearchMnu, "SearchMultiLineMnu", TextSearchMultiLineMnu);
    Named(SearchMnu->addSeparator(), "SearchN3Mnu");
    SearchStartMnu = AddItem(SearchMnu, "SearchStartMnu", TextSearchStartMnu);
    SearchStopMnu = AddItem(SearchMnu, "SearchStopMnu", TextSearchStopMnu);
    Bind(SearchLocationMnu, &QAction::triggered, &TMainForm::SearchLocationMnuClick);
    Bind(SearchMaskMnu, &QAction::triggered, &TMainForm::SearchMaskMnuClick);
    Bind(SearchPatternMnu, &QAction::triggered, &TMainForm::SearchPatternMnuClick);
    Bind(SearchSubfolderTooMnu, &QAction::triggered, &TMainForm::SearchSubfolderTooMnuClick);
    Bind(SearchExcludeHiddenMnu, &QAction::triggered, &TMainForm::SearchExcludeHiddenMnuClick);
    Bind(SearchWholeWordMnu, &QAction::triggered, &TMainForm::SearchWholeWordMnuClick);
    Bind(SearchIgnoreCaseMnu, &QAction::triggered, &TMainForm::SearchIgnoreCaseMnuClick);
    Bind(SearchMultiLineMnu, &QAction::triggered, &TMainForm::SearchMultiLineMnuClick);
    Bind(SearchStartMnu, &QAction::triggered, &TMainForm::SearchStartMnuClick);
    Bind(SearchStopMnu, &QAction::triggered, &TMainForm::SearchStopMnuClick);

    EncodeAutoMnu = AddCheckItem(EncodeMnu, "EncodeAutoMnu", TextEncodeAutoMnu);
    Named(EncodeMnu->addSeparator(), "EncodeN1Mnu");
    EncodeGroup = Named(new QActionGroup(this), "EncodeGroup");
    // Checking one code page unchecks the one before. EncodeAutoMnu is outside the group, so it
    // can be checked alongside a code page.
    EncodeGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // The loop indexes Names and Pages with the same I. So the size of EncodeCodePageMnus must not
    // exceed the seven names here nor the count of supported code pages. The menu items follow
    // SupportedCodePages' order.
    static const char* const Names[] = {"EncodeShiftJISMnu", "EncodeUTF16Mnu",      "EncodeUTF16BEMnu", "EncodeJISMnu",
                                        "EncodeISO2022jpMnu", "EncodeEUCJPMnu", "EncodeUTF8Mnu"};
    const QList<TCodePageInfo>& Pages = SupportedCodePages();
    for (size_t I = 0; I < EncodeCodePageMnus.size(); ++I) {
        QAction* Item = Named(EncodeMnu->addAction(QString::fromLatin1(Pages[qsizetype(I)].Name)), Names[I]);
        Item->setCheckable(true);
        // The code page travels in the action's data, so the triggered action carries the page it
        // stands for.
        Item->setData(QVariant::fromValue<uint>(Pages[qsizetype(I)].CodePage));
        EncodeGroup->addAction(Item);
        EncodeCodePageMnus[I] = Item;
    }
    Bind(EncodeAutoMnu, &QAction::triggered, &TMainForm::EncodeAutoMnuClick);
    // The group's triggered signal passes the clicked item, which is how a single handler serves
    // every code page.
    Bind(EncodeGroup, &QActionGroup::triggered, &TMainForm::EncodeCodePageMnusClick);

    // The preview and its find box come with the preview pane.
    EditMnu = Named(MainMenu->addMenu(Text(TextEditMnu)), "EditMnu");
    EditCopyMnu = AddItem(EditMnu, "EditCopyMnu", TextEditCopyMnu, QKeySequence(Qt::CTRL | Qt::Key_C));
    EditFindMnu = AddItem(EditMnu, "EditFindMnu", TextEditFindMnu, QKeySequence(Qt::CTRL | Qt::Key_F));
    EditFindPrevMnu = AddItem(EditMnu, "EditFindPrevMnu", TextEditFindPrevMnu, QKeySequence(Qt::SHIFT | Qt::Key_F3));
    EditFindNextMnu = AddItem(EditMnu, "EditFindNextMnu", TextEditFindNextMnu, QKeySequence(Qt::Key_F3));
    Bind(EditMnu, &QMenu::aboutToShow, &TMainForm::EditMnuClick);
    // Closed, the menu leaves its items enabled, so that their shortcuts reach
    // EditCommand, which asks EditMnuClick first.
    connect(EditMnu, &QMenu::aboutToHide, this, [this] {
        for (QAction* Item : {EditCopyMnu, EditFindMnu, EditFindPrevMnu, EditFindNextMnu})
            Item->setEnabled(true);
    });
    // Pairs each Edit item with its handler. The init-captures copy the pair's members because
    // structured bindings cannot be captured by name before C++20. EditCommand receives both,
    // rather than the handler being called directly.
    const std::pair<QAction*, void (TMainForm::*)()> EditCommands[] = {
        {EditCopyMnu, &TMainForm::EditCopyMnuClick},
        {EditFindMnu, &TMainForm::EditFindMnuClick},
        {EditFindPrevMnu, &TMainForm::EditFindPrevMnuClick},
        {EditFindNextMnu, &TMainForm::EditFindNextMnuClick}};
    for (const auto& [Item, Handler] : EditCommands) {
        connect(Item, &QAction::triggered, this,
                [this, Item = Item, Handler = Handler] { GuardHandler(this, [&] { EditCommand(Item, Handler); }); });
    }

    ViewMnu = Named(MainMenu->addMenu(Text(TextViewMnu)), "ViewMnu");
    ViewSearchBoxMnu = AddCheckItem(ViewMnu, "ViewSearchBoxMnu", TextViewSearchBoxMnu);
    // Both start checked because the panel and the preview are both shown at start.
    ViewSearchBoxMnu->setChecked(true);
    ViewPreviewMnu = AddCheckItem(ViewMnu, "ViewPreviewMnu", TextViewPreviewMnu);
    ViewPreviewMnu->setChecked(true);
    Named(ViewMnu->addSeparator(), "ViewN1Mnu");
    ViewRereadMnu = AddItem(ViewMnu, "ViewRereadMnu", TextViewRereadMnu, QKeySequence(Qt::Key_F5));
    Bind(ViewSearchBoxMnu, &QAction::triggered, &TMainForm::ViewSearchBoxMnuClick);
    Bind(ViewPreviewMnu, &QAction::triggered, &TMainForm::ViewPreviewMnuClick);
    Bind(ViewRereadMnu, &QAction::triggered, &TMainForm::ViewRereadMnuClick);

    OptionMnu = Named(MainMenu->addMenu(Text(TextOptionMnu)), "OptionMnu");
    OptionConfigMnu = AddItem(OptionMnu, "OptionConfigMnu", TextOptionConfigMnu);
    Bind(OptionConfigMnu, &QAction::triggered, &TMainForm::OptionConfigMnuClick);

    // No row is selected yet; FileMnuClick decides each time the menu opens.
    FileOpenFileMnu->setEnabled(false);
    FileOpenFolderMnu->setEnabled(false);
}

void TMainForm::CreateSearchPanel()
{
    // Made without a parent; addWidget on HorzSplitter gives it one.
    ToolPanel = Named(new QWidget, "ToolPanel");
    // Lets eventFilter see the panel's Resize events.
    ToolPanel->installEventFilter(this);
    auto* PanelLayout = new QVBoxLayout(ToolPanel);
    PanelLayout->setContentsMargins(0, 0, 0, 0);
    PanelLayout->setSpacing(0);

    ToolHeder = Named(new QFrame(ToolPanel), "ToolHeder");
    ToolHeder->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ToolHeder->setFixedHeight(ToolHederHeight);
    auto* HederLayout = new QHBoxLayout(ToolHeder);
    HederLayout->setContentsMargins(1, 0, 1, 0);
    HederLayout->setSpacing(0);
    HederLayout->addWidget(Named(new QLabel(Text(TextToolHeder), ToolHeder), "ToolHederLbl"), 1);
    ToolCloseBtn = Named(new QToolButton(ToolHeder), "ToolCloseBtn");
    ToolCloseBtn->setAutoRaise(true);
    // An 18-pixel button with a 12-pixel icon fits inside the 20-pixel header.
    ToolCloseBtn->setFixedSize(18, 18);
    ToolCloseBtn->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, ToolCloseBtn));
    ToolCloseBtn->setIconSize(QSize(12, 12));
    ToolCloseBtn->setToolTip(Text(TextToolCloseHint));
    // Clicking the close button leaves focus where it was, for example in a search box.
    ToolCloseBtn->setFocusPolicy(Qt::NoFocus);
    HederLayout->addWidget(ToolCloseBtn);
    PanelLayout->addWidget(ToolHeder);
    // The panel is open whenever its close button can be clicked, so the shared toggle always
    // closes it here.
    Bind(ToolCloseBtn, &QToolButton::clicked, &TMainForm::ViewSearchBoxMnuClick);

    SearchBox = Named(new QScrollArea(ToolPanel), "SearchBox");
    SearchBox->setFrameShape(QFrame::NoFrame);
    // The contents stretch to the scroll area's width and only scroll once the area is narrower
    // than their minimum.
    SearchBox->setWidgetResizable(true);
    SearchBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* Box = Named(new QWidget, "SearchBoxContents");
    auto* BoxLayout = new QVBoxLayout(Box);
    BoxLayout->setContentsMargins(6, 6, 6, 6);
    BoxLayout->setSpacing(3);

    // The three search boxes share these settings. Both typing (OnChange) and picking from the
    // list (OnSelect) reach SearchEdtsChange, so the two are handled alike.
    auto MakeSearchEdt = [&](const char* Name) {
        auto* Edt = Named(new TComboBoxAf(Box), Name);
        Edt->SetAutoCompleteOptions(acoAutoSuggest);
        Edt->SetTextTip(true);
        Edt->SetAutoComplete(false);
        Edt->SetDropDownCount(16);
        Edt->SetAutoDropDownWidth(true);
        Edt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        Edt->setMinimumWidth(60);
        Bind(Edt, &TComboBoxAf::OnChange, &TMainForm::SearchEdtsChange);
        Bind(Edt, &TComboBoxAf::OnSelect, &TMainForm::SearchEdtsChange);
        return Edt;
    };
    auto AddLabel = [&](const char* Name, const char16_t* Caption, QWidget* Buddy) {
        auto* Label = Named(new QLabel(Text(Caption), Box), Name);
        // With a buddy, the label's mnemonic moves focus to its box.
        Label->setBuddy(Buddy);
        return Label;
    };
    auto MakeCheck = [&](const char* Name, const char16_t* Caption) {
        return Named(new QCheckBox(Text(Caption), Box), Name);
    };

    LocationEdt = MakeSearchEdt("LocationEdt");
    LocationEdt->SetAutoCompleteSource(acsISF);
    LocationEdt->SetAutoCompleteListOptions(acloFileSysDirs);
    // Bytes of a folder name that are not UTF-8 show as \xHH, as in the list.
    LocationEdt->SetShownForm(ReadableFileName);
    LocationLbl = AddLabel("LocationLbl", TextLocationLbl, LocationEdt);
    LocationBtn = Named(new QPushButton(QStringLiteral("..."), Box), "LocationBtn");
    LocationBtn->setFixedWidth(24);
    // The "..." button takes the same path as Search > Location.
    Bind(LocationBtn, &QPushButton::clicked, &TMainForm::SearchLocationMnuClick);
    BoxLayout->addWidget(LocationLbl);
    auto* LocationRow = new QHBoxLayout;
    LocationRow->setSpacing(2);
    LocationRow->addWidget(LocationEdt, 1);
    LocationRow->addWidget(LocationBtn);
    BoxLayout->addLayout(LocationRow);

    MaskEdt = MakeSearchEdt("MaskEdt");
    MaskLbl = AddLabel("MaskLbl", TextMaskLbl, MaskEdt);
    BoxLayout->addWidget(MaskLbl);
    BoxLayout->addWidget(MaskEdt);

    PatternEdt = MakeSearchEdt("PatternEdt");
    PatternLbl = AddLabel("PatternLbl", TextPatternLbl, PatternEdt);
    BoxLayout->addWidget(PatternLbl);
    BoxLayout->addWidget(PatternEdt);

    BoxLayout->addSpacing(4);
    AutoDetectChk = MakeCheck("AutoDetectChk", TextAutoDetectChk);
    BoxLayout->addWidget(AutoDetectChk);
    Bind(AutoDetectChk, &QCheckBox::toggled, &TMainForm::AutoDetectChkClick);

    EncodeCbx = Named(new QComboBox(Box), "EncodeCbx");
    for (const TCodePageInfo& Page : SupportedCodePages())
        EncodeCbx->addItem(QString::fromLatin1(Page.Name), QVariant::fromValue<uint>(Page.CodePage));
    EncodeCbx->setCurrentIndex(1);  // "UTF-16" until a code page is set
    EncodeCbx->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    EncodeCbx->setMinimumContentsLength(6);
    // The box's width comes from a six-character minimum, not its longest entry, so a long
    // code-page name does not force the panel wider.
    EncodeCbx->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Lets the drop-down list keep Enter and Escape while it shows, instead of the window's
    // shortcuts taking them.
    GuardListKeys(EncodeCbx);
    EncodeLbl = AddLabel("EncodeLbl", TextEncodeLbl, EncodeCbx);
    RereadBtn = Named(new QToolButton(Box), "RereadBtn");
    RereadBtn->setIcon(style()->standardIcon(QStyle::SP_BrowserReload, nullptr, RereadBtn));
    RereadBtn->setToolTip(Text(TextRereadHint));
    // The click triggers the menu action, so it runs through the same bound handler as F5.
    connect(RereadBtn, &QToolButton::clicked, this, [this] { ViewRereadMnu->trigger(); });
    // activated fires only on a user's choice, never on setCurrentIndex, so setting the box from
    // code does not call EncodeCbxChange.
    Bind(EncodeCbx, &QComboBox::activated, &TMainForm::EncodeCbxChange);
    auto* EncodeRow = new QHBoxLayout;
    EncodeRow->setSpacing(2);
    EncodeRow->addWidget(EncodeLbl);
    EncodeRow->addWidget(EncodeCbx, 1);
    EncodeRow->addWidget(RereadBtn);
    BoxLayout->addLayout(EncodeRow);

    BoxLayout->addSpacing(4);
    SubfolderTooChk = MakeCheck("SubfolderTooChk", TextSubfolderTooChk);
    ExcludeHiddenChk = MakeCheck("ExcludeHiddenChk", TextExcludeHiddenChk);
    WholeWordChk = MakeCheck("WholeWordChk", TextWholeWordChk);
    IgnoreCaseChk = MakeCheck("IgnoreCaseChk", TextIgnoreCaseChk);
    MultiLineChk = MakeCheck("MultiLineChk", TextMultiLineChk);
    BoxLayout->addWidget(SubfolderTooChk);
    auto* HiddenRow = new QHBoxLayout;
    // Indents ExcludeHiddenChk by 16 pixels under SubfolderTooChk.
    HiddenRow->setContentsMargins(16, 0, 0, 0);
    HiddenRow->addWidget(ExcludeHiddenChk);
    BoxLayout->addLayout(HiddenRow);
    BoxLayout->addWidget(WholeWordChk);
    BoxLayout->addWidget(IgnoreCaseChk);
    BoxLayout->addWidget(MultiLineChk);
    // toggled also fires when code calls setChecked, unlike the combo box's activated.
    Bind(SubfolderTooChk, &QCheckBox::toggled, &TMainForm::SubfolderTooChkClick);
    Bind(ExcludeHiddenChk, &QCheckBox::toggled, &TMainForm::ExcludeHiddenChkClick);
    Bind(WholeWordChk, &QCheckBox::toggled, &TMainForm::WholeWordChkClick);
    Bind(IgnoreCaseChk, &QCheckBox::toggled, &TMainForm::IgnoreCaseChkClick);
    Bind(MultiLineChk, &QCheckBox::toggled, &TMainForm::MultiLineChkClick);

    BoxLayout->addSpacing(6);
    StartBtn = Named(new QPushButton(Text(TextStartBtn), Box), "StartBtn");
    StopBtn = Named(new QPushButton(Text(TextStopBtn), Box), "StopBtn");
    for (QPushButton* Button : {StartBtn, StopBtn})
        Button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Bind(StartBtn, &QPushButton::clicked, &TMainForm::SearchStartMnuClick);
    Bind(StopBtn, &QPushButton::clicked, &TMainForm::SearchStopMnuClick);
    auto* ButtonRow = new QHBoxLayout;
    ButtonRow->setSpacing(4);
    ButtonRow->addWidget(StartBtn);
    ButtonRow->addWidget(StopBtn);
    BoxLayout->addLayout(ButtonRow);
    // The stretch keeps the controls packed at the top of a tall panel.
    BoxLayout->addStretch(1);

    SearchBox->setWidget(Box);
    PanelLayout->addWidget(SearchBox, 1);
    // Pos is the panel's new width. For example, with ToolMinWidth 200, a drag to 120 sets the
    // sizes to {0, total}, closing the panel. Pos 0 is already shut and is left alone. Only
    // ToolPanelResize runs guarded; the snap itself runs outside GuardHandler.
    connect(HorzSplitter, &QSplitter::splitterMoved, this, [this](int Pos, int) {
        // Dragged narrower than the panel's minimum: it snaps shut.
        if (Pos > 0 && Pos < ToolMinWidth()) {
            const QList<int> Sizes = HorzSplitter->sizes();
            HorzSplitter->setSizes({0, Sizes[0] + Sizes[1]});
        }
        GuardHandler(this, [this] { ToolPanelResize(); });
    });
}

void TMainForm::CreateViewPanel()
{
    ViewPanel = Named(new QWidget, "ViewPanel");
    auto* ViewLayout = new QVBoxLayout(ViewPanel);
    ViewLayout->setContentsMargins(0, 0, 0, 0);
    ViewLayout->setSpacing(0);
    VertSplitter = Named(new QSplitter(Qt::Vertical, ViewPanel), "VertSplitter");
    VertSplitter->setChildrenCollapsible(true);

    FResults = Named(new TResultRows, "Results");
    FileLst = Named(new TListViewAf(FResults, VertSplitter), "FileLst");
    // The columns start at 250, 50 and 500 pixels wide.
    FileLst->AddColumn(Text(TextColumnFile), 250);
    FileLst->AddColumn(Text(TextColumnLine), 50);
    FileLst->AddColumn(Text(TextColumnText), 500);
    FileLst->SetOwnerDraw(true);
    SetRowHeight(FileLst);
    FileLst->OnDrawItem = [this](QPainter* Painter, int Row, const QRect& Rect, const TOwnerDrawState& State) {
        GuardHandler(this, [&] { FileLstDrawItem(Painter, Row, Rect, State); });
    };
    // Each row the result list releases reaches FileLstDeletion, and each reorder reaches
    // RereadRowsPermuted.
    FResults->OnRelease = [this](const TResultRow& Row) { FileLstDeletion(Row); };
    FResults->OnPermuted = [this](const std::vector<int>& Order) { RereadRowsPermuted(Order); };
    FReleaseTimer = Named(new QTimer(this), "ReleaseTimer");
    FReleaseTimer->setSingleShot(true);
    // Single-shot: each timeout runs one ReleaseDeadRows call bounded by ReleaseSlice, while
    // FormDestroy passes SIZE_MAX to finish.
    connect(FReleaseTimer, &QTimer::timeout, this, [this] { ReleaseDeadRows(ReleaseSlice); });
    FProgressTimer = Named(new QTimer(this), "ProgressTimer");
    FProgressTimer->setSingleShot(true);
    FProgressTimer->setInterval(ProgressInterval);
    // Progress repaints at most once per ProgressInterval. A timeout with an update waiting shows
    // FProgress and restarts the timer. A timeout with nothing waiting lets the timer stop.
    connect(FProgressTimer, &QTimer::timeout, this, [this] {
        if (!FProgressWaiting)
            return;
        FProgressWaiting = false;
        ShowProgress(FProgress);
        FProgressTimer->start();
    });
    // Qt's own hover tracking repaints a row whenever the pointer crosses
    // into another cell; the hot row is ours and changes only between rows.
    FileLst->viewport()->setAttribute(Qt::WA_Hover, false);
    // eventFilter sees the viewport's mouse moves before the view does.
    FileLst->viewport()->installEventFilter(this);
    connect(FileLst, &TListViewAf::MouseLeft, this, [this] { GuardHandler(this, [this] { FileLstMouseLeave(); }); });
    connect(FileLst, &TListViewAf::ContextPopup, this,
            [this] { GuardHandler(this, [this] { FileLstContextPopup(); }); });

    PreviewPanel = Named(new QFrame(VertSplitter), "PreviewPanel");
    PreviewPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The preview's area paints in the base colour, as an edit's background does.
    PreviewPanel->setBackgroundRole(QPalette::Base);
    PreviewPanel->setAutoFillBackground(true);
    // CreatePreviewPane fills PreviewPanel, so the panel must exist first.
    CreatePreviewPane();
    connect(FileLst, &TListViewAf::SelectedRowChanged, this,
            [this](int Row) { GuardHandler(this, [&] { FileLstSelectedRowChanged(Row); }); });

    VertSplitter->addWidget(FileLst);
    VertSplitter->addWidget(PreviewPanel);
    // List and preview grow and shrink in proportion: a short window keeps
    // the list's share instead of leaving it a row or two.
    VertSplitter->setStretchFactor(0, 1);
    VertSplitter->setStretchFactor(1, 1);
    ViewLayout->addWidget(VertSplitter);
}

void TMainForm::CreateStatusBar()
{
    StatusBar = Named(new TStatusBar(this), "StatusBar");
    connect(StatusBar, &TStatusBar::Resized, this, [this] { GuardHandler(this, [this] { StatusBarResize(); }); });
}

// Splits the bar's width with StatusPanelWidths, taking the width the count panel needs into
// account. The loop sets PanelCount panels, so the returned list must hold at least that many
// widths.
void TMainForm::StatusBarResize()
{
    const QList<int> Widths = StatusPanelWidths(StatusBar->width(), StatusBar->CountPanelWidth());
    for (int I = 0; I < TStatusBar::PanelCount; ++I)
        StatusBar->SetPanelWidth(I, Widths[I]);
}

void TMainForm::FormCreate(const TMainFormOptions& Options)
{
    // An AnsiCodePage of 0 in the options means the system's own code page.
    FAnsiCodePage = Options.AnsiCodePage ? Options.AnsiCodePage : AnsiCodePage();
    FSearchThreads = Options.SearchThreads;

    LoadSettings();

    // The panel is 185 pixels wide, or as wide as its captions need in the
    // platform's font, so that none of them is cut.
    FToolWidth = std::max(ToolPanelWidth, ToolMinWidth());
    // The window is never so narrow that the open panel would have to give way.
    setMinimumWidth(ToolMinWidth() + HorzSplitter->handleWidth() + ViewPanel->minimumSizeHint().width());
    HorzSplitter->setSizes({FToolWidth, width() - FToolWidth - HorzSplitter->handleWidth()});
    // For example, with a 22-pixel status bar, ViewHeight is 399 and FPreviewHeight is 199. The
    // list gets 200 pixels and the preview 199 minus the handle's width.
    const int ViewHeight = ClientHeight - StatusBar->sizeHint().height();
    FPreviewHeight = ViewHeight / 2;
    // The list keeps the larger half; the splitter's handle comes out of the preview.
    VertSplitter->setSizes({ViewHeight - FPreviewHeight, FPreviewHeight - VertSplitter->handleWidth()});

    // An empty CurrentDir falls back to CurrentFolder().
    ApplyCommandLine(Options.Args, Options.CurrentDir.isEmpty() ? CurrentFolder() : Options.CurrentDir);
    // Typing right after the start goes into the first box of the panel.
    LocationEdt->setFocus(Qt::OtherFocusReason);
}

void TMainForm::FormDestroy()
{
    // Deleting a worker stops it and waits for it; no delivery reaches the
    // window after that.
    QList<TSearchThread*> Workers = FRetiring;
    if (FSearchThread)
        Workers << FSearchThread;
    // Clearing the fields first means nothing refers to a worker after this point. Every worker is
    // asked to terminate before the first delete waits, so they wind down together rather than one
    // after another.
    FSearchThread = nullptr;
    FRetiring.clear();
    for (TSearchThread* Worker : Workers)
        Worker->Terminate();
    for (TSearchThread* Worker : Workers)
        delete Worker;
    // The reread is cancelled only after all searches have stopped.
    CancelReread();
    // A refused write is reported, and the window still closes.
    if (FModified)
        GuardHandler(this, [this] { SaveSettings(); });
    // Released here, while the window is still whole.
    FileLst->OnDrawItem = nullptr;
    // Clear releases the rows while OnRelease still leads to FileLstDeletion. The callback is then
    // dropped, and ReleaseDeadRows(SIZE_MAX) releases every remaining dead row at once.
    FResults->Clear();
    FResults->OnRelease = nullptr;
    ReleaseDeadRows(SIZE_MAX);
}

void TMainForm::FileExitMnuClick()
{
    close();
}

// Toggles the panel. For example, sizes {200, 400} give Total 600: the panel is open, so
// FToolWidth becomes 200 and the sizes become {0, 600}. The next call reopens at {200, 400}, never
// giving the view less than 0. The check mark is read back from the splitter's actual sizes, not
// assumed.
void TMainForm::ViewSearchBoxMnuClick()
{
    QList<int> Sizes = HorzSplitter->sizes();
    const int Total = Sizes[0] + Sizes[1];
    if (Sizes[0] <= 0) {
        Sizes = {FToolWidth, std::max(0, Total - FToolWidth)};
    } else {
        FToolWidth = Sizes[0];
        Sizes = {0, Total};
    }
    HorzSplitter->setSizes(Sizes);
    ViewSearchBoxMnu->setChecked(HorzSplitter->sizes()[0] > 0);
}

// The width at which every control in the search box is whole. It is the contents' minimum size
// hint plus both frame edges and the vertical scroll bar, but never below MinToolWidth.
int TMainForm::ToolMinWidth() const
{
    // Every control whole, also beside the vertical scroll bar of a short
    // window; narrower, the panel snaps shut. The splitter itself is not
    // told: it would hold the panel at this width instead of letting it snap.
    const int Controls = SearchBox->widget()->minimumSizeHint().width() + 2 * SearchBox->frameWidth()
                         + SearchBox->verticalScrollBar()->sizeHint().width();
    return std::max(MinToolWidth, Controls);
}

// Keeps the View menu's check mark in step with whether the panel is open after a drag or a snap.
void TMainForm::ToolPanelResize()
{
    ViewSearchBoxMnu->setChecked(HorzSplitter->sizes()[0] > 0);
}

// Reports queued before the window first showed appear once it is visible.
void TMainForm::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    if (!FPendingReports.isEmpty())
        ShowPendingReports();
}

// Sends the focused control a keyboard-reason context menu event at the centre of its cursor
// rectangle, in both local and global coordinates. There is no event when nothing has focus or the
// control is disabled.
void TMainForm::KeyboardContextMenu()
{
    QWidget* Focus = focusWidget();
    if (!Focus || !Focus->isEnabled())
        return;
    const QPoint Pos = Focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent Event(QContextMenuEvent::Keyboard, Pos, Focus->mapToGlobal(Pos));
    QApplication::sendEvent(Focus, &Event);
}

// Resize events of the two panels run their resize handlers, and mouse moves over the list's
// viewport feed the hot-row logic. Only buttonless moves over the viewport are eaten; every other
// event goes on to the base class.
bool TMainForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == ToolPanel && Event->type() == QEvent::Resize) {
        GuardHandler(this, [this] { ToolPanelResize(); });
    } else if (Watched == PreviewPanel && Event->type() == QEvent::Resize) {
        GuardHandler(this, [this] { PreviewPanelResize(); });
    } else if (FileLst && Watched == FileLst->viewport() && Event->type() == QEvent::MouseMove) {
        const auto* Move = static_cast<QMouseEvent*>(Event);
        GuardHandler(this, [&] { FileLstMouseMove(Move->position().toPoint()); });
        // Without a button held the move is only hover: the view would
        // repaint the row for every cell crossed.
        if (Move->buttons() == Qt::NoButton)
            return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}
