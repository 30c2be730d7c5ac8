// The one place where a name from an image becomes a name on the host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "write/host_dir.h"

namespace kestra {

// The entry's name as one safe path component: "/", "\" and control bytes
// become "_". Empty when nothing safe is left ("", "." or ".."): such an entry
// must not be created.
std::string SafeHostComponent(std::string_view image_name);

// A host name (one component, UTF-8) of at most max_bytes:
// unchanged when it does, else shortened between two characters, keeping
// its extension (from the last dot) where that leaves room for the rest.
// With number 2 or more, "~number" goes before the extension ("README~2.TXT")
// and the name is shortened to leave room for it.
std::string FitHostName(std::string_view name, std::size_t max_bytes, unsigned number = 0);

// Where one file of the image goes in a directory of the host.
struct FilePlace {
  std::string name;        // the host name it is written under
  bool shortened = false;  // its own name is longer than the host allows
  bool renamed = false;    // "~N": this run already wrote another file there
  // This run already wrote these very bytes under name: nothing to write.
  bool written_before = false;
};

// The name a file whose safe component is component gets in dir: cut to
// the host's limit where it is longer, and, where that names a file this
// run already wrote, that name again only when same says the file there
// (spelled as the directory holds it) holds the same bytes; otherwise
// "NAME~2.EXT", "~3" ..., the first that names neither a file this run
// wrote nor a directory. A file that was there before the run is replaced,
// as always. Record notes the file once it is made.
FilePlace PlaceFile(HostDir& dir, std::string_view component, WrittenFiles& written,
                    const std::function<bool(const FoundEntry& there)>& same);

// Notes the file made under name in dir as one of this run's.
void Record(HostDir& dir, const std::string& name, const HostFile& file, WrittenFiles& written);
// The same for a directory or a file found in dir.
void Record(HostDir& dir, const FoundEntry& made, WrittenFiles& written);

// Keeps name in dir for a file this run is making (reserved), or gives it
// back: UnwrittenName passes over it meanwhile.
void Reserve(HostDir& dir, const std::string& name, WrittenFiles& written, bool reserved);

// dir was just made by MakeSubdir: if it did make it (not merge into an
// existing one), everything that comes to stand in it this run writes, and
// nothing in it needs a record of its own.
void RecordMadeDirectory(const HostDir& made, WrittenFiles& written);

// The name a per-image directory of /D or a /C ".IMA" file gets in dir: its
// own, unless this run already wrote or is writing there ("X~2", "X~3" ...).
std::string UnwrittenName(HostDir& dir, std::string_view component, const WrittenFiles& written);

}  // namespace kestra
