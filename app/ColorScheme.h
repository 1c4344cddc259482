// The window's colours for the widgets that follow the palette: the
// desktop's own, or a fixed light or dark one (drawn by the style that
// honours palettes). The slices, badges, title and chart keep theirs.
#pragma once

enum class ColorScheme { System, Light, Dark };

void applyColorScheme(ColorScheme scheme);
ColorScheme currentColorScheme();
