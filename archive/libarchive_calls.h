// libarchive, loaded the first time a file is asked whether it is an
// archive: a run over plain images never maps it, nor the libraries it
// brings along (libxml2, ICU, the compressors), which would be most of such
// a run's memory. The calls are libarchive's own, by their own names.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace kestra {

struct LibarchiveCalls {
  decltype(&::archive_read_new) archive_read_new;
  decltype(&::archive_read_free) archive_read_free;
  decltype(&::archive_read_next_header) archive_read_next_header;
  decltype(&::archive_read_has_encrypted_entries) archive_read_has_encrypted_entries;
  decltype(&::archive_entry_size) archive_entry_size;
  decltype(&::archive_entry_filetype) archive_entry_filetype;
  decltype(&::archive_read_support_format_zip) archive_read_support_format_zip;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
  decltype(&::archive_read_support_format_raw) archive_read_support_format_raw;
  decltype(&::archive_read_support_format_rar5) archive_read_support_format_rar5;
  decltype(&::archive_read_support_format_rar) archive_read_support_format_rar;
  decltype(&::archive_read_support_format_7zip) archive_read_support_format_7zip;
  decltype(&::archive_read_support_filter_zstd) archive_read_support_filter_zstd;
  decltype(&::archive_read_support_filter_xz) archive_read_support_filter_xz;
  decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip;
  decltype(&::archive_read_support_filter_bzip2) archive_read_support_filter_bzip2;
  decltype(&::archive_read_open_fd) archive_read_open_fd;
  decltype(&::archive_read_data) archive_read_data;
  decltype(&::archive_format) archive_format;
  decltype(&::archive_filter_count) archive_filter_count;
  decltype(&::archive_filter_code) archive_filter_code;
  decltype(&::archive_entry_size_is_set) archive_entry_size_is_set;
  decltype(&::archive_entry_pathname) archive_entry_pathname;
  decltype(&::archive_entry_is_encrypted) archive_entry_is_encrypted;
};

// The calls, once the library is loaded; null when it cannot be (then no
// file is taken for an archive). Loaded once per process, by whichever
// thread asks first.
const LibarchiveCalls* Libarchive();

}  // namespace kestra
