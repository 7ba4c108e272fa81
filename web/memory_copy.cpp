// memcpy for the page's program. The toolchain's C library hands every copy
// of 512 bytes or more to JavaScript (a call out of the program and a typed
// array copy each), which makes the row by row copies of a frame, a few
// kilobytes each, cost more in the call than in the copy. This one copies
// in the program, 16 bytes at a time where the build has SIMD, and leaves
// only copies large enough to be worth the call to JavaScript. memmove calls
// it for buffers that do not overlap, as memcpy may assume.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

constexpr size_t ScriptCopyFrom = 64 * 1024;  // bytes from which the JavaScript copy is the faster

extern "C" {
void* emscripten_memcpy_big(void* dest, const void* src, size_t n);

// Byte loops by hand: the compiler must not turn them into a call to memcpy.
__attribute__((no_builtin)) void* memcpy(void* __restrict dest, const void* __restrict src, size_t n) {
  if (n >= ScriptCopyFrom) return emscripten_memcpy_big(dest, src, n);
  auto* to = static_cast<unsigned char*>(dest);
  const auto* from = static_cast<const unsigned char*>(src);
#if defined(__wasm_simd128__)
  for (; n >= 64; n -= 64, to += 64, from += 64) {
    v128_t a = wasm_v128_load(from), b = wasm_v128_load(from + 16);
    v128_t c = wasm_v128_load(from + 32), d = wasm_v128_load(from + 48);
    wasm_v128_store(to, a);
    wasm_v128_store(to + 16, b);
    wasm_v128_store(to + 32, c);
    wasm_v128_store(to + 48, d);
  }
  for (; n >= 16; n -= 16, to += 16, from += 16) wasm_v128_store(to, wasm_v128_load(from));
#endif
  for (; n >= 8; n -= 8, to += 8, from += 8) {
    uint64_t word;
    __builtin_memcpy_inline(&word, from, 8);
    __builtin_memcpy_inline(to, &word, 8);
  }
  for (; n > 0; n--) *to++ = *from++;
  return dest;
}
}
