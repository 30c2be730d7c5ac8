/*
 * Connects the reporter's events to one JsonLines per image. KindFound and the code page event
 * leave their values in members, OpenWalk creates the JsonLines that the walk reports to, and
 * ImageDone adds the stored values to the outcome, writes the image's object and clears the state
 * for the next image.
 */
#include "report/json_reporter.h"

#include <utility>

namespace kestra {

namespace {

// The walk's reports to the image's JsonLines, which outlives the walk.
class ToJson final : public WalkEvents {
 public:
  explicit ToJson(JsonLines& json) : json_(json) {}
  void Step(double fraction) override { json_.Step(fraction); }
  void Listed(const EntryReport& entry) override { json_.Listed(entry); }
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override {
    json_.DirectoryStarted(entry, host_path);
  }
  void FileStarted(const EntryReport& entry, const std::string& host_path) override {
    json_.FileStarted(entry, host_path);
  }
  void FileFinished(const EntryReport& entry) override { json_.FileFinished(entry); }
  void ProblemFound(const ProblemReport& problem) override { json_.ProblemFound(problem); }
  // JsonLines does not override this one, so the call ends in the WalkEvents base and a rename
  // gets no object of its own.
  void FileRenamed(const RenameReport& rename) override { json_.FileRenamed(rename); }
  void DeletedListed(const DeletedListing& deleted) override { json_.DeletedListed(deleted); }
  void DeletedWritten(const DeletedWrite& written) override { json_.DeletedWritten(written); }

 private:
  JsonLines& json_;
};

class NoBar final : public ShownBar {
 public:
  void Step(double /*fraction*/) override {}
  void Close() override {}
};

}  // namespace

void JsonReporter::KindFound(const ImageName& /*image*/, FoundKind kind) {
  // The four plain kinds all become "plain". An archive leaves kind_ as it was.
  switch (kind) {
    case FoundKind::kCompressed:
      kind_ = "compressed";
      break;
    case FoundKind::kDdi:
      kind_ = "ddi";
      break;
    case FoundKind::kImageDisk:
      kind_ = "imagedisk";
      break;
    case FoundKind::kTeleDisk:
      kind_ = "teledisk";
      break;
    case FoundKind::kCopyQm:
      kind_ = "copyqm";
      break;
    case FoundKind::kPlain:
    case FoundKind::kPlainOffSize:
    case FoundKind::kPlainWithoutBpb:
    case FoundKind::kPlainBehindHeader:
      kind_ = "plain";
      break;
    case FoundKind::kArchive:
      break;  // each member is an image of its own
  }
}

std::unique_ptr<WalkEvents> JsonReporter::OpenWalk(WalkKind /*kind*/,
                                                   const std::string& image_path) {
  // A new JsonLines starts its counts at zero. The returned ToJson holds a reference to it, so it
  // must not be used once ImageDone has reset walk_ or another walk has been opened.
  walk_.emplace(out_, image_path);
  return std::make_unique<ToJson>(*walk_);
}

std::unique_ptr<ShownBar> JsonReporter::OpenBar() {
  return std::make_unique<NoBar>();
}

void JsonReporter::ImageDone(const ImageOutcome& outcome) {
  ImageOutcome told = outcome;
  told.kind = kind_;
  // Kind and code page are both put back here, so that an image which reports neither does not
  // inherit them from the one before.
  kind_ = "none";
  told.code_page = std::exchange(code_page_, std::nullopt);
  if (walk_) {
    walk_->ImageDone(told);
    walk_.reset();
    return;
  }
  // An image that never opened a walk still gets its object, from a temporary JsonLines whose
  // counts are all zero.
  JsonLines(out_, told.path).ImageDone(told);
}

}  // namespace kestra
