/*
 * Reads and writes TMainSettings through the single ForEachSetting table, so both directions visit
 * the same keys in the same order. Each visit picks its handling at compile time from the field's
 * type. A QStringList is a history section of numbered keys. QString, bool and the integer types
 * go to the ini's string, bool and integer calls.
 */
#include "settings/MainSettings.h"

#include <type_traits>

TMainSettings ReadMainSettings(const TAppIniFile& Ini, uint32_t AnsiCodePage)
{
    TMainSettings S;
    ForEachSetting(S, AnsiCodePage, [&](const char16_t* Sec, const char16_t* Id, TSettingKind Kind, auto& Field,
                                        const auto& Default) {
        const QString Section = QString::fromUtf16(Sec);
        const QString Ident = QString::fromUtf16(Id);
        using T = std::remove_cvref_t<decltype(Field)>;
        if constexpr (std::is_same_v<T, QStringList>) {
            // Cleared first, so the list holds only the section's values; a missing section gives
            // an empty history.
            Field.clear();
            for (const QString& Key : Ini.ReadSection(Section))
                Field << Ini.ReadString(Section, Key, QString());
        } else if constexpr (std::is_same_v<T, QString>) {
            Field = Ini.ReadString(Section, Ident, Default);
        } else if constexpr (std::is_same_v<T, bool>) {
            Field = Ini.ReadBool(Section, Ident, Default);
        } else {
            // Integers pass through int32_t: CodePage read as "$FFFFFFFF" gives -1, which the
            // conversion to uint32_t turns into 4294967295.
            Field = T(Ini.ReadInteger(Section, Ident, int32_t(Default)));
        }
    });
    return S;
}

namespace {

bool HasLoneSurrogate(QStringView Text)
{
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        // A high surrogate followed by a low one is a pair, and both are skipped; any other
        // surrogate, such as a low one first or a high one at the end, counts as lone.
        if (QChar::isHighSurrogate(C) && I + 1 < Text.size() && QChar::isLowSurrogate(Text[I + 1].unicode()))
            ++I;
        else if (QChar::isSurrogate(C))
            return true;
    }
    return false;
}

}  // namespace

void WriteMainSettings(TAppIniFile& Ini, const TMainSettings& Settings)
{
    // The code page only feeds defaults, which this visitor ignores, so 0 is passed.
    ForEachSetting(Settings, 0, [&](const char16_t* Sec, const char16_t* Id, TSettingKind Kind, const auto& Field,
                                    const auto&) {
        const QString Section = QString::fromUtf16(Sec);
        const QString Ident = QString::fromUtf16(Id);
        using T = std::remove_cvref_t<decltype(Field)>;
        if constexpr (std::is_same_v<T, QStringList>) {
            // Deleting first drops the keys of a longer old history. Key grows only for entries
            // written, so keys stay consecutive: ["a", "b\nc", "d"] is written as 0='a', 1='d'.
            Ini.DeleteSection(Section);
            // An entry with a line break (a pasted multi-line pattern), or
            // with a lone surrogate (a folder named by bytes that are not
            // UTF-8, which the file's UTF-8 cannot hold), cannot come back as
            // it was: it is left out rather than changed.
            int Key = 0;
            for (const QString& Entry : Field)
                if (!Entry.contains(u'\n') && !Entry.contains(u'\r') && !HasLoneSurrogate(Entry))
                    Ini.WriteQuotedString(Section, QString::number(Key++), Entry);
        } else if constexpr (std::is_same_v<T, QString>) {
            if (Kind == TSettingKind::QuotedString)
                Ini.WriteQuotedString(Section, Ident, Field);
            else
                Ini.WriteString(Section, Ident, Field);
        } else if constexpr (std::is_same_v<T, bool>) {
            Ini.WriteBool(Section, Ident, Field);
        } else {
            Ini.WriteInteger(Section, Ident, int32_t(Field));
        }
    });
}
