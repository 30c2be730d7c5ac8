// The eight DOS colours and their bright forms as ANSI select-graphic-
// rendition codes, shared by every console that sends colours.
#pragma once

#include <cstdio>
#include <string>

namespace kestra {

// ANSI colour number of each of the eight DOS colours, which come in the
// order black, blue, green, cyan, red, magenta, brown, light grey.
inline constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// How the DOS colours are sent. The classic console's are the DOS screen's,
// light grey on black; the Linux console keeps the terminal's own: light
// grey is its default colour, black its default background, and the bright
// colours are the plain ones, which read on a light background too.
enum class ColorPalette { kDos, kTerminal };

inline int AnsiForeground(int dos_color, ColorPalette palette = ColorPalette::kDos) {
  const int dos = dos_color & 15;
  if (palette == ColorPalette::kTerminal) return dos == 7 ? 39 : 30 + kAnsiColor[dos & 7];
  return dos < 8 ? 30 + kAnsiColor[dos] : 90 + kAnsiColor[dos - 8];
}

inline int AnsiBackground(int dos_color, ColorPalette palette = ColorPalette::kDos) {
  if (palette == ColorPalette::kTerminal && (dos_color & 7) == 0) return 49;
  return 40 + kAnsiColor[dos_color & 7];
}

inline std::string Sgr(int code) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "\x1b[%dm", code);
  return std::string(text, static_cast<std::size_t>(n));
}

inline std::string Sgr(int first, int second) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "\x1b[%d;%dm", first, second);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace kestra
