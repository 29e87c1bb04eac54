/*
 * Builds the one-line final report of a search: the error message alone when there is one,
 * otherwise the report word with file and row counts, the unreadable count only when above zero.
 */
#include "SearchReport.h"

#include "Texts.h"

QString FinalReportText(const TSearchEnd& End)
{
    if (!End.Error.isEmpty())
        return End.Error;
    const QString Files = QString::number(End.DetectFile);
    const QString Rows = QString::number(End.DetectLine);
    QString Text = End.Unreadable > 0 ? QStringView(TextReportCountsUnreadable)
                                            .arg(End.Report, Files, Rows, QString::number(End.Unreadable))
                                      : QStringView(TextReportCounts).arg(End.Report, Files, Rows);
    // Inserting at Text.size() - 1 puts the folder count just before the last character, so both
    // count templates must end with their closing parenthesis.
    if (End.UnlistedFolders > 0) {
        // Inside the parentheses, after the files.
        Text.insert(Text.size() - 1, QStringLiteral(", ") + QStringView(TextReportUnreadableFolders)
                                                              .arg(QString::number(End.UnlistedFolders)));
    }
    return Text;
}
