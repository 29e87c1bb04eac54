/*
 * Keeps a control that stands beside an edit in step with it: Adopt moves it into the edit's
 * parent with the edit's own enabled state and layout direction, CopyVisibility mirrors showing
 * and hiding, and FollowChange repeats those copies from the edit's change events.
 */
#include "Companion.h"

#include <QEvent>
#include <QWidget>

namespace Companion {

namespace {

// The edit's own state, not one inherited from a disabled parent.
bool OwnEnabled(const QWidget& Edit) { return !Edit.testAttribute(Qt::WA_ForceDisabled); }

}  // namespace

void CopyVisibility(const QWidget& Edit, QWidget& Companion)
{
    // Only a show or hide requested explicitly on the edit is copied; otherwise the companion
    // keeps its own visibility.
    if (!Companion.parentWidget())
        Companion.hide();
    else if (Edit.testAttribute(Qt::WA_WState_ExplicitShowHide))
        Companion.setVisible(!Edit.isHidden());
}

void Adopt(const QWidget& Edit, QWidget& Companion)
{
    Companion.setParent(Edit.parentWidget());
    Companion.setEnabled(OwnEnabled(Edit));
    Companion.setLayoutDirection(Edit.layoutDirection());
}

bool FollowChange(const QWidget& Edit, QWidget& Companion, const QEvent& Event)
{
    switch (Event.type()) {
    case QEvent::EnabledChange:
        Companion.setEnabled(OwnEnabled(Edit));
        return false;
    case QEvent::LayoutDirectionChange:
        Companion.setLayoutDirection(Edit.layoutDirection());
        return false;
    case QEvent::ParentChange:
        return true;
    default:
        return false;
    }
}

}  // namespace Companion
