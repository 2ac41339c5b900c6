'use strict';
// The page in a real browser (page_driver.js): each case is what a user does there, and fails
// when the page asks for anything outside its folder.
//   node page_test.js PAGE_DIR CASE [python]   (NODE_PATH: the build's node_modules; python:
//   the folder served by python3 -m http.server)
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {kPrompt, withPage, screenRows, waitForScreen, dialogue, typeKeys, addTape, driveFiles,
       exitStatus, download, downloadDigest} = require('./page_driver.js');

const [pageDir, caseName, server] = process.argv.slice(2);

// A tape image: blocks at their lead-in and marker, with bytes between them.
function tapeBlock(type, payload, trailer = 0x99) {
  return Buffer.concat([Buffer.from([0xFF, 0xFF, 0xFF, 0x01, 0x3C, type, payload.length & 0xFF]),
                        payload, Buffer.from([trailer])]);
}
const kAllBytes = Buffer.from(Array.from({length: 256}, (_, i) => i));
const kTape = Buffer.concat([
  Buffer.from([0x00, 0x12, 0xFF]),
  tapeBlock(1, kAllBytes),
  tapeBlock(2, Buffer.from('dropped')),
  Buffer.from([0xFF, 0xFF, 0x00]),
  tapeBlock(1, Buffer.from('ABC\r\n\x1a')),
]);
const kDisk = Buffer.concat([kAllBytes, Buffer.from('ABC\r\n\x1a')]);
const kTapeSize = kTape.length.toLocaleString('en');

// A report's key wait holds the run until a key comes after it.
async function keyWaitHolds(page) {
  await waitForScreen(page, 'Hit any key to return to system');
  await new Promise((resolve) => setTimeout(resolve, 700));
  assert.equal(await page.$eval('#after-run', (box) => box.hidden), true, 'the run ended unasked');
  await page.keyboard.press('x');
  return exitStatus(page);
}

