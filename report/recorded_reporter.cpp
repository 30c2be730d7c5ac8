/*
 * Carries a reporter's calls over to the thread that shows them. RecordingReporter, and the walks
 * and bars it opens, turn calls into values in a ShownLog; TakeReady hands these over in batches,
 * and ReplayedReporter makes the same calls on the live reporter. One mutex guards the log's
 * values, text blocks and end flag. An entry's texts are views into those blocks, so the log has
 * to outlive the showing of its values. Walk and bar values do not say whose they are: they go to
 * the walk or bar opened last, so order must be kept.
 */
#include "report/recorded_reporter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestra {

namespace {

// A walk's reports, added to the log. The walk drawn from them ends where
// the next one opens, or with the log.
class RecordedWalk final : public WalkEvents {
 public:
  // Bound to the log current when the walk was opened: a later RecordInto does not redirect it,
  // and that log must outlive the walk.
  explicit RecordedWalk(ShownLog& log) : log_(log) {}
  void Step(double fraction) override { log_.Add(shown::WalkStep{fraction}); }
  void Listed(const EntryReport& entry) override { log_.AddListed(entry); }
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override {
    log_.AddDirectoryStarted(entry, host_path);
  }
  void FileStarted(const EntryReport& entry, const std::string& host_path) override {
    log_.AddFileStarted(entry, host_path);
  }
  void FileFinished(const EntryReport& entry) override { log_.AddFileFinished(entry); }
  // These reports are copied whole into the value; only entries and host paths go through the
  // log's text store.
  void ProblemFound(const ProblemReport& problem) override { log_.Add(shown::Problem{problem}); }
  void FileRenamed(const RenameReport& rename) override { log_.Add(shown::Renamed{rename}); }
  void DeletedListed(const DeletedListing& deleted) override {
    log_.Add(shown::DeletedListed{deleted});
  }
  void DeletedWritten(const DeletedWrite& written) override {
    log_.Add(shown::DeletedWritten{written});
  }

 private:
  ShownLog& log_;
};

// Making the bar records its opening, but destroying it records nothing: only Close adds
// BarClosed.
class RecordedBar final : public ShownBar {
 public:
  explicit RecordedBar(ShownLog& log) : log_(log) { log_.Add(shown::BarOpened{}); }
  void Started() override { log_.Add(shown::BarStarted{}); }
  void Step(double fraction) override { log_.Add(shown::BarStep{fraction}); }
  void Close() override { log_.Add(shown::BarClosed{}); }

 private:
  ShownLog& log_;
};

// Room for the texts of some hundred entries.
constexpr std::size_t kBlockBytes = std::size_t{16} * 1024;

// True when value was folded into the last one and must not be added again. Only the last value is
// looked at: walk steps 0.2 and 0.3 in a row become one at 0.3, but with a Listed between them all
// three stay, so no step moves past another event.
template <typename Step>
bool MovesOn(std::vector<ShownValue>& values, const ShownValue& value) {
  if (!std::holds_alternative<Step>(value) || values.empty()) return false;
  Step* last = std::get_if<Step>(&values.back());
  if (last == nullptr) return false;
  last->fraction = std::get<Step>(value).fraction;
  return true;
}

// Overloaded lambdas for std::visit.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// A value wakes nobody: the drawing thread looks again after a tick, so
// that a worker's values cost it no wake-up each. The end wakes it at once,
// while the lock is held: once the drawing thread has seen the end, it
// destroys the log, and nothing may still be at work in it.
void ShownLog::Add(ShownValue value) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // After TakeReady the log is empty, so the next step is added as a new value rather than
  // changing one already handed over.
  if (MovesOn<shown::WalkStep>(values_, value) || MovesOn<shown::BarStep>(values_, value)) return;
  values_.push_back(std::move(value));
}

// Takes the lock itself, since both the text store and the values change; Keep must not lock
// again, as the mutex is not recursive.
void ShownLog::AddListed(const EntryReport& entry) {
  const std::lock_guard<std::mutex> lock(mutex_);
  values_.emplace_back(shown::Listed{Keep(entry)});
}

void ShownLog::AddDirectoryStarted(const EntryReport& entry, std::string_view host_path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  values_.emplace_back(shown::DirectoryStarted{Keep(entry), Keep(host_path)});
}

void ShownLog::AddFileStarted(const EntryReport& entry, std::string_view host_path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  values_.emplace_back(shown::FileStarted{Keep(entry), Keep(host_path)});
}

void ShownLog::AddFileFinished(const EntryReport& entry) {
  const std::lock_guard<std::mutex> lock(mutex_);
  values_.emplace_back(shown::FileFinished{Keep(entry)});
}

// Cuts texts one after another from the current block, without a closing zero. With 100 bytes
// left, a text of 150 opens a new block of 16384 and leaves 16234; the 100 are given up. A text of
// 20000 fills its own block, so the next one opens another.
std::string_view ShownLog::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > block_left_) {
    // A text longer than a block gets one of its own.
    const std::size_t size = std::max(kBlockBytes, text.size());
    // The bytes start uninitialized; each is written by the copy below before a view covers it.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  char* kept = block_next_;
  std::memcpy(kept, text.data(), text.size());
  block_next_ += text.size();
  block_left_ -= text.size();
  return {kept, text.size()};
}

