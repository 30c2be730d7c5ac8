#include "run/image_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

ImageJobs::ImageJobs(const BatchRun& run, int workers)
    : workers_(std::clamp(workers, 1, kMaxWorkers)), stopped_(run.stopped) {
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
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ImageJobs::Run(
    const std::function<void(RunOutcome& scan_outcome, Reporter& scan_reporter)>& scan,
    RunOutcome& outcome, Reporter& live) {
  {
    // The workers and the scan take no signal: the main thread's handlers
    // undo what must be undone.
    const SignalsKeptFromNewThreads kept;
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    threads_.emplace_back([this, &scan] {
      RunOutcome scan_outcome;
      StartScanPiece(scan_outcome);
      scan(scan_outcome, scan_reporter_);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        scan_piece_->outcome = std::move(scan_outcome);
        scan_piece_->log.End();
        scan_ended_ = true;
      }
      work_.notify_all();
      shown_.notify_all();
    });
  }
  ShowInOrder(outcome, live);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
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
  auto piece = std::make_unique<Piece>();
  piece->run.emplace(run);
  piece->name = std::move(name);
  // The job reads through a descriptor of its own, closed when it is done.
  const int own = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  Piece* const job = piece.get();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    scan_piece_->outcome = std::exchange(scan_outcome, RunOutcome{});
    scan_piece_->log.End();
    scan_piece_ = nullptr;
    job->image = images_++;
    job->handle = static_cast<FileHandle>(own);
    pieces_.push_back(std::move(piece));
    if (own >= 0) waiting_.push_back(job);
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
  if (own >= 0) work_.notify_one();
  StartScanPiece(scan_outcome);
}

void ImageJobs::Work() {
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Images run ahead of the drawing only so far: what they would show
      // waits in memory until its turn, and a pager may hold that turn long.
      // A run the user has ended takes its images off the queue at once:
      // each is over before it starts, and the drawing drops them.
      work_.wait(lock, [this] {
        if (waiting_.empty()) return scan_ended_;
        return waiting_.front()->image < drawn_ + Ahead() || Stopped();
      });
      if (waiting_.empty()) return;
      piece = waiting_.front();
      waiting_.pop_front();
    }
    Handle(*piece);
  }
}

void ImageJobs::Handle(Piece& piece) {
  RecordingReporter recording(&piece.log);
  HandleFoundFile(FoundFile{*piece.run, piece.outcome, piece.handle, piece.name, recording,
                            JobTurn(&turns_, piece.image)});
  close(piece.handle);
  turns_.Finished(piece.image);
  piece.log.End();
}

void ImageJobs::ShowInOrder(RunOutcome& outcome, Reporter& live) {
  std::vector<ShownValue> values;
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      shown_.wait(lock, [this] { return !pieces_.empty() || scan_ended_; });
      if (pieces_.empty()) return;
      piece = pieces_.front().get();
    }
    // What the user ended no longer counts: the status is that of the
    // images drawn before.
    const bool counted = !Stopped();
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
    if (counted) outcome.Absorb(piece->outcome);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (piece->run) {
      ++drawn_;
      work_.notify_all();
    }
    pieces_.pop_front();
  }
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
