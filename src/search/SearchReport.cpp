#include "SearchReport.h"

#include "Texts.h"

QString FinalReportText(const TSearchEnd& End)
{
    if (!End.Error.isEmpty())
        return End.Error;
    const QString Files = QString::number(End.DetectFile);
    const QString Rows = QString::number(End.DetectLine);
    if (End.Unreadable > 0)
        return QStringView(TextReportCountsUnreadable).arg(End.Report, Files, Rows, QString::number(End.Unreadable));
    return QStringView(TextReportCounts).arg(End.Report, Files, Rows);
}
