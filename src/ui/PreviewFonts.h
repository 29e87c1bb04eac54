// The font the preview shows for the font the settings name.
#pragma once

#include <QFont>

// Stored itself when its family is installed; otherwise the system's
// fixed-width font (one with Japanese glyphs when the system's own has none)
// in Stored's size and style. Stored's family name is not changed by this:
// it is kept until the user picks another font.
QFont InstalledPreviewFont(const QFont& Stored);
