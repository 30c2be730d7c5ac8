// Picks the form of a service that returns its outcome where the older form,
// kept for callers that still read the flag, takes the very same arguments:
//   if (!DosfDelete(name, kWithStatus)) { ... }
// It goes with those older forms (dosfile/flag_forms.h).
#pragma once

namespace kestra {

struct WithStatus {};
inline constexpr WithStatus kWithStatus{};

}  // namespace kestra
