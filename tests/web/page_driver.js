'use strict';
// The page in a real browser, for the page's tests and its measures: the built folder served on
// 127.0.0.1 below a path of its own, headless chromium driven by puppeteer-core, and what a user
// does and sees there. Every request outside the folder is noted.
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const kChromium = process.env.VESPALUN_CHROMIUM || '/usr/bin/chromium';
const kFirefox = process.env.VESPALUN_FIREFOX || '/usr/bin/firefox-esr';
const kPrompt = 'Nom du fichier sans extension : ';
const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.txt': 'text/plain'};

// The folder's parent served by node, with nothing but the folder in it, each answer with the
// headers given; the address of the folder.
function serveWithNode(folder, outside, headers = {}) {
  const prefix = `/${path.basename(folder)}/`;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const inFolder = url.pathname.startsWith(prefix);
    const name = inFolder ? decodeURIComponent(url.pathname.slice(prefix.length)) || 'index.html'
                          : '';
    const file = path.join(folder, name);
    if (!inFolder) outside.push(request.url);
    if (!inFolder || !file.startsWith(folder + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    const type = kTypes[path.extname(file)] || 'application/octet-stream';
    response.writeHead(200, {'Content-Type': type, ...headers});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}${prefix}`,
    stop: () => server.close(),
  })));
}

// The folder's parent served by python3 -m http.server, as a user serves the unpacked .zip.
function serveWithPython(folder) {
  const server = childProcess.spawn('python3', ['-u', '-m', 'http.server', '0', '--bind',
    '127.0.0.1', '--directory', path.dirname(folder)], {stdio: ['ignore', 'pipe', 'ignore']});
  return new Promise((resolve, reject) => {
    let said = '';
    server.on('error', reject);
    server.stdout.on('data', (data) => {
      said += data;
      const port = /port (\d+)/.exec(said);
      if (port) {
        resolve({url: `http://127.0.0.1:${port[1]}/${path.basename(folder)}/`,
                 stop: () => server.kill()});
      }
    });
  });
}

// A fresh headless chromium (through the DevTools protocol), or firefox-esr (through WebDriver
// BiDi, with a fresh profile of puppeteer's).
function launch(browserName, profile, protocolTimeout, chromiumFlags = []) {
  if (browserName === 'firefox') {
    return puppeteer.launch({browser: 'firefox', executablePath: kFirefox, headless: true,
                             protocolTimeout});
  }
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                 ...chromiumFlags];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  return puppeteer.launch({executablePath: kChromium, ignoreDefaultArgs: true, args: flags,
                           pipe: true, protocolTimeout});
}

// A save dialogue that the test answers itself: each file saved is kept in the page as a Blob
// in window.savedFiles, by name; 'opfs': the file is written in the origin's private file
// system, through the browser's own writable stream.
function answerSaveDialogues(where) {
  window.savedFiles = {};
  // The SHA-256 of a Blob or a File, in hexadecimal.
  window.sha256Hex = async (blob) => Array.from(
    new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer())),
    (byte) => byte.toString(16).padStart(2, '0')).join('');
  window.showSaveFilePicker = async ({suggestedName}) => {
    if (where === 'opfs') {
      const handle = await (await navigator.storage.getDirectory())
        .getFileHandle(suggestedName, {create: true});
      return {
        createWritable: async () => {
          const writable = await handle.createWritable();
          return {
            write: (data) => writable.write(data),
            close: async () => {
              await writable.close();
              window.savedFiles[suggestedName] = await handle.getFile();
            },
            abort: () => writable.abort(),
          };
        },
      };
    }
    return {
      createWritable: async () => {
        const parts = [];
        return {
          write: async (data) => { parts.push(new Uint8Array(data)); },
          close: async () => { window.savedFiles[suggestedName] = new Blob(parts); },
          abort: async () => {},
        };
      },
    };
  };
}

