'use strict';
// Loads the program: the build with WebAssembly's SIMD and bulk memory (vespalun-simd.js), whose
// search loops look at 16 bytes at a time, where the browser validates a module using both;
// else the plain build (vespalun.js), which every browser with WebAssembly runs. Both give the
// same answers.
(function () {
  // One function, () -> v128, with a memory: memory.copy(0, 0, 0), then i8x16.splat of 0.
  const kSimdModule = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
                                      0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
                                      0x03, 0x02, 0x01, 0x00,
                                      0x05, 0x03, 0x01, 0x00, 0x00,
                                      0x0a, 0x12, 0x01, 0x10, 0x00,
                                      0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xfc, 0x0a, 0x00, 0x00,
                                      0x41, 0x00, 0xfd, 0x0f, 0x0b]);
  const program = document.createElement('script');
  const simd = typeof WebAssembly === 'object' && WebAssembly.validate(kSimdModule);
  program.src = simd ? 'vespalun-simd.js' : 'vespalun.js';
  document.body.append(program);
})();
