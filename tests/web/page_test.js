'use strict';
// The page in a real browser (page_driver.js): each case is what a user does there, and fails
// when the page asks for anything outside its folder.
//   node page_test.js PAGE_DIR CASE [python] [firefox]   (NODE_PATH: the build's node_modules;
//   python: the folder served by python3 -m http.server; firefox: in firefox-esr, not chromium)
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {kPrompt, kFirefox, withPage, screenRows, waitForScreen, dialogue, typeKeys, addFile,
       addTape, driveFiles, exitStatus, save, download, downloadDigest} = require('./page_driver.js');

const [pageDir, caseName, ...options] = process.argv.slice(2);
const browser = options.includes('firefox') ? 'firefox' : 'chromium';
const kSkipped = 77;  // CTest's SKIP_RETURN_CODE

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
const sizeText = (bytes) => `${bytes.toLocaleString('en')} byte${bytes === 1 ? '' : 's'}`;

// A report's key wait holds the run until a key comes after it.
async function keyWaitHolds(page) {
  await waitForScreen(page, 'Hit any key to return to system');
  await new Promise((resolve) => setTimeout(resolve, 700));
  assert.equal(await page.$eval('#run-again', (button) => button.hidden), true,
               'the run ended unasked');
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
    await page.screenshot({path: `web-page${browser === 'firefox' ? '-firefox' : ''}.png`,
                           fullPage: true});
  },

  // Where the browser has no SIMD, the plain build: the same conversion.
  async plain_build(page) {
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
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
    await page.waitForSelector('#run-again[hidden]');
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
    assert.deepEqual(await page.$$eval('#files button', (buttons) => buttons.map(
      (button) => button.getAttribute('aria-label'))), ['Save game.dsk', 'Remove game.dsk',
      'Remove game.k7', 'Remove nope.k7']);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },

  // A name cannot hold a tab: Tab and Shift+Tab leave the terminal and come back, and every
  // control is reached and used from the keyboard.
  async tab_leaves(page) {
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'ga');
    await page.keyboard.press('Tab');
    assert.notEqual(await focused(page), 'terminal');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focused(page), 'terminal');
    await page.keyboard.type('me\r');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual((await dialogue(page)).slice(0, 1), [`${kPrompt}game`]);
    // The run is over: the focus stays where it is.
    const reached = new Set();
    for (let step = 0; step < 20; ++step) {
      await page.keyboard.press('Tab');
      reached.add(await focused(page));
    }
    for (const control of ['add-files', 'add-folder', 'save-all', 'clear-drive', 'Save game.dsk',
                           'Remove game.dsk', 'Remove game.k7', 'run-again', 'terminal']) {
      assert.ok(reached.has(control), `${control} never had the focus: ${[...reached]}`);
    }
    while (await focused(page) !== 'Save game.dsk') await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.savedFiles['game.dsk']);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
    while (await focused(page) !== 'run-again') await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#run-again[hidden]');
    assert.equal(await focused(page), 'terminal', 'a run starts with the focus in the terminal');
  },

  // The dialogue reaches assistive technology: the prompt, the typed name and the texts are in
  // the accessibility tree, and what the run writes goes through a live region.
  async screen_reader(page) {
    await page.evaluate(() => {
      window.announced = '';
      new MutationObserver((changes) => {
        for (const change of changes) {
          const live = change.target.nodeType === Node.ELEMENT_NODE ? change.target
                                                                     : change.target.parentElement;
          if (live && live.closest('[aria-live]')) window.announced += live.textContent;
        }
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
    });
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    // The tree follows the screen a moment later.
    const wanted = [`${kPrompt}game`.trim(), 'Conversion terminee', "Merci d'avoir utilise MIRABELL"];
    let missing = wanted;
    for (let tries = 0; tries < 50 && missing.length > 0; ++tries) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const tree = JSON.stringify(await page.accessibility.snapshot({interestingOnly: false}));
      missing = wanted.filter((text) => !tree.includes(`"name":"${text}"`));
    }
    assert.deepEqual(missing, [], 'not in the accessibility tree');
    const announced = (await page.evaluate(() => window.announced)).replace(/\s+/g, ' ');
    assert.match(announced, /Conversion terminee/);
  },

  // On a phone: the document no wider than the screen with a long name on the drive, the
  // drive above the terminal, and a report row longer than the terminal is wide shown whole.
  async narrow(page) {
    await addTape(page, `${'Super_Tennis_1985_'.repeat(4)}.k7`, kTape);
    for (const width of [390, 320]) {
      await page.setViewport({width, height: 844});
      // The terminal follows the width at its next frame.
      await page.waitForFunction((wanted) => window.innerWidth === wanted &&
        document.documentElement.scrollWidth <= document.documentElement.clientWidth &&
        document.querySelector('.xterm-screen').getBoundingClientRect().right <=
          document.documentElement.clientWidth, {timeout: 5000}, width).catch(() => {});
      const layout = await page.evaluate(() => ({
        drive: document.getElementById('drive').getBoundingClientRect().top,
        terminal: document.getElementById('terminal').getBoundingClientRect().top,
        right: document.querySelector('.xterm-screen').getBoundingClientRect().right,
        width: document.documentElement.clientWidth,
        scrolled: document.documentElement.scrollWidth,
      }));
      assert.ok(layout.scrolled <= layout.width, `at ${width} px the document is ` +
                `${layout.scrolled} px wide`);
      assert.ok(layout.right <= layout.width,
                `at ${width} px the terminal ends at ${layout.right} px of ${layout.width}`);
      assert.ok(layout.drive < layout.terminal, `at ${width} px the drive is below the terminal`);
    }
    await typeKeys(page, 'abcdefghi\r');
    assert.equal(await keyWaitHolds(page), 1);
    const shown = (await screenRows(page)).join('');
    assert.match(shown, /Bad file name in module VESPALUN at address [0-9A-F]{4}:[0-9A-F]{4}/);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <=
                                        document.documentElement.clientWidth));
  },

  // Ctrl+V pastes what the clipboard holds into the name.
  async paste(page) {
    await addTape(page, 'game.k7', kTape);
    await page.browserContext().overridePermissions(new URL(page.url()).origin,
                                                    ['clipboard-read', 'clipboard-write',
                                                     'clipboard-sanitized-write']);
    await typeKeys(page, 'g');
    await page.evaluate(() => navigator.clipboard.writeText('ame'));
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyV', {commands: ['paste']});
    await page.keyboard.up('Control');
    await waitForScreen(page, `${kPrompt}game`);
    await page.keyboard.press('Enter');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual((await dialogue(page)).slice(0, 1), [`${kPrompt}game`]);
  },

  // A folder dropped from the file manager: its tape images, and those of its folders, go on
  // the drive; nothing else does.
  async folder_drop(page) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-folder-'));
    try {
      fs.writeFileSync(path.join(folder, 'game.k7'), kTape);
      fs.writeFileSync(path.join(folder, 'notes.txt'), 'not a tape');
      fs.mkdirSync(path.join(folder, 'more'));
      fs.writeFileSync(path.join(folder, 'more', 'Other.K7'), Buffer.from([1, 2, 3]));
      const session = await page.createCDPSession();
      const data = {items: [], files: [folder], dragOperationsMask: 1};
      for (const type of ['dragEnter', 'dragOver', 'drop']) {
        await session.send('Input.dispatchDragEvent', {type, x: 20, y: 20, data});
      }
      await page.waitForFunction(() => document.querySelectorAll('#files tbody tr').length === 2);
    } finally {
      fs.rmSync(folder, {recursive: true, force: true});
    }
    assert.deepEqual(await driveFiles(page), ['Other.K7 3 bytes', `game.k7 ${kTapeSize} bytes`]);
    assert.equal(await page.$eval('#drive-message', (line) => line.textContent), '');
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
  },

  // A file added under a name in other letter case replaces the one on the drive, as a run
  // would find it; a file removed, the drive cleared, and a warning before leaving with an
  // image not saved.
  async drive_files(page) {
    await addTape(page, 'Zorro.k7', kTape);
    await addTape(page, 'game.k7', kTape);
    await addTape(page, 'ZORRO.k7', tapeBlock(1, Buffer.from('XYZ')));
    assert.deepEqual(await driveFiles(page), ['ZORRO.k7 11 bytes', `game.k7 ${kTapeSize} bytes`]);
    await typeKeys(page, 'zorro\r');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await driveFiles(page), ['ZORRO.k7 11 bytes', 'game.k7 ' +
                     `${kTapeSize} bytes`, 'zorro.dsk 3 bytes']);
    assert.match(await rowState(page, 'zorro.dsk'), /not saved/);

    const dialogues = [];
    page.on('dialog', (dialog) => {
      dialogues.push(dialog.type());
      dialog.type() === 'beforeunload' ? dialog.dismiss() : dialog.accept();
    });
    // Reloading asks first while an image is not saved: staying keeps the drive.
    await page.reload({timeout: 2000}).catch(() => {});
    assert.deepEqual(dialogues, ['beforeunload']);
    assert.equal((await driveFiles(page)).length, 3);

    await page.click('#files button[aria-label="Remove game.k7"]');
    assert.deepEqual(await driveFiles(page), ['ZORRO.k7 11 bytes', 'zorro.dsk 3 bytes']);
    assert.equal(await focused(page), 'Remove zorro.dsk');
    await page.click('#clear-drive');
    assert.deepEqual(dialogues, ['beforeunload', 'confirm']);
    assert.deepEqual(await driveFiles(page), []);
    await page.reload();
    assert.deepEqual(dialogues, ['beforeunload', 'confirm'], 'asked again with nothing to lose');
  },

  // Keys typed and files added while the program loads wait for the first run.
  async type_ahead(page) {
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await dialogue(page), [`${kPrompt}game`, '', 'Conversion terminee',
                                            "Merci d'avoir utilise MIRABELL"]);
  },

  // Convert all: every tape, whatever its name, each row saying what it came to, and the .zip
  // of every image.
  async convert_all(page) {
    const images = {};
    const tapes = {
      'Super Tennis (1985).k7': tapeBlock(1, Buffer.from('tennis '.repeat(30))),
      'La bataille des étoiles, face A.K7': Buffer.concat([tapeBlock(1, kAllBytes),
                                                          tapeBlock(1, Buffer.from('A'))]),
      [`${'long name '.repeat(12)}end.k7`]: kTape,
    };
    images['Super Tennis (1985).dsk'] = Buffer.from('tennis '.repeat(30));
    images['La bataille des étoiles, face A.dsk'] = Buffer.concat([kAllBytes, Buffer.from('A')]);
    images[`${'long name '.repeat(12)}end.dsk`] = kDisk;
    for (const [name, bytes] of Object.entries(tapes)) await addTape(page, name, bytes);
    await addTape(page, 'Empty.k7', Buffer.alloc(0));
    await page.click('#convert-all');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#files tbody tr'))
      .find((row) => row.cells[0].textContent === 'Empty.k7').cells[2].textContent);
    for (const [name, bytes] of Object.entries(images)) {
      const tape = Object.keys(tapes).find((candidate) => candidate.startsWith(name.slice(0, 20)));
      assert.equal(await rowState(page, tape), `converted (${sizeText(bytes.length)}) into ${name}`);
    }
    assert.equal(await rowState(page, 'Empty.k7'), 'Fichier non trouve');
    await page.click('#save-all');
    assert.deepEqual(await zipEntries(page, 'vespalun-images.zip'), images);
  },

  // Between runs, Convert all converts a tape as a run does: the page takes its turn inside
  // it and shows how far it is. The observer reads the text when the page takes its turn: at
  // the end only, it would read what was shown last.
  async convert_all_between_runs(page) {
    await typeKeys(page, 'abcdefghi\r');
    assert.equal(await keyWaitHolds(page), 1);
    const blocks = 64 * 4096;
    const block = tapeBlock(1, Buffer.alloc(256, 0x41), 0x00);
    await addTape(page, 'Big one.k7', Buffer.concat(Array(blocks).fill(block)));
    await page.evaluate(() => {
      const text = document.getElementById('progress-text');
      window.progressShown = [];
      new MutationObserver(() => window.progressShown.push(text.textContent))
        .observe(text, {childList: true, characterData: true, subtree: true});
    });
    await page.click('#convert-all');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#files tbody tr'),
      (row) => row.cells[2].textContent).includes('converted (67,108,864 bytes) into Big one.dsk'));
    const shown = await page.evaluate(() => window.progressShown);
    assert.ok(shown.some((text) => /^Converting Big one\.k7: ([1-9]|[1-9][0-9]) %$/.test(text)),
              `the page never showed how far the tape was: ${shown}`);
  },

  // Download all: one .zip whose entries are the drive's images, byte for byte.
  async save_all(page) {
    const images = {};
    for (const [n, name] of ['tennis', 'game', '日本'].entries()) {
      const payload = Buffer.from(`image ${n} `.repeat(40)).subarray(0, 200 + n);
      await addTape(page, `${name}.k7`, tapeBlock(1, payload));
      images[`${name}.dsk`] = payload;
    }
    for (const name of Object.keys(images)) {
      if (name !== Object.keys(images)[0]) {
        await page.click('#run-again');
        await page.waitForSelector('#run-again[hidden]');
      }
      await typeKeys(page, `${name.replace('.dsk', '')}\r`);
      assert.equal(await exitStatus(page), 0);
    }
    await page.click('#save-all');
    assert.deepEqual(await zipEntries(page, 'vespalun-images.zip'), images);
    assert.deepEqual(await page.$$eval('#files tbody tr', (rows) => rows.map(
      (row) => row.cells[2].textContent).filter((state) => state)), []);
  },

  // The dark scheme and no cursor blink follow the system's settings, also when they change.
  async looks(page) {
    const looks = () => page.evaluate(() => ({
      back: getComputedStyle(document.body).backgroundColor,
      blinks: document.querySelector('#terminal .xterm-cursor-blink') !== null,
    }));
    assert.deepEqual(await looks(), {back: 'rgb(244, 244, 242)', blinks: true});
    await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'dark'},
                                     {name: 'prefers-reduced-motion', value: 'reduce'}]);
    await page.waitForFunction(() => !document.querySelector('#terminal .xterm-cursor-blink'),
                               {timeout: 5000}).catch(() => {});
    assert.deepEqual(await looks(), {back: 'rgb(22, 22, 24)', blinks: false});
  },

  // Served with the policy of doc/web.md, the page works and nothing is refused.
  async csp(page) {
    assert.equal(await page.$eval('#page-message', (line) => line.hidden), true);
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },

  // Served with default-src 'self', the page says what stops it.
  async csp_refused(page) {
    await page.waitForFunction(() => /Content-Security-Policy/.test(
      document.getElementById('page-message').textContent));
    assert.match(await page.$eval('#page-message', (line) => line.textContent),
                 /script-src directive refuses the WebAssembly of the program/);
  },
};

