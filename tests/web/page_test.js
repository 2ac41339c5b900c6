'use strict';
// The page in a real browser: headless chromium, driven by puppeteer-core, against the built
// folder served here on 127.0.0.1 below a path of its own. Every case fails when the page asks
// for anything outside its folder.
//   node page_test.js PAGE_DIR CASE     (NODE_PATH: the build's node_modules)
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [pageDir, caseName] = process.argv.slice(2);
const kFolder = '/vespalun/';
const kChromium = process.env.VESPALUN_CHROMIUM || '/usr/bin/chromium';
const kPrompt = 'Nom du fichier sans extension : ';
const kTimeout = 30000;
const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.txt': 'text/plain'};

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

const outside = [];

function serve() {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const inFolder = url.pathname.startsWith(kFolder);
    const name = inFolder ? decodeURIComponent(url.pathname.slice(kFolder.length)) || 'index.html'
                          : '';
    const file = path.join(pageDir, name);
    if (!inFolder || !file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) {
      if (!inFolder) outside.push(request.url);
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The terminal's rows as text, blanks as blanks, trailing blanks dropped.
async function screenRows(page) {
  return page.$eval('.xterm-rows', (rows) => Array.from(rows.children,
    (row) => row.textContent.replace(/\u00a0/g, ' ').replace(/ +$/, '')));
}

async function waitForScreen(page, wanted) {
  try {
    await page.waitForFunction((text) => document.querySelector('.xterm-rows').textContent
      .replace(/\u00a0/g, ' ').includes(text), {timeout: kTimeout}, wanted);
  } catch (error) {
    throw new Error(`"${wanted}" never showed; the screen:\n${(await screenRows(page)).join('\n')}`);
  }
}

// The rows from the first prompt on, up to the last one with text.
async function dialogue(page) {
  const rows = await screenRows(page);
  const first = rows.findIndex((row) => row.startsWith(kPrompt));
  let last = rows.length;
  while (last > 0 && rows[last - 1] === '') --last;
  return rows.slice(first, last);
}

async function typeKeys(page, text) {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(text);
}

async function addTape(page, name, bytes) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-web-'));
  const file = path.join(directory, name);
  fs.writeFileSync(file, bytes);
  const input = await page.$('#add-files');
  await input.uploadFile(file);
  await page.waitForFunction((wanted) => Array.from(document.querySelectorAll('#files tbody tr'),
    (row) => row.cells[0].textContent).includes(wanted), {timeout: kTimeout}, name);
  fs.rmSync(directory, {recursive: true});
}

async function driveFiles(page) {
  return page.$$eval('#files tbody tr', (rows) => rows.map(
    (row) => `${row.cells[0].textContent} ${row.cells[1].textContent}`));
}

async function exitStatus(page) {
  await page.waitForSelector('#after-run:not([hidden])', {timeout: kTimeout});
  const text = await page.$eval('#status', (line) => line.textContent);
  const status = /exit status (\d+)\./.exec(text);
  assert.ok(status, `no exit status in "${text}"`);
  return Number(status[1]);
}

// The bytes behind the download link of name.
async function download(page, name) {
  const bytes = await page.$$eval('#downloads a', async (links, wanted) => {
    const link = links.find((a) => a.getAttribute('download') === wanted);
    if (!link) return null;
    return Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer()));
  }, name);
  assert.ok(bytes, `no download link for ${name}`);
  return Buffer.from(bytes);
}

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
                                              `game.k7 ${kTape.length.toLocaleString('en')} bytes`]);
    await page.screenshot({path: 'web-page.png', fullPage: true});
  },

  async bad_name(page) {
    await typeKeys(page, 'abcdefghi');
    await page.keyboard.press('Enter');
    await keyWaitHolds(page);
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
    await keyWaitHolds(page);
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

  // The drive outlives a run: a missing tape is created empty there, and a name in other
  // letter case finds both images of the first run.
  async run_again(page) {
    await addTape(page, 'game.k7', kTape);
    await typeKeys(page, 'game\r');
    assert.equal(await exitStatus(page), 0);
    await page.click('#run-again');
    await page.waitForSelector('#after-run[hidden]');
    await typeKeys(page, 'nope\r');
    await waitForScreen(page, 'Fichier non trouve');
    await exitStatus(page);
    assert.ok((await driveFiles(page)).includes('nope.k7 0 bytes'));
    await page.click('#run-again');
    await typeKeys(page, 'GAME\r');
    await page.waitForFunction(() => document.querySelector('.xterm-rows').textContent
      .split('Conversion terminee').length === 3, {timeout: kTimeout});
    assert.equal(await exitStatus(page), 0);
    assert.deepEqual(await driveFiles(page), [`game.dsk ${kDisk.length} bytes`,
      `game.k7 ${kTape.length.toLocaleString('en')} bytes`, 'nope.k7 0 bytes']);
    assert.deepEqual(await page.$$eval('#downloads a', (links) => links.map((a) => a.download)),
                     ['game.dsk']);
    assert.deepEqual(await download(page, 'game.dsk'), kDisk);
  },
};

async function main() {
  assert.ok(cases[caseName], `no case ${caseName}; the cases: ${Object.keys(cases).join(', ')}`);
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}${kFolder}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: kChromium, ignoreDefaultArgs: true,
                                          args: flags, pipe: true});
  try {
    const page = await browser.newPage();
    page.on('request', (request) => {
      const url = request.url();
      if (!url.startsWith(base) && !url.startsWith('blob:') && !url.startsWith('data:')) {
        outside.push(url);
      }
    });
    page.on('pageerror', (error) => outside.push(`page error: ${error.message}`));
    page.on('console', (message) => console.error(`page: ${message.text()}`));
    await page.goto(base, {waitUntil: 'load'});
    await waitForScreen(page, kPrompt);
    await cases[caseName](page);
    assert.deepEqual(outside, [], 'the page asked for something outside its folder');
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

main().then(() => console.log(`${caseName}: passed`), (error) => {
  console.error(error);
  process.exitCode = 1;
});
