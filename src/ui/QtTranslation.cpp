/*
 * Installs Qt's own Japanese translation, found in Qt's translations folder, into the application.
 */
#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool LoadQtTranslation(QCoreApplication& App)
{
    auto* Translator = new QTranslator(&App);
    if (!Translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !App.installTranslator(Translator)) {
        // A translator that failed to load or install is not left behind as a child of App.
        delete Translator;
        return false;
    }
    return true;
}
