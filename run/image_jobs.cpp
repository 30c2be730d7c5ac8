#include "run/image_jobs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "fat/directory_chain.h"
#include "host/fatal_signals.h"
#include "run/kinds.h"

namespace kestra {

namespace {

std::optional<FileIdentity> IdentityOfFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// Deeper than any real tree: a loop of bind mounts ends the climb.
constexpr int kMaxClimb = 4096;

}  // namespace

namespace {

// What one worker may hold open at once: every directory of the deepest
// walk, the image, its converted or unpacked temporary files, the archive
// and the file being written, and the images the scan has queued for it.
constexpr rlim_t kDescriptorsPerWorker = kMaxDirectoryDepth + 24;
// The main thread's and the scan's own (the destination, the directories
// searched, the console).
constexpr rlim_t kDescriptorsOfTheRun = 64;

// As many workers as the process's descriptors can serve, at most wanted:
// a worker that ran out of them would extract less than one image after
// another does, so fewer workers wait for them instead. The soft limit is
// raised to the hard one first, as nothing here uses select().
int WorkersTheDescriptorsAllow(int wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t spare =
      limit.rlim_cur > kDescriptorsOfTheRun ? limit.rlim_cur - kDescriptorsOfTheRun : 0;
  const rlim_t allowed = std::max<rlim_t>(spare / kDescriptorsPerWorker, 1);
  return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), allowed));
}

}  // namespace

std::size_t ImageJobs::DescriptorsCommonlyHeld(int workers) {
  constexpr std::size_t kCommonlyPerWorker = 24;
  return kDescriptorsOfTheRun +
         static_cast<std::size_t>(std::clamp(workers, 1, kMaxWorkers)) * kCommonlyPerWorker;
}

ImageJobs::ImageJobs(const BatchRun& run, int workers)
    : workers_(WorkersTheDescriptorsAllow(std::clamp(workers, 1, kMaxWorkers))),
      stopped_(run.stopped) {
  if (run.destination_dir != nullptr) destination_ = IdentityOfFd(run.destination_dir->Fd());
  const bool converts = run.plan.keep_conversions;
  const bool lists = run.plan.Lists();
  writes_ = converts || !lists;
  files_in_destination_ = converts || (!lists && !run.plan.folder_per_image);
}

ImageJobs::~ImageJobs() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    scan_ended_ = true;
  }
  work_.notify_all();
  shown_.notify_all();
  room_.notify_all();
  if (scan_thread_.joinable()) scan_thread_.join();
  for (std::thread& thread : worker_threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ImageJobs::Run(
    const std::function<void(RunOutcome& scan_outcome, Reporter& scan_reporter)>& scan,
    RunOutcome& outcome, Reporter& live) {
  {
    // The scan takes no signal, nor do the workers it starts: the main
    // thread's handlers undo what must be undone.
    const SignalsKeptFromNewThreads kept;
    scan_thread_ = std::thread([this, &scan] {
      RunOutcome scan_outcome;
      StartScanPiece(scan_outcome);
      scan(scan_outcome, scan_reporter_);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The images the scan found last still call their workers if the
        // first one proves slow.
        AwaitStartingWorkers(lock, room_, [this] {
          return demand_.Measured() || waiting_.empty() || started_ >= workers_;
        });
        scan_piece_->outcome = std::move(scan_outcome);
        scan_piece_->log.End();
        scan_ended_ = true;
      }
      work_.notify_all();
      shown_.notify_all();
    });
  }
  ShowInOrder(outcome, live);
  scan_thread_.join();
  // The scan has ended: no worker is started any more.
  for (std::thread& thread : worker_threads_) thread.join();
  worker_threads_.clear();
}

void ImageJobs::StartWorkersIfNeeded() {
  // Called with mutex_ held.
  if (!demand_.Slow(std::chrono::steady_clock::now())) return;
  int more = WorkersToStart(waiting_.size(), idle_, main_at_, started_, workers_);
  if (more == 0) return;
  // The workers take no signal: the main thread's handlers undo what must
  // be undone.
  const SignalsKeptFromNewThreads kept;
  for (; more > 0; --more) {
    ++started_;
    worker_threads_.emplace_back([this] { Work(); });
  }
}

