// What both pages (the show and the module player) do to fetch their
// program: pick the build this browser runs, and compile the wasm while it
// arrives, reporting how much has.
'use strict';

// Whether this browser has wasm SIMD: it validates a function that makes a
// 128-bit vector (i32.const 0; i32x4.splat).
function simdAvailable() {
  try {
    return WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                                10, 8, 1, 6, 0, 65, 0, 253, 17, 11]));
  } catch (error) {
    return false;
  }
}

// The program's wasm, compiled while it arrives; progress(fraction) is told
// how much has (never for a body of unknown length).
async function wasmInstantiate(url, imports, progress) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  const total = Number(response.headers.get('Content-Length')) || 0;
  let received = 0;
  const counted = new TransformStream({
    transform(chunk, controller) {
      received += chunk.length;
      if (total) progress(received / total);
      controller.enqueue(chunk);
    },
  });
  const body = response.body ? response.body.pipeThrough(counted) : await response.arrayBuffer();
  const wasm = new Response(body, {headers: {'Content-Type': 'application/wasm'}});
  if (WebAssembly.instantiateStreaming) return WebAssembly.instantiateStreaming(wasm, imports);
  return WebAssembly.instantiate(await wasm.arrayBuffer(), imports);
}
