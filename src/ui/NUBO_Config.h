// The options dialog: the preview's tab width and font, and the external
// editor and file manager. It copies the main window's values in when it
// shows and writes them back on apply or OK.
#pragma once

#include "controls/NumEdits.h"
#include "ui/EditorPresets.h"

#include <QDialog>
#include <QFont>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TMainForm;
class TRefFileEdit;
class TUpDownEdit;

class TConfigDialog : public QDialog {
    Q_OBJECT
public:
    // Presets: the editors to offer (the installed ones when not given).
    explicit TConfigDialog(TMainForm* MainForm, std::optional<QList<TEditorPreset>> Presets = std::nullopt);

    // Runs the font dialog on a font; the chosen font, or none when cancelled.
    // Replaceable so that tests can choose without a real dialog.
    static std::function<std::optional<QFont>(QWidget* Parent, const QFont& Initial)> RunFontDialog;

    // ---- Controls (object names equal these names) ----
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    QTabWidget* OptionPage = nullptr;
    QWidget* PreviewTab = nullptr;
    QLabel* TabWidthLbl = nullptr;
    TUpDownEdit* TabWidthEdt = nullptr;
    QLabel* FontLbl = nullptr;
    QPushButton* FontBtn = nullptr;
    QWidget* EditorTab = nullptr;
    QLabel* EditorNameLbl = nullptr;
    TRefFileEdit* EditorNameEdt = nullptr;
    QLabel* EditorParamLbl = nullptr;
    QLineEdit* EditorParamEdt = nullptr;
    QLabel* EditorPresetLbl = nullptr;
    QComboBox* EditorPresetCbx = nullptr;  // absent when no known editor is installed
    QWidget* FilerTab = nullptr;
    QLabel* FilerNameLbl = nullptr;
    TRefFileEdit* FilerNameEdt = nullptr;
    QLabel* FilerParamLbl = nullptr;
    QLineEdit* FilerParamEdt = nullptr;

    // ---- Handlers ----
    void FormShow();
    void OKButtonClick();
    void CancelButtonClick();
    void ApplyButtonClick();
    void FontBtnClick();
    void TabWidthEdtVerify(QObject* Sender, QString& AText, int& APosition, TNumericallyRelationship Relation);
    void EditsChange(QLineEdit* Sender);
    void EditorPresetCbxSelect(int Index);

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget* CreatePreviewTab();
    QWidget* CreateProgramTab(const char* Prefix, TRefFileEdit*& NameEdt, QLabel*& NameLbl, QLineEdit*& ParamEdt,
                              QLabel*& ParamLbl);
    void SetButtonFont(const QFont& Font);
    void UpdateHint(QLineEdit* Edit);

    TMainForm* FMainForm;
    QFont FButtonFont;  // the font FontBtn shows and apply hands on
    QList<TEditorPreset> FPresets;
};
