#include "run/walk_tally.h"

#include "disk/attributes.h"

namespace kestra {

void WalkTally::Listed(const EntryReport& entry) {
  if ((entry.attributes & kAttrDirectory) != 0) {
    ++directories_;
  } else {
    ++files_;
    bytes_ += entry.size;
  }
  inner_.Listed(entry);
}

}  // namespace kestra
