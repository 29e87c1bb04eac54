// Enter and Escape pressed while a drop-down or suggestion list shows belong
// to that list: Enter picks the highlighted entry, Escape closes the list.
// A window that binds the two keys to its own shortcuts (a default and a
// cancel action) would otherwise act on them as well, since shortcuts are
// matched before the list sees the key.
#pragma once

class QComboBox;
class QEvent;
class QWidget;

// Enter (either key) or Escape.
bool IsListKey(int Key);

// For an event sent to List: true when it is the shortcut check or the
// press of Enter or Escape while List shows. The shortcut check is accepted,
// which keeps every shortcut from acting on the key; the list itself still
// handles the press.
bool ClaimListKey(QWidget* List, QEvent* Event);

// Claims Enter and Escape for the drop-down list of a plain combo box.
void GuardListKeys(QComboBox* Box);
