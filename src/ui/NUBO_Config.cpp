/*
 * Builds the options dialog over TMainForm: a preview tab (tab width and font) and two program
 * tabs (editor and file manager) made by one function. Each non-spontaneous show copies the main
 * form's values into the controls. Edits, the font button and a tab width that verifies then
 * enable Apply. Apply copies everything back and marks the main form modified, and OK applies only
 * when Apply is enabled. The editor presets come from the constructor's argument, or from the
 * editors found installed when it is absent.
 */
#include "ui/NUBO_Config.h"

#include "controls/RefCtrls.h"
#include "ui/NUBO_Main.h"
#include "ui/Texts.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString Text(const char16_t* Utf16) { return QString::fromUtf16(Utf16); }

// Sets the object name and returns the same pointer, so a widget is made and named in one
// expression.
template <typename T>
T* Named(T* Object, const QByteArray& Name)
{
    Object->setObjectName(QString::fromLatin1(Name));
    return Object;
}

// The buddy makes the label's mnemonic move focus to Buddy.
QLabel* NewLabel(const QByteArray& Name, const char16_t* Caption, QWidget* Buddy, QWidget* Parent)
{
    auto* Label = Named(new QLabel(Text(Caption), Parent), Name);
    Label->setBuddy(Buddy);
    return Label;
}

// Room in a layout for the companion an edit places beside itself.
void AddCompanionRoom(QHBoxLayout* Row, int Width)
{
    Row->addSpacing(Width);
}

}  // namespace

// A static, replaceable function: it gives the chosen font, or nullopt when the user cancels the
// font dialog.
std::function<std::optional<QFont>(QWidget*, const QFont&)> TConfigDialog::RunFontDialog =
    [](QWidget* Parent, const QFont& Initial) -> std::optional<QFont> {
    bool Ok = false;
    const QFont Font = QFontDialog::getFont(&Ok, Initial, Parent);
    return Ok ? std::optional<QFont>(Font) : std::nullopt;
};

TConfigDialog::TConfigDialog(TMainForm* MainForm, std::optional<QList<TEditorPreset>> Presets)
    : QDialog(MainForm), FMainForm(MainForm), FPresets(Presets ? *Presets : InstalledEditorPresets())
{
    setObjectName(QStringLiteral("ConfigDialog"));
    setWindowTitle(Text(TextConfigCaption));

    OKButton = Named(new QPushButton(Text(TextOKButton), this), "OKButton");
    CancelButton = Named(new QPushButton(Text(TextCancelButton), this), "CancelButton");
    ApplyButton = Named(new QPushButton(Text(TextApplyButton), this), "ApplyButton");
    // The default button: Enter in the dialog clicks OK.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });

    OptionPage = Named(new QTabWidget(this), "OptionPage");
    PreviewTab = CreatePreviewTab();
    OptionPage->addTab(PreviewTab, Text(TextPreviewTab));
    // CreateProgramTab fills the four member pointers through its reference parameters.
    EditorTab = Named(CreateProgramTab("Editor", EditorNameEdt, EditorNameLbl, EditorParamEdt, EditorParamLbl),
                      "EditorTab");
    OptionPage->addTab(EditorTab, Text(TextEditorTab));
    FilerTab = Named(CreateProgramTab("Filer", FilerNameEdt, FilerNameLbl, FilerParamEdt, FilerParamLbl), "FilerTab");
    OptionPage->addTab(FilerTab, Text(TextFilerTab));

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    Buttons->addWidget(OKButton);
    Buttons->addWidget(CancelButton);
    Buttons->addWidget(ApplyButton);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(OptionPage, 1);
    Layout->addLayout(Buttons);
    // A fixed border: the dialog is as large as its contents need.
    Layout->setSizeConstraint(QLayout::SetFixedSize);

    // The chain needs every widget made, so it comes after all tabs are built.
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, ApplyButton);
    setTabOrder(ApplyButton, OptionPage);
    setTabOrder(OptionPage, TabWidthEdt);
    setTabOrder(TabWidthEdt, FontBtn);
}

