// The text console the program writes to: 16 foreground and 8 background
// colours, a cursor that the program can read and place, line deletion, the
// bottom row of the window and one key wait. Texts are the host's bytes
// (UTF-8); an implementation makes them safe for its device.
#pragma once

#include <string_view>

namespace kestra {

// Colour numbers of the text-mode console.
enum ConsoleColor : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kLightGray = 7,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
};

class Console {
 public:
  // What LastKey gives when the key wait ended because the window changed
  // its size (only on a console that follows it).
  static constexpr int kWindowResized = -1;

  virtual ~Console() = default;

  // All cells blank in the current attribute, cursor to column 1, row 1.
  virtual void ClearScreen() = 0;
  // Foreground 0-15; the background stays.
  virtual void TextColor(int color) = 0;
  // Background := color AND 7.
  virtual void TextBackground(int color) = 0;
  // Characters at the cursor in the current attribute; wraps after the last
  // column and scrolls the window up when writing below the bottom row.
  virtual void Write(std::string_view text) = 0;
  // Column 1 of the next row (scrolling at the bottom).
  virtual void EndLine() = 0;
  // 1-based cursor position, relative to the window.
  virtual int CursorColumn() const = 0;
  virtual int CursorRow() const = 0;
  // Moves the cursor; a column or row outside the window is ignored.
  virtual void PlaceCursor(int column, int row) = 0;
  // Removes the cursor's row; rows below move up and a blank row in the
  // current attribute comes in at the bottom.
  virtual void DeleteLine() = 0;
  // The number of the window's last row (25 on a 25-row screen).
  virtual int BottomRow() const = 0;
  // Blocks until one key is pressed; the key is not used.
  virtual void WaitForKey() = 0;
  // False for a plain stream (a pipe or file): it cannot go back over what it
  // wrote, so progress bars draw nothing, the pager never stops and a line
  // meant to overwrite an earlier one is written as a line of its own.
  virtual bool DrawsInPlace() const = 0;
  // The window's width in columns; a plain stream has none and says 80.
  virtual int WindowColumns() const { return 80; }
  // True on a real terminal, where every cell drawn costs time: progress bars
  // are drawn there at most about 30 times a second.
  virtual bool LimitsRedraws() const { return false; }
  // The first byte of the key the last WaitForKey got; 0 where none was read.
  virtual int LastKey() const { return 0; }
  // Sends what has been gathered for the device now: the program is about to
  // wait for work done elsewhere, and what it has drawn should be seen.
  virtual void Flush() {}

  // Drawing that needs no row number, for a console that does not know which
  // row of the window its cursor stands on (the Linux command line never
  // asks the terminal). Column 1 of the cursor's row, which is left as it is.
  virtual void ReturnToRowStart() {}
  // Column 1 of the cursor's row, and that row and every one below it blank:
  // a line wrapped onto the next rows by a narrower window goes too.
  virtual void ClearToScreenEnd() {}
  // How many times the cursor has gone down a row since the console began
  // (line ends and wraps): a pager counts the lines it has written by it.
  virtual long RowsAdvanced() const { return 0; }
  // True once after the window has changed its size; the console's own
  // size is then the new one.
  virtual bool TakeResize() { return false; }
};

// The console the whole program writes to. The entry installs one for the run;
// tests install an in-memory screen. Until one is installed (or after
// InstallConsole(nullptr)) it is a plain stream on stdout, so it is never null.
void InstallConsole(Console* console);
Console& ActiveConsole();
// Goes back to the stdout stream when console is the installed one; consoles
// call it as they are destroyed so that nothing is left pointing at them.
void UninstallConsole(const Console* console);

// The operations as the rest of the program calls them.
inline void ClearScreen() {
  ActiveConsole().ClearScreen();
}
inline void TextColor(int color) {
  ActiveConsole().TextColor(color);
}
inline void TextBackground(int color) {
  ActiveConsole().TextBackground(color);
}
inline void NormVideo() {
  ActiveConsole().TextColor(kLightGray);
  ActiveConsole().TextBackground(kBlack);
}
inline void Write(std::string_view text) {
  ActiveConsole().Write(text);
}
inline void WriteLine(std::string_view text = {}) {
  ActiveConsole().Write(text);
  ActiveConsole().EndLine();
}
// Decimal digits right-aligned in width columns (wider when needed).
void WriteNumber(long value, int width);
inline int CursorColumn() {
  return ActiveConsole().CursorColumn();
}
inline int CursorRow() {
  return ActiveConsole().CursorRow();
}
inline void PlaceCursor(int column, int row) {
  ActiveConsole().PlaceCursor(column, row);
}
inline void DeleteLine() {
  ActiveConsole().DeleteLine();
}
inline int BottomRow() {
  return ActiveConsole().BottomRow();
}
inline void WaitForKey() {
  ActiveConsole().WaitForKey();
}
inline int LastKey() {
  return ActiveConsole().LastKey();
}
inline int ConsoleColumns() {
  return ActiveConsole().WindowColumns();
}
inline bool ConsoleDrawsInPlace() {
  return ActiveConsole().DrawsInPlace();
}

}  // namespace kestra
