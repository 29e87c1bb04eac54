// The settings' own texts, shown to the user as they are.
#pragma once

// A settings file the file system refused to write; %1 is its full path.
inline constexpr char16_t TextCannotWriteIni[] = u"%1 に書き込めません";
