// The main window's settings: what the settings file holds, its keys and
// defaults in one table, and reading and writing them through TAppIniFile.
#pragma once

#include "settings/AppData.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// The settings file, relative to the per-user settings folder.
inline constexpr char16_t MainSettingsFileName[] = u"Quillmoor/Nubo/Nubo.ini";

// An external program: the program file and its parameter template. An
// empty program file lets the desktop open the file or folder itself.
struct TExecuteRec {
    QString FileName;
    QString Params;
    bool operator==(const TExecuteRec&) const = default;
};

// Font style bits as stored.
enum TFontStyleBit : int32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Defaults come from the table: ReadMainSettings of an empty file gives them.
struct TMainSettings {
    TExecuteRec Editor;
    TExecuteRec Filer;
    QStringList Location;  // histories, the most recent first
    QStringList Mask;
    QStringList Pattern;
    bool AutoDetect = false;
    uint32_t CodePage = 0;
    bool SubfolderToo = false;
    bool ExcludeHidden = false;
    bool WholeWord = false;
    bool IgnoreCase = false;
    bool MultiLine = false;
    int32_t TabWidth = 0;
    QString FontName;
    int32_t FontSize = 0;
    int32_t FontStyle = 0;
    bool operator==(const TMainSettings&) const = default;
};

enum class TSettingKind {
    QuotedString,  // written in single quotes: outer blanks and quotes survive
    String,        // written as it is
    Integer,
    Boolean,       // "1" / "0"
    History,       // a section of its own, keys "0", "1", ... in list order
};

// The table: every key once, in the order it is read and written, with its
// kind and its default. Visit is called as
//   Visit(Section, Ident, Kind, Field, Default)
// with Field a reference into Settings (const when Settings is) and Default
// of the field's type; History keys have an empty Ident and no default.
template <typename TSettings, typename TVisit>
void ForEachSetting(TSettings& S, uint32_t AnsiCodePage, TVisit&& Visit)
{
    using K = TSettingKind;
    const QStringList NoEntries;
    Visit(u"Editor", u"FileName", K::QuotedString, S.Editor.FileName, QString());
    Visit(u"Editor", u"Parameters", K::QuotedString, S.Editor.Params, QString());
    Visit(u"Filer", u"FileName", K::QuotedString, S.Filer.FileName, QString());
    Visit(u"Filer", u"Parameters", K::QuotedString, S.Filer.Params, QString());
    Visit(u"Location", u"", K::History, S.Location, NoEntries);
    Visit(u"Mask", u"", K::History, S.Mask, NoEntries);
    Visit(u"Pattern", u"", K::History, S.Pattern, NoEntries);
    Visit(u"Encode", u"AutoDetect", K::Boolean, S.AutoDetect, true);
    Visit(u"Encode", u"CodePage", K::Integer, S.CodePage, AnsiCodePage);
    Visit(u"SearchOption", u"SubfolderToo", K::Boolean, S.SubfolderToo, false);
    Visit(u"SearchOption", u"ExcludeHidden", K::Boolean, S.ExcludeHidden, false);
    Visit(u"SearchOption", u"WholeWord", K::Boolean, S.WholeWord, false);
    Visit(u"SearchOption", u"IgnoreCase", K::Boolean, S.IgnoreCase, false);
    Visit(u"SearchOption", u"MultiLine", K::Boolean, S.MultiLine, false);
    Visit(u"Preview", u"TabWidth", K::Integer, S.TabWidth, int32_t(4));
    Visit(u"Preview", u"FontName", K::String, S.FontName, QStringLiteral("FixedSys"));
    Visit(u"Preview", u"FontSize", K::Integer, S.FontSize, int32_t(9));
    Visit(u"Preview", u"FontStyle", K::Integer, S.FontStyle, int32_t(0));
}

// Every key's value, or its default when the key is missing or does not parse.
// A history takes the values in the order their keys stand, whatever their names.
TMainSettings ReadMainSettings(const TAppIniFile& Ini, uint32_t AnsiCodePage);
// Writes every key in table order; each history section is erased and
// written anew (an empty history leaves no section); history entries that
// hold a line break are left out.
void WriteMainSettings(TAppIniFile& Ini, const TMainSettings& Settings);
