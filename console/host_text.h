// Text made safe and readable for the host's terminal or stream. Text comes
// as the host's bytes (UTF-8); names come from disk images, so no byte of
// them may reach a terminal as a control code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// For a pipe or file: control codes (C0, DEL and C1) become '?'; every other
// byte passes unchanged, a byte that is no UTF-8 too.
std::string StreamText(std::string_view host_text);

// One character as a terminal shows it.
struct TerminalGlyph {
  std::string bytes;  // what is sent to the terminal
  int width = 1;      // columns the terminal advances for it: 0, 1 or 2
};

// The glyphs of host text for a terminal, each as wide as the terminal shows
// it (wcwidth): an ideograph takes two columns, é one. Control codes and
// bytes that are no character become '?'. With pass_gbk (the terminal's own
// code set is GBK or GB18030) each character is sent in GB18030; a GBK pair
// takes two columns there, as such terminals show every one.
std::vector<TerminalGlyph> TerminalGlyphs(std::string_view host_text, bool pass_gbk);

// The columns host text takes, as TerminalGlyphs gives them.
std::size_t TextColumns(std::string_view host_text);

}  // namespace kestra
