#include "write/host_name.h"

#include <cstdint>

#include "text/ascii.h"
#include "text/utf8.h"

namespace kestra {

namespace {

// The longest head of text of at most max_bytes, cut between two characters.
std::string_view HeadFitting(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + Utf8CharBytes(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string FitHostName(std::string_view name, std::size_t max_bytes, unsigned number) {
  const std::string tag = number >= 2 ? "~" + std::to_string(number) : std::string();
  if (tag.empty() && name.size() <= max_bytes) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = name.substr(dot);
  const std::size_t tail = tag.size() + extension.size();
  // An extension that leaves no room for half the name is no extension.
  if (tail > max_bytes / 2) return std::string(HeadFitting(name, max_bytes - tag.size())) + tag;
  return std::string(HeadFitting(base, max_bytes - tail)) + tag + std::string(extension);
}

namespace {

// Bytes that would split the name into path parts here or on a DOS or
// Windows host, or name a drive; control bytes have no place in a host name.
bool IsUnsafeByte(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':';
}

}  // namespace

std::string SafeHostComponent(std::string_view image_name) {
  std::string safe;
  const std::size_t n = image_name.size();
  // No byte of a UTF-8 character after its first is below 80h, so each of
  // these bytes is a character of its own.
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(image_name[i]);
    safe.push_back(IsUnsafeByte(c) ? '_' : static_cast<char>(c));
  }
  // Blanks around a name are ignored by path parsing, so " .. " is ".." too.
  const std::size_t first = safe.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::string bare = safe.substr(first, safe.find_last_not_of(' ') - first + 1);
  if (bare == "." || bare == "..") return std::string();
  return safe;
}

namespace {

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = UpperAscii(c);
  return folded;
}

bool MadeByThisRun(const HostDir& dir, const WrittenFiles& written) {
  const std::optional<FileIdentity> here = dir.Identity();
  return here && written.IsMadeDirectory(*here);
}

// The file this run wrote under name in dir, if it did. In a directory this
// run made, whatever is there this run wrote.
std::optional<FoundEntry> Written(HostDir& dir, const std::string& name,
                                  const WrittenFiles& written) {
  if (MadeByThisRun(dir, written)) return dir.FindExisting(name);
  const std::optional<FileIdentity> here = dir.Identity();
  if (here && !written.HasName(*here, FoldedName(name))) return std::nullopt;
  std::optional<FoundEntry> found = dir.FindExisting(name);
  if (found && written.Contains(found->identity)) return found;
  return std::nullopt;
}

bool Free(HostDir& dir, const std::string& name, const WrittenFiles& written) {
  const std::optional<FoundEntry> found = dir.FindExisting(name);
  if (MadeByThisRun(dir, written)) return !found;
  return !found || (!found->directory && !written.Contains(found->identity));
}

}  // namespace

FilePlace PlaceFile(HostDir& dir, std::string_view component, WrittenFiles& written,
                    const std::function<bool(const FoundEntry& there)>& same) {
  const std::size_t limit = dir.NameMax();
  FilePlace place;
  place.name = FitHostName(component, limit);
  place.shortened = place.name != component;
  const std::optional<FoundEntry> ours = Written(dir, place.name, written);
  if (!ours) return place;
  if (same(*ours)) {
    place.written_before = true;
    return place;
  }
  // Each name passed over exists, so the search ends; it goes on after the
  // last number this name was given here.
  const std::optional<FileIdentity> here = dir.Identity();
  const unsigned last = here ? written.LastNumber(*here, place.name) : 1;
  for (unsigned number = last + 1;; ++number) {
    std::string candidate = FitHostName(component, limit, number);
    if (Free(dir, candidate, written)) {
      if (here) written.SetLastNumber(*here, place.name, number);
      place.name = std::move(candidate);
      place.renamed = true;
      return place;
    }
  }
}

void Record(HostDir& dir, const std::string& name, const HostFile& file, WrittenFiles& written) {
  // A directory this run made needs no record of what is in it.
  if (MadeByThisRun(dir, written)) return;
  if (const std::optional<FileIdentity> made = HostDir::IdentityOfFile(file)) written.Add(*made);
  if (const std::optional<FileIdentity> here = dir.Identity()) {
    written.AddName(*here, FoldedName(name));
  }
}

void Record(HostDir& dir, const FoundEntry& made, WrittenFiles& written) {
  if (MadeByThisRun(dir, written)) return;
  written.Add(made.identity);
  if (const std::optional<FileIdentity> here = dir.Identity()) {
    written.AddName(*here, FoldedName(made.name));
  }
}

void Reserve(HostDir& dir, const std::string& name, WrittenFiles& written, bool reserved) {
  const std::optional<FileIdentity> here = dir.Identity();
  if (!here) return;
  if (reserved) {
    written.Reserve(*here, FoldedName(name));
  } else {
    written.Unreserve(*here, FoldedName(name));
  }
}

void RecordMadeDirectory(const HostDir& made, WrittenFiles& written) {
  if (!made.MadeHere()) return;
  if (const std::optional<FileIdentity> identity = made.Identity()) {
    written.AddMadeDirectory(*identity);
  }
}

std::string UnwrittenName(HostDir& dir, std::string_view component, const WrittenFiles& written) {
  const std::size_t limit = dir.NameMax();
  std::string name = FitHostName(component, limit);
  const std::optional<FileIdentity> here = dir.Identity();
  const auto reserved = [&](const std::string& candidate) {
    return here && written.IsReserved(*here, FoldedName(candidate));
  };
  for (unsigned number = 2; reserved(name) || Written(dir, name, written); ++number) {
    name = FitHostName(component, limit, number);
  }
  return name;
}

}  // namespace kestra
