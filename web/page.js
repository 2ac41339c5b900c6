'use strict';
// The page around vespalun: the terminal that is its console, the drive C:\ that the user fills
// with tape images, and the runs. The run is the program's main, called once for each run; it
// waits in keyByte (through Asyncify) while the user types, and the drive outlives it.
(function () {
  const kColumns = 80;
  const kRows = 25;
  const kBellMilliseconds = 120;
  const kSliceChunks = 16;  // a file is read into the drive this many chunks at a time

  const terminalBox = document.getElementById('terminal');
  const terminal = new Terminal({cols: kColumns, rows: kRows, scrollback: 1000, cursorBlink: true});
  terminal.open(terminalBox);

  // The bytes the terminal sends for keys, as a terminal of Linux sends them, waiting to be read.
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

  // The next key byte, or -1 when none comes within timeoutMs (< 0: as long as it takes).
  function keyByte(timeoutMs) {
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
  const afterRun = document.getElementById('after-run');
  const statusLine = document.getElementById('status');
  const downloads = document.getElementById('downloads');
  let downloadUrls = [];

  const sizeText = (bytes) => `${bytes.toLocaleString('en')} byte${bytes === 1 ? '' : 's'}`;

  // The drive's files, in the program's order (byte order of their names).
  function driveFiles() {
    const files = [];
    const count = Module._vespalun_drive_count();
    for (let n = 0; n < count; ++n) {
      files.push({
        n,
        name: Module.UTF8ToString(Module._vespalun_drive_name(n) >>> 0),
        size: Module._vespalun_drive_size(n),
      });
    }
    return files;
  }

  function showDrive() {
    fileRows.replaceChildren();
    const files = driveFiles();
    for (const file of files) {
      const row = fileRows.insertRow();
      row.insertCell().textContent = file.name;
      row.insertCell().textContent = sizeText(file.size);
    }
    noFiles.hidden = files.length > 0;
  }

  // The nth file's bytes, as views of the chunks in which the drive keeps them.
  function fileParts(n, size) {
    const chunkBytes = Module._vespalun_drive_chunk_bytes();
    const parts = [];
    for (let chunk = 0; chunk * chunkBytes < size; ++chunk) {
      const start = Module._vespalun_drive_chunk(n, chunk) >>> 0;
      const length = Math.min(chunkBytes, size - chunk * chunkBytes);
      parts.push(Module.HEAPU8.subarray(start, start + length));
    }
    return parts;
  }

  // Each disk image with a link that gives its bytes as they are on the drive now.
  function showDownloads() {
    for (const url of downloadUrls) URL.revokeObjectURL(url);
    downloadUrls = [];
    downloads.replaceChildren();
    for (const file of driveFiles()) {
      if (!file.name.toLowerCase().endsWith('.dsk')) continue;
      // A Blob copies the views it is made of.
      const blob = new Blob(fileParts(file.n, file.size), {type: 'application/octet-stream'});
      const url = URL.createObjectURL(blob);
      downloadUrls.push(url);
      const link = document.createElement('a');
      link.href = url;
      link.download = file.name;
      link.textContent = file.name;
      const item = document.createElement('li');
      item.append(link, ` (${sizeText(file.size)})`);
      downloads.append(item);
    }
  }

  // The staged file put on the drive as name, or dropped without a name. Called directly, never
  // through ccall: while the run waits for a key, ccall would take any call for the run going
  // on.
  function putStaged(staged, name) {
    if (name === null) return Module._vespalun_drive_put(staged, 0);
    const bytes = encoder.encode(name);
    const text = Module._malloc(bytes.length + 1) >>> 0;
    if (text === 0) return false;
    Module.HEAPU8.set(bytes, text);
    Module.HEAPU8[text + bytes.length] = 0;
    const put = Module._vespalun_drive_put(staged, text);
    Module._free(text);
    return put;
  }

  // A file of the user's put on the drive under its own name, in place of one of that exact
  // name; it is read whole before a run can see it.
  async function addFile(file) {
    const staged = Module._vespalun_drive_stage(file.size) >>> 0;
    if (staged === 0) throw new Error(`no memory for its ${sizeText(file.size)}`);
    try {
      // Read a slice of the file at a time, into as many of the drive's chunks.
      const chunkBytes = Module._vespalun_drive_chunk_bytes();
      const sliceBytes = kSliceChunks * chunkBytes;
      for (let offset = 0; offset < file.size; offset += sliceBytes) {
        const slice = new Uint8Array(await file.slice(offset, offset + sliceBytes).arrayBuffer());
        for (let at = 0; at < slice.length; at += chunkBytes) {
          const chunk = Module._vespalun_drive_staged_chunk(staged, (offset + at) / chunkBytes);
          if (chunk === 0) throw new Error('its bytes do not fit the drive');
          Module.HEAPU8.set(slice.subarray(at, at + chunkBytes), chunk >>> 0);
        }
      }
    } catch (error) {
      putStaged(staged, null);
      throw error;
    }
    if (!putStaged(staged, file.name)) throw new Error('no memory for its name');
  }

  async function addFiles(files) {
    const refused = [];
    for (const file of files) {
      try {
        await addFile(file);
      } catch (error) {
        refused.push(`${file.name}: ${error.message}`);
      }
    }
    driveMessage.textContent = refused.length > 0 ? `Not added: ${refused.join('; ')}` : '';
    showDrive();
    terminal.focus();
  }

  const picker = document.getElementById('add-files');
  picker.addEventListener('change', () => {
    const files = Array.from(picker.files);
    picker.value = '';
    addFiles(files);
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (event.dataTransfer) addFiles(Array.from(event.dataTransfer.files));
  });

  async function run() {
    afterRun.hidden = true;
    // Keys typed between runs were meant for no run.
    keyBytes.length = 0;
    terminal.focus();
    const status = await Module.ccall('main', 'number', ['number', 'number'], [0, 0],
                                      {async: true});
    statusLine.textContent = `vespalun ended with exit status ${status}.`;
    showDrive();
    showDownloads();
    afterRun.hidden = false;
  }
  document.getElementById('run-again').addEventListener('click', () => run());

  window.Module = {
    vespalunPage: {
      write: (bytes) => terminal.write(bytes),
      columns: () => terminal.cols,
      discardKeys: () => { keyBytes.length = 0; },
      keyByte,
    },
    onRuntimeInitialized: () => {
      showDrive();
      run();
    },
  };
})();
