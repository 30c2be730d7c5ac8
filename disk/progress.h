// How far a long piece of work has come: a conversion, the copy of a file.
// The work reports; whoever shows it (a bar on a terminal, nothing in a
// pipe) decides how.
#pragma once

namespace kestra {

class Progress {
 public:
  virtual ~Progress() = default;

  // The work has checked what it needs and begins; steps follow. Work that
  // gives up before this point has shown nothing.
  virtual void Started() {}
  // The share done so far, 0 to 1; a value outside shows as the nearer end.
  virtual void Step(double fraction) = 0;
};

// For work whose progress nobody watches.
class NoProgress final : public Progress {
 public:
  void Step(double /*fraction*/) override {}
};

}  // namespace kestra
