// Text as the terminal browser puts it on screen: names escaped so that they
// cannot drive the terminal, and cut to a number of terminal cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The name as one line shows it: as the text report writes names (valid
// UTF-8, control characters and the backslash escaped), and characters the
// terminal cannot show (no width) as U+FFFD.
std::string displayName(std::string_view name);

// Terminal cells the text takes (a wide character two, a combining one none).
size_t cellWidth(std::string_view utf8);

// The text cut to at most `cells` cells; a cut text ends in "…" (or "~"
// where the terminal cannot show it).
std::string fitCells(std::string_view utf8, size_t cells, bool unicode = true);
// The same, cut at the start: "…" and the text's last cells.
std::string fitCellsFromEnd(std::string_view utf8, size_t cells, bool unicode = true);

// The text in lines of at most `cells` cells, broken at spaces where it can
// be, else within a word.
std::vector<std::string> wrapCells(std::string_view utf8, size_t cells);