// What has the focus: 'terminal', a control's id, or a button's label.
async function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element.closest('#terminal')) return 'terminal';
    return element.id || element.getAttribute('aria-label') || element.textContent;
  });
}

// What the drive's list says of a file beside its name and size.
async function rowState(page, name) {
  return page.$$eval('#files tbody tr', (rows, wanted) => {
    const row = rows.find((candidate) => candidate.cells[0].textContent === wanted);
    return row ? row.cells[2].textContent : null;
  }, name);
}

// The entries of a .zip that the page saved, by name, as unzip reads them.
async function zipEntries(page, name) {
  await page.waitForFunction((wanted) => window.savedFiles[wanted], {}, name);
  const bytes = await page.evaluate(async (wanted) => Array.from(
    new Uint8Array(await window.savedFiles[wanted].arrayBuffer())), name);
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-zip-'));
  try {
    const zip = path.join(directory, name);
    fs.writeFileSync(zip, Buffer.from(bytes));
    // Python's reader takes a name as UTF-8 only where the entry says that it is.
    const listing = childProcess.execFileSync('python3', ['-c', `if True:
      import base64, json, sys, zipfile
      with zipfile.ZipFile(sys.argv[1]) as archive:
        assert archive.testzip() is None
        print(json.dumps({entry.filename: base64.b64encode(archive.read(entry)).decode()
                          for entry in archive.infolist()}))`, zip], {encoding: 'utf8'});
    return Object.fromEntries(Object.entries(JSON.parse(listing)).map(
      ([entry, base64]) => [entry, Buffer.from(base64, 'base64')]));
  } finally {
    fs.rmSync(directory, {recursive: true, force: true});
  }
}

