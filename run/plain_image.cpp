#include "run/plain_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fat/code_page_evidence.h"
#include "fat/deleted_walk.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "fat/volume_summary.h"
#include "run/host_source.h"
#include "run/walk_tally.h"
#include "write/deleted_writer.h"
#include "write/host_name.h"
#include "write/tree_writer.h"

namespace kestra {

namespace {

// True when dir holds an entry called exactly name (a link counts).
bool HasEntry(const HostDir& dir, const std::string& name) {
  struct stat st;
  return fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the directory called exactly name below dir when it is empty;
// anything else stays as it is.
void RemoveEmptySubdir(const HostDir& dir, const std::string& name) {
  unlinkat(dir.Fd(), name.c_str(), AT_REMOVEDIR);
}

// What the listing's summary line says: the label (in the disk's code
// page, as its 8.3 names are), what the entries hold, the free space.
std::optional<ListingTotals> TotalsOf(ByteSource& image, const BootParamBlock& params,
                                      const CodePage& code_page, const WalkTally& counts) {
  const std::optional<VolumeSummary> volume = SummarizeVolume(image, params);
  if (!volume) return std::nullopt;
  return ListingTotals{Utf8FromCodePage(volume->label, code_page), counts.Files(),
                       counts.Directories(), counts.Bytes(), volume->free_bytes};
}

WalkCounts CountsOf(const WalkTally& tally) {
  return {tally.Files(), tally.Directories(), tally.Bytes()};
}

// An extraction's counts, with the deleted files it wrote where it wrote them.
WalkCounts ExtractedCountsOf(const BatchRun& run, const WalkTally& tally) {
  WalkCounts counts = CountsOf(tally);
  if (run.plan.undeletes) {
    counts.deleted_written = tally.Deleted();
    counts.deleted_whole = tally.DeletedWhole();
  }
  return counts;
}

// A deleted file written that is not whole: where the plan says so, a
// warning with how much of it can be trusted.
void WarnOfNotWhole(const BatchRun& run, RunOutcome& outcome, const WalkTally& tally) {
  if (!run.plan.warnings_on_stderr) return;
  for (const DeletedWrite& written : tally.NotWhole()) {
    const std::string size = std::to_string(written.deleted.entry.size);
    const std::string got = std::to_string(written.written_bytes);
    std::string reason;
    if (written.cut_by_image) {
      reason.append("deleted file, cut: the image gave ").append(got);
      reason.append(" of its ").append(size).append(" bytes");
    } else {
      reason.append("deleted file, partly: the first ");
      reason.append(std::to_string(written.deleted.trusted_bytes)).append(" of its ").append(size);
      reason.append(" bytes can be trusted (").append(got).append(" written)");
    }
    outcome.Warn(written.host_path, reason);
  }
}

// A file made under another name than its own: where the plan says so, a
// warning with the name made.
void WarnOfRenames(const BatchRun& run, RunOutcome& outcome, const WalkTally& tally) {
  if (!run.plan.warnings_on_stderr) return;
  for (const WalkTally::Rename& rename : tally.Renames()) {
    const std::string& wanted = rename.report.wanted_path;
    outcome.Warn(rename.host_path,
                 rename.report.reason == RenameReason::kTaken
                     ? "renamed, as this run already wrote " + wanted
                     : "shortened, as the host takes no name as long as " + wanted);
  }
}

// Where the data area begins: what a walk reads again and again before it.
std::uint64_t SystemBytes(const BootParamBlock& params) {
  const std::optional<FatLayout> layout = ComputeFatLayout(params);
  return layout && layout->data_offset > 0 ? static_cast<std::uint64_t>(layout->data_offset) : 0;
}

// How the image's names are read: in the run's code page, or in the one
// this disk's own names show (said to the reporter).
NameRules RulesOf(const FoundFile& image, ByteSource& source, const BootParamBlock& params) {
  const BatchRun& run = image.run;
  if (!run.choose_code_page) return run.Names();
  const std::optional<CodePageChoice> choice = DiskCodePage(source, params, run.code_page);
  if (!choice) return run.Names();  // the walk says what is wrong with the layout
  image.reporter.CodePageChosen(choice->code_page.name, choice->undecodable);
  if (choice->undecodable && run.plan.warnings_on_stderr) {
    image.outcome.Warn(image.name.HostPath(),
                       "some 8.3 names hold bytes " + choice->code_page.name +
                           " cannot decode: they are kept as they are; --codepage names another");
  }
  return NameRules{choice->code_page};
}

// The plain image as the walks read it: its system area held, its damaged
// sectors failing.
class PlainReading {
 public:
  explicit PlainReading(const PlainImage& plain)
      : held_(plain.handle, SystemBytes(plain.params), plain.offset, plain.readable_bytes,
              plain.head),
        guarded_(held_, plain.geometry, plain.damaged),
        source_(plain.damaged.empty() ? static_cast<ByteSource&>(held_) : guarded_) {}

  ByteSource& Source() { return source_; }

 private:
  SystemAreaSource held_;
  DamagedSectorSource guarded_;
  ByteSource& source_;
};

// The deleted entries, after the live tree: each with what of it the disk
// still holds, a deleted directory's entries below it. They never fail the
// image: its status follows the live tree.
class DeletedLister final : public DeletedVisitor {
 public:
  explicit DeletedLister(WalkEvents& events) : events_(events) {}

  void File(const DeletedReport& file, DeletedWalk& /*walk*/) override {
    events_.DeletedListed(DeletedListingOf(file));
  }
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    events_.DeletedListed(DeletedListingOf(directory));
    (void)walk.Descend(directory);
  }

 private:
  WalkEvents& events_;
};

void ListPlainImage(const FoundFile& image, const PlainImage& plain) {
  const BootParamBlock& params = plain.params;
  const BatchRun& run = image.run;
  RunOutcome& outcome = image.outcome;
  const bool test = run.plan.walk == Plan::Walk::kTest;
  Reporter& reporter = image.reporter;
  reporter.Step(test ? StepLine::kTesting : StepLine::kListing);
  PlainReading reading(plain);
  ByteSource& source = reading.Source();
  const NameRules rules = RulesOf(image, source, params);
  const std::string image_path = image.name.HostPath();
  const std::unique_ptr<WalkEvents> shown = reporter.OpenWalk(WalkKind::kListing, image_path);
  WalkTally events(*shown);
  const bool listed = test ? TestImage(source, params, rules, events, run.filter)
                           : ListImage(source, params, rules, events, run.filter);
  if (listed && run.plan.lists_deleted) {
    DeletedLister deleted(events);
    (void)WalkDeletedEntries(source, params, rules, deleted, run.filter);
  }
  // A listing has no closing line: its failures go to standard error only.
  outcome.WalkProblems(events.Problems(), image_path + ":");
  if (listed && run.plan.summary_line) {
    if (auto totals = TotalsOf(source, params, rules.code_page, events)) {
      if (run.plan.lists_deleted) {
        totals->deleted = events.Deleted();
        totals->deleted_whole = events.DeletedWhole();
      }
      reporter.ListingDone(*totals);
    }
  }
  const char* result = !listed ? "failed" : test ? "tested" : "listed";
  reporter.ImageDone({image_path, {}, result, {}, {}, CountsOf(events)});
}

// The /D directories of an image, made below the destination as needed; the
// innermost is the target. made says which of them this run made.
struct PerImageDirs {
  std::vector<HostDir> opened;
  std::vector<bool> made;
  int error = 0;  // why the next one could not be made

