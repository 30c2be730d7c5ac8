#include "tests/console/console_script.h"

#include <functional>
#include <map>
#include <string>

#include "console/console.h"

namespace kestra {

namespace {

// Wrapping in the last column, a wide character ending in it, scrolling
// at the bottom with a coloured background coming in.
void Wrapping() {
  ClearScreen();
  TextColor(kYellow);
  WriteLine("  yellow kind line");
  TextColor(kLightGreen);
  TextBackground(1);
  Write("green on blue");
  TextBackground(kBlack);
  WriteLine();
  TextColor(kLightGray);
  Write(std::string(80, 'a'));
  WriteLine("after eighty");
  Write(std::string(100, 'b'));
  WriteLine();
  PlaceCursor(79, 8);
  Write("\xE4\xB8\xAD\xE6\x96\x87 wide");  // the first character ends in the last column
  PlaceCursor(0, 3);                       // outside: ignored
  Write("|");
  PlaceCursor(1, 24);
  TextColor(kLightRed);
  WriteLine("second last");
  TextBackground(4);
  Write("last row ends the line");
  WriteLine();  // scrolls: the new bottom row is red
  TextBackground(kBlack);
  Write("bottom");
}

// A bar drawn and removed over a screen of rows, as an extraction does.
void Bar() {
  ClearScreen();
  for (int row = 1; row <= 24; ++row) WriteLine("row " + std::to_string(row));
  PlaceCursor(1, 10);
  TextColor(kLightMagenta);
  PlaceCursor(2, 10);
  Write("|" + std::string(74, '-') + "|");
  PlaceCursor(3, 10);
  TextBackground(kLightGreen);
  Write(std::string(40, ' '));
  TextBackground(kBlack);
  PlaceCursor(38, 10);
  Write("54%");
  TextColor(kLightGray);
  PlaceCursor(1, 12);
  TextBackground(2);
  DeleteLine();  // row 12 goes; a green row comes in at the bottom
  TextBackground(kBlack);
  Write("X");
  PlaceCursor(80, 25);
  Write("Z");  // the last cell: the window scrolls up
}

// Clearing in a colour fills the whole window with it.
void Clearing() {
  Write("gone");
  TextColor(kYellow);
  TextBackground(4);
  ClearScreen();
  Write("\xE4\xB8\xAD\xE6\x96\x87 after clear");
  PlaceCursor(5, 20);
  TextBackground(kBlack);
  Write("black");
}

const std::map<std::string, std::function<void()>>& Scripts() {
  static const std::map<std::string, std::function<void()>> scripts = {
      {"wrapping", Wrapping}, {"bar", Bar}, {"clearing", Clearing}};
  return scripts;
}

}  // namespace

std::vector<std::string> ConsoleScriptNames() {
  std::vector<std::string> names;
  for (const auto& [name, script] : Scripts()) names.push_back(name);
  return names;
}

bool RunConsoleScript(const std::string& name) {
  const auto found = Scripts().find(name);
  if (found == Scripts().end()) return false;
  found->second();
  return true;
}

}  // namespace kestra
