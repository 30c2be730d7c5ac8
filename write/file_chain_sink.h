// A host file as a chain copy's sink: where the extraction's copies write.
#pragma once

#include <cstdint>
#include <span>

#include "fat/chain_copy.h"
#include "write/host_file.h"

namespace kestra {

class FileChainSink final : public ChainSink {
 public:
  explicit FileChainSink(HostFile& file) : file_(file) {}
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes) override {
    Result<std::size_t> written = file_.Write(bytes);
    if (written) written_ += *written;
    return written;
  }
  // What the file took so far.
  std::uint64_t Written() const { return written_; }

 private:
  HostFile& file_;
  std::uint64_t written_ = 0;
};

}  // namespace kestra
