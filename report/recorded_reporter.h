// A worker's image, reported as values: each event of the reporter, its
// walks' reports and its bars' steps, kept in order in a ShownLog. The main
// thread takes them from the log and hands them to the run's own reporter
// with ReplayedReporter, as the image would have reported them itself: no
// rendered byte crosses from one thread to the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/reporter.h"

namespace kestra {

namespace shown {

struct KindFound {
  ImageName image;
  FoundKind kind;
};
struct SizeIsOff {
  bool shorter;
};
struct MediaGeometry {
  std::uint8_t media;
  unsigned cylinders, heads, sectors;
};
struct HeaderSkipped {
  std::uint64_t offset;
};
struct Refused {
  ImageName image;
  std::string reason;
};
struct DamagedSectors {
  std::size_t count;
};
struct DeletedListed {
  DeletedListing deleted;
};
struct DeletedWritten {
  DeletedWrite written;
};
struct CodePageChosen {
  std::string code_page;
  bool undecodable;
};
struct CannotOpen {
  ImageName image;
};
struct NotAnImage {
  ImageName image;
  bool blank;
};
struct ArchiveProblem {
  ImageName image;
  std::string reason;
};
struct NothingMatched {};
struct Step {
  StepLine line;
};
struct WalkOpened {
  WalkKind kind;
  std::string image_path;
};
// An entry of a walk, its texts kept in the log's own store: an image's
// entries come by the thousand, and a string of its own for each text would
// be made on the worker and freed on the main thread, whose frees then wait
// for the worker's allocator.
struct KeptEntry {
  EntryReport numbers;  // its texts left empty
  std::string_view name;
  std::string_view short_name;
  std::string_view image_path;
};
struct Listed {
  KeptEntry entry;
};
struct DirectoryStarted {
  KeptEntry entry;
  std::string_view host_path;
};
struct FileStarted {
  KeptEntry entry;
  std::string_view host_path;
};
struct FileFinished {
  KeptEntry entry;
};
struct Problem {
  ProblemReport problem;
};
struct Renamed {
  RenameReport rename;
};
struct WalkStep {
  double fraction;
};
struct ListingDone {
  ListingTotals totals;
};
struct ConversionBegun {
  Conversion conversion;
};
struct BarOpened {};
struct BarStarted {};
struct BarStep {
  double fraction;
};
struct BarClosed {};
struct ConversionEnded {
  Conversion conversion;
  bool whole;
};
struct KeptBeside {
  std::string kept_name;
  std::string wanted_name;
};
struct ImageDone {
  ImageOutcome outcome;
};

}  // namespace shown

using ShownValue =
    std::variant<shown::KindFound, shown::SizeIsOff, shown::MediaGeometry, shown::HeaderSkipped,
                 shown::Refused, shown::DamagedSectors, shown::DeletedListed, shown::DeletedWritten,
                 shown::CodePageChosen, shown::CannotOpen, shown::NotAnImage, shown::ArchiveProblem,
                 shown::NothingMatched, shown::Step, shown::WalkOpened, shown::Listed,
                 shown::DirectoryStarted, shown::FileStarted, shown::FileFinished, shown::Problem,
                 shown::Renamed, shown::WalkStep, shown::ListingDone, shown::ConversionBegun,
                 shown::BarOpened, shown::BarStarted, shown::BarStep, shown::BarClosed,
                 shown::ConversionEnded, shown::KeptBeside, shown::ImageDone>;

// The values of one piece of the run, from the thread that makes them to the
// one that reports them.
class ShownLog {
 public:
  // A step right after a step of the same bar, not yet taken, only moves
  // it on: a bar's last state is what is drawn, and a file copied cluster
  // by cluster would fill the log with steps nobody sees.
  void Add(ShownValue value);
  // A walk's events, their texts kept in the log.
  void AddListed(const EntryReport& entry);
  void AddDirectoryStarted(const EntryReport& entry, std::string_view host_path);
  void AddFileStarted(const EntryReport& entry, std::string_view host_path);
  void AddFileFinished(const EntryReport& entry);
  // No more values come.
  void End();
  // Moves what has come so far into values; false when nothing has.
  bool TakeReady(std::vector<ShownValue>& values, bool& ended);
  // Waits until the log ends, or for a tick when nothing has come yet: a
  // bar drawn live is drawn no more often than that anyway.
  void AwaitMore();
  static constexpr std::chrono::milliseconds kTick{10};

