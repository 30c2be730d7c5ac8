// A worker's image, shown as values: its plain lines as colour and text
// steps, its walks' reports, its bars' steps and the line over a waiting
// line, kept in order in a ShownLog. The main thread takes them from the log
// and draws them on its console with ReplayedScreen, as the image would
// have drawn them itself: no rendered byte crosses from one to the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "console/console.h"
#include "front/image_screen.h"

namespace kestra {

namespace shown {

struct Color {
  int color;
};
struct Background {
  int color;
};
struct Text {
  std::string text;
};
struct EndLine {};
struct WalkOpened {
  WalkConsole::Kind kind;
  PathStyle style;
  bool quiet;
  WalkConsole::Pager pager;
};
struct Listed {
  EntryReport entry;
};
struct DirectoryStarted {
  EntryReport entry;
  std::string host_path;
};
struct FileStarted {
  EntryReport entry;
  std::string host_path;
};
struct FileFinished {
  EntryReport entry;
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
struct BarOpened {};
struct BarStarted {};
struct BarStep {
  double fraction;
};
struct BarClosed {};
struct OverWaitingLine {
  bool quiet;
  int color;
  std::string text;
};

}  // namespace shown

using ShownValue =
    std::variant<shown::Color, shown::Background, shown::Text, shown::EndLine, shown::WalkOpened,
                 shown::Listed, shown::DirectoryStarted, shown::FileStarted, shown::FileFinished,
                 shown::Problem, shown::Renamed, shown::WalkStep, shown::BarOpened,
                 shown::BarStarted, shown::BarStep, shown::BarClosed, shown::OverWaitingLine>;

// The values of one piece of the run, from the thread that makes them to the
// one that draws them.
class ShownLog {
 public:
  // A step right after a step of the same bar, not yet taken, only moves
  // it on: a bar's last state is what is drawn, and a file copied cluster
  // by cluster would fill the log with steps nobody sees.
  void Add(ShownValue value);
  // No more values come.
  void End();
  // Moves what has come so far into values; false when nothing has.
  bool TakeReady(std::vector<ShownValue>& values, bool& ended);
  // Waits until the log ends, or for a tick when nothing has come yet: a
  // bar drawn live is drawn no more often than that anyway.
  void AwaitMore();
  static constexpr std::chrono::milliseconds kTick{10};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShownValue> values_;
  bool ended_ = false;
};

// The console and screen of a thread whose image the main thread draws:
// everything is added to the log. What the lines need to know of the window
// is never asked here: that is the screen's part, drawn by the main thread.
class RecordingScreen final : public Console, public ImageScreen {
 public:
  explicit RecordingScreen(ShownLog* log) : log_(log) {}
  // The scan records into one log after another.
  void RecordInto(ShownLog* log) { log_ = log; }

  void ClearScreen() override {}
  void TextColor(int color) override { log_->Add(shown::Color{color}); }
  void TextBackground(int color) override { log_->Add(shown::Background{color}); }
  void Write(std::string_view text) override {
    if (!text.empty()) log_->Add(shown::Text{std::string(text)});
  }
  void EndLine() override { log_->Add(shown::EndLine{}); }
  int CursorColumn() const override { return 1; }
  int CursorRow() const override { return 1; }
  void PlaceCursor(int /*column*/, int /*row*/) override {}
  void DeleteLine() override {}
  int BottomRow() const override { return 25; }
  void WaitForKey() override {}
  bool DrawsInPlace() const override { return false; }

  std::unique_ptr<WalkEvents> OpenWalk(WalkConsole::Kind kind, PathStyle style, bool quiet,
                                       WalkConsole::Pager pager) const override;
  std::unique_ptr<ShownBar> OpenBar() const override;
  void OverWaitingLine(bool quiet, int color, std::string_view text) const override {
    log_->Add(shown::OverWaitingLine{quiet, color, std::string(text)});
  }

 private:
  ShownLog* log_;
};

// Draws the values of a log on the console in use, through the live screen.
class ReplayedScreen {
 public:
  void Show(ShownValue& value);

 private:
  std::unique_ptr<WalkEvents> walk_;
  std::unique_ptr<ShownBar> bar_;
};

}  // namespace kestra
