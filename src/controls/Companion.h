// A control that stands beside an edit and belongs to it (the up-down of the
// numeric edit, the "..." button of the reference edit): it lives in the
// edit's parent, shows and hides with the edit, and takes the edit's own
// enabled state and layout direction.
#pragma once

class QEvent;
class QWidget;

namespace Companion {

// Shows or hides Companion as Edit is; a companion without a parent stays
// hidden, since it would be a window of its own.
void CopyVisibility(const QWidget& Edit, QWidget& Companion);

// Moves Companion into Edit's parent with Edit's state; the caller places it.
void Adopt(const QWidget& Edit, QWidget& Companion);

// Follows a change of Edit's enabled state or direction. True when Edit has
// a new parent: the caller then adopts and places the companion.
bool FollowChange(const QWidget& Edit, QWidget& Companion, const QEvent& Event);

}  // namespace Companion
