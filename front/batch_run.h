// What one run is asked to do, once the entry has checked the command line
// against the disk: every part of the batch reads it, none changes it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "dosfile/host_dir.h"
#include "dosfile/long_names.h"
#include "dosfile/search.h"
#include "fat/dir_entry.h"
#include "fat/image_reader.h"
#include "front/job_turns.h"
#include "front/plan.h"
#include "front/shown_text.h"
#include "text/short_string.h"

namespace kestra {

class ImageJobs;
class ImageScreen;

struct BatchRun {
  Plan plan;
  // Name and extension, "*.IMG" when none was given: code page 936 for the
  // classic search, host bytes for the Linux one.
  std::string image_pattern;
  // The host path extracted files go to, whole: as the Linux command line
  // was given it (made absolute), or as the classic one resolved it.
  std::string destination;
  // It held open; null when it could not be opened (destination_error says
  // why, and each image that would write there fails with it).
  const HostDir* destination_dir = nullptr;
  int destination_error = 0;
  // Where /C's .IMA files go (the start directory, or the Linux command
  // line's destination), held open, and its host path.
  const HostDir* kept_dir = nullptr;
  std::string kept_dir_path;
  PathStyle style = PathStyle::kClassic;             // how paths and names are shown
  SearchNames search_names = SearchNames::kClassic;  // how the search matches names
  std::string image_drive = "C:";                    // shown before classic image paths, as given
  LongNames long_names = LongNames::kAvailable;
  CodePage code_page;  // of the disks' short names
  // What this run has written so far, for every image of the run: the one
  // part that changes, owned by the entry for the run's whole length.
  WrittenFiles* written = nullptr;

  // The files of a directory named as IMAGE may be anything: those that are
  // no images are passed over without a line.
  bool pass_over_non_images = false;
  const EntryFilter* filter = nullptr;  // --include; every entry without one
  // --json: the JSON Lines go here (failures go to standard error as ever).
  std::ostream* json = nullptr;
  // The image being handled, its host path ("disks/a.img"), and its kind's
  // name in the JSON Lines; set for each image.
  std::string image_path;
  const char* image_kind = "none";
  // -j: the scan hands each file it finds to the workers (null: handled at
  // once). A worker's image draws through its recording screen (null: the
  // live one) and waits its turn where the images before it matter.
  ImageJobs* jobs = nullptr;
  const ImageScreen* screen = nullptr;
  JobTurn turn;

  bool UsesLongNames() const { return long_names == LongNames::kAvailable; }
  NameRules Names() const { return {UsesLongNames(), code_page}; }
  HostPaths ReportedPaths() const {
    return style == PathStyle::kClassic ? HostPaths::kResolved : HostPaths::kAsGiven;
  }
};

}  // namespace kestra
