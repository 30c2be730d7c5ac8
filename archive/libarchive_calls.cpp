/*
 * Fills one table of libarchive function pointers from the shared macro list, looking each name up
 * in the library that dlopen maps. Callers get the table whole, or null.
 */
#include "archive/libarchive_calls.h"

#include <dlfcn.h>

#include <optional>

namespace kestra {

namespace {

template <typename Call>
void Resolve(void* library, const char* name, Call& call, bool& all) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  call = reinterpret_cast<Call>(dlsym(library, name));
  // A single name the library lacks keeps this false to the end, and Load then gives up the whole
  // table.
  all = all && call != nullptr;
}

std::optional<LibarchiveCalls> Load() {
  // Never closed: the calls are used until the process ends.
  void* library = dlopen(KESTRA_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  LibarchiveCalls calls{};
  bool all = true;
#define KESTRA_LIBARCHIVE_RESOLVE(name) Resolve(library, #name, calls.name, all);
  KESTRA_LIBARCHIVE_CALLS(KESTRA_LIBARCHIVE_RESOLVE)
#undef KESTRA_LIBARCHIVE_RESOLVE
  if (!all) return std::nullopt;
  return calls;
}

}  // namespace

const LibarchiveCalls* Libarchive() {
  static const std::optional<LibarchiveCalls> loaded = Load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kestra
