#include "ui/PathShorten.h"

#include "search/FileUtils.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

// A backslash separates folders only where the platform says so; elsewhere
// it is a name's own character (and starts the "\xE9" of a byte that is
// not UTF-8, see ReadableFileName).
bool IsSeparator(QChar C) { return IsPathSeparator(C); }

}  // namespace

QString ShortenPath(const QString& Path, int MaxWidth, const std::function<int(const QString&)>& Width)
{
    if (Width(Path) <= MaxWidth)
        return Path;

    // Split into drive ("C:" or nothing), folder part with its separators, and name.
    qsizetype NameStart = Path.size();
    while (NameStart > 0 && !IsSeparator(Path[NameStart - 1]))
        --NameStart;
    const QString Name = Path.mid(NameStart);
    QString Dir = Path.left(NameStart);
    QString Drive;
#ifdef Q_OS_WIN
    if (Dir.size() >= 2 && Dir[1] == u':') {
        Drive = Dir.left(2);
        Dir.remove(0, 2);
    }
#endif
    if (Dir.isEmpty() && Drive.isEmpty())
        return Name;

    // The separator the path itself uses, for the "..." folder.
    QChar Sep = u'/';
    for (QChar C : Dir)
        if (IsSeparator(C)) {
            Sep = C;
            break;
        }
    const QString Dots = QStringLiteral("...");
    const bool Rooted = !Dir.isEmpty() && IsSeparator(Dir[0]);

    // Folders between the root (if any) and the name, e.g. "a", "b", "c".
    QStringList Folders;
    {
        QString Part;
        for (QChar C : Dir) {
            if (IsSeparator(C)) {
                if (!Part.isEmpty())
                    Folders << Part;
                Part.clear();
            } else {
                Part += C;
            }
        }
        if (!Part.isEmpty())
            Folders << Part;
    }

    // Drop the leading folders one at a time, replacing them by "...".
    for (qsizetype Cut = 1; Cut <= Folders.size(); ++Cut) {
        QString Candidate = Drive;
        if (Rooted)
            Candidate += Sep;
        Candidate += Dots;
        Candidate += Sep;
        for (qsizetype i = Cut; i < Folders.size(); ++i) {
            Candidate += Folders[i];
            Candidate += Sep;
        }
        Candidate += Name;
        if (Width(Candidate) <= MaxWidth)
            return Candidate;
    }
    // Then the drive and the root go too.
    const QString NoDrive = Dots + Sep + Name;
    if (Width(NoDrive) <= MaxWidth)
        return NoDrive;
    return Name;
}

QString ShortenPath(const QString& Path, int MaxWidth, const QFontMetrics& Metrics)
{
    return ShortenPath(Path, MaxWidth, [&Metrics](const QString& S) { return Metrics.horizontalAdvance(S); });
}
