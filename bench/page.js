'use strict';
// bench/page.sh's side in the browser: TAPE (NAME.k7) added to a fresh page in a headless
// browser and converted there 1 + RUNS times, the first a warm-up (WebAssembly's code tiers
// up from a baseline compiler while it runs). Prints the wall time of each counted run in
// microseconds, one a line: from the Enter after the name to the return of the program's main,
// then to the end of what the page does after a run (its list and links made again).
// Each run must end with status 0, and the warm-up's disk image have the expected SHA-256.
//   NODE_PATH=build-web/npm/node_modules node bench/page.js PAGE_DIR TAPE EXPECTED RUNS BUILD
//   [BROWSER]   (BUILD: simd, or plain: the page told that the browser has no SIMD; BROWSER:
//   chromium, or firefox: firefox-esr)
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {withPage, addFile, typeKeys, exitStatus,
       downloadDigest} = require('../tests/web/page_driver.js');

const [pageDir, tape, expectedFile, runs, build, browser = 'chromium'] = process.argv.slice(2);
const name = path.basename(tape, '.k7');
const expected = fs.readFileSync(expectedFile);

// The clock's ends, kept in the page: the Enter's key event; main's promise settling (the page
// awaits Module.ccall('main', ...) for each run); the box under the terminal shown, the last
// thing that the page does after a run.
function timeRuns() {
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') window.benchStart = performance.now();
  }, true);
  const call = Module.ccall;
  Module.ccall = (...args) => {
    const result = call(...args);
    Promise.resolve(result).then(() => { window.benchEnd = performance.now(); });
    return result;
  };
  const box = document.getElementById('after-run');
  new MutationObserver(() => { if (!box.hidden) window.benchShown = performance.now(); })
    .observe(box, {attributes: true, attributeFilter: ['hidden']});
}

async function convertAgain(page) {
  await page.click('#run-again');
  await page.waitForSelector('#after-run[hidden]');
  await page.evaluate(() => { window.benchStart = window.benchEnd = window.benchShown = null; });
  await typeKeys(page, `${name}\r`);
  assert.equal(await exitStatus(page), 0);
  await page.waitForFunction(() => window.benchEnd !== null && window.benchShown !== null);
  return page.evaluate(() => [window.benchEnd, window.benchShown].map(
    (end) => Math.round((end - window.benchStart) * 1000)).join(' '));
}

(async () => {
  await withPage(pageDir, async (page) => {
    await addFile(page, tape);
    // The first run started at load, before the clock was set: it is the warm-up.
    await page.evaluate(timeRuns);
    await typeKeys(page, `${name}\r`);
    assert.equal(await exitStatus(page), 0);
    // Checked now: chromium holds only so many large Blobs, and each run makes one.
    assert.equal(await downloadDigest(page, `${name}.dsk`),
                 crypto.createHash('sha256').update(expected).digest('hex'),
                 'the page\'s disk image differs from the expected one');
    for (let run = 0; run < Number(runs); ++run) console.log(await convertAgain(page));
  }, {timeout: 600000, simd: build === 'simd', browser});
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
