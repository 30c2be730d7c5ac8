// Archives as a kind: each member is unpacked into a temporary file and
// goes through the kinds as a found file of its own.
#pragma once

#include <optional>

#include "archive/archive_reader.h"
#include "disk/byte_source.h"
#include "run/found_file.h"
#include "run/kinds.h"

namespace kestra {

// The archive open for reading, when the file is one (and no deeper than
// one archive inside another); nothing for a file of another kind.
std::optional<Probed> ProbeArchive(ByteSource& source, const FoundFile& file);

// Every member of the archive in turn, each asked the kinds.
void HandleMembers(const FoundFile& file, ArchiveReader& archive);

}  // namespace kestra
