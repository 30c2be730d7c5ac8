/*
 * Turns completions that arrive in any order into ordered waits: a waiter compares its image
 * number with the length of the unbroken run of marked images from 0.
 */
#include "run/job_turns.h"

namespace kestra {

// Marking 0 and 2 leaves prefix at 1; marking 1 then moves it to 3.
void JobTurns::Mark(std::vector<bool>& marks, std::size_t& prefix, std::size_t image) {
  if (marks.size() <= image) marks.resize(image + 1, false);
  marks[image] = true;
  while (prefix < marks.size() && marks[prefix]) ++prefix;
}

void JobTurns::ReleaseDestination(std::size_t image) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Mark(released_, released_prefix_, image);
  }
  changed_.notify_all();
}

void JobTurns::Finished(std::size_t image) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Without this, an image that never released its destination would block later
    // AwaitDestination calls forever.
    Mark(released_, released_prefix_, image);
    Mark(finished_, finished_prefix_, image);
  }
  changed_.notify_all();
}

void JobTurns::AwaitDestination(std::size_t image) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return released_prefix_ >= image; });
}

void JobTurns::AwaitFinished(std::size_t image) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_prefix_ >= image; });
}

}  // namespace kestra
