#include "cli/command_line.h"

#include <string>

#include "text/gbk_bytes.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

bool IsHelpRequest(const std::vector<ShortString>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return true;
  const ShortString& first = arguments[0];
  return first == "/h" || first == "/H" || first == "/?";
}

// The text between the first double quote of text and the next one (to the
// end when there is no second one).
ShortString BetweenQuotes(const ShortString& text) {
  const std::string_view view = text.view();
  const std::size_t open = view.find('"');
  const std::size_t close = view.find('"', open + 1);
  return ShortString(view.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

// On Linux the image argument is naturally written with "/" between
// directories; the services take either separator, and splitting it here keeps
// the search, the opening of each found file and the displayed paths in one
// directory.
ShortString WithBackslashes(const ShortString& path) {
  std::string text = path.str();
  ForEachGbkChar(text, [&](std::size_t i, std::size_t bytes) {
    if (bytes == 1 && text[i] == '/') text[i] = '\\';
    return true;
  });
  return ShortString(text);
}

}  // namespace

bool LooksLikePath(const ShortString& argument) {
  // The words around the slashes; a switch word begins with its letter.
  const std::string_view text = argument.view();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (std::string_view("SsLlDdCcHh?").find(word[0]) == std::string_view::npos) return true;
  }
  return false;
}

Request ParseCommandLine(const std::vector<ShortString>& arguments) {
  Request request;
  if (IsHelpRequest(arguments)) return request;

  ShortString switches;
  if (arguments.size() >= 2) {
    if (arguments[1].Contains("/")) {
      switches = arguments[1];
      if (LooksLikePath(arguments[1])) request.path_read_as_switches = arguments[1];
    } else {
      request.destination = arguments[1];
    }
  }

  // The whole command line as one text, for the quoted forms.
  ShortString text;
  for (const ShortString& argument : arguments) text += " " + argument;
  text = TrimLeftSpaces(text);

  ShortString image;
  if (!text.empty() && text[0] == '"') {
    const ShortString rest = MidStr(text, 2, text.size() - 1);
    const std::size_t close = rest.view().find('"');
    image = ShortString(rest.view().substr(0, close));
    if (image.empty()) {
      request.kind = Request::Kind::kWrongFilename;
      return request;
    }
    text = close == std::string_view::npos ? ShortString()
                                           : ShortString(rest.view().substr(close + 1));
  } else {
    image = arguments[0];
  }
  if (text.Contains("\"")) request.destination = BetweenQuotes(text);

  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i].Contains("/")) switches += arguments[i];
  }
  request.switches = UpperCaseAscii(switches);

  ImagePattern& pattern = request.image;
  SplitPath(WithBackslashes(image), pattern.drive, pattern.directory, pattern.name,
            pattern.extension);
  request.kind = Request::Kind::kRun;
  return request;
}

}  // namespace kestra