template <class Ready>
void ImageJobs::AwaitStartingWorkers(std::unique_lock<std::mutex>& lock,
                                     std::condition_variable& changed, Ready ready) {
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    const std::optional<WorkerDemand::Clock::time_point> deadline = demand_.EarlyDeadline(now);
    if (!deadline || demand_.Slow(now)) {
      StartWorkersIfNeeded();
      changed.wait(lock, ready);
      return;
    }
    changed.wait_until(lock, *deadline);
  }
}

void ImageJobs::Measured(std::chrono::nanoseconds took) {
  const bool was_quick = demand_.Quick();
  demand_.Handled(took);
  if (was_quick && !demand_.Quick()) work_.notify_all();
  // The scan may be waiting for the early images to be handled.
  if (demand_.HandledSoFar() == 2) room_.notify_all();
  StartWorkersIfNeeded();
}

void ImageJobs::StartScanPiece(RunOutcome& scan_outcome) {
  auto piece = std::make_unique<Piece>();
  Piece* const next = piece.get();
  scan_reporter_.RecordInto(&next->log);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (scan_piece_ != nullptr) {
      scan_piece_->outcome = std::exchange(scan_outcome, RunOutcome{});
      scan_piece_->log.End();
    }
    scan_piece_ = next;
    pieces_.push_back(std::move(piece));
  }
  shown_.notify_one();
}

void ImageJobs::Found(const BatchRun& run, RunOutcome& scan_outcome, FileHandle handle,
                      ImageName name) {
  {
    // An image is opened only once it enters the window of images handled
    // ahead of the drawing: descriptors and memory follow the workers, not
    // the number of images the scan finds.
    std::unique_lock<std::mutex> lock(mutex_);
    AwaitStartingWorkers(lock, room_, [this] { return images_ < drawn_ + Ahead() || scan_ended_; });
  }
  auto piece = std::make_unique<Piece>();
  piece->run.emplace(run);
  piece->name = std::move(name);
  // The job reads through a descriptor of its own, closed when it is done.
  const int own = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  Piece* const job = piece.get();
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    scan_piece_->outcome = std::exchange(scan_outcome, RunOutcome{});
    scan_piece_->log.End();
    scan_piece_ = nullptr;
    job->image = images_++;
    job->handle = static_cast<FileHandle>(own);
    pieces_.push_back(std::move(piece));
    if (own >= 0) {
      waiting_.push_back(job);
      StartWorkersIfNeeded();
      wake = idle_ > 0 && !demand_.Quick();
    }
  }
  if (own < 0) {
    // No descriptor left: the file is said to be what cannot be opened.
    const std::string reason = std::strerror(errno);
    scan_reporter_.RecordInto(&job->log);
    scan_reporter_.CannotOpen(job->name);
    job->outcome.Fail(job->name.HostPath(), reason);
    turns_.Finished(job->image);
    job->log.End();
  }
  // One worker for the one job: the others sleep on.
  if (wake) work_.notify_one();
  StartScanPiece(scan_outcome);
}

void ImageJobs::Work() {
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // While images prove quick the main thread takes them all. A run the
      // user has ended takes its images off the queue at once: each is over
      // before it starts, and the drawing drops them.
      ++idle_;
      work_.wait(lock, [this] {
        if (waiting_.empty()) return scan_ended_;
        return !demand_.Quick() || Stopped();
      });
      --idle_;
      if (waiting_.empty()) return;
      piece = waiting_.front();
      waiting_.pop_front();
      demand_.Taken(std::chrono::steady_clock::now());
    }
    Handle(*piece);
  }
}

void ImageJobs::Handle(Piece& piece) {
  RecordingReporter recording(&piece.log);
  HandleImage(piece, recording, false);
  piece.log.End();
}

