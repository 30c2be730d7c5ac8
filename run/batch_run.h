// What one run is asked to do, once the entry has checked the command line
// against the disk: every part of the batch reads it, none changes it.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "fat/dir_entry.h"
#include "fat/image_reader.h"
#include "report/reporter.h"
#include "run/plan.h"
#include "run/search.h"
#include "text/short_string.h"
#include "write/host_dir.h"
#include "write/tree_writer.h"

namespace kestra {

class ImageGate;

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
  // Where everything the scan shows goes: the classic console, the Linux
  // console or the JSON Lines, or with -j the recording of the scan's lines
  // (each image has a reporter of its own, see FoundFile).
  Reporter* reporter = nullptr;
  // Which host path each directory of an extraction is reported by.
  HostPaths reported_paths = HostPaths::kResolved;
  const NameForm* names = &kHostNames;  // how the search matches names
  CodePage code_page;                   // of the disks' short names
  // Each disk's short names are read in the code page its own names show,
  // code_page (the locale's) where they show none.
  bool choose_code_page = false;
  // Where converted images and archive members are made, found once.
  std::string temp_directory;
  // What this run has written so far, for every image of the run: the one
  // part that changes, owned by the entry for the run's whole length.
  WrittenFiles* written = nullptr;

  // The files of a directory named as IMAGE may be anything: those that are
  // no images are passed over without a line.
  bool pass_over_non_images = false;
  const EntryFilter* filter = nullptr;  // --include; every entry without one
  // With -r and -d: the host path of the directory the command line named
  // ("tree/", "" for the current one). An image found below it goes into
  // the same folders below the destination as it stands in below it.
  std::optional<std::string> tree_root;
  // What the scan hands each file it finds to, and asks before it looks
  // into a directory: handled at once, or by the -j workers.
  ImageGate* gate = nullptr;
  // Set once the user has ended the run's listing ("q" in the pager): no
  // image is looked at after it. Null where nothing can end a run early.
  const std::atomic<bool>* stopped = nullptr;

  NameRules Names() const { return {code_page}; }
  bool Stopped() const { return stopped != nullptr && stopped->load(std::memory_order_relaxed); }
};

}  // namespace kestra