QWidget* TConfigDialog::CreatePreviewTab()
{
    auto* Tab = Named(new QWidget, "PreviewTab");
    TabWidthEdt = Named(new TUpDownEdit(Tab), "TabWidthEdt");
    TabWidthEdt->SetFilters({fcAllowDecimal, fcRejectProcess});
    TabWidthEdt->UpDown()->SetMin(0);
    // A maximum of 100 and a maximum length of 3 together admit every value in range; the width is
    // four digits plus 12 pixels.
    TabWidthEdt->UpDown()->SetMax(100);
    TabWidthEdt->UpDown()->SetIncrement(1);
    TabWidthEdt->setText(QStringLiteral("0"));
    TabWidthEdt->setMaxLength(3);
    TabWidthEdt->setFixedWidth(TabWidthEdt->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    // Each verification goes to TabWidthEdtVerify, which decides whether Apply becomes enabled.
    TabWidthEdt->OnVerify = [this](QObject* Sender, QString& AText, int& APosition, TNumericallyRelationship Relation) {
        TabWidthEdtVerify(Sender, AText, APosition, Relation);
    };
    TabWidthLbl = NewLabel("TabWidthLbl", TextTabWidthLbl, TabWidthEdt, Tab);

    FontBtn = Named(new QPushButton(QStringLiteral("Font"), Tab), "FontBtn");
    FontBtn->setMinimumWidth(FontBtn->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 12);
    connect(FontBtn, &QPushButton::clicked, this, [this] { FontBtnClick(); });
    FontLbl = NewLabel("FontLbl", TextFontLbl, FontBtn, Tab);

    auto* Grid = new QGridLayout(Tab);
    auto* TabRow = new QHBoxLayout;
    TabRow->setSpacing(0);
    TabRow->addWidget(TabWidthEdt);
    // Only spacing is added: the up-down control is placed beside the edit by the edit itself.
    AddCompanionRoom(TabRow, TabWidthEdt->UpDown()->sizeHint().width());
    TabRow->addStretch(1);
    Grid->addWidget(TabWidthLbl, 0, 0);
    Grid->addLayout(TabRow, 0, 1);
    auto* FontRow = new QHBoxLayout;
    FontRow->addWidget(FontBtn);
    FontRow->addStretch(1);
    Grid->addWidget(FontLbl, 1, 0);
    Grid->addLayout(FontRow, 1, 1);
    Grid->setColumnStretch(1, 1);
    // The stretch in row 2 keeps both rows at the top of the tab.
    Grid->setRowStretch(2, 1);
    return Tab;
}

QWidget* TConfigDialog::CreateProgramTab(const char* Prefix, TRefFileEdit*& NameEdt, QLabel*& NameLbl,
                                         QLineEdit*& ParamEdt, QLabel*& ParamLbl)
{
    const QByteArray P(Prefix);
    // The prefix chooses the legend text and whether the preset box is added.
    const bool IsEditor = P == "Editor";
    auto* Tab = new QWidget;
    NameEdt = Named(new TRefFileEdit(Tab), P + "NameEdt");
    NameEdt->Dialog()->SetOptions(ofHideReadOnly | ofFileMustExist | ofEnableSizing | ofDontAddToRecent);
    NameEdt->SetTextTip(true);
    NameEdt->setMinimumWidth(NameEdt->fontMetrics().averageCharWidth() * 40);
    NameLbl = NewLabel(P + "NameLbl", TextProgramNameLbl, NameEdt, Tab);
    ParamEdt = Named(new QLineEdit(Tab), P + "ParamEdt");
    // Lets eventFilter see the parameter edit's resizes, so its tooltip follows the width the
    // layout gives it.
    ParamEdt->installEventFilter(this);
    ParamLbl = NewLabel(P + "ParamLbl", TextProgramParamLbl, ParamEdt, Tab);
    // setText in FormShow fires textChanged too, which is why FormShow disables Apply at its end.
    for (QLineEdit* Edit : {static_cast<QLineEdit*>(NameEdt), ParamEdt})
        connect(Edit, &QLineEdit::textChanged, this, [this, Edit] { EditsChange(Edit); });

    auto* Grid = new QGridLayout(Tab);
    auto* NameRow = new QHBoxLayout;
    NameRow->setSpacing(0);
    NameRow->addWidget(NameEdt, 1);
    // The "..." button: as high as the edit, Margin pixels right of it.
    AddCompanionRoom(NameRow, NameEdt->Margin() + NameEdt->sizeHint().height());
    Grid->addWidget(NameLbl, 0, 0);
    Grid->addLayout(NameRow, 0, 1);
    Grid->addWidget(ParamLbl, 1, 0);
    Grid->addWidget(ParamEdt, 1, 1);
    auto* Legend = Named(new QLabel(Text(IsEditor ? TextEditorParamLegend : TextFilerParamLegend), Tab),
                         P + "ParamLegendLbl");
    Legend->setForegroundRole(QPalette::PlaceholderText);
    Grid->addWidget(Legend, 2, 1);
    setTabOrder(NameEdt, ParamEdt);
    setTabOrder(ParamEdt, NameEdt->Button());

    // The preset box exists only on the editor tab, and only when there is at least one preset.
    if (IsEditor && !FPresets.isEmpty()) {
        EditorPresetCbx = Named(new QComboBox(Tab), "EditorPresetCbx");
        EditorPresetCbx->setPlaceholderText(Text(TextEditorPresetHint));
        for (const TEditorPreset& Preset : FPresets)
            EditorPresetCbx->addItem(Preset.Name);
        // Index -1 leaves the placeholder showing.
        EditorPresetCbx->setCurrentIndex(-1);
        // activated is emitted on every user choice, the same item again included, which
        // currentIndexChanged would not report.
        connect(EditorPresetCbx, &QComboBox::activated, this, [this](int Index) { EditorPresetCbxSelect(Index); });
        EditorPresetLbl = NewLabel("EditorPresetLbl", TextEditorPresetLbl, EditorPresetCbx, Tab);
        Grid->addWidget(EditorPresetLbl, 3, 0);
        Grid->addWidget(EditorPresetCbx, 3, 1);
        setTabOrder(NameEdt->Button(), EditorPresetCbx);
    }
    Grid->setColumnStretch(1, 1);
    Grid->setRowStretch(4, 1);
    return Tab;
}

void TConfigDialog::showEvent(QShowEvent* Event)
{
    // Not when the system shows it again (restored from minimised): that
    // would throw away what the user typed.
    if (!Event->spontaneous())
        FormShow();
    QDialog::showEvent(Event);
}

void TConfigDialog::FormShow()
{
    // The edits start from the values the main form holds now, not from what was last typed here.
    EditorNameEdt->setText(FMainForm->Editor.FileName);
    EditorParamEdt->setText(FMainForm->Editor.Params);
    FilerNameEdt->setText(FMainForm->Filer.FileName);
    FilerParamEdt->setText(FMainForm->Filer.Params);
    // A text longer than its box shows its start (the program's folder), not its end.
    for (QLineEdit* Edit : {static_cast<QLineEdit*>(EditorNameEdt), EditorParamEdt,
                            static_cast<QLineEdit*>(FilerNameEdt), FilerParamEdt})
        Edit->setCursorPosition(0);
    TabWidthEdt->SetValue(FMainForm->TabWidth());
    SetButtonFont(FMainForm->PreviewFont());
    // The edits' handlers above may have enabled it.
    ApplyButton->setEnabled(false);
}

void TConfigDialog::SetButtonFont(const QFont& Font)
{
    FButtonFont = Font;
    FontBtn->setFont(Font);
    FontBtn->setText(Font.family());
}

void TConfigDialog::EditsChange(QLineEdit* Sender)
{
    UpdateHint(Sender);
    ApplyButton->setEnabled(true);
}

void TConfigDialog::UpdateHint(QLineEdit* Edit)
{
    // The reference edits show their whole text themselves (their text tip).
    if (qobject_cast<TRefFileEdit*>(Edit))
        return;
    const int Frame = Edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Edit);
    const QMargins Margins = Edit->textMargins();
    // The room is the width less the frame on both sides, the text margins and 2 pixels per side:
    // a 200-pixel edit with a 2-pixel frame and no margins has 192. Wider text gets the full text
    // as its tooltip.
    const int Room = Edit->width() - 2 * Frame - Margins.left() - Margins.right() - 2 * 2;
    Edit->setToolTip(Edit->fontMetrics().horizontalAdvance(Edit->text()) > Room ? Edit->text() : QString());
}

