// libarchive, loaded the first time a file is asked whether it is an
// archive: a run over plain images never maps it, nor the libraries it
// brings along (libxml2, ICU, the compressors), which would be most of such
// a run's memory. The calls are libarchive's own, by their own names.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace kestra {

// Every call the reader makes, named once: the members below and their
// loading both come from this list.
#define KESTRA_LIBARCHIVE_CALLS(CALL)      \
  CALL(archive_read_new)                   \
  CALL(archive_read_free)                  \
  CALL(archive_read_next_header)           \
  CALL(archive_read_has_encrypted_entries) \
  CALL(archive_entry_size)                 \
  CALL(archive_entry_filetype)             \
  CALL(archive_read_support_format_zip)    \
  CALL(archive_read_support_format_tar)    \
  CALL(archive_read_support_format_raw)    \
  CALL(archive_read_support_format_rar5)   \
  CALL(archive_read_support_format_rar)    \
  CALL(archive_read_support_format_7zip)   \
  CALL(archive_read_support_filter_zstd)   \
  CALL(archive_read_support_filter_xz)     \
  CALL(archive_read_support_filter_gzip)   \
  CALL(archive_read_support_filter_bzip2)  \
  CALL(archive_read_open_fd)               \
  CALL(archive_read_data)                  \
  CALL(archive_format)                     \
  CALL(archive_filter_count)               \
  CALL(archive_filter_code)                \
  CALL(archive_entry_size_is_set)          \
  CALL(archive_entry_pathname)             \
  CALL(archive_entry_is_encrypted)

struct LibarchiveCalls {
// A name, not an expression: it takes no parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define KESTRA_LIBARCHIVE_MEMBER(name) decltype(&::name) name;
  KESTRA_LIBARCHIVE_CALLS(KESTRA_LIBARCHIVE_MEMBER)
#undef KESTRA_LIBARCHIVE_MEMBER
};

// The calls, once the library is loaded; null when it cannot be (then no
// file is taken for an archive). Loaded once per process, by whichever
// thread asks first.
const LibarchiveCalls* Libarchive();

}  // namespace kestra
