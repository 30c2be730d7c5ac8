// What one run is asked to do, once the entry has checked the command line
// against the disk: every part of the batch reads it, none changes it.
#pragma once

#include <string_view>

#include "dosfile/host_dir.h"
#include "dosfile/long_names.h"
#include "fat/dir_entry.h"
#include "front/command_line.h"
#include "text/short_string.h"

namespace kestra {

struct BatchRun {
  Request request;
  ShortString image_drive;    // the drive shown before image paths, "C:"
  ShortString image_pattern;  // name and extension, "*.IMG" when none was given
  ShortString destination;    // the full path extracted files go to, "C:\OUT"
  LongNames long_names = LongNames::kAvailable;
  CodePage code_page;  // of the disks' short names
  // What this run has written so far, for every image of the run: the one
  // part that changes, owned by the entry for the run's whole length.
  WrittenFiles* written = nullptr;

  bool SwitchOn(std::string_view two_chars) const { return request.SwitchOn(two_chars); }
  bool UsesLongNames() const { return long_names == LongNames::kAvailable; }
  NameRules Names() const { return {UsesLongNames(), code_page}; }
};

}  // namespace kestra
