'use strict';
// Loads the program: the build with WebAssembly's SIMD (vespalun-simd.js), whose search loops
// look at 16 bytes at a time, where the browser validates a module using a SIMD instruction;
// else the plain build (vespalun.js), which every browser with WebAssembly runs. Both give the
// same answers.
(function () {
  // One function, () -> v128, whose body is i8x16.splat of i32.const 0.
  const kSimdModule = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
                                      0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,
                                      0x03, 0x02, 0x01, 0x00,
                                      0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b]);
  const program = document.createElement('script');
  const simd = typeof WebAssembly === 'object' && WebAssembly.validate(kSimdModule);
  program.src = simd ? 'vespalun-simd.js' : 'vespalun.js';
  document.body.append(program);
})();
