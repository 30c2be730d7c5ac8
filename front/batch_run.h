// What one run is asked to do, once the entry has checked the command line
// against the disk: every part of the batch reads it, none changes it.
#pragma once

#include <ostream>
#include <string_view>

#include "dosfile/host_dir.h"
#include "dosfile/long_names.h"
#include "fat/dir_entry.h"
#include "fat/image_reader.h"
#include "front/command_line.h"
#include "front/job_turns.h"
#include "text/short_string.h"

namespace kestra {

class ImageJobs;
class ImageScreen;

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

  // Set by the Linux command line only. The destination held open
  // (destination is then its Linux path), and /C's .IMA files go there too.
  const HostDir* destination_dir = nullptr;
  ShownPaths shown_paths = ShownPaths::kDos;
  bool pass_over_non_images = false;    // the files of a directory named as IMAGE
  bool every_subdirectory = false;      // -r: not only those whose names match
  bool test = false;                    // -t: every file read, nothing written
  bool quiet = false;                   // -q: only warnings and failures
  bool summary_line = false;            // after each listing, as mdir ends one
  bool scrolling_pager = false;         // no screen is cleared, "q" ends a listing
  const EntryFilter* filter = nullptr;  // --include; every entry without one
  // --json: the JSON Lines go here (failures go to standard error as ever).
  std::ostream* json = nullptr;
  // The image being handled, as shown ("disks/a.img"), and its kind's name
  // in the JSON Lines; set for each image.
  ShortString image_shown;
  const char* image_kind = "none";
  // -j: the scan hands each file it finds to the workers (null: handled at
  // once). A worker's image draws through its recording screen (null: the
  // live one) and waits its turn where the images before it matter.
  ImageJobs* jobs = nullptr;
  const ImageScreen* screen = nullptr;
  JobTurn turn;

  bool SwitchOn(std::string_view two_chars) const { return request.SwitchOn(two_chars); }
  bool UsesLongNames() const { return long_names == LongNames::kAvailable; }
  NameRules Names() const { return {UsesLongNames(), code_page}; }
};

}  // namespace kestra
