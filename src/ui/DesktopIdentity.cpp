/*
 * Names the application's desktop entry and gives it the theme's "nubo" icon, falling back to a
 * built-in resource.
 */
#include "DesktopIdentity.h"

#include <QGuiApplication>
#include <QIcon>

namespace {

const QString DesktopName = QStringLiteral("nubo");

}  // namespace

QIcon ProgramIcon()
{
    return QIcon::fromTheme(DesktopName, QIcon(QStringLiteral(":/icons/nubo.svg")));
}

void SetDesktopIdentity(QGuiApplication& App)
{
    App.setDesktopFileName(DesktopName);
    App.setWindowIcon(ProgramIcon());
}
