#include "console/terminal_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ansi_colors.h"
#include "console/host_text.h"
#include "console/terminal_guard.h"
#include "host/fatal_signals.h"
#include "host/full_io.h"
#include "text/ascii.h"

namespace kestra {

namespace {

std::string Csi(int first, int second, char final) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "\x1b[%d;%d%c", first, second, final);
  return std::string(text, static_cast<std::size_t>(n));
}

// One byte, blocking; a key, the end of input or an error all end the wait.
void ReadOneByte(int fd, unsigned char& key) {
  (void)ReadFull(fd, &key, 1);
}

// The console whose gathered output an exit() must not lose: the terminal
// guard sends it right before its reset. Process state, as the exit hook
// that reads it takes no arguments.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
TerminalConsole* flushed_at_exit = nullptr;

void FlushAtExit() {
  if (flushed_at_exit != nullptr) flushed_at_exit->Flush();
}

// Set by SIGWINCH, taken by the console: a signal handler can only leave a
// mark for the program, and the window is the process's one.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t window_resized = 0;

void NoteResize(int /*signal*/) {
  window_resized = 1;
}

// Every other call goes on after the handler (SA_RESTART); poll() never
// does, so a key wait ends with EINTR and the pager redraws its prompt.
void FollowResizes(bool follow) {
  struct sigaction action {};
  action.sa_handler = follow ? NoteResize : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

bool QueryWindowSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

TerminalConsole::TerminalConsole(const TerminalSetup& setup)
    : setup_(setup),
      columns_(setup.columns),
      rows_(setup.rows),
      column_(std::clamp(setup.start_column, 1, std::max(1, setup.columns))),
      row_(std::clamp(setup.start_row, 1, std::max(1, setup.rows))) {
  // The terminal's own colours are there before anything is sent.
  if (setup_.palette == ColorPalette::kTerminal) {
    foreground_ = sent_foreground_ = AnsiForeground(kLightGray, setup_.palette);
    background_ = sent_background_ = AnsiBackground(kBlack, setup_.palette);
  }
  if (setup_.follows_resize) FollowResizes(true);
  flushed_at_exit = this;
  FlushBeforeExitReset(FlushAtExit);
  // The signals are the main thread's, whose handlers reset the terminal.
  const SignalsKeptFromNewThreads kept;
  flusher_ = std::thread([this] { SendWhenQuiet(); });
}

TerminalConsole::~TerminalConsole() {
  if (flushed_at_exit == this) {
    flushed_at_exit = nullptr;
    FlushBeforeExitReset(nullptr);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.notify_one();
  }
  flusher_.join();
  if (setup_.follows_resize) FollowResizes(false);
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_ += TerminalResetSequence(setup_.colors);
  SendNow();
  ReleaseTerminalGuard(setup_.output_fd);
  UninstallConsole(this);
}

void TerminalConsole::ClearScreen() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The window may have changed size since the start; a new page is where
  // the program can follow that.
  QueryWindowSize(setup_.output_fd, columns_, rows_);
  SendColors();  // the cleared window takes the background
  pending_ += "\x1b[2J\x1b[H";
  row_text_.clear();
  column_ = 1;
  row_ = 1;
  Send();
}

void TerminalConsole::TextColor(int color) {
  if (!setup_.colors) return;
  foreground_ = AnsiForeground(color, setup_.palette);
}

void TerminalConsole::TextBackground(int color) {
  if (!setup_.colors) return;
  background_ = AnsiBackground(color, setup_.palette);
}

// Colours go out when something is drawn in them, as one sequence: a bar
// step sets four colours and draws in two of them.
void TerminalConsole::SendColors() {
  const bool foreground = foreground_ != sent_foreground_;
  const bool background = background_ != sent_background_;
  if (foreground && background) {
    pending_ += Sgr(foreground_, background_);
  } else if (foreground) {
    pending_ += Sgr(foreground_);
  } else if (background) {
    pending_ += Sgr(background_);
  }
  sent_foreground_ = foreground_;
  sent_background_ = background_;
}

