// When a -j run's workers pay. A worker records what its image shows and
// hands it to the main thread to draw, and that costs more than a quick
// image takes (a listing of a plain floppy: a tenth of a millisecond). So
// the images are left to the main thread until they prove slow: the first
// ones, once they have been in hand a while, or the latest ones handled.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace kestra {

class WorkerDemand {
 public:
  using Clock = std::chrono::steady_clock;
  // Less than this an image, and a worker costs more than it gives.
  static constexpr std::chrono::microseconds kWorthAWorker{500};
  // The first images in hand this long call the workers before one is done.
  static constexpr std::chrono::milliseconds kEarlyWorthWorkers{2};

  // An image is taken, by a worker or the main thread.
  void Taken(Clock::time_point when);
  void Handled(Clock::duration took);
  std::size_t HandledSoFar() const { return handled_; }
  // The early images are handled: what they took decides from now on.
  bool Measured() const { return handled_ > 1; }
  // The latest images proved quick: the main thread takes them all.
  bool Quick() const { return Measured() && recent_ < kWorthAWorker; }
  // Workers are worth starting.
  bool Slow(Clock::time_point now) const;
  // Before the early images are handled: when Slow turns true if none is
  // done by then.
  std::optional<Clock::time_point> EarlyDeadline(Clock::time_point now) const;

 private:
  std::size_t handled_ = 0;
  // The time an image takes, the latest ones weighing most: a slow image
  // after many quick ones calls the workers at once. It counts from the
  // second image, as the first also sets up what the run loads once (a
  // code page's tables).
  Clock::duration recent_{0};
  std::optional<Clock::time_point> first_taken_;
};

// What the main thread is at: it takes the image at the head of the order
// itself when no worker has, and counts among the N while it handles one.
enum class MainAt { kScan, kImage, kHandling };

// How many workers to start for waiting images, with idle ones idle, the
// main thread at main, started of most started already.
int WorkersToStart(std::size_t waiting, int idle, MainAt main, int started, int most);

}  // namespace kestra
