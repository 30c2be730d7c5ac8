// -j N: the images of a Linux run handled by N worker threads at once, while
// the main thread draws. The scan runs on a thread of its own and hands each
// file it finds to the workers; what it says itself (a file that cannot be
// opened) is kept in order between the images. Each image's values are
// drawn when its turn comes, in the order one image after another would
// have drawn them, the image at the head of the order live. An image whose
// turn comes before any worker has taken it is handled by the main thread
// itself, straight to the screen; so are all of them while they prove quick
// (run/worker_demand.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "host/file_handles.h"
#include "report/image_name.h"
#include "report/recorded_reporter.h"
#include "run/batch_run.h"
#include "run/image_gate.h"
#include "run/job_turns.h"
#include "run/run_outcome.h"
#include "run/worker_demand.h"
#include "write/host_dir.h"

namespace kestra {

class ImageJobs final : public ImageGate {
 public:
  // The most workers a run starts, whatever -j asks.
  static constexpr int kMaxWorkers = 64;
  // The descriptors a run of workers commonly holds at its height: the
  // run's own, and for each worker the images queued for it, the one in
  // hand, its temporary files and the directories it writes into. A deep
  // tree takes more, and the table grows again for them.
  static std::size_t DescriptorsCommonlyHeld(int workers);

  // run is the run every image is handled in (its destination held open).
  ImageJobs(const BatchRun& run, int workers);
  ~ImageJobs();
  ImageJobs(const ImageJobs&) = delete;
  ImageJobs& operator=(const ImageJobs&) = delete;

  // Runs scan on a thread of its own (scan hands files to Add, and reports
  // what it says itself to the reporter it is given) and reports everything
  // to live on this thread until the last image is reported. The failures
  // of the scan and of each image go into outcome in the run's order.
  void Run(const std::function<void(RunOutcome& scan_outcome, Reporter& scan_reporter)>& scan,
           RunOutcome& outcome, Reporter& live);

  // From the scan: one file found, queued for the workers. The handle
  // stays the caller's; the job gets its own.
  void Found(const BatchRun& run, RunOutcome& scan_outcome, FileHandle handle,
             ImageName name) override;
  // A look waits for the images queued before it that could change what it
  // finds: those that write into the destination, or below it.
  void BeforeLooking(const HostDir& dir, Look look, std::string_view name) override;
  void BeforeNamedEntry(const std::string& host_directory, std::string_view name) override;

 private:
  // A piece of the run in its order: an image, or what the scan said between two.
  struct Piece {
    ShownLog log;
    RunOutcome outcome;
    // An image's; none for the scan's own.
    std::optional<BatchRun> run;
    FileHandle handle = 0;
    ImageName name;
    std::size_t image = 0;
  };

  void Work();
  // Starts workers for the images waiting that no one is free to take.
  void StartWorkersIfNeeded();
  // With mutex_ held: one more image handled in took.
  void Measured(std::chrono::nanoseconds took);
  // Waits on changed until ready(), waking now and then before the early
  // images are handled: they may prove slow before any other comes.
  template <class Ready>
  void AwaitStartingWorkers(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            Ready ready);
  // A worker's: the image's events are recorded for the main thread.
  void Handle(Piece& piece);
  // The image's events go to reporter; here when the main thread handles
  // it itself, straight to the screen.
  void HandleImage(Piece& piece, Reporter& reporter, bool here);
  // Opens a new piece for the scan's own lines, and closes the one before.
  void StartScanPiece(RunOutcome& scan_outcome);
  void ShowInOrder(RunOutcome& outcome, Reporter& live);
  // Where a directory the scan looks at stands, found once for each.
  enum class Place { kElsewhere, kDestination, kBelow };
  Place PlaceOf(const HostDir& dir);

  bool Stopped() const { return stopped_ != nullptr && stopped_->load(std::memory_order_relaxed); }

  int workers_;
  const std::atomic<bool>* stopped_;  // the run's, set when the user ends it
  JobTurns turns_;
  std::optional<FileIdentity> destination_;
  bool writes_;                           // the run makes files or directories
  bool files_in_destination_;             // /C's .IMA files, or one tree for every image
  std::map<FileIdentity, Place> places_;  // the scan's alone

  std::mutex mutex_;
  std::condition_variable work_;               // a job is waiting, or the scan has ended
  std::condition_variable room_;               // the window has room for one more image
  std::condition_variable shown_;              // a piece has come, or the scan has ended
  std::deque<std::unique_ptr<Piece>> pieces_;  // in the run's order
  std::deque<Piece*> waiting_;                 // images no worker has taken yet
  int started_ = 0;                            // workers started so far
  int idle_ = 0;                               // workers waiting for a job
  WorkerDemand demand_;                        // whether workers pay
  MainAt main_at_ = MainAt::kScan;             // what the main thread is at
  std::size_t images_ = 0;                     // images added so far
  std::size_t drawn_ = 0;                      // images drawn and gone
  // How many images past the one being drawn may be handled at once.
  std::size_t Ahead() const { return 4 * static_cast<std::size_t>(workers_); }
  bool scan_ended_ = false;
  RecordingReporter scan_reporter_{nullptr};
  Piece* scan_piece_ = nullptr;
  std::thread scan_thread_;
  std::vector<std::thread> worker_threads_;  // started as the images prove slow
};

}  // namespace kestra