 private:
  // With mutex_ held: text in the store, which lasts as long as the log.
  std::string_view Keep(std::string_view text);
  shown::KeptEntry Keep(const EntryReport& entry);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShownValue> values_;
  bool ended_ = false;
  // The texts of the values, in blocks that never move: a value's views
  // stay good while more blocks are added.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_left_ = 0;
  char* block_next_ = nullptr;
};

// The reporter of a thread whose image the main thread reports: every event
// is added to the log. Nothing here asks the window anything: that is the
// run's reporter's part, on the main thread.
class RecordingReporter final : public Reporter {
 public:
  explicit RecordingReporter(ShownLog* log) : log_(log) {}
  // The scan records into one log after another.
  void RecordInto(ShownLog* log) { log_ = log; }

  void KindFound(const ImageName& image, FoundKind kind) override {
    log_->Add(shown::KindFound{image, kind});
  }
  void SizeIsOff(bool shorter) override { log_->Add(shown::SizeIsOff{shorter}); }
  void MediaGeometry(std::uint8_t media, unsigned cylinders, unsigned heads,
                     unsigned sectors) override {
    log_->Add(shown::MediaGeometry{media, cylinders, heads, sectors});
  }
  void HeaderSkipped(std::uint64_t offset) override { log_->Add(shown::HeaderSkipped{offset}); }
  void Refused(const ImageName& image, const std::string& reason) override {
    log_->Add(shown::Refused{image, reason});
  }
  void DamagedSectors(std::size_t count) override { log_->Add(shown::DamagedSectors{count}); }
  void CodePageChosen(const std::string& code_page, bool undecodable) override {
    log_->Add(shown::CodePageChosen{code_page, undecodable});
  }
  void CannotOpen(const ImageName& image) override { log_->Add(shown::CannotOpen{image}); }
  void NotAnImage(const ImageName& image, bool blank) override {
    log_->Add(shown::NotAnImage{image, blank});
  }
  void ArchiveProblem(const ImageName& image, const std::string& reason) override {
    log_->Add(shown::ArchiveProblem{image, reason});
  }
  void NothingMatched() override { log_->Add(shown::NothingMatched{}); }
  void Step(StepLine line) override { log_->Add(shown::Step{line}); }
  std::unique_ptr<WalkEvents> OpenWalk(WalkKind kind, const std::string& image_path) override;
  void ListingDone(const ListingTotals& totals) override { log_->Add(shown::ListingDone{totals}); }
  void ConversionBegun(Conversion conversion) override {
    log_->Add(shown::ConversionBegun{conversion});
  }
  std::unique_ptr<ShownBar> OpenBar() override;
  void ConversionEnded(Conversion conversion, bool whole) override {
    log_->Add(shown::ConversionEnded{conversion, whole});
  }
  void KeptBeside(const std::string& kept_name, const std::string& wanted_name) override {
    log_->Add(shown::KeptBeside{kept_name, wanted_name});
  }
  void ImageDone(const ImageOutcome& outcome) override { log_->Add(shown::ImageDone{outcome}); }

 private:
  ShownLog* log_;
};

// Hands the values of a log to the run's reporter, in order.
class ReplayedReporter {
 public:
  explicit ReplayedReporter(Reporter& live) : live_(live) {}
  void Show(ShownValue& value);

 private:
  // The kept entry whole again, in strings that keep their room from one
  // entry to the next.
  const EntryReport& Entry(const shown::KeptEntry& kept);
  const std::string& HostPath(std::string_view host_path);

  Reporter& live_;
  std::unique_ptr<WalkEvents> walk_;
  std::unique_ptr<ShownBar> bar_;
  EntryReport entry_;
  std::string host_path_;
};

}  // namespace kestra
