// A worker's walk recorded into a log and shown by the main thread: every
// event arrives as it was made, whatever the length of its texts and however
// the taking interleaves with the recording.
#include "report/recorded_reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestra {

namespace {

struct Event {
  std::string what;
  EntryReport entry;
  std::string text;  // a host path, a problem's path or a rename's

  friend bool operator==(const Event&, const Event&) = default;
};

void PrintTo(const Event& event, std::ostream* out) {
  *out << event.what << " " << event.entry.image_path << " " << event.text;
}

class CapturedWalk final : public WalkEvents {
 public:
  explicit CapturedWalk(std::vector<Event>& events) : events_(events) {}
  void Step(double fraction) override { events_.push_back({"step", {}, std::to_string(fraction)}); }
  void Listed(const EntryReport& entry) override { events_.push_back({"listed", entry, {}}); }
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override {
    events_.push_back({"directory", entry, host_path});
  }
  void FileStarted(const EntryReport& entry, const std::string& host_path) override {
    events_.push_back({"file", entry, host_path});
  }
  void FileFinished(const EntryReport& entry) override { events_.push_back({"done", entry, {}}); }
  void ProblemFound(const ProblemReport& problem) override {
    events_.push_back({"problem", {}, problem.path});
  }
  void FileRenamed(const RenameReport& rename) override {
    events_.push_back({"renamed", {}, rename.wanted_path});
  }
  void DeletedListed(const DeletedListing& deleted) override {
    events_.push_back({"deleted", deleted.entry, deleted.state});
  }
  void DeletedWritten(const DeletedWrite& written) override {
    events_.push_back({"undeleted", written.deleted.entry, written.host_path});
  }

 private:
  std::vector<Event>& events_;
};

// The run's reporter, as far as walks go.
class WalkReporter final : public Reporter {
 public:
  std::vector<Event> events;

  void KindFound(const ImageName&, FoundKind) override {}
  void SizeIsOff(bool) override {}
  void MediaGeometry(std::uint8_t, unsigned, unsigned, unsigned) override {}
  void HeaderSkipped(std::uint64_t) override {}
  void Refused(const ImageName&, const std::string&) override {}
  void DamagedSectors(std::size_t) override {}
  void CodePageChosen(const std::string&, bool) override {}
  void CannotOpen(const ImageName&) override {}
  void NotAnImage(const ImageName&, bool) override {}
  void ArchiveProblem(const ImageName&, const std::string&) override {}
  void NothingMatched() override {}
  void Step(StepLine) override {}
  std::unique_ptr<WalkEvents> OpenWalk(WalkKind, const std::string& image_path) override {
    events.push_back({"walk", {}, image_path});
    return std::make_unique<CapturedWalk>(events);
  }
  void ListingDone(const ListingTotals&) override {}
  void ConversionBegun(Conversion) override {}
  std::unique_ptr<ShownBar> OpenBar() override { return nullptr; }
  void ConversionEnded(Conversion, bool) override {}
  void KeptBeside(const std::string&, const std::string&) override {}
  void ImageDone(const ImageOutcome&) override {}
};

// Texts from none at all to longer than the log's blocks, every number set.
EntryReport EntryNumber(std::size_t i) {
  static const std::vector<std::size_t> kLengths = {0, 1, 15, 16, 200, 5000, 40000};
  EntryReport entry;
  entry.name = std::string(kLengths[i % kLengths.size()], static_cast<char>('a' + i % 26));
  entry.short_name = i % 3 == 0 ? "" : "NAME" + std::to_string(i) + ".TXT";
  entry.image_path = "/DIR/" + entry.name;
  entry.attributes = static_cast<std::uint8_t>(i);
  entry.size = static_cast<std::uint32_t>(i * 1000 + 1);
  entry.write_time = static_cast<std::uint32_t>(0x2A3B4C5D + i);
  entry.creation_time = static_cast<std::uint32_t>(0x1A2B3C4D + i);
  entry.creation_hundredths = static_cast<std::uint8_t>(i % 200);
  entry.access_date = static_cast<std::uint32_t>(0x5A5A0000 + (i << 16));
  entry.first_cluster = static_cast<std::uint16_t>(i + 2);
  return entry;
}

// The walk of an extraction of count entries, made on events; the taking
// is given a chance after each entry.
void MakeWalk(WalkEvents& walk, std::size_t count, const std::function<void()>& between) {
  for (std::size_t i = 0; i < count; ++i) {
    const EntryReport entry = EntryNumber(i);
    const std::string host = "/out/disk/" + entry.name;
    switch (i % 4) {
      case 0:
        walk.Listed(entry);
        break;
      case 1:
        walk.DirectoryStarted(entry, host);
        walk.FileRenamed({RenameReason::kTaken, host + "~0"});
        break;
      default:
        walk.FileStarted(entry, host);
        walk.Step(0.5);
        walk.FileFinished(entry);
        walk.ProblemFound({ProblemKind::kCannotWriteFile, host, 28});
        break;
    }
    between();
  }
}

TEST(RecordedReporterTest, WhatAWorkerRecordsIsShownAsItWas) {
  // How many entries are recorded between two takings: never until the end,
  // after each, after some.
  for (const std::size_t take_every : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(take_every);
    constexpr std::size_t kEntries = 300;
    WalkReporter direct;
    {
      std::unique_ptr<WalkEvents> walk = direct.OpenWalk(WalkKind::kExtraction, "disk.img");
      MakeWalk(*walk, kEntries, [] {});
    }

    WalkReporter shown;
    ReplayedReporter replayed(shown);
    auto log = std::make_unique<ShownLog>();
    RecordingReporter recording(log.get());
    // Values taken are shown only at the end: what they point at must
    // outlast everything recorded after them.
    std::vector<std::vector<ShownValue>> taken;
    std::size_t made = 0;
    const auto take = [&] {
      std::vector<ShownValue> values;
      bool ended = false;
      if (log->TakeReady(values, ended)) taken.push_back(std::move(values));
    };
    {
      std::unique_ptr<WalkEvents> walk = recording.OpenWalk(WalkKind::kExtraction, "disk.img");
      MakeWalk(*walk, kEntries, [&] {
        if (take_every != 0 && ++made % take_every == 0) take();
      });
    }
    log->End();
    take();
    for (std::vector<ShownValue>& values : taken) {
      for (ShownValue& value : values) replayed.Show(value);
    }
    EXPECT_EQ(shown.events, direct.events);
  }
}

}  // namespace

}  // namespace kestra
