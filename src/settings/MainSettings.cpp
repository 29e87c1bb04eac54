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
            Field.clear();
            for (const QString& Key : Ini.ReadSection(Section))
                Field << Ini.ReadString(Section, Key, QString());
        } else if constexpr (std::is_same_v<T, QString>) {
            Field = Ini.ReadString(Section, Ident, Default);
        } else if constexpr (std::is_same_v<T, bool>) {
            Field = Ini.ReadBool(Section, Ident, Default);
        } else {
            Field = T(Ini.ReadInteger(Section, Ident, int32_t(Default)));
        }
    });
    return S;
}

void WriteMainSettings(TAppIniFile& Ini, const TMainSettings& Settings)
{
    ForEachSetting(Settings, 0, [&](const char16_t* Sec, const char16_t* Id, TSettingKind Kind, const auto& Field,
                                    const auto&) {
        const QString Section = QString::fromUtf16(Sec);
        const QString Ident = QString::fromUtf16(Id);
        using T = std::remove_cvref_t<decltype(Field)>;
        if constexpr (std::is_same_v<T, QStringList>) {
            Ini.DeleteSection(Section);
            // An entry with a line break (a pasted multi-line pattern) cannot
            // come back as it was: it is left out rather than changed.
            int Key = 0;
            for (const QString& Entry : Field)
                if (!Entry.contains(u'\n') && !Entry.contains(u'\r'))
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