// The Content-Security-Policy that doc/web.md gives.
function documentedPolicy() {
  const doc = fs.readFileSync(path.join(__dirname, '..', '..', 'doc', 'web.md'), 'utf8');
  const policy = /^Content-Security-Policy: (.+)$/m.exec(doc);
  assert.ok(policy, 'doc/web.md gives no Content-Security-Policy line');
  return policy[1];
}

// While vespalun.js is on its way, a tape is added and its name typed, before the program can
// take either.
async function typeAhead(page) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    // Either build of the program: the SIMD one here.
    if (!/\/vespalun(-simd)?\.js$/.test(request.url())) {
      request.continue();
      return;
    }
    const early = (async () => {
      await page.waitForSelector('.xterm-helper-textarea');
      // The page reads the file once the program is ready: it stays until the process ends.
      const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-web-'));
      process.on('exit', () => fs.rmSync(directory, {recursive: true, force: true}));
      fs.writeFileSync(path.join(directory, 'game.k7'), kTape);
      await (await page.$('#add-files')).uploadFile(path.join(directory, 'game.k7'));
      await typeKeys(page, 'game\r');
      assert.ok(!(await screenRows(page)).join('').includes(kPrompt.trim()),
                'the program was ready before the keys were typed');
    })();
    early.then(() => request.continue(), (error) => {
      console.error(error);
      request.abort();
    });
  });
}

