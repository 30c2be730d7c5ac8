/*
 * Judges whether workers pay, by the wait since the first image was taken until two are handled
 * and by a running average afterwards, and works out how many to start.
 */
#include "run/worker_demand.h"

#include <algorithm>

namespace kestra {

void WorkerDemand::Taken(Clock::time_point when) {
  if (!first_taken_) first_taken_ = when;
}

void WorkerDemand::Handled(Clock::duration took) {
  ++handled_;
  if (handled_ == 2) recent_ = took;
  // The newest time weighs a quarter: after 100 us, an image of 2100 us gives 600 us, past
  // kWorthAWorker.
  if (handled_ > 2) recent_ = (3 * recent_ + took) / 4;
}

bool WorkerDemand::Slow(Clock::time_point now) const {
  if (Measured()) return !Quick();
  return first_taken_ && now - *first_taken_ >= kEarlyWorthWorkers;
}

std::optional<WorkerDemand::Clock::time_point> WorkerDemand::EarlyDeadline(
    Clock::time_point now) const {
  if (Measured()) return std::nullopt;
  return first_taken_ ? *first_taken_ + kEarlyWorthWorkers : now + kEarlyWorthWorkers;
}

int WorkersToStart(std::size_t waiting, int idle, MainAt main, int started, int most) {
  const std::size_t takers = static_cast<std::size_t>(idle) + (main == MainAt::kScan ? 1 : 0);
  if (waiting <= takers) return 0;
  // With 4 at most, 2 started and the main thread handling, one more fits.
  const int room = most - started - (main == MainAt::kHandling ? 1 : 0);
  if (room <= 0) return 0;
  return static_cast<int>(std::min<std::size_t>(waiting - takers, static_cast<std::size_t>(room)));
}

}  // namespace kestra