  // The image's own directory, the last place, becomes one this run has not
  // made for another image (X, then X~2); an archive's directories above it
  // hold all its members, and are merged into.
  HostDir* Open(HostDir& destination, std::vector<std::string>& places, WrittenFiles& written) {
    HostDir* parent = &destination;
    for (std::size_t i = 0; i < places.size(); ++i) {
      std::string& place = places[i];
      const bool own = i + 1 == places.size();
      if (own) place = UnwrittenName(*parent, place, written);
      const bool existed = HasEntry(*parent, place);
      Result<HostDir> sub = parent->MakeSubdir(place);
      if (!sub) {
        error = sub.error();
        return nullptr;
      }
      RecordMadeDirectory(*sub, written);
      if (const auto there = parent->FindExisting(place); own && there) {
        Record(*parent, *there, written);
      }
      opened.push_back(std::move(*sub));
      made.push_back(!existed);
      parent = &opened.back();
    }
    return parent;
  }

  // The destination's host path and the directories down to the one that
  // failed.
  std::string FailedPath(const std::string& destination,
                         const std::vector<std::string>& places) const {
    std::string path = destination;
    for (std::size_t i = 0; i <= opened.size() && i < places.size(); ++i) {
      path += "/" + places[i];
    }
    return path;
  }

  // Only empty ones this run made go again, innermost first, each closed
  // before it goes.
  void RemoveEmptyMade(const HostDir& destination, const std::vector<std::string>& places) {
    while (!opened.empty()) {
      const std::size_t i = opened.size() - 1;
      opened.pop_back();
      const HostDir& parent = i == 0 ? destination : opened[i - 1];
      if (made[i]) RemoveEmptySubdir(parent, places[i]);
    }
  }
};

void ExtractPlainImage(const FoundFile& image, const PlainImage& plain) {
  const BootParamBlock& params = plain.params;
  const BatchRun& run = image.run;
  RunOutcome& outcome = image.outcome;
  const ImageName& name = image.name;
  // Where the files go is held open before anything is extracted; the walk
  // makes everything relative to it.
  Result<HostDir> destination = run.destination_dir != nullptr
                                    ? run.destination_dir->Reopen()
                                    : Result<HostDir>(Failure{run.destination_error});
  HostDir* target = destination ? &*destination : nullptr;
  // The /D names as this run gives them (a second X gets X~2).
  std::vector<std::string> places = name.places;
  PerImageDirs per_image;
  const bool per_image_dirs = run.plan.folder_per_image && target != nullptr;
  if (per_image_dirs) {
    // An image's own directory is named after those the images before it
    // made; an archive's members go below directories any of them may have
    // written into.
    if (places.size() == 1) {
      image.turn.AwaitDestination();
    } else {
      image.turn.AwaitEveryImageBefore();
    }
    target = per_image.Open(*destination, places, *run.written);
    if (name.archive_depth == 0) image.turn.ReleaseDestination();
  } else if (target != nullptr) {
    // One tree for every image: one image after another.
    image.turn.AwaitEveryImageBefore();
  }
  Reporter& reporter = image.reporter;
  reporter.Step(StepLine::kExtracting);
  PlainReading reading(plain);
  ByteSource& source = reading.Source();
  const NameRules rules = RulesOf(image, source, params);
  const std::unique_ptr<WalkEvents> shown =
      reporter.OpenWalk(WalkKind::kExtraction, name.HostPath());
  WalkTally events(*shown);
  std::string target_path = run.destination;
  if (per_image_dirs) {
    for (const std::string& place : places) target_path += "/" + place;
  }
  const ExtractOptions options{run.reported_paths, run.filter,
                               run.plan.replaces_read_only ? HostDir::ReadOnlyFiles::kReplaced
                                                           : HostDir::ReadOnlyFiles::kRefused};
  WalkSummary summary = target != nullptr ? ExtractImage(source, params, rules, *target,
                                                         target_path, *run.written, events, options)
                                          : WalkSummary{false, 0, 0};
  if (summary.layout_ok && run.plan.undeletes) {
    // What the host refused fails the image; what the disk no longer holds
    // of a deleted file does not.
    const WalkSummary deleted =
        UndeleteImage(source, params, rules, *target, target_path, *run.written, events, options);
    summary.failed += deleted.failed;
  }
  outcome.WalkProblems(events.Problems(), std::string());
  WarnOfRenames(run, outcome, events);
  WarnOfNotWhole(run, outcome, events);
  reporter.ImageDone({name.HostPath(),
                      {},
                      summary.Whole() ? "extracted" : "failed",
                      {},
                      {},
                      target != nullptr ? std::optional<WalkCounts>(ExtractedCountsOf(run, events))
                                        : std::nullopt});
  if (target == nullptr) {
    const std::string path =
        per_image_dirs ? per_image.FailedPath(run.destination, places) : run.destination;
    const int error = !destination ? destination.error() : per_image.error;
    outcome.Fail(path, std::strerror(error));
  } else if (!summary.layout_ok) {
    outcome.Fail(name.HostPath(), "impossible disk layout");
  }
  if (summary.Whole()) {
    reporter.Step(StepLine::kExtracted);
    return;
  }
  reporter.Step(StepLine::kExtractFailed);
  // The reader can refuse an image after the per-image directories were made.
  if (destination) per_image.RemoveEmptyMade(*destination, places);
}

}  // namespace

void ActOnPlainImage(const FoundFile& image, const PlainImage& plain) {
  if (image.run.plan.Lists()) {
    ListPlainImage(image, plain);
  } else {
    ExtractPlainImage(image, plain);
  }
}

}  // namespace kestra
