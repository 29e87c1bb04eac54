// The reusable controls' own texts, shown to the user as they are.
#pragma once

// Conversion errors: a text that is no integer, an assignment between unrelated kinds.
inline constexpr char16_t TextNotAnInteger[] = u"'%1' は整数ではありません";   // the text
inline constexpr char16_t TextCannotAssign[] = u"%1 を %2 に代入することはできません";  // source kind, target kind