const caseOptions = {
  type_ahead: {beforeLoad: typeAhead, prompt: false},
  csp: {headers: {'Content-Security-Policy': documentedPolicy()}},
  csp_refused: {headers: {'Content-Security-Policy': "default-src 'self'"}, prompt: false,
                pageErrors: true},
};

// A 600 MiB disk image, saved through a save dialogue into the browser's own file system and
// by downloads in parts where there is none; each compared with the image by its SHA-256.
// Every payload begins with its block's number, so that no part can stand in another's place.
async function largeImage() {
  const kBlocks = 600 * 4096;
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-large-'));
  const tape = path.join(directory, 'big.k7');
  const digest = crypto.createHash('sha256');
  const out = fs.openSync(tape, 'w');
  const header = Buffer.from([0xFF, 0xFF, 0xFF, 0x01, 0x3C, 0x01, 0x00]);
  const batch = Buffer.alloc(4096 * 264);
  for (let first = 0; first < kBlocks; first += 4096) {
    for (let n = 0; n < 4096; ++n) {
      const at = n * 264;
      header.copy(batch, at);
      batch.fill((first + n) & 0x3F, at + 7, at + 263);
      batch.writeUInt32LE(first + n, at + 7);
      batch[at + 263] = 0x99;
      digest.update(batch.subarray(at + 7, at + 263));
    }
    fs.writeSync(out, batch);
  }
  fs.closeSync(out);
  const expected = digest.digest('hex');
  const imageSize = (kBlocks * 256).toLocaleString('en');
  // The page answers while the tape is added and converted: its progress shows.
  const progressShows = (page, what) => page.waitForFunction((wanted) =>
    !document.getElementById('progress-line').hidden &&
    new RegExp(`^${wanted}: \\d+ %$`).test(document.getElementById('progress-text').textContent),
  {polling: 50}, what);
  const convert = async (page) => {
    const adding = addFile(page, tape);
    await progressShows(page, 'Adding big.k7');
    await adding;
    await typeKeys(page, 'big\r');
    await progressShows(page, 'Converting');
    assert.equal(await exitStatus(page), 0);
    assert.ok((await driveFiles(page)).includes(`big.dsk ${imageSize} bytes`));
  };
  try {
    const outsideSaved = await withPage(pageDir, async (page) => {
      await convert(page);
      await save(page, 'big.dsk');
      assert.equal(await page.evaluate(() => window.sha256Hex(window.savedFiles['big.dsk'])),
                   expected);
    }, {saving: 'opfs', timeout: 240000});
    assert.deepEqual(outsideSaved, []);

    const downloads = path.join(directory, 'downloads');
    fs.mkdirSync(downloads);
    const outsideDownloaded = await withPage(pageDir, async (page) => {
      await convert(page);
      assert.match(await rowState(page, 'big.dsk'), /in 3 parts/);
      const parts = ['big.dsk.001', 'big.dsk.002', 'big.dsk.003'];
      const sizes = [256, 256, 88].map((mebibytes) => mebibytes * 1024 * 1024);
      for (const [n, part] of parts.entries()) {
        await page.click(`#files button[aria-label="Save ${part}"]`);
        const file = path.join(downloads, part);
        while (!fs.existsSync(file) || fs.statSync(file).size !== sizes[n]) {
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        // Chromium keeps a Blob's bytes until the page's garbage collector lets it go, and
        // refuses a new one past about 500 MiB of them: a user's next click comes later.
        await page.evaluate(() => window.gc());
      }
      const joined = crypto.createHash('sha256');
      for (const part of parts) joined.update(fs.readFileSync(path.join(downloads, part)));
      assert.equal(joined.digest('hex'), expected);
      assert.equal(await rowState(page, 'big.dsk'), 'in 3 parts: join them in order');
    }, {saving: 'downloads', downloads, timeout: 240000, chromiumFlags: ['--js-flags=--expose-gc']});
    assert.deepEqual(outsideDownloaded, []);
  } finally {
    fs.rmSync(directory, {recursive: true, force: true});
  }
}

const standalone = {large_image: largeImage};

async function main() {
  if (standalone[caseName]) {
    await standalone[caseName]();
    return;
  }
  assert.ok(cases[caseName], `no case ${caseName}; the cases: ` +
            `${[...Object.keys(cases), ...Object.keys(standalone)].join(', ')}`);
  if (browser === 'firefox' && !fs.existsSync(kFirefox)) {
    console.log(`${kFirefox} is not installed (apt-get install firefox-esr): not run`);
    process.exit(kSkipped);
  }
  const extra = caseOptions[caseName] || {};
  const outside = await withPage(pageDir, cases[caseName], {
    server: options.includes('python') ? 'python' : 'node', browser,
    simd: caseName !== 'plain_build', ...extra});
  assert.deepEqual(extra.pageErrors ? outside.filter((what) => !what.startsWith('page error'))
                                    : outside, [], 'the page asked for something outside its folder');
}

main().then(() => console.log(`${caseName}: passed`), (error) => {
  console.error(error);
  process.exitCode = 1;
});
