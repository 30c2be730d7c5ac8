// The order of images handled at once (-j): an image handled by a worker
// may touch what the images before it could change only when they are done
// with it, so that every name handed out (X, then X~2) and every file
// compared is what one image after another would have met.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kestra {

class JobTurns {
 public:
  // Image number image (counted from 0 in the run's order) is done with the
  // names directly in the destination: its own directory or .IMA is made.
  void ReleaseDestination(std::size_t image);
  // The image is handled: released and finished.
  void Finished(std::size_t image);
  // Each waits until every image before image is released / finished.
  void AwaitDestination(std::size_t image);
  void AwaitFinished(std::size_t image);

 private:
  void Mark(std::vector<bool>& marks, std::size_t& prefix, std::size_t image);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> released_;
  std::vector<bool> finished_;
  std::size_t released_prefix_ = 0;  // images 0 to this one less are released
  std::size_t finished_prefix_ = 0;
};

// One image's place among the turns. Without workers there are none, and
// nothing waits.
class JobTurn {
 public:
  JobTurn() = default;
  JobTurn(JobTurns* turns, std::size_t image) : turns_(turns), image_(image) {}

  void AwaitDestination() const {
    if (turns_ != nullptr) turns_->AwaitDestination(image_);
  }
  void ReleaseDestination() const {
    if (turns_ != nullptr) turns_->ReleaseDestination(image_);
  }
  void AwaitEveryImageBefore() const {
    if (turns_ != nullptr) turns_->AwaitFinished(image_);
  }

 private:
  JobTurns* turns_ = nullptr;
  std::size_t image_ = 0;
};

}  // namespace kestra
