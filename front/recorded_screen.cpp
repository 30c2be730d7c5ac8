/*
 * Carries what a worker's image shows to the thread that draws it, as a queue of values instead of
 * calls. The recorders turn each report into a value and add it under the log's mutex; the drawing
 * side swaps out whole batches and passes value after value to the live screen. Order matters: an
 * opening value has to be shown before the reports that follow it, because those go through the
 * pointer it sets.
 */
#include "front/recorded_screen.h"

#include <utility>

namespace kestra {

namespace {

// A walk's reports, added to the log. The walk drawn from them ends where
// the next one opens, or with the log.
class RecordedWalk final : public WalkEvents {
 public:
  explicit RecordedWalk(ShownLog& log) : log_(log) {}
  void Step(double fraction) override { log_.Add(shown::WalkStep{fraction}); }
  void Listed(const EntryReport& entry) override { log_.Add(shown::Listed{entry}); }
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override {
    log_.Add(shown::DirectoryStarted{entry, host_path});
  }
  void FileStarted(const EntryReport& entry, const std::string& host_path) override {
    log_.Add(shown::FileStarted{entry, host_path});
  }
  void FileFinished(const EntryReport& entry) override { log_.Add(shown::FileFinished{entry}); }
  void ProblemFound(const ProblemReport& problem) override { log_.Add(shown::Problem{problem}); }
  void FileRenamed(const RenameReport& rename) override { log_.Add(shown::Renamed{rename}); }

 private:
  ShownLog& log_;
};

// The constructor records the opening itself, while a walk's opening, which carries settings, is
// recorded by OpenWalk. Destroying the recorder adds nothing: the end of a bar is recorded by
// Close alone.
class RecordedBar final : public ShownBar {
 public:
  explicit RecordedBar(ShownLog& log) : log_(log) { log_.Add(shown::BarOpened{}); }
  void Started() override { log_.Add(shown::BarStarted{}); }
  void Step(double fraction) override { log_.Add(shown::BarStep{fraction}); }
  void Close() override { log_.Add(shown::BarClosed{}); }

 private:
  ShownLog& log_;
};

// Overwrites the newest untaken value when it and the new one are both of type Step; false means
// the caller must append. WalkStep 0.25 then 0.50 leaves one value, 0.50; with a FileFinished
// between them both stay, so no step moves past another report.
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
// Lets Overloaded{...} deduce its bases from the lambdas, which C++17 does not do for an aggregate
// by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// A value wakes nobody: the drawing thread looks again after a tick, so
// that a worker's values cost it no wake-up each. The end wakes it at once,
// while the lock is held: once the drawing thread has seen the end, it
// destroys the log, and nothing may still be at work in it.
void ShownLog::Add(ShownValue value) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (MovesOn<shown::WalkStep>(values_, value) || MovesOn<shown::BarStep>(values_, value)) return;
  values_.push_back(std::move(value));
}

void ShownLog::End() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_one();
}

// False leaves the caller's old values in place, so they must not be shown again; ended is set
// either way. It is read under the same lock as the batch, so values added before End are never
// left behind an end already seen.
bool ShownLog::TakeReady(std::vector<ShownValue>& values, bool& ended) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ended = ended_;
  if (values_.empty()) return false;
  // The log gets the caller's old vector in exchange, and clearing it keeps its capacity for the
  // next batch.
  values.swap(values_);
  values_.clear();
  return true;
}

void ShownLog::AwaitMore() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_ || !values_.empty()) return;
  // The predicate looks at ended_ alone, so values that arrive meanwhile do not cut the wait
  // short.
  changed_.wait_for(lock, kTick, [this] { return ended_; });
}

// The opening is logged before the recorder exists, so no report can precede it. The recorder
// stays with this log even if RecordInto later names another.
std::unique_ptr<WalkEvents> RecordingScreen::OpenWalk(WalkConsole::Kind kind, PathStyle style,
                                                      bool quiet, WalkConsole::Pager pager) const {
  log_->Add(shown::WalkOpened{kind, style, quiet, pager});
  return std::make_unique<RecordedWalk>(*log_);
}

std::unique_ptr<ShownBar> RecordingScreen::OpenBar() const {
  return std::make_unique<RecordedBar>(*log_);
}

void ReplayedScreen::Show(ShownValue& value) {
  std::visit(
      Overloaded{
          [](const shown::Color& v) { TextColor(v.color); },
          [](const shown::Background& v) { TextBackground(v.color); },
          [](const shown::Text& v) { Write(v.text); },
          [](const shown::EndLine&) { ActiveConsole().EndLine(); },
          [this](const shown::WalkOpened& v) {
            // The new walk is made before the assignment destroys the previous one.
            walk_ = LiveScreen().OpenWalk(v.kind, v.style, v.quiet, v.pager);
          },
          [this](const shown::Listed& v) { walk_->Listed(v.entry); },
          [this](const shown::DirectoryStarted& v) {
            walk_->DirectoryStarted(v.entry, v.host_path);
          },
          [this](const shown::FileStarted& v) { walk_->FileStarted(v.entry, v.host_path); },
          [this](const shown::FileFinished& v) { walk_->FileFinished(v.entry); },
          [this](const shown::Problem& v) { walk_->ProblemFound(v.problem); },
          [this](const shown::Renamed& v) { walk_->FileRenamed(v.rename); },
          [this](const shown::WalkStep& v) { walk_->Step(v.fraction); },
          [this](const shown::BarOpened&) { bar_ = LiveScreen().OpenBar(); },
          [this](const shown::BarStarted&) { bar_->Started(); },
          [this](const shown::BarStep& v) { bar_->Step(v.fraction); },
          [this](const shown::BarClosed&) { bar_->Close(); },
          [](shown::OverWaitingLine& v) { LiveScreen().OverWaitingLine(v.quiet, v.color, v.text); },
      },
      value);
}

}  // namespace kestra