// Opens the page of folder in a fresh headless browser, hands it to use, and closes all;
// what the page asked for outside its folder, and its errors, are in outside afterwards.
//   saving: 'memory' or 'opfs' (answerSaveDialogues), or 'downloads': the browser has no save
//   dialogue and downloads into the folder given as downloads;
//   beforeLoad(page): called before the page is opened; prompt: wait for the first prompt.
//   browser: 'chromium' or 'firefox'. The browsers here have WebAssembly's SIMD, and the page
//   must load its SIMD build there; where simd is false, the page is told that the browser has
//   none, and must load the plain build.
async function withPage(folder, use, {server = 'node', timeout = 30000, headers = {},
                                      viewport = {width: 1280, height: 900}, saving = 'memory',
                                      downloads = null, beforeLoad = null, prompt = true,
                                      chromiumFlags = [], browser: browserName = 'chromium',
                                      simd = true} = {}) {
  const outside = [];
  const served = server === 'python' ? await serveWithPython(folder)
                                     : await serveWithNode(folder, outside, headers);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-chromium-'));
  let browser = null;
  try {
    browser = await launch(browserName, profile, 10 * timeout, chromiumFlags);
    const page = await browser.newPage();
    if (!simd) {
      // Only the page's loader asks, with a module that uses SIMD.
      await page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
    }
    page.setDefaultTimeout(timeout);
    await page.setViewport(viewport);
    await page.evaluateOnNewDocument(answerSaveDialogues, saving);
    if (saving === 'downloads') {
      await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
      const session = await page.createCDPSession();
      await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads,
                                                         eventsEnabled: true});
    }
    page.on('request', (request) => {
      const url = request.url();
      if (!url.startsWith(served.url) && !url.startsWith('blob:') && !url.startsWith('data:')) {
        outside.push(url);
      }
    });
    page.on('pageerror', (error) => outside.push(`page error: ${error.message}`));
    page.on('console', (message) => console.error(`page: ${message.text()}`));
    if (beforeLoad) await beforeLoad(page);
    await page.goto(served.url, {waitUntil: 'load'});
    if (prompt) {
      await waitForScreen(page, kPrompt);
      const program = await page.$eval('script[src^="vespalun"]', (script) => script.src);
      assert.equal(path.basename(program), simd ? 'vespalun-simd.js' : 'vespalun.js',
                   'the build that the page loaded');
    }
    await use(page);
  } finally {
    if (browser) await browser.close();
    served.stop();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  return outside;
}

// The terminal's rows as text, blanks as blanks, trailing blanks dropped.
async function screenRows(page) {
  return page.$eval('.xterm-rows', (rows) => Array.from(rows.children,
    (row) => row.textContent.replace(/\u00a0/g, ' ').replace(/ +$/, '')));
}

async function waitForScreen(page, wanted) {
  try {
    await page.waitForFunction((text) => document.querySelector('.xterm-rows').textContent
      .replace(/\u00a0/g, ' ').includes(text), {}, wanted);
  } catch (error) {
    const rows = (await screenRows(page)).join('\n');
    throw new Error(`"${wanted}" never showed; the screen:\n${rows}`);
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

// file (a path) put on the drive through the page's file input.
async function addFile(page, file) {
  const input = await page.$('#add-files');
  await input.uploadFile(file);
  await page.waitForFunction((wanted) => Array.from(document.querySelectorAll('#files tbody tr'),
    (row) => row.cells[0].textContent).includes(wanted), {}, path.basename(file));
}

async function addTape(page, name, bytes) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vespalun-web-'));
  const file = path.join(directory, name);
  fs.writeFileSync(file, bytes);
  try {
    await addFile(page, file);
  } finally {
    fs.rmSync(directory, {recursive: true});
  }
}

// The drive's list, "NAME SIZE" a file.
async function driveFiles(page) {
  return page.$$eval('#files tbody tr', (rows) => rows.map(
    (row) => `${row.cells[0].textContent} ${row.cells[1].textContent}`));
}

async function exitStatus(page) {
  await page.waitForSelector('#run-again:not([hidden])');
  const text = await page.$eval('#status', (line) => line.textContent);
  const status = /exit status (\d+)\./.exec(text);
  assert.ok(status, `no exit status in "${text}"`);
  return Number(status[1]);
}

// name saved from the drive's list, through the save dialogue that the test answers.
async function save(page, name) {
  await page.click(`#files button[aria-label="Save ${name}"]`);
  await page.waitForFunction((wanted) => window.savedFiles[wanted], {}, name);
}

// The bytes of name as the page saves them.
async function download(page, name) {
  await save(page, name);
  return Buffer.from(await page.evaluate(async (wanted) => Array.from(
    new Uint8Array(await window.savedFiles[wanted].arrayBuffer())), name));
}

// The SHA-256 of name as the page saves it, in hexadecimal.
async function downloadDigest(page, name) {
  await save(page, name);
  return page.evaluate((wanted) => window.sha256Hex(window.savedFiles[wanted]), name);
}

module.exports = {kPrompt, kFirefox, withPage, screenRows, waitForScreen, dialogue, typeKeys,
                  addFile, addTape, driveFiles, exitStatus, save, download, downloadDigest};
