// Fits a path into a width by dropping its leading folders, then its drive,
// then everything but the file name: C:\a\b\f.txt -> C:\...\b\f.txt ->
// C:\...\f.txt -> ...\f.txt -> f.txt. Folders are separated as the
// platform separates them (IsPathSeparator): on Linux by "/" alone.
#pragma once

#include <QString>

#include <functional>

class QFontMetrics;

// `Width` measures a text in pixels. The result is the first candidate that
// fits in `MaxWidth`; the file name alone when nothing does (the caller cuts it).
QString ShortenPath(const QString& Path, int MaxWidth, const std::function<int(const QString&)>& Width);
QString ShortenPath(const QString& Path, int MaxWidth, const QFontMetrics& Metrics);