shown::KeptEntry ShownLog::Keep(const EntryReport& entry) {
  return {NumbersOf(entry), Keep(entry.name), Keep(entry.short_name), Keep(entry.image_path)};
}

void ShownLog::End() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_one();
}

// Both answers come from one locked look: ended is set even when false is returned, and values is
// then left as it was, so the caller must not show it again.
bool ShownLog::TakeReady(std::vector<ShownValue>& values, bool& ended) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended = ended_;
  if (values_.empty()) return false;
  // The log gets the caller's old vector in exchange, clears what was left in it and reuses its
  // room.
  values.swap(values_);
  values_.clear();
  return true;
}

// A value arriving during the wait does not cut it short, as only the end satisfies the test.
// Returning therefore promises nothing; TakeReady tells what is there.
void ShownLog::AwaitMore() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_ || !values_.empty()) return;
  changed_.wait_for(lock, kTick, [this] { return ended_; });
}

// The opening goes in before the walk exists, so on replay walk_ is set before its first event.
std::unique_ptr<WalkEvents> RecordingReporter::OpenWalk(WalkKind kind,
                                                        const std::string& image_path) {
  log_->Add(shown::WalkOpened{kind, image_path});
  return std::make_unique<RecordedWalk>(*log_);
}

std::unique_ptr<ShownBar> RecordingReporter::OpenBar() {
  return std::make_unique<RecordedBar>(*log_);
}

// The result is the one shared entry_, good only until the next call.
const EntryReport& ReplayedReporter::Entry(const shown::KeptEntry& kept) {
  // Copying the numbers empties the texts and keeps their room.
  entry_ = kept.numbers;
  // The texts must follow the copy of the numbers, which would wipe them.
  entry_.name.assign(kept.name);
  entry_.short_name.assign(kept.short_name);
  entry_.image_path.assign(kept.image_path);
  return entry_;
}

const std::string& ReplayedReporter::HostPath(std::string_view host_path) {
  host_path_.assign(host_path);
  return host_path_;
}

// Each alternative of ShownValue needs a lambda here, or the visit does not compile. Walk and bar
// events dereference walk_ and bar_, so WalkOpened or BarOpened must have been shown first.
void ReplayedReporter::Show(ShownValue& value) {
  std::visit(
      Overloaded{
          [this](const shown::KindFound& v) { live_.KindFound(v.image, v.kind); },
          [this](const shown::SizeIsOff& v) { live_.SizeIsOff(v.shorter); },
          [this](const shown::MediaGeometry& v) {
            live_.MediaGeometry(v.media, v.cylinders, v.heads, v.sectors);
          },
          [this](const shown::HeaderSkipped& v) { live_.HeaderSkipped(v.offset); },
          [this](const shown::Refused& v) { live_.Refused(v.image, v.reason); },
          [this](const shown::DamagedSectors& v) { live_.DamagedSectors(v.count); },
          [this](const shown::CodePageChosen& v) {
            live_.CodePageChosen(v.code_page, v.undecodable);
          },
          [this](const shown::CannotOpen& v) { live_.CannotOpen(v.image); },
          [this](const shown::NotAnImage& v) { live_.NotAnImage(v.image, v.blank); },
          [this](const shown::ArchiveProblem& v) { live_.ArchiveProblem(v.image, v.reason); },
          [this](const shown::NothingMatched&) { live_.NothingMatched(); },
          [this](const shown::Step& v) { live_.Step(v.line); },
          [this](const shown::WalkOpened& v) { walk_ = live_.OpenWalk(v.kind, v.image_path); },
          [this](const shown::Listed& v) { walk_->Listed(Entry(v.entry)); },
          [this](const shown::DirectoryStarted& v) {
            // Entry and HostPath fill separate members, so it does not matter which argument is
            // evaluated first.
            walk_->DirectoryStarted(Entry(v.entry), HostPath(v.host_path));
          },
          [this](const shown::FileStarted& v) {
            walk_->FileStarted(Entry(v.entry), HostPath(v.host_path));
          },
          [this](const shown::FileFinished& v) { walk_->FileFinished(Entry(v.entry)); },
          [this](const shown::Problem& v) { walk_->ProblemFound(v.problem); },
          [this](const shown::Renamed& v) { walk_->FileRenamed(v.rename); },
          [this](const shown::DeletedListed& v) { walk_->DeletedListed(v.deleted); },
          [this](const shown::DeletedWritten& v) { walk_->DeletedWritten(v.written); },
          [this](const shown::WalkStep& v) { walk_->Step(v.fraction); },
          [this](const shown::ListingDone& v) { live_.ListingDone(v.totals); },
          [this](const shown::ConversionBegun& v) { live_.ConversionBegun(v.conversion); },
          [this](const shown::BarOpened&) { bar_ = live_.OpenBar(); },
          [this](const shown::BarStarted&) { bar_->Started(); },
          [this](const shown::BarStep& v) { bar_->Step(v.fraction); },
          [this](const shown::BarClosed&) { bar_->Close(); },
          [this](const shown::ConversionEnded& v) { live_.ConversionEnded(v.conversion, v.whole); },
          [this](const shown::KeptBeside& v) { live_.KeptBeside(v.kept_name, v.wanted_name); },
          [this](const shown::ImageDone& v) { live_.ImageDone(v.outcome); },
      },
      value);
}

}  // namespace kestra
