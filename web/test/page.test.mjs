// The page in headless Chromium: the server; the demonstration starts when
// the page opens, Escape typed on the page ends it and the button starts it
// again; its screen, each example's first screen and a program chosen from
// disk, read by the DOS tests' runner (RUNNER.COM) on the emulated disk;
// and programs that hang or end at once, planted in the demonstration's
// place, found failing. Nothing may be fetched from outside.
//
// Environment: that of session.mjs (DOS_PROGRAMS also has HANG.COM), and
// DEMO_COM the demonstration's .COM.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { DOS_PROGRAMS, startSession } from "./session.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { DEMO_COM } = process.env;
const EXAMPLE_SCREENS = join(here, "..", "..", "tests", "e2e", "example_screens.py");

const DOS_TICKS_PER_SECOND = 1193180 / 65536;
const DEMO_SNAP = 91;            // DOS ticks: 5 s, as the DOS test takes it
const ESCAPE_MARGIN_MS = 2000;   // after the last snapshot's time, for a slow start
const END_WITHIN_MS = 5000;      // from Escape to the runner's result file
// A program that ends at once: mov ax, 4C00h; int 21h.
const ENDS_AT_ONCE = Uint8Array.of(0xb8, 0x00, 0x4c, 0xcd, 0x21);

let session;
let browser;
let base;
let profile;

before(async () => {
  session = await startSession();
  ({ base, browser } = session);
  profile = mkdtempSync(join(tmpdir(), "page-own-"));
});

after(async () => {
  await session?.stop();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls check (async, in Node) until it gives a truthy value or ms pass.
async function until(check, ms, step = 250) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() >= end) return value;
    await sleep(step);
  }
}

// Opens the page; outside lists every request that left the page's server.
async function open(query = "") {
  const page = await browser.newPage();
  const outside = [];
  const errors = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(base) && !url.startsWith("blob:") && !url.startsWith("data:")) {
      outside.push(url);
    }
  });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(base + query);
  return { page, outside, errors };
}

const running = (page) => page.evaluate(() => kernelPage.state.ci?.getRunningProgram() ?? "");
const firstFrame = (page) => page.evaluate(() => kernelPage.state.firstFrameMs);

// Starts a program of the page's (program, its id) or a .COM's bytes (com,
// with its name) under the runner, which copies the screen at the ticks in
// snaps; types keys on the page once the first frame is there and Escape
// once the last snapshot is due; returns the problems found and the
// runner's result.
async function runUnderRunner(page, { program, com, snaps, keys = [] }) {
  const name = com ? com.name : `${program.toUpperCase()}.COM`;
  const plan = [`program ${name}`, "result RESULT.TXT",
    ...snaps.map((tick) => `snap ${tick}`)].join("\r\n") + "\r\n";
  const files = [["RUNNER.COM", [...readFileSync(join(DOS_PROGRAMS, "RUNNER.COM"))]],
    ["PLAN.TXT", [...Buffer.from(plan)]]];
  if (com) files.push([com.name, [...com.bytes]]);
  await page.evaluate(async (program, files) => {
    const entries = files.map(([path, bytes]) => ({ path, contents: Uint8Array.from(bytes) }));
    entries.push(await kernelPage.dosboxConf("RUNNER.COM PLAN.TXT"));
    if (program) {
      await kernelPage.startProgram(program, entries);
    } else {
      await kernelPage.start(entries, "RUNNER.COM");
    }
  }, program ?? null, files);
  if (!(await until(() => firstFrame(page).then((ms) => ms !== null), 10000))) {
    return { problems: ["no frame within 10 s"] };
  }
  for (const key of keys) await page.keyboard.press(key);

  const hasResult = () => page.evaluate(async () =>
    (await kernelPage.state.ci.fsTree()).nodes.some((node) => node.name === "RESULT.TXT"));
  const due = Math.max(...snaps) / DOS_TICKS_PER_SECOND * 1000 + ESCAPE_MARGIN_MS;
  let ended = await until(hasResult, due, 500);
  if (!ended) {
    await page.keyboard.press("Escape");
    ended = await until(hasResult, END_WITHIN_MS);
    if (!ended) return { problems: [`${name} did not end within ${END_WITHIN_MS} ms of Escape`] };
  }
  // The runner writes the file as the program ends: read until it is whole.
  const result = await until(async () => parseResult(await page.evaluate(async () =>
    new TextDecoder("latin1").decode(await kernelPage.state.ci.fsReadFile("RESULT.TXT")))), 3000);
  if (!result) return { problems: ["the runner's result file is incomplete"] };
  const problems = [];
  if (result.snaps.length < snaps.length) {
    problems.push(`${name} ended at once, after ${result.fields.ticks} ticks, ` +
      `before its screen at tick ${snaps[result.snaps.length]}`);
  }
  if (result.fields.exit_code !== "0") {
    problems.push(`${name} ended with status ${result.fields.exit_code}`);
  }
  return { problems, result };
}

// The runner's key=value lines: its fields, and the text screen of each
// snapshot and of the end as 25 rows (code page 437's letters and digits
// are ASCII's).
function parseResult(text) {
  const fields = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf("=");
    if (at > 0) fields[line.slice(0, at)] = line.slice(at + 1);
  }
  if (fields.end !== "1") return null;
  const screen = (prefix) => Array.from({ length: 25 }, (_, row) =>
    Buffer.from(fields[`${prefix}.chars.${String(row).padStart(2, "0")}`], "hex")
      .toString("latin1"));
  const snaps = Array.from({ length: Number(fields.snaps) }, (_, i) => screen(`snap.${i}`));
  return { fields, snaps, exit: screen("exit") };
}

