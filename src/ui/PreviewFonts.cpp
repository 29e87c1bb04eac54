#include "ui/PreviewFonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QList>
#include <QStringList>

namespace {

// Letters all as wide as one another: also the fonts whose kanji are twice
// that width, which the font database does not count as fixed-pitch.
bool HasFixedLetters(const QString& Family)
{
    const QFontMetrics Metrics{QFont(Family)};
    return Metrics.horizontalAdvance(u'i') == Metrics.horizontalAdvance(u'M') &&
           Metrics.horizontalAdvance(u'.') == Metrics.horizontalAdvance(u'W');
}

}  // namespace

QFont InstalledPreviewFont(const QFont& Stored)
{
    if (QFontDatabase::families().contains(Stored.family(), Qt::CaseInsensitive))
        return Stored;
    QFont Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontDatabase::writingSystems(Font.family()).contains(QFontDatabase::Japanese)) {
        for (const QString& Family : QFontDatabase::families(QFontDatabase::Japanese)) {
            if (HasFixedLetters(Family)) {
                Font.setFamily(Family);
                break;
            }
        }
    }
    if (Stored.pointSize() > 0)
        Font.setPointSize(Stored.pointSize());
    Font.setBold(Stored.bold());
    Font.setItalic(Stored.italic());
    Font.setUnderline(Stored.underline());
    Font.setStrikeOut(Stored.strikeOut());
    return Font;
}
