// The listing and the test: visitors of the tree walk that report one entry
// per file and directory, in pre-order, and with --test read every file's
// clusters as an extraction would. Nothing is written to disk.
#include <optional>

#include "fat/file_check.h"
#include "fat/image_reader.h"
#include "fat/tree_walk.h"

namespace kestra {

namespace {

class ListVisitor final : public TreeVisitor {
 public:
  // check: --test's buffers, or null for a listing.
  ListVisitor(WalkEvents& events, FileCheckBuffers* check) : events_(events), check_(check) {}

  void File(const EntryReport& file, TreeWalk& walk) override {
    events_.Listed(file);
    if (check_ == nullptr || bounded_) return;
    const std::optional<FileDamage> damage =
        CheckFileChain(walk.Volume(), file.first_cluster, file.size, *check_);
    if (!damage) return;
    events_.ProblemFound({damage->kind, file.image_path, damage->error});
    // One line says so; the files after it are listed, not read.
    bounded_ = damage->kind == ProblemKind::kOutputBound;
  }

  void Directory(const EntryReport& directory, TreeWalk& walk) override {
    events_.Listed(directory);
    if (walk.AtMaxDepth()) {
      ReportDamage(directory);
      return;
    }
    if (!walk.Descend(directory)) ReportDamage(directory);
  }

 private:
  void ReportDamage(const EntryReport& directory) {
    events_.ProblemFound({ProblemKind::kDamagedDirectory, directory.image_path, 0});
  }

  WalkEvents& events_;
  FileCheckBuffers* check_;
  bool bounded_ = false;
};

bool Walk(ByteSource& image, const BootParamBlock& params, const NameRules& names,
          WalkEvents& events, const EntryFilter* filter, FileCheckBuffers* check) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) {
    events.ProblemFound({ProblemKind::kBadLayout, {}, 0});
    return false;
  }
  ListVisitor visitor(events, check);
  TreeWalk(*volume, names, filter, visitor).WalkRoot();
  return true;
}

}  // namespace

bool ListImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter) {
  return Walk(image, params, names, events, filter, nullptr);
}

bool TestImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter) {
  FileCheckBuffers buffers;
  return Walk(image, params, names, events, filter, &buffers);
}

}  // namespace kestra
