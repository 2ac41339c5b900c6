'use strict';
// The page around vespalun: the terminal that is its console, the drive C:\ that the user fills
// with tape images, and the runs. The run is the program's main, called once for each run; it
// waits in keyByte (through Asyncify) while the user types, and the drive outlives it.
(function () {
  const kMaxColumns = 80;
  const kMinColumns = 20;
  const kRows = 25;
  const kBellMilliseconds = 120;
  const kSliceChunks = 16;  // a file is read into the drive this many chunks at a time
  // Chromium cancels the download of a Blob above about 500 MiB. Without the File System Access
  // API, an image larger than this is saved in parts of this size, and the .zip is refused.
  const kPartBytes = 256 * 1024 * 1024;
  const kNeededPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; " +
                        "style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
                        "connect-src 'self' data:";

  const pageMessage = document.getElementById('page-message');
  function tellPage(text) {
    pageMessage.textContent = text;
    pageMessage.hidden = text === '';
  }
  // What the server's policy refused, by directive: said at the top, as the page may not start.
  const refused = new Map();
  document.addEventListener('securitypolicyviolation', (event) => {
    const uri = event.blockedURI;
    const what = uri === 'wasm-eval' ? 'the WebAssembly of the program'
      : uri === 'inline' ? 'the terminal\'s styles'
      : /^(data|blob):/.test(uri) ? `${uri.split(':')[0]}: addresses` : uri;
    refused.set(event.effectiveDirective, what);
    tellPage(`The server's Content-Security-Policy stops this page: ${Array.from(refused,
      ([directive, blocked]) => `its ${directive} directive refuses ${blocked}`).join('; ')}. ` +
      `The page needs at least: ${kNeededPolicy}`);
  });

  // The terminal: at most 80 columns, fewer where the screen is narrower (the editor follows
  // the width), 25 rows; its rows and what it writes reach assistive technology.
  const terminalBox = document.getElementById('terminal');
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
  const terminal = new Terminal({cols: kMaxColumns, rows: kRows, scrollback: 1000,
                                 cursorBlink: !reducedMotion.matches, screenReaderMode: true});
  reducedMotion.addEventListener('change', () => {
    terminal.options.cursorBlink = !reducedMotion.matches;
  });
  // In screen-reader mode xterm.js leaves the typing to key events (a phone keyboard's key 229
  // included, whose text it takes from its typing area), and types nothing for text that comes
  // with no key at all: an input method's commit without composition, dictation, an emoji
  // picker. That text is typed here.
  let keyDown = false;
  document.addEventListener('keydown', () => { keyDown = true; }, true);
  document.addEventListener('keyup', () => { keyDown = false; }, true);
  window.addEventListener('blur', () => { keyDown = false; });
  terminalBox.addEventListener('input', (event) => {
    if (event.inputType === 'insertText' && event.data && !keyDown) terminal.input(event.data);
  }, true);
  const fit = new FitAddon.FitAddon();
  terminal.loadAddon(fit);
  terminal.open(terminalBox);
  function fitWidth() {
    const proposed = fit.proposeDimensions();
    if (!proposed || !Number.isFinite(proposed.cols)) return;
    const columns = Math.max(kMinColumns, Math.min(kMaxColumns, proposed.cols));
    if (columns !== terminal.cols) terminal.resize(columns, kRows);
  }
  new ResizeObserver(fitWidth).observe(terminalBox);
  fitWidth();

  // A name cannot hold a tab: Tab and Shift+Tab move the focus, as everywhere in the page. The
  // paste keys are the browser's, which hands the text to the terminal as typed keys.
  terminal.attachCustomKeyEventHandler((event) => {
    const command = event.ctrlKey || event.metaKey;
    if (event.key === 'Tab' && !command && !event.altKey) return false;
    if (command && !event.altKey && event.key.toLowerCase() === 'v') return false;
    if (event.shiftKey && !command && event.key === 'Insert') return false;
    return true;
  });

  // The bytes the terminal sends for keys, as a terminal of Linux sends them, waiting to be read.
  // Keys typed before the program is ready wait for the first run.
  const keyBytes = [];
  let wakeReader = null;
  const encoder = new TextEncoder();
  terminal.onData((data) => {
    for (const byte of encoder.encode(data)) keyBytes.push(byte);
    if (wakeReader) wakeReader();
  });
  terminal.onBell(() => {
    terminalBox.classList.add('bell');
    setTimeout(() => terminalBox.classList.remove('bell'), kBellMilliseconds);
  });
  terminal.focus();

  // The next key byte, or -1 when none comes within timeoutMs (< 0: as long as it takes).
  function keyByte(timeoutMs) {
    hideProgress();
    if (keyBytes.length > 0) return Promise.resolve(keyBytes.shift());
    return new Promise((resolve) => {
      let timer = null;
      wakeReader = () => {
        wakeReader = null;
        if (timer !== null) clearTimeout(timer);
        resolve(keyBytes.shift());
      };
      if (timeoutMs >= 0) {
        timer = setTimeout(() => {
          wakeReader = null;
          resolve(-1);
        }, timeoutMs);
      }
    });
  }

  const fileRows = document.querySelector('#files tbody');
  const noFiles = document.getElementById('no-files');
  const driveMessage = document.getElementById('drive-message');
  const statusLine = document.getElementById('status');
  const runAgain = document.getElementById('run-again');
  const progressLine = document.getElementById('progress-line');
  const progressBar = document.getElementById('progress');
  const progressText = document.getElementById('progress-text');
  const saveAllButton = document.getElementById('save-all');
  const clearButton = document.getElementById('clear-drive');
  const convertAllButton = document.getElementById('convert-all');

  const sizeText = (bytes) => `${bytes.toLocaleString('en')} byte${bytes === 1 ? '' : 's'}`;
  const isImage = (name) => name.toLowerCase().endsWith('.dsk');
  const isTape = (name) => name.toLowerCase().endsWith('.k7');
  const caseless = (name) => name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

  // Where a long step is, shown at each slice of it: the page repaints in between.
  function showProgress(what, done, total) {
    progressLine.hidden = false;
    progressBar.value = total > 0 ? done / total : 0;
    progressText.textContent = `${what}: ${Math.floor(total > 0 ? 100 * done / total : 0)} %`;
  }
  function hideProgress() {
    progressLine.hidden = true;
  }
  const nextFrame = () => new Promise((resolve) => setTimeout(resolve, 0));

  // What the drive's rows say beyond name and size, by the name's letters a-z in either case:
  // a tape's outcome of Convert all, the change of an image that was saved.
  const outcomes = new Map();
  const savedChange = new Map();
  const drive = {
    files() {
      const files = [];
      const count = Module._vespalun_drive_count();
      for (let n = 0; n < count; ++n) {
        files.push({
          name: Module.UTF8ToString(Module._vespalun_drive_name(n) >>> 0),
          size: Module._vespalun_drive_size(n),
          changed: Module._vespalun_drive_changed(n),
        });
      }
      return files;
    },
    // An image written by a run since it was last saved; images added by the user are theirs.
    unsaved(file) {
      return isImage(file.name) && file.changed > 0 &&
             (savedChange.get(caseless(file.name)) || 0) < file.changed;
    },
    unsavedImages() {
      return drive.files().filter((file) => drive.unsaved(file));
    },
  };

  // The bytes of a file the page holds, from start to end, as views of the drive's chunks;
  // good until the module's memory grows.
  function entryViews(entry, start, end) {
    const chunkBytes = Module._vespalun_drive_chunk_bytes();
    const views = [];
    for (let at = start; at < end;) {
      const chunk = Module._vespalun_drive_entry_chunk(entry, Math.floor(at / chunkBytes)) >>> 0;
      if (chunk === 0) throw new Error('it changed while it was saved');
      const offset = at % chunkBytes;
      const length = Math.min(chunkBytes - offset, end - at);
      views.push(Module.HEAPU8.subarray(chunk + offset, chunk + offset + length));
      at += length;
    }
    return views;
  }

  // The file of that name held while use works with it, even if it leaves the drive meanwhile.
  // By name: the drive's order changes as runs and the user add files.
  async function withHeld(name, use) {
    const n = drive.files().findIndex((file) => file.name === name);
    if (n < 0) throw new Error('it is no longer on the drive');
    const entry = Module._vespalun_drive_hold(n) >>> 0;
    if (entry === 0) throw new Error('no memory to hold it');
    try {
      return await use(entry, Module._vespalun_drive_entry_size(entry));
    } finally {
      Module._vespalun_drive_release(entry);
    }
  }

  // A save dialogue of the File System Access API; null when the user cancels it.
  async function pickSaveFile(name) {
    try {
      return await window.showSaveFilePicker({suggestedName: name});
    } catch (error) {
      if (error.name === 'AbortError') return null;
      throw error;
    }
  }

  // Bytes downloaded through a link, one at a time: the last one's Blob goes when the next
  // is made, so that two large parts never stand in memory together.
  let lastDownload = null;
  function download(name, parts) {
    if (lastDownload) URL.revokeObjectURL(lastDownload);
    lastDownload = URL.createObjectURL(new Blob(parts, {type: 'application/octet-stream'}));
    const link = document.createElement('a');
    link.href = lastDownload;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  }

  const canPickFiles = () => typeof window.showSaveFilePicker === 'function';
  const partCount = (size) => Math.max(1, Math.ceil(size / kPartBytes));
  const partName = (name, part) => `${name}.${String(part + 1).padStart(3, '0')}`;

  // A file saved: written chunk by chunk where the browser lets the page write a file,
  // else downloaded whole, or as one of its parts when it is larger than one download holds.
  async function saveFile(file, part) {
    await withHeld(file.name, async (entry, size) => {
      if (canPickFiles()) {
        const handle = await pickSaveFile(file.name);
        if (!handle) return;
        const writable = await handle.createWritable();
        try {
          const chunkBytes = Module._vespalun_drive_chunk_bytes();
          for (let at = 0; at < size; at += chunkBytes) {
            showProgress(`Saving ${file.name}`, at, size);
            // A copy: the module's memory may grow while the write waits.
            const [view] = entryViews(entry, at, Math.min(size, at + chunkBytes));
            await writable.write(view.slice());
          }
          await writable.close();
        } catch (error) {
          await writable.abort();
          throw error;
        } finally {
          hideProgress();
        }
      } else if (part === undefined) {
        download(file.name, entryViews(entry, 0, size));
      } else {
        const start = part * kPartBytes;
        download(partName(file.name, part), entryViews(entry, start, Math.min(size, start + kPartBytes)));
        if (part + 1 < partCount(size)) return;
      }
      savedChange.set(caseless(file.name), file.changed);
    });
  }

  // Every image on the drive in one .zip, stored as it is (the images hardly compress).
  async function saveAll() {
    const images = drive.files().filter((file) => isImage(file.name));
    if (images.length === 0) {
      driveMessage.textContent = 'No disk image on the drive yet.';
      return;
    }
    const total = images.reduce((sum, file) => sum + file.size, 0);
    let handle = null;
    if (canPickFiles()) {
      handle = await pickSaveFile('vespalun-images.zip');
      if (!handle) return;
    } else if (total > kPartBytes) {
      driveMessage.textContent = `The images come to ${sizeText(total)}, more than this ` +
        `browser downloads at once (${sizeText(kPartBytes)}): save them one by one.`;
      return;
    }
    const pieces = [];
    let failure = null;
    const zip = new fflate.Zip((error, data) => {
      if (error) failure = error;
      else pieces.push(data);
    });
    const writable = handle ? await handle.createWritable() : null;
    const flush = async () => {
      if (failure) throw failure;
      if (!writable) return;
      for (const piece of pieces.splice(0)) await writable.write(piece);
    };
    try {
      let done = 0;
      const chunkBytes = Module._vespalun_drive_chunk_bytes();
      for (const image of images) {
        await withHeld(image.name, async (entry, size) => {
          const member = new fflate.ZipPassThrough(image.name);
          zip.add(member);
          if (size === 0) member.push(new Uint8Array(0), true);
          for (let at = 0; at < size; at += chunkBytes) {
            showProgress('Making the .zip', done + at, total);
            const end = Math.min(size, at + chunkBytes);
            const [view] = entryViews(entry, at, end);
            member.push(view.slice(), end === size);
            await flush();
          }
        });
        done += image.size;
      }
      zip.end();
      await flush();
      if (writable) await writable.close();
      else download('vespalun-images.zip', pieces);
    } catch (error) {
      if (writable) await writable.abort();
      throw error;
    } finally {
      hideProgress();
    }
    for (const image of images) savedChange.set(caseless(image.name), image.changed);
    showDrive();
  }

  function button(text, label, action) {
    const control = document.createElement('button');
    control.type = 'button';
    control.textContent = text;
    if (label) control.setAttribute('aria-label', label);
    control.addEventListener('click', action);
    return control;
  }

  // Runs a step of the user's, saying what went wrong rather than leaving it to the console.
  async function userStep(what, step) {
    try {
      await step();
    } catch (error) {
      hideProgress();
      driveMessage.textContent = `${what}: ${error.message}`;
    }
  }

  function showDrive() {
    fileRows.replaceChildren();
    const files = drive.files();
    for (const file of files) {
      const row = fileRows.insertRow();
      row.insertCell().textContent = file.name;
      row.insertCell().textContent = sizeText(file.size);
      const state = row.insertCell();
      const actions = document.createElement('div');
      actions.className = 'actions';
      row.insertCell().append(actions);
      if (isImage(file.name)) {
        state.textContent = drive.unsaved(file) ? 'not saved' : '';
        const parts = canPickFiles() ? 1 : partCount(file.size);
        if (parts === 1) {
          actions.append(button('Save', `Save ${file.name}`,
            () => userStep(`Not saved: ${file.name}`, () => saveFile(file).then(showDrive))));
        } else {
          state.textContent = `${state.textContent} in ${parts} parts: join them in order`.trim();
          for (let part = 0; part < parts; ++part) {
            const name = partName(file.name, part);
            actions.append(button(`Part ${part + 1}`, `Save ${name}`,
              () => userStep(`Not saved: ${name}`, () => saveFile(file, part).then(showDrive))));
          }
        }
      } else {
        state.textContent = outcomes.get(caseless(file.name)) || '';
      }
      actions.append(button('Remove', `Remove ${file.name}`, () => removeFile(file, row)));
    }
    noFiles.hidden = files.length > 0;
    saveAllButton.disabled = !files.some((file) => isImage(file.name));
    clearButton.disabled = files.length === 0;
  }

  const unsavedWarning = (files) => `${files.map((file) => file.name).join(', ')} ` +
    `${files.length === 1 ? 'is' : 'are'} not saved: remove anyway?`;

  function removeFile(file, row) {
    if (drive.unsaved(file) && !window.confirm(unsavedWarning([file]))) return;
    // The row's place keeps the focus: the next row's Remove, else the file input.
    const next = row.nextElementSibling ? row.rowIndex - 1 : -1;
    const n = drive.files().findIndex((candidate) => candidate.name === file.name);
    if (n >= 0) Module._vespalun_drive_remove(n);
    outcomes.delete(caseless(file.name));
    showDrive();
    const buttons = fileRows.querySelectorAll('tr .actions button:last-child');
    (next >= 0 && buttons[next] ? buttons[next] : document.getElementById('add-files')).focus();
  }

  clearButton.addEventListener('click', () => {
    const unsaved = drive.unsavedImages();
    if (unsaved.length > 0 && !window.confirm(unsavedWarning(unsaved))) return;
    Module._vespalun_drive_clear();
    outcomes.clear();
    driveMessage.textContent = '';
    showDrive();
    document.getElementById('add-files').focus();
  });
  saveAllButton.addEventListener('click', () => userStep('No .zip', saveAll));
  window.addEventListener('beforeunload', (event) => {
    if (isReady && drive.unsavedImages().length > 0) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // name as a C string in the module's memory while use works with its address (until the
  // promise it gives settles): what use gives, or null where there is no memory for it.
  function withName(name, use) {
    const bytes = encoder.encode(name);
    const text = Module._malloc(bytes.length + 1) >>> 0;
    if (text === 0) return null;
    let result;
    try {
      Module.HEAPU8.set(bytes, text);
      Module.HEAPU8[text + bytes.length] = 0;
      result = use(text);
    } catch (error) {
      Module._free(text);
      throw error;
    }
    if (result instanceof Promise) return result.finally(() => Module._free(text));
    Module._free(text);
    return result;
  }

  // The staged file put on the drive as name, or dropped without a name. Called directly, never
  // through ccall: while the run waits for a key, ccall would take any call for the run going
  // on.
  function putStaged(staged, name) {
    if (name === null) return Module._vespalun_drive_put(staged, 0);
    return withName(name, (text) => Module._vespalun_drive_put(staged, text));
  }

  // A file of the user's put on the drive under its own name, in place of one whose name
  // differs from it only in letter case; it is read whole before a run can see it.
  async function addFile(file) {
    const staged = Module._vespalun_drive_stage(file.size) >>> 0;
    if (staged === 0) throw new Error(`no memory for its ${sizeText(file.size)}`);
    try {
      // Read a slice of the file at a time, into as many of the drive's chunks.
      const chunkBytes = Module._vespalun_drive_chunk_bytes();
      const sliceBytes = kSliceChunks * chunkBytes;
      for (let offset = 0; offset < file.size; offset += sliceBytes) {
        showProgress(`Adding ${file.name}`, offset, file.size);
        const slice = new Uint8Array(await file.slice(offset, offset + sliceBytes).arrayBuffer());
        for (let at = 0; at < slice.length; at += chunkBytes) {
          const chunk = Module._vespalun_drive_entry_chunk(staged, (offset + at) / chunkBytes);
          if (chunk === 0) throw new Error('its bytes do not fit the drive');
          Module.HEAPU8.set(slice.subarray(at, at + chunkBytes), chunk >>> 0);
        }
      }
    } catch (error) {
      putStaged(staged, null);
      if (error.name === 'NotFoundError' || error.name === 'NotReadableError') {
        throw new Error('the browser cannot read it (a folder, or a file moved since?)');
      }
      throw error;
    }
    if (!putStaged(staged, file.name)) throw new Error('no memory for its name');
    outcomes.delete(caseless(file.name));
  }

  // Files are added one after another, and a run starts once those asked for are on the drive.
  let adding = Promise.resolve();
  function addFiles(files, notes = []) {
    adding = adding.then(() => addNow(files, notes));
    return adding;
  }
  async function addNow(files, notes) {
    await ready;
    const refused = [];
    for (const file of files) {
      try {
        await addFile(file);
      } catch (error) {
        refused.push(`${file.name}: ${error.message}`);
      }
      await nextFrame();
    }
    hideProgress();
    if (refused.length > 0) notes.push(`Not added: ${refused.join('; ')}`);
    driveMessage.textContent = notes.join(' ');
    showDrive();
  }

  // The tape images of a dropped folder and of the folders in it.
  async function tapesIn(folder) {
    const tapes = [];
    const reader = folder.createReader();
    for (;;) {
      const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (entries.length === 0) return tapes;
      for (const entry of entries) {
        if (entry.isDirectory) tapes.push(...await tapesIn(entry));
        else if (isTape(entry.name)) tapes.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
      }
    }
  }

  // What was dropped: files as they are, folders for their tape images. The items are only
  // readable while the drop event lasts, so they are taken out at once.
  async function addDropped(items) {
    const files = [];
    const notes = [];
    for (const {entry, file} of items) {
      if (entry && entry.isDirectory) {
        try {
          const tapes = await tapesIn(entry);
          files.push(...tapes);
          if (tapes.length === 0) notes.push(`The folder ${entry.name} holds no tape image (.k7).`);
        } catch (error) {
          notes.push(`The folder ${entry.name} cannot be read: ${error.message}.`);
        }
      } else if (file) {
        files.push(file);
      }
    }
    await addFiles(files, notes);
  }

  const picker = document.getElementById('add-files');
  picker.addEventListener('change', () => {
    const files = Array.from(picker.files);
    picker.value = '';
    addFiles(files);
  });
  const folderPicker = document.getElementById('add-folder');
  folderPicker.addEventListener('change', () => {
    const files = Array.from(folderPicker.files).filter((file) => isTape(file.name));
    folderPicker.value = '';
    addFiles(files, files.length === 0 ? ['That folder holds no tape image (.k7).'] : []);
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const transfer = event.dataTransfer;
    if (!transfer) return;
    const items = Array.from(transfer.items).filter((item) => item.kind === 'file').map((item) => ({
      entry: typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null,
      file: item.getAsFile(),
    }));
    addDropped(items);
  });

  // The run: the focus goes to the terminal when it starts. Keys typed between runs were meant
  // for no run.
  let runs = 0;
  async function run() {
    runAgain.hidden = true;
    statusLine.textContent = '';
    if (runs++ > 0) keyBytes.length = 0;
    terminal.focus();
    await adding;
    const status = await Module.ccall('main', 'number', ['number', 'number'], [0, 0],
                                      {async: true});
    hideProgress();
    statusLine.textContent = `vespalun ended with exit status ${status}.`;
    showDrive();
    runAgain.hidden = false;
  }
  runAgain.addEventListener('click', () => run());

  // Convert all: every tape on the drive, whatever its name, as vespalun-batch converts it.
  // Between runs, each tape is converted as a run is, pausing for the page to repaint; while a
  // run waits for a key it cannot be unwound twice, so each tape is one call, and the page
  // repaints between tapes.
  let converting = false;
  let convertingName = null;
  // A run is under way and not waiting for a key: its files may be any of the drive's.
  const runBusy = () => runs > 0 && runAgain.hidden && !wakeReader;
  const betweenRuns = () => runs > 0 && !runAgain.hidden;
  async function convertOne(name) {
    if (betweenRuns()) {
      return withName(name, (text) => Module.ccall('vespalun_convert_tape', 'number', ['number'],
                                                   [text], {async: true})
        .then((converted) => converted === 1));
    }
    converting = true;
    try {
      return withName(name, (text) => Module._vespalun_convert_tape(text) === 1);
    } finally {
      converting = false;
    }
  }
  async function convertAll() {
    if (runBusy()) {
      driveMessage.textContent = 'Convert all waits for the run to finish.';
      return;
    }
    const tapes = drive.files().filter((file) => isTape(file.name));
    if (tapes.length === 0) {
      driveMessage.textContent = 'No tape image (.k7) on the drive.';
      return;
    }
    driveMessage.textContent = '';
    convertAllButton.disabled = true;
    runAgain.disabled = true;
    const total = tapes.reduce((sum, tape) => sum + tape.size, 0);
    let done = 0;
    try {
      for (const tape of tapes) {
        convertingName = `Converting ${tape.name}`;
        showProgress(convertingName, done, total);
        await nextFrame();
        // A name typed meanwhile started a conversion of the run's own: this one waits.
        while (runBusy()) await new Promise((resolve) => setTimeout(resolve, 50));
        const converted = await convertOne(tape.name);
        outcomes.set(caseless(tape.name), converted === null ? 'Out of memory' : converted
          ? `converted (${sizeText(Module._vespalun_converted_bytes())}) into ` +
            Module.UTF8ToString(Module._vespalun_converted_name() >>> 0)
          : Module.UTF8ToString(Module._vespalun_converted_text() >>> 0));
        done += tape.size;
        showDrive();
      }
    } finally {
      convertingName = null;
      convertAllButton.disabled = false;
      runAgain.disabled = false;
      hideProgress();
      showDrive();
    }
  }
  convertAllButton.addEventListener('click', () => userStep('Convert all', convertAll));

  let isReady = false;
  let becomeReady = null;
  const ready = new Promise((resolve) => { becomeReady = resolve; });

  window.Module = {
    vespalunPage: {
      write: (bytes) => terminal.write(bytes),
      columns: () => terminal.cols,
      discardKeys: () => { keyBytes.length = 0; },
      keyByte,
      // Where the run is in the tape; true: it may pause for the page to repaint.
      progress: (done, total) => {
        if (total > 0 && !converting) showProgress(convertingName || 'Converting', done, total);
        return !converting;
      },
    },
    onAbort: (what) => {
      if (refused.size === 0) tellPage(`vespalun could not start: ${what}`);
    },
    onRuntimeInitialized: () => {
      if (refused.size === 0) tellPage('');
      isReady = true;
      becomeReady();
      showDrive();
      run();
    },
  };
})();
