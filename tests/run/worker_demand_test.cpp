// When -j starts workers: not for images that prove quick, at once for one
// that proves slow, and never more at work than -j asks.
#include "run/worker_demand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kestra {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = WorkerDemand::Clock;

struct DemandCase {
  const char* what;
  std::vector<microseconds> handled;  // each image's time, in the run's order
  bool slow;
};

class DemandTest : public testing::TestWithParam<DemandCase> {};

TEST_P(DemandTest, TheImagesHandledSaySo) {
  const DemandCase& c = GetParam();
  WorkerDemand demand;
  const Clock::time_point start{};
  demand.Taken(start);
  for (const microseconds took : c.handled) demand.Handled(took);
  EXPECT_EQ(demand.Slow(start + milliseconds(1)), c.slow);
  EXPECT_EQ(demand.Quick(), demand.Measured() && !c.slow);
}

const std::vector<microseconds> kQuickListing(50, microseconds(100));

std::vector<microseconds> Then(std::vector<microseconds> first, microseconds took, int times) {
  first.insert(first.end(), static_cast<std::size_t>(times), took);
  return first;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DemandTest,
    testing::Values(
        DemandCase{"nothing_handled_yet", {}, false},
        DemandCase{"one_handled_is_not_enough", {microseconds(900)}, false},
        DemandCase{"quick_listing", kQuickListing, false},
        DemandCase{"the_first_image_sets_up_once", {milliseconds(3), microseconds(100)}, false},
        DemandCase{"slow_conversions", {milliseconds(60), milliseconds(60)}, true},
        DemandCase{"one_slow_image_after_many_quick", Then(kQuickListing, milliseconds(50), 1),
                   true},
        DemandCase{"a_slow_one_still_counts_after_a_few_quick",
                   Then(Then(kQuickListing, milliseconds(50), 1), microseconds(100), 4), true},
        DemandCase{"quick_again_long_after_a_slow_one",
                   Then(Then(kQuickListing, milliseconds(50), 1), microseconds(100), 40), false}),
    [](const testing::TestParamInfo<DemandCase>& tested) { return tested.param.what; });

// Before two images are done, the first one in hand a while calls the
// workers: a run of a few slow images must not wait for the first to end.
TEST(EarlyDemandTest, TheFirstImageLongInHandCallsTheWorkers) {
  WorkerDemand demand;
  const Clock::time_point start{};
  EXPECT_FALSE(demand.Slow(start + milliseconds(10)));  // nothing taken yet
  demand.Taken(start);
  demand.Taken(start + milliseconds(1));  // the first one counts
  EXPECT_FALSE(demand.Slow(start + microseconds(1900)));
  EXPECT_TRUE(demand.Slow(start + WorkerDemand::kEarlyWorthWorkers));
  EXPECT_EQ(demand.EarlyDeadline(start), start + WorkerDemand::kEarlyWorthWorkers);
  demand.Handled(microseconds(100));
  demand.Handled(microseconds(100));
  EXPECT_FALSE(demand.Slow(start + milliseconds(10)));
  EXPECT_FALSE(demand.EarlyDeadline(start).has_value());
}

struct StartCase {
  const char* what;
  std::size_t waiting;
  int idle;
  MainAt main;
  int started;
  int most;
  int to_start;
};

class StartTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartTest, OnlyForImagesNoOneFreeTakes) {
  const StartCase& c = GetParam();
  EXPECT_EQ(WorkersToStart(c.waiting, c.idle, c.main, c.started, c.most), c.to_start);
}

INSTANTIATE_TEST_SUITE_P(
    Takers, StartTest,
    testing::Values(StartCase{"the_main_thread_takes_the_one", 1, 0, MainAt::kScan, 0, 8, 0},
                    StartCase{"the_others_get_workers", 5, 0, MainAt::kScan, 0, 8, 4},
                    StartCase{"idle_workers_take_first", 5, 3, MainAt::kImage, 2, 8, 2},
                    StartCase{"the_main_thread_at_work_counts", 9, 0, MainAt::kHandling, 0, 8, 7},
                    StartCase{"no_more_than_asked", 9, 0, MainAt::kImage, 6, 8, 2},
                    StartCase{"all_started", 9, 0, MainAt::kImage, 8, 8, 0},
                    StartCase{"nothing_waits", 0, 0, MainAt::kImage, 0, 8, 0}),
    [](const testing::TestParamInfo<StartCase>& tested) { return tested.param.what; });

}  // namespace

}  // namespace kestra
