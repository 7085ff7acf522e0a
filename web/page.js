// Runs one DOS program at a time in the emulator's worker, draws its frames
// on the canvas and sends it the keys typed on the page.
"use strict";

// The emulator's own files sit beside the page: nothing from elsewhere.
emulators.pathPrefix = "emulators/";

// The emulator's key codes for KeyboardEvent.code; a key not here is not sent.
const KEY_CODES = (() => {
  const codes = {
    Space: 32, Quote: 39, Comma: 44, Minus: 45, Period: 46, Slash: 47,
    Semicolon: 59, Equal: 61, BracketLeft: 91, Backslash: 92, BracketRight: 93,
    Backquote: 96, Escape: 256, Enter: 257, Tab: 258, Backspace: 259,
    Insert: 260, Delete: 261, ArrowRight: 262, ArrowLeft: 263, ArrowDown: 264,
    ArrowUp: 265, PageUp: 266, PageDown: 267, Home: 268, End: 269,
    ShiftLeft: 340, ControlLeft: 341, AltLeft: 342,
    ShiftRight: 344, ControlRight: 345, AltRight: 346,
  };
  for (let i = 0; i < 26; i++) codes["Key" + String.fromCharCode(65 + i)] = 65 + i;
  for (let i = 0; i < 10; i++) codes["Digit" + i] = 48 + i;
  for (let i = 1; i <= 12; i++) codes["F" + i] = 289 + i;
  return codes;
})();

// Every run's DOSBox settings, the bundles' own (dosbox.conf.in), with the
// command that starts the program.
let confTemplate = null;
async function dosboxConf(command) {
  if (confTemplate === null) {
    confTemplate = new TextDecoder().decode(await fetchBytes("dosbox.conf.in"));
  }
  return { dosboxConf: confTemplate.replaceAll("@PROGRAM@", command), jsdosConf: { version: "8" } };
}

// A DOS 8.3 name for a file chosen from disk: "My prog.com" runs as MYPROG.COM.
function dosName(fileName) {
  const base = fileName.replace(/\.com$/i, "").toUpperCase().replace(/[^A-Z0-9_-]/g, "");
  return (base.slice(0, 8) || "PROGRAM") + ".COM";
}

const canvas = document.getElementById("screen");
const context = canvas.getContext("2d");
const statusLine = document.getElementById("status");
const story = document.getElementById("story");
const choice = document.getElementById("program");

const state = {
  ci: null,          // the running emulator's command interface
  run: 0,            // counts the starts: an old run's late events are dropped
  program: "",       // the .COM that was started
  ended: false,      // it has ended: DOS's prompt is back
  firstFrameMs: null,
  again: null,       // starts the current choice again
};

function drawFrame(rgb, rgba) {
  const { width, height } = canvas;
  const image = context.createImageData(width, height);
  if (rgba) {
    image.data.set(rgba.subarray(0, image.data.length));
  } else if (rgb) {
    for (let i = 0, j = 0; j < image.data.length; i += 3, j += 4) {
      image.data[j] = rgb[i];
      image.data[j + 1] = rgb[i + 1];
      image.data[j + 2] = rgb[i + 2];
      image.data[j + 3] = 255;
    }
  }
  context.putImageData(image, 0, 0);
}

async function stop() {
  const ci = state.ci;
  state.ci = null;
  state.run++;
  if (ci) {
    await ci.exit().catch(() => {});
  }
}

// Starts the emulator on entries (bundles, files, a configuration), the
// program being the .COM named; what ran before is stopped first.
async function start(entries, program) {
  await stop();
  const run = state.run;
  const opened = performance.now();
  Object.assign(state, { program, ended: false, firstFrameMs: null });
  statusLine.textContent = `Starting ${program}…`;
  let ci;
  try {
    ci = await emulators.dosboxWorker(entries);
  } catch (error) {
    statusLine.textContent = `The emulator could not start ${program}: ${error}`;
    return;
  }
  if (run !== state.run) {
    ci.exit().catch(() => {});
    return;
  }
  state.ci = ci;
  const events = ci.events();
  events.onFrameSize((width, height) => {
    if (run === state.run) {
      canvas.width = width;
      canvas.height = height;
    }
  });
  events.onFrame((rgb, rgba) => {
    if (run !== state.run) return;
    if (state.firstFrameMs === null) {
      state.firstFrameMs = performance.now() - opened;
    }
    drawFrame(rgb, rgba);
  });
  canvas.width = ci.width() || canvas.width;
  canvas.height = ci.height() || canvas.height;
  statusLine.textContent = `${program} is running: keys typed on the page go to it.`;
  canvas.focus();
  watch(run, ci);
}