bool TConfigDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    // A parameter edit's width comes from the layout: its hint follows it.
    if (Event->type() == QEvent::Resize && (Watched == EditorParamEdt || Watched == FilerParamEdt))
        UpdateHint(static_cast<QLineEdit*>(Watched));
    // The event always goes on to the base class; the filter only watches.
    return QDialog::eventFilter(Watched, Event);
}

void TConfigDialog::TabWidthEdtVerify(QObject*, QString& AText, int& APosition, TNumericallyRelationship Relation)
{
    if (Relation != nrAccord) {
        // Anything but a number within the range goes back to the last one.
        TCustomNumEdit::MessageBeep();
        AText = QString::number(APosition);
    } else {
        ApplyButton->setEnabled(true);
    }
}

void TConfigDialog::FontBtnClick()
{
    // Opens on the font last chosen here, which may not have been applied yet.
    const std::optional<QFont> Chosen = RunFontDialog(this, FButtonFont);
    if (!Chosen)
        return;
    SetButtonFont(*Chosen);
    ApplyButton->setEnabled(true);  // also for the same font again
}

void TConfigDialog::EditorPresetCbxSelect(int Index)
{
    // Ignores -1 and any index outside the presets.
    if (Index < 0 || Index >= FPresets.size())
        return;
    // These setText calls fire EditsChange, which enables Apply.
    EditorNameEdt->setText(FPresets[Index].FileName);
    EditorParamEdt->setText(FPresets[Index].Params);
    EditorPresetCbx->setCurrentIndex(-1);  // a choice, not a state: the edits hold it now
}

void TConfigDialog::ApplyButtonClick()
{
    FMainForm->Editor = {EditorNameEdt->text(), EditorParamEdt->text()};
    FMainForm->Filer = {FilerNameEdt->text(), FilerParamEdt->text()};
    // SetTabWidth gets the edit's numeric value, which the verifier has kept within 0 to 100.
    FMainForm->SetTabWidth(TabWidthEdt->Value());
    FMainForm->SetPreviewFont(FButtonFont);
    // Every apply counts as a change, so the programs set here are saved too.
    FMainForm->SetModified(true);
    ApplyButton->setEnabled(false);
}

void TConfigDialog::OKButtonClick()
{
    // Applies only pending changes; when nothing changed, the main form is left untouched and not
    // marked modified.
    if (ApplyButton->isEnabled())
        ApplyButtonClick();
    accept();
}

void TConfigDialog::CancelButtonClick()
{
    // Changes already applied stay in the main form; only unapplied edits are lost.
    reject();
}
