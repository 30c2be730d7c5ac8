// The eight DOS colours and their bright forms as ANSI select-graphic-
// rendition codes, shared by every console that sends colours.
#pragma once

#include <cstdio>
#include <string>

namespace kestra {

// ANSI colour number of each of the eight DOS colours, which come in the
// order black, blue, green, cyan, red, magenta, brown, light grey.
inline constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline int AnsiForeground(int dos_color) {
  const int dos = dos_color & 15;
  return dos < 8 ? 30 + kAnsiColor[dos] : 90 + kAnsiColor[dos - 8];
}

inline int AnsiBackground(int dos_color) {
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