// DOS's prompt back means the program has ended: the emulator names the
// running program without its extension, and its shell once it is back.
async function watch(run, ci) {
  const name = state.program.replace(/\.COM$/, "");
  let seen = false;
  while (run === state.run) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    if (run !== state.run) return;
    const running = (await ci.getRunningProgram().catch(() => "")).toUpperCase();
    if (running === name) {
      seen = true;
    } else if (seen && running.length > 0) {
      state.ended = true;
      statusLine.textContent = `${state.program} has ended, back at the DOS prompt. ` +
        `"Start again" runs it once more.`;
      return;
    }
  }
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function describe(program) {
  const keys = program.keys.map(([key, what]) => `<li><kbd>${key}</kbd> ${what}</li>`).join("");
  story.innerHTML = `<h2>${program.title}</h2>${program.story}<h3>Keys</h3><ul>${keys}</ul>`;
}

// A program of the page's own, by its id; extra entries (files, another
// configuration) go in after its bundle.
async function startProgram(id, extra = []) {
  const program = PROGRAMS.find((p) => p.id === id) || PROGRAMS[0];
  choice.value = program.id;
  describe(program);
  state.again = () => startProgram(program.id, extra);
  let bundle;
  try {
    bundle = await fetchBytes(program.bundle);
  } catch (error) {
    statusLine.textContent = `Could not load ${program.bundle}: ${error.message}`;
    return;
  }
  // A configuration among the extra entries replaces the bundle's own.
  const conf = extra.find((entry) => entry.dosboxConf !== undefined);
  if (conf) bundle = await emulators.bundleUpdateConfig(bundle, conf);
  await start([bundle, ...extra.filter((entry) => entry !== conf)],
    program.id.toUpperCase() + ".COM");
}

async function startOwn(file) {
  const name = dosName(file.name);
  choice.selectedIndex = -1;   // none of the page's programs runs
  const contents = new Uint8Array(await file.arrayBuffer());
  // The file's name is the user's text: never markup.
  const title = document.createElement("h2");
  title.textContent = `Your program, ${name}`;
  const about = document.createElement("p");
  about.textContent = `${file.name}, ${contents.length} bytes, run from the DOS prompt as ` +
    `${name}. A program built with the guide ends with Escape.`;
  story.replaceChildren(title, about);
  const entries = [await dosboxConf(name), { path: name, contents }];
  state.again = () => start(entries, name);
  await start(entries, name);
}

for (const program of PROGRAMS) {
  const option = document.createElement("option");
  option.value = program.id;
  option.textContent = program.title;
  choice.append(option);
}
choice.addEventListener("change", () => startProgram(choice.value));
document.getElementById("restart").addEventListener("click", () => state.again && state.again());
document.getElementById("own").addEventListener("change", (event) => {
  const file = event.target.files[0];
  if (file) startOwn(file);
});

// Keys go to the program unless a form control is being used.
for (const type of ["keydown", "keyup"]) {
  document.addEventListener(type, (event) => {
    const target = event.target.tagName;
    if (!state.ci || target === "SELECT" || target === "INPUT") return;
    const code = KEY_CODES[event.code];
    if (code === undefined) return;
    event.preventDefault();
    state.ci.sendKeyEvent(code, type === "keydown");
  });
}
// A click on a button leaves the keys to the program.
document.querySelectorAll("button").forEach((button) =>
  button.addEventListener("click", () => canvas.focus()));

// For the page's test: the state and the starts.
window.kernelPage = { state, start, startProgram, dosboxConf };

startProgram(new URLSearchParams(location.search).get("program") || "demo");
