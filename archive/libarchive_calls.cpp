#include "archive/libarchive_calls.h"

#include <dlfcn.h>

#include <optional>

namespace kestra {

namespace {

template <typename Call>
bool Resolve(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(
      dlsym(library, name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return call != nullptr;
}

std::optional<LibarchiveCalls> Load() {
  // Never closed: the calls are used until the process ends.
  void* library = dlopen(KESTRA_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  LibarchiveCalls calls{};
  const bool all =
      Resolve(library, "archive_read_new", calls.archive_read_new) &&
      Resolve(library, "archive_read_free", calls.archive_read_free) &&
      Resolve(library, "archive_read_next_header", calls.archive_read_next_header) &&
      Resolve(library, "archive_read_has_encrypted_entries",
              calls.archive_read_has_encrypted_entries) &&
      Resolve(library, "archive_entry_size", calls.archive_entry_size) &&
      Resolve(library, "archive_entry_filetype", calls.archive_entry_filetype) &&
      Resolve(library, "archive_read_support_format_zip", calls.archive_read_support_format_zip) &&
      Resolve(library, "archive_read_support_format_tar", calls.archive_read_support_format_tar) &&
      Resolve(library, "archive_read_support_format_raw", calls.archive_read_support_format_raw) &&
      Resolve(library, "archive_read_support_format_rar5",
              calls.archive_read_support_format_rar5) &&
      Resolve(library, "archive_read_support_format_rar", calls.archive_read_support_format_rar) &&
      Resolve(library, "archive_read_support_format_7zip",
              calls.archive_read_support_format_7zip) &&
      Resolve(library, "archive_read_support_filter_zstd",
              calls.archive_read_support_filter_zstd) &&
      Resolve(library, "archive_read_support_filter_xz", calls.archive_read_support_filter_xz) &&
      Resolve(library, "archive_read_support_filter_gzip",
              calls.archive_read_support_filter_gzip) &&
      Resolve(library, "archive_read_support_filter_bzip2",
              calls.archive_read_support_filter_bzip2) &&
      Resolve(library, "archive_read_open_fd", calls.archive_read_open_fd) &&
      Resolve(library, "archive_read_data", calls.archive_read_data) &&
      Resolve(library, "archive_format", calls.archive_format) &&
      Resolve(library, "archive_filter_count", calls.archive_filter_count) &&
      Resolve(library, "archive_filter_code", calls.archive_filter_code) &&
      Resolve(library, "archive_entry_size_is_set", calls.archive_entry_size_is_set) &&
      Resolve(library, "archive_entry_pathname", calls.archive_entry_pathname) &&
      Resolve(library, "archive_entry_is_encrypted", calls.archive_entry_is_encrypted);
  if (!all) return std::nullopt;
  return calls;
}

}  // namespace

const LibarchiveCalls* Libarchive() {
  static const std::optional<LibarchiveCalls> loaded = Load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kestra
