// Console scripts that the in-memory screen and a real terminal must show
// alike: the same operations, cell for cell and colour for colour.
#pragma once

#include <string>
#include <vector>

namespace kestra {

std::vector<std::string> ConsoleScriptNames();
// Runs the script on the active console; false for an unknown name.
bool RunConsoleScript(const std::string& name);

}  // namespace kestra