// What the demonstration's screen at DEMO_SNAP lacks: "M" every 0.5 s and
// "Y" every 2.5 s on row 0, the first tick count on row 4, nothing else.
function demoScreenProblems(rows) {
  const problems = [];
  const letters = rows[0].trimEnd();
  if (!/^MY(MMMMMY)*M{0,5}$/.test(letters)) problems.push(`row 0 is '${letters}'`);
  const m = (letters.match(/M/g) || []).length;
  const expected = (DEMO_SNAP / DOS_TICKS_PER_SECOND - 1.0) / 0.5 + 1;
  if (Math.abs(m - expected) > 1.5) problems.push(`${m} M on row 0, not about ${expected}`);
  const count = rows[4].slice(0, 5);
  if (!/^ *\d+$/.test(count) || Number(count) < 695 || Number(count) > 710) {
    problems.push(`row 4 begins '${count}', not the tick count near 700`);
  }
  const rest = rows.filter((_, y) => y !== 0 && y !== 4).join("") + rows[4].slice(5);
  if (rest.trim() !== "") problems.push("other characters on the screen");
  return problems;
}

async function demoProblems(page, options) {
  const { problems, result } = await runUnderRunner(page, { ...options, snaps: [DEMO_SNAP] });
  if (problems.length > 0) return problems;
  problems.push(...demoScreenProblems(result.snaps[0]));
  if (result.exit.join("").trim() !== "") problems.push("the screen is not clear after Escape");
  return problems;
}

test("the server serves its folder and nothing above it", async () => {
  const status = async (path) => (await fetch(base + path)).status;
  assert.equal(await status("bundles/demo.jsdos"), 200);
  assert.equal(await status("emulators/wdosbox.wasm"), 200);
  // The build's npm folder is beside the site.
  assert.equal(await status("..%2fnpm%2fpackage.json"), 403);
  assert.equal(await status("no-such-file"), 404);
});

test("the demonstration runs when the page opens, Escape ends it, the button starts it again", async () => {
  const { page, outside, errors } = await open();
  assert.ok(await until(() => firstFrame(page).then((ms) => ms !== null), 10000), "no frame");
  assert.ok(await until(() => running(page).then((name) => name === "DEMO"), 5000),
    `running: ${await running(page)}`);
  await sleep(1500);
  await page.keyboard.press("Escape");
  // The demonstration looks at the keyboard every half second.
  assert.ok(await until(() => page.evaluate(() => kernelPage.state.ended), 3000),
    `still running after Escape: ${await running(page)}`);
  await page.click("#restart");
  assert.ok(await until(() => running(page).then((name) => name === "DEMO"), 10000),
    `not started again: ${await running(page)}`);
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the demonstration's screen: the letters on row 0, the tick count on row 4", async () => {
  const { page, outside } = await open();
  assert.deepEqual(await demoProblems(page, { program: "demo" }), []);
  assert.deepEqual(outside, []);
  await page.close();
});

test("a program that hangs or ends at once in the demonstration's place fails", async (t) => {
  const planted = [
    ["hangs", { name: "DEMO.COM", bytes: readFileSync(join(DOS_PROGRAMS, "HANG.COM")) },
      /did not end/],
    ["ends at once", { name: "DEMO.COM", bytes: ENDS_AT_ONCE }, /ended at once/],
  ];
  for (const [what, com, expected] of planted) {
    await t.test(what, async () => {
      const { page } = await open();
      const problems = await demoProblems(page, { com });
      assert.match(problems.join("\n"), expected);
      await page.close();
    });
  }
});

// Each example's first screen, with the rules of its DOSBox test
// (tests/dos/test_examples.py). The door of flags, open at the start, is
// shut by a key typed on the page; the oven is warm at 2.5 s.
const EXAMPLES = [
  { program: "queue", snap: 60, rule: ["queue", "15"] },
  { program: "mutex", snap: 75, rule: ["mutex"] },
  { program: "isr", snap: 30, rule: ["isr", "20", "0"] },
  { program: "flags", snap: 60, keys: ["d"], rule: ["flags", "warm"] },
];

test("each example starts from the page's choice and shows its first screen", async (t) => {
  const { page, outside } = await open();
  for (const { program, snap, keys, rule } of EXAMPLES) {
    await t.test(program, async () => {
      await page.select("#program", program);   // the choice starts it
      assert.ok(await until(() => running(page).then((name) => name === program.toUpperCase()),
        10000), `${program} did not start: ${await running(page)}`);
      const { problems, result } = await runUnderRunner(page, { program, keys, snaps: [snap] });
      assert.deepEqual(problems, []);
      try {
        execFileSync("python3", [EXAMPLE_SCREENS, ...rule],
          { input: result.snaps[0].join("\n"), encoding: "utf8" });
      } catch (error) {
        assert.fail(`${program}'s screen at tick ${snap}:\n${error.stdout}\n` +
          result.snaps[0].map((row) => row.trimEnd()).join("\n"));
      }
    });
  }
  assert.deepEqual(outside, []);
  await page.close();
});

test("a .COM chosen from disk runs, and takes the keys", async () => {
  const { page } = await open();
  await until(() => running(page).then((name) => name === "DEMO"), 10000);
  // A name that is not DOS's own, as a file on disk may have.
  const own = join(profile, "My demo.com");
  copyFileSync(DEMO_COM, own);
  await (await page.$("#own")).uploadFile(own);
  assert.ok(await until(() => running(page).then((name) => name === "MYDEMO"), 10000),
    `running: ${await running(page)}`);
  await sleep(1500);
  await page.keyboard.press("Escape");
  assert.ok(await until(() => page.evaluate(() => kernelPage.state.ended), 3000));
  await page.close();
});
