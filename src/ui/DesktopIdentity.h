// How the window's program presents itself to the desktop: its icon, and the
// desktop entry that a dock or task bar groups its windows under.
#pragma once

class QGuiApplication;
class QIcon;

// The program's icon: the icon theme's "nubo" when the desktop has one (an
// installed Nubo, or a theme that draws its own), else the built-in drawing.
QIcon ProgramIcon();

// Gives App the program's icon (every window without an icon of its own
// shows it) and names the desktop entry "nubo" (nubo.desktop).
void SetDesktopIdentity(QGuiApplication& App);
