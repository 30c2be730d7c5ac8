// Program text (GB18030 bytes: GBK's where GBK has the character) made safe
// and readable for the host's terminal or stream. Names come from disk
// images, so no byte of them may reach a terminal as a control code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// For a pipe or file: control codes (C0, DEL, and C1 after conversion) become
// '?', valid GBK becomes UTF-8, and other bytes pass unchanged.
std::string StreamText(std::string_view program_text);

// One character as a terminal shows it.
struct TerminalGlyph {
  std::string bytes;  // what is sent to the terminal
  int width = 1;      // columns the terminal advances for it: 0, 1 or 2
};

// The glyphs of program text for a terminal, each as wide as the terminal
// shows it (wcwidth): an ideograph takes two columns, é one, whatever its
// bytes. Control codes and bytes that are no character become '?'. With
// pass_gbk (the terminal's own code set is GBK or GB18030) valid characters
// are sent as they are; a GBK pair takes two columns there, as such
// terminals show every one.
std::vector<TerminalGlyph> TerminalGlyphs(std::string_view program_text, bool pass_gbk);

}  // namespace kestra
