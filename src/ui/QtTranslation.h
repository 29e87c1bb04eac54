// Qt's own texts (the buttons of message boxes and input dialogs, the folder
// browser, the edit boxes' context menus) in Japanese, like the program's
// own texts, whatever the locale.
#pragma once

class QCoreApplication;

// Installs Qt's Japanese translation into App; false when it is not
// installed on this machine, and Qt's texts stay English.
bool LoadQtTranslation(QCoreApplication& App);
