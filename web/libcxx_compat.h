// Included before every source of the browser build. The toolchain's C++
// library predates std::bit_cast, which its compiler already provides as a
// builtin; the desktop's library has both.
#pragma once
#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