void TerminalConsole::Write(std::string_view text) {
  if (text.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  row_mark_ = pending_.size();
  SendColors();
  if (IsPrintableAsciiText(text)) {
    // One cell a byte, sent as it is: the progress bar's blanks and digits,
    // most names and every message.
    for (const char c : text) {
      if (column_ > columns_) NextRow();
      pending_ += c;
      if (++column_ > columns_) NextRow();
    }
    row_text_.append(pending_, row_mark_);
    Send();
    return;
  }
  for (const TerminalGlyph& glyph : TerminalGlyphs(text, setup_.pass_gbk)) {
    // The terminal would move a wide character that does not fit to the next
    // line by itself; a blank in the last cell makes that move ours.
    if (glyph.width == 2 && column_ == columns_) {
      pending_ += ' ';
      ++column_;
    }
    if (column_ > columns_) NextRow();
    pending_ += glyph.bytes;
    column_ += glyph.width;
    if (column_ > columns_) NextRow();
  }
  row_text_.append(pending_, row_mark_);
  Send();
}

void TerminalConsole::EndLine() {
  const std::lock_guard<std::mutex> lock(mutex_);
  SendColors();  // a line scrolled in at the bottom takes the background
  NextRow();
  Send();
}

void TerminalConsole::PlaceCursor(int column, int row) {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  column_ = column;
  row_ = row;
  pending_ += Csi(row_, column_, 'H');
  row_text_.clear();
  Send();
}

void TerminalConsole::DeleteLine() {
  // Terminals differ in where DL leaves the cursor; placing it again keeps
  // it where it was.
  const std::lock_guard<std::mutex> lock(mutex_);
  SendColors();  // so does the line coming in at the bottom
  pending_ += "\x1b[M" + Csi(row_, column_, 'H');
  Send();
}

void TerminalConsole::WaitForKey() {
  Flush();
  last_key_ = 0;
  const int input = setup_.input_fd;
  if (input < 0) return;
  termios line_mode{};
  if (tcgetattr(input, &line_mode) != 0) {
    last_key_ = ReadKey(input);
    return;
  }
  // Raw enough for one key: no line editing, no echo; Ctrl-C still signals.
  termios raw = line_mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // After Ctrl-Z and fg the guard puts raw mode back and shows the row again.
  NoteRawMode(input, line_mode, row_text_);
  tcsetattr(input, TCSANOW, &raw);
  const int got = ReadKey(input);
  // The rest of a function or arrow key's sequence is no second key.
  if (got == 0x1b) tcflush(input, TCIFLUSH);
  tcsetattr(input, TCSANOW, &line_mode);
  NoteLineMode();
  last_key_ = got;
}

int TerminalConsole::ReadKey(int input) {
  unsigned char key = 0;
  if (!setup_.follows_resize) {
    ReadOneByte(input, key);
    return key;
  }
  for (;;) {
    if (window_resized != 0) return kWindowResized;
    pollfd wait{input, POLLIN, 0};
    const int ready = poll(&wait, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A key, the end of input or an error all end the wait.
    ReadOneByte(input, key);
    return key;
  }
}

void TerminalConsole::ReturnToRowStart() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_ += '\r';
  column_ = 1;
  row_text_.clear();
  Send();
}

void TerminalConsole::ClearToScreenEnd() {
  const std::lock_guard<std::mutex> lock(mutex_);
  SendColors();  // the cleared cells take the background
  // tmux takes a second CR right before the erase as a line end: a cursor
  // already in column 1 gets the erase alone.
  pending_ += column_ == 1 ? "\x1b[J" : "\r\x1b[J";
  column_ = 1;
  row_text_.clear();
  Send();
}

bool TerminalConsole::TakeResize() {
  if (window_resized == 0) return false;
  window_resized = 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  QueryWindowSize(setup_.output_fd, columns_, rows_);
  column_ = std::min(column_, columns_);
  row_ = std::min(row_, rows_);
  return true;
}

// A line end from wherever the cursor is: column 1 of the next row, and the
// window scrolls when that is below the bottom row.
void TerminalConsole::NextRow() {
  pending_ += "\r\n";
  row_text_.clear();
  row_mark_ = pending_.size();
  column_ = 1;
  ++rows_advanced_;
  if (row_ < rows_) ++row_;
}

// Output is gathered and goes out at each line end, before a key is awaited,
// at the end, when much is waiting, and when the last write is a moment
// ago: each write to a terminal costs the terminal a wake-up, and a bar drawn
// cluster by cluster would otherwise make it the slowest part of a run.
void TerminalConsole::Send() {
  if (pending_.size() >= kGatherBytes ||
      std::chrono::steady_clock::now() - last_flush_ >= kGatherTime) {
    SendNow();
    return;
  }
  if (!flusher_armed_ && !pending_.empty()) {
    flusher_armed_ = true;
    armed_at_ = std::chrono::steady_clock::now();
    waiting_.notify_one();
  }
}

void TerminalConsole::SendNow() {
  last_flush_ = std::chrono::steady_clock::now();
  // A terminal that is gone takes nothing more: what it did not take is lost.
  (void)WriteFull(setup_.output_fd, pending_.data(), pending_.size());
  pending_.clear();
}

void TerminalConsole::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  SendNow();
}

// What waits goes out kGatherTime after its first byte, however quiet the
// program is meanwhile.
void TerminalConsole::SendWhenQuiet() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    waiting_.wait(lock, [this] { return stopping_ || flusher_armed_; });
    if (stopping_) return;
    waiting_.wait_until(lock, armed_at_ + kGatherTime, [this] { return stopping_; });
    if (stopping_) return;
    if (!pending_.empty()) SendNow();
    flusher_armed_ = false;
  }
}

}  // namespace kestra
