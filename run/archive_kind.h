// Archives as a kind of the batch run: each member is unpacked into a
// temporary file and goes through the kind table as an image of its own.
#pragma once

#include "run/batch_driver.h"

namespace kestra {

// When the file is an archive (and no deeper than one archive inside
// another): the kind line, then every member in turn, and true. False, with
// nothing written, for a file of another kind.
bool TakeArchive(const FoundFile& file, FoundKind kind);

}  // namespace kestra