void ImageJobs::HandleImage(Piece& piece, Reporter& reporter, bool here) {
  const auto start = std::chrono::steady_clock::now();
  HandleFoundFile(FoundFile{*piece.run, piece.outcome, piece.handle, piece.name, reporter,
                            JobTurn(&turns_, piece.image)});
  const auto took = std::chrono::steady_clock::now() - start;
  close(piece.handle);
  turns_.Finished(piece.image);
  const std::lock_guard<std::mutex> lock(mutex_);
  // Done with it: the main thread is no longer one of the N at work.
  if (here) main_at_ = MainAt::kImage;
  Measured(took);
}

void ImageJobs::ShowInOrder(RunOutcome& outcome, Reporter& live) {
  std::vector<ShownValue> values;
  for (;;) {
    Piece* piece = nullptr;
    bool here = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      main_at_ = MainAt::kScan;
      shown_.wait(lock, [this] { return !pieces_.empty() || scan_ended_; });
      if (pieces_.empty()) break;
      piece = pieces_.front().get();
      // An image no worker has taken is the first one waiting.
      here = piece->run && !waiting_.empty() && waiting_.front() == piece;
      if (here) {
        waiting_.pop_front();
        demand_.Taken(std::chrono::steady_clock::now());
      }
      main_at_ = here ? MainAt::kHandling : piece->run ? MainAt::kImage : MainAt::kScan;
    }
    // What the user ended no longer counts: the status is that of the
    // images drawn before.
    const bool counted = !Stopped();
    if (here) {
      HandleImage(*piece, live, true);
    } else {
      ReplayedReporter replayed(live);
      for (;;) {
        bool ended = false;
        if (piece->log.TakeReady(values, ended)) {
          for (ShownValue& value : values) replayed.Show(value);
          values.clear();
          continue;
        }
        if (ended) break;
        // What is drawn is seen while the head image goes on.
        live.Flush();
        piece->log.AwaitMore();
      }
    }
    if (counted) outcome.Absorb(piece->outcome);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (piece->run) {
      ++drawn_;
      // The scan is woken when half the window is free, not for each image.
      if (images_ - drawn_ <= Ahead() / 2) room_.notify_one();
    }
    pieces_.pop_front();
  }
  // The workers waiting for images the main thread took may end.
  work_.notify_all();
}

void ImageJobs::BeforeNamedEntry(const std::string& host_directory, std::string_view name) {
  if (!writes_) return;
  const Result<HostDir> dir = HostDir::OpenHostPath(host_directory.empty() ? "." : host_directory);
  if (dir) BeforeLooking(*dir, Look::kNamedEntry, name);
}

void ImageJobs::BeforeLooking(const HostDir& dir, Look look, std::string_view name) {
  if (!writes_) return;
  const Place place = PlaceOf(dir);
  if (place == Place::kElsewhere) return;
  const bool is_destination = place == Place::kDestination;
  // Below the destination an image may have written anything. In the
  // destination itself, /D makes only directories (the files found there
  // stay as they are); .IMA files and one tree for all make files too.
  bool could_change = !is_destination || look == Look::kSubdirectories || files_in_destination_;
  if (!could_change && look == Look::kNamedEntry) {
    struct stat st;
    could_change =
        fstatat(dir.Fd(), std::string(name).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode);
  }
  if (!could_change) return;
  std::size_t queued = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queued = images_;
  }
  turns_.AwaitFinished(queued);
}

ImageJobs::Place ImageJobs::PlaceOf(const HostDir& dir) {
  const std::optional<FileIdentity> here = dir.Identity();
  if (!destination_ || !here) return Place::kElsewhere;
  if (here == destination_) return Place::kDestination;
  if (const auto known = places_.find(*here); known != places_.end()) return known->second;
  Place place = Place::kElsewhere;
  std::optional<FileIdentity> at = here;
  int fd = fcntl(dir.Fd(), F_DUPFD_CLOEXEC, 0);
  for (int climbed = 0; fd >= 0 && climbed < kMaxClimb; ++climbed) {
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
    if (fd < 0) break;
    const std::optional<FileIdentity> up = IdentityOfFd(fd);
    if (!up || up == at) break;  // the root is its own parent
    if (up == destination_) {
      place = Place::kBelow;
      break;
    }
    at = up;
  }
  if (fd >= 0) close(fd);
  places_.emplace(*here, place);
  return place;
}

}  // namespace kestra