const cases = {
  async converts(page) {
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'Merci');
    assert.deepEqual(await dialogue(page), [`${kPrompt}game`, '', 'Conversion terminee',
                                            "Merci d'avoir utilise MIRABELL"]);
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
    assert.deepEqual(await driveFiles(page), [`game.dsk ${kDisk.length} bytes`,
                                              `game.k7 ${kTapeSize} bytes`]);
    await page.screenshot({path: 'web-page.png', fullPage: true});
  },

  async bad_name(page) {
    await typeKeys(page, 'abcdefghi');
    await page.keyboard.press('Enter');
    assert.equal(await keyWaitHolds(page), 1);
    const rows = await dialogue(page);
    assert.equal(rows.length, 5, rows.join('\n'));
    assert.equal(rows[0], `${kPrompt}abcdefghi`);
    assert.equal(rows[1], '');
    assert.match(rows[2], /^Bad file name in module VESPALUN at address [0-9A-F]{4}:[0-9A-F]{4}$/);
    assert.deepEqual(rows.slice(3), ['', 'Hit any key to return to system']);
    assert.deepEqual(await driveFiles(page), []);
  },

  async break_key(page) {
    await typeKeys(page, 'gam');
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    assert.equal(await keyWaitHolds(page), 1);
    assert.deepEqual(await dialogue(page), [`${kPrompt}gam*Break*`,
                                            'Hit any key to return to system']);
    assert.deepEqual(await driveFiles(page), []);
  },

  async wide_name(page) {
    await addTape(page, '日本.k7', kTape);
    await typeKeys(page, '日本');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'Merci');
    const rows = await dialogue(page);
    assert.equal(rows[0].replace(/ /g, ''), `${kPrompt}日本`.replace(/ /g, ''));
    assert.deepEqual(rows.slice(1), ['', 'Conversion terminee', "Merci d'avoir utilise MIRABELL"]);
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await download(page, '日本.dsk'), kDisk);
  },

  // A file the module's memory could never hold (4 GiB and more) is refused before any of it is
  // read, not cast down to a small size and written over the module.
  async too_large(page) {
    const staged = await page.evaluate(() => [2 ** 32, 5e9, -1, NaN].map(
      (size) => Module._vespalun_drive_stage(size) >>> 0));
    assert.deepEqual(staged, [0, 0, 0, 0]);
    assert.deepEqual(await driveFiles(page), []);
  },

  // Two files dropped on the page at once, as a file manager drops them.
  async drop(page) {
    await page.evaluate((tape) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(tape)], 'game.k7'));
      transfer.items.add(new File([new Uint8Array([1, 2, 3])], 'other.k7'));
      document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                                         cancelable: true}));
    }, Array.from(kTape));
    await page.waitForFunction(() => document.querySelectorAll('#files tbody tr').length === 2);
    assert.deepEqual(await driveFiles(page), [`game.k7 ${kTapeSize} bytes`,
                                              'other.k7 3 bytes']);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },

  // A tape and a disk image of several of the drive's chunks (a mebibyte each), blocks of
  // every length, each payload its own bytes.
  async several_chunks(page) {
    const blocks = [];
    const payloads = [];
    for (let n = 0; n < 20000; ++n) {
      const payload = Buffer.from(Array.from({length: n % 256 + 1}, (_, i) => (n * 7 + i) & 0xFF));
      blocks.push(tapeBlock(n % 5 === 4 ? 2 : 1, payload));
      if (n % 5 !== 4) payloads.push(payload);
    }
    const tape = Buffer.concat(blocks);
    const disk = Buffer.concat(payloads);
    await addTape(page, 'big.k7', tape);
    await typeKeys(page, 'big\r');
    assert.equal(await exitStatus(page), 0);
    const diskSize = disk.length.toLocaleString('en');
    assert.ok((await driveFiles(page)).includes(`big.dsk ${diskSize} bytes`));
    assert.equal(await downloadDigest(page, 'big.dsk'),
                 crypto.createHash('sha256').update(disk).digest('hex'));
  },

  // The editing keys as the terminal sends them, and the bell for a 256th byte, refused.
  async editing_keys(page) {
    await addTape(page, 'game.k7', kTape);
    await page.evaluate(() => {
      const box = document.getElementById('terminal');
      window.bells = 0;
      new MutationObserver(() => { if (box.classList.contains('bell')) ++window.bells; })
        .observe(box, {attributes: true, attributeFilter: ['class']});
    });
    await typeKeys(page, 'a'.repeat(256));
    await page.waitForFunction(() => window.bells === 1);
    await waitForScreen(page, 'a'.repeat(255 - (80 - kPrompt.length) - 160));
    await page.keyboard.down('Control');
    await page.keyboard.press('u');
    await page.keyboard.up('Control');
    await typeKeys(page, 'gxmz');
    for (const key of ['Backspace', 'e', 'Home', 'ArrowRight', 'Delete', 'a', 'End', 'Enter']) {
      await page.keyboard.press(key);
    }
    await waitForScreen(page, 'Merci');
    assert.deepEqual(await dialogue(page), [`${kPrompt}game`, '', 'Conversion terminee',
                                            "Merci d'avoir utilise MIRABELL"]);
    assert.equal(await page.evaluate(() => window.bells), 1);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },

  // Bytes that drift from the usual keys (Meta with an arrow, a Linux console's function key),
  // pasted as they come: the keys a POSIX terminal's bytes give.
  async drifted_keys(page) {
    const paste = (text) => page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.querySelector('.xterm-helper-textarea').dispatchEvent(
          new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
    }, text);
    await paste('ab\x1b\x1b[Dc');
    await waitForScreen(page, `${kPrompt}abc`);
    await paste('\x15xy\x1b[[Az');
    await waitForScreen(page, `${kPrompt}xyz`);
    assert.deepEqual(await dialogue(page), [`${kPrompt}xyz`]);
  },

  // The drive outlives a run: a missing tape is created empty there, and a name in other
  // letter case finds both images of the first run.
  async run_again(page) {
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    await typeKeys(page, 'zz');  // between runs: for no run
    await page.click('#run-again');
    await page.waitForSelector('#after-run[hidden]');
    await typeKeys(page, 'nope\r');
    await waitForScreen(page, 'Fichier non trouve');
    assert.ok((await screenRows(page)).includes(`${kPrompt}nope`),
              'keys typed between runs went in');
    assert.equal(await exitStatus(page), 1);
    assert.ok((await driveFiles(page)).includes('nope.k7 0 bytes'));
    await page.click('#run-again');
    await typeKeys(page, 'GAME\r');
    await page.waitForFunction(() => document.querySelector('.xterm-rows').textContent
      .split('Conversion terminee').length === 3);
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await driveFiles(page), [`game.dsk ${kDisk.length} bytes`,
      `game.k7 ${kTapeSize} bytes`, 'nope.k7 0 bytes']);
    assert.deepEqual(await page.$$eval('#downloads a', (links) => links.map((a) => a.download)),
                     ['game.dsk']);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },
};

async function main() {
  assert.ok(cases[caseName], `no case ${caseName}; the cases: ${Object.keys(cases).join(', ')}`);
  const outside = await withPage(pageDir, cases[caseName], {server: server || 'node'});
  assert.deepEqual(outside, [], 'the page asked for something outside its folder');
}

main().then(() => console.log(`${caseName}: passed`), (error) => {
  console.error(error);
  process.exitCode = 1;
});
