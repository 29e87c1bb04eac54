// An edit box with a square "..." button beside it that picks a file through
// the open-file or save-file dialog and puts the chosen path into the box.
#pragma once

#include <QFlags>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;

// The "..." button; the edit that creates it owns it.
class TEllipsisButton : public QPushButton {
    Q_OBJECT
public:
    explicit TEllipsisButton(QWidget* Parent = nullptr);
};

// An edit that keeps its button at Margin pixels right of its right edge, as
// high as itself, and can show its whole text as the tooltip when it is cut off.
class TCustomRefEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCustomRefEdit(QWidget* Parent = nullptr);
    ~TCustomRefEdit() override;

    TEllipsisButton* Button() const { return FButton; }

    int Margin() const { return FMargin; }
    void SetMargin(int Value);
    bool TextTip() const { return FTextTip; }
    void SetTextTip(bool Value) { FTextTip = Value; }

    // True when the whole text fits the visible text area.
    bool TextFits() const;
    // Puts the button beside the edit; runs on every move and resize.
    void PlaceButton();

protected:
    bool event(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void AdoptParent();
    void CopyVisibility();
    void MakeButtonSquare();

    QPointer<TEllipsisButton> FButton;
    int FMargin = 4;
    bool FTextTip = false;
};

enum TDialogStyle { dsOpen, dsSave };

// File-dialog options; those without a counterpart in Qt's dialog are kept so
// that settings carry over, and do nothing (the read-only box and the recent
// list do not exist there).
enum TOpenOption : unsigned {
    ofOverwritePrompt = 0x001,
    ofHideReadOnly = 0x002,
    ofAllowMultiSelect = 0x004,
    ofPathMustExist = 0x008,
    ofFileMustExist = 0x010,
    ofNoDereferenceLinks = 0x020,
    ofEnableSizing = 0x040,
    ofDontAddToRecent = 0x080,
    ofForceShowHidden = 0x100,
};
Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenOptions)

// One run of a file dialog, as handed to TSelectFile::RunDialog.
struct TSelectFileRequest {
    QWidget* Owner = nullptr;
    TDialogStyle Style = dsOpen;
    QString FileName;
    QString Filter;  // "Description|*.a;*.b|Description|*.c"
    int FilterIndex = 1;
    QString DefaultExt;
    QString Title;
    QString InitialDir;
    TOpenOptions Options;
};

// "Text (*.txt)|*.txt;*.log" as Qt name filters: "Text (*.txt *.log)".
QStringList NameFiltersOf(const QString& Filter);
// The Qt dialog a request describes, not yet run.
std::unique_ptr<QFileDialog> CreateFileDialog(const TSelectFileRequest& Request);

// The settings of a file dialog and the last confirmed choice, which the next
// run starts from.
class TSelectFile : public QObject {
    Q_OBJECT
public:
    explicit TSelectFile(QWidget* Owner);

    QString FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }
    const QStringList& Files() const { return FFiles; }
    QString Filter() const { return FFilter; }
    void SetFilter(const QString& Value) { FFilter = Value; }
    int FilterIndex() const { return FFilterIndex; }
    void SetFilterIndex(int Value) { FFilterIndex = Value; }
    QString DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const QString& Value) { FDefaultExt = Value; }
    QString Title() const { return FTitle; }
    void SetTitle(const QString& Value) { FTitle = Value; }
    QString InitialDir() const { return FInitialDir; }
    void SetInitialDir(const QString& Value) { FInitialDir = Value; }
    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions Value) { FOptions = Value; }
    TDialogStyle Style() const { return FStyle; }
    void SetStyle(TDialogStyle Value) { FStyle = Value; }

    // Runs the dialog; true when the user confirmed, and then FileName and
    // Files hold the choice.
    bool Execute();

    // Copies the settings of another TSelectFile; anything else is an
    // EConvertError "<source kind> を TSelectFile に代入することはできません".
    void Assign(const QObject* Source);

    // Runs one dialog: the chosen files, or nothing when cancelled. Replaceable
    // so that tests can confirm or cancel without a real dialog.
    using TRunDialog = std::function<std::optional<QStringList>(const TSelectFileRequest&)>;
    static TRunDialog RunDialog;
    static std::optional<QStringList> RunFileDialog(const TSelectFileRequest& Request);

private:
    QWidget* FOwner;
    QString FFileName;
    QStringList FFiles;
    QString FFilter;
    int FFilterIndex = 1;
    QString FDefaultExt;
    QString FTitle;
    QString FInitialDir;
    TOpenOptions FOptions = ofHideReadOnly | ofEnableSizing;
    TDialogStyle FStyle = dsOpen;
};

// A reference edit whose button picks a file.
class TRefFileEdit : public TCustomRefEdit {
    Q_OBJECT
public:
    explicit TRefFileEdit(QWidget* Parent = nullptr);

    TSelectFile* Dialog() const { return FDialog; }
    // Copies the given settings into the edit's own dialog settings.
    void SetDialog(const TSelectFile* Value) { FDialog->Assign(Value); }

    // The button's action: on confirmation the text becomes the chosen file.
    // The dialog starts from its last confirmed file, not from the text.
    void ButtonClick();

private:
    TSelectFile* FDialog;
};
