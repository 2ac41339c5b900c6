'use strict';
// A measure, not a test: the largest tape image that the page converts. For each size in MiB,
// a tape of 256-byte data blocks back to back is added to a fresh page and converted; the row
// says how long the adding and the conversion took and what the page answered.
//   NODE_PATH=build-web/npm/node_modules node tests/web/largest_tape.js build-web/page 256 1024
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {withPage, typeKeys, driveFiles, exitStatus, dialogue} = require('./page_driver.js');

const [pageDir, ...sizes] = process.argv.slice(2);
const kBlock = Buffer.concat([Buffer.from([0xFF, 0xFF, 0xFF, 0x01, 0x3C, 0x01, 0x00]),
                              Buffer.alloc(256, 0x41), Buffer.from([0x00])]);

function makeTape(file, mebibytes) {
  const blocks = Math.floor(mebibytes * 1024 * 1024 / kBlock.length);
  const chunk = Buffer.concat(Array(4096).fill(kBlock));
  const out = fs.openSync(file, 'w');
  for (let left = blocks; left > 0; left -= 4096) {
    fs.writeSync(out, chunk, 0, Math.min(left, 4096) * kBlock.length);
  }
  fs.closeSync(out);
  return blocks;
}

async function measure(mebibytes) {
  const directory = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(),
                                             'vespalun-tape-'));
  const tape = path.join(directory, 'big.k7');
  const blocks = makeTape(tape, mebibytes);
  let row = `${mebibytes} MiB (${fs.statSync(tape).size} bytes): `;
  try {
    await withPage(pageDir, async (page) => {
      let start = Date.now();
      await page.$('#add-files').then((input) => input.uploadFile(tape));
      await page.waitForFunction(() => document.querySelectorAll('#files tbody tr').length > 0 ||
                                       document.getElementById('drive-message').textContent);
      const message = await page.$eval('#drive-message', (line) => line.textContent);
      if (message) {
        row += `not added: ${message}`;
        return;
      }
      row += `added in ${(Date.now() - start) / 1000} s; `;
      start = Date.now();
      await typeKeys(page, 'big\r');
      // A report waits for a key.
      await page.waitForFunction(() => !document.getElementById('run-again').hidden ||
        document.querySelector('.xterm-rows').textContent.includes('Hit any key'));
      // Keys before its pause is over are thrown away.
      await new Promise((resolve) => setTimeout(resolve, 500));
      await page.keyboard.press('x');
      const status = await exitStatus(page);
      const seconds = (Date.now() - start) / 1000;
      const files = await driveFiles(page);
      const expected = `big.dsk ${(blocks * 256).toLocaleString('en')} bytes`;
      const disk = files.includes(expected) ? expected : files;
      row += `run ${seconds} s, status ${status}, ${disk}; ` +
             `${(await dialogue(page)).slice(1).filter((line) => line).join(' / ')}`;
    }, {timeout: 600000});
  } catch (error) {
    row += `failed: ${error.message.split('\n')[0]}`;
  } finally {
    fs.rmSync(directory, {recursive: true, force: true});
  }
  console.log(row);
}

(async () => {
  for (const size of sizes) await measure(Number(size));
})();
