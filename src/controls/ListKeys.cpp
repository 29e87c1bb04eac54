/*
 * Keeps Enter and Escape from reaching window shortcuts while a list shows: ClaimListKey accepts
 * the shortcut check for those keys, and TListKeyGuard runs it as an event filter on a combo box's
 * drop-down view.
 */
#include "controls/ListKeys.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>

namespace {

class TListKeyGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched->isWidgetType())
            ClaimListKey(static_cast<QWidget*>(Watched), Event);
        // Always false, so the view itself still receives and handles the key press.
        return false;
    }
};

}  // namespace

bool IsListKey(int Key)
{
    return Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Escape;
}

bool ClaimListKey(QWidget* List, QEvent* Event)
{
    if (!List || !List->isVisible())
        return false;
    if (Event->type() != QEvent::ShortcutOverride && Event->type() != QEvent::KeyPress)
        return false;
    if (!IsListKey(static_cast<QKeyEvent*>(Event)->key()))
        return false;
    if (Event->type() == QEvent::ShortcutOverride)
        Event->accept();
    return true;
}

void GuardListKeys(QComboBox* Box)
{
    QAbstractItemView* List = Box->view();
    List->installEventFilter(new TListKeyGuard(List));
}
