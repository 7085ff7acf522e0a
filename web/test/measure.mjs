// Measures the page in headless Chromium: how long after the page opens the
// demonstration's first frame comes (over several loads), and how the
// emulated clock keeps up with the wall clock (the demonstration run under
// the DOS tests' runner, Escape typed after SECONDS of wall clock, against
// the DOS ticks the runner counted until the program ended).
//
//   node web/test/measure.mjs [LOADS [SECONDS]]     (5 and 20 by default)
//
// After scripts/build.sh dos web; the folders as in session.mjs.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DOS_PROGRAMS, startSession } from "./session.mjs";

const [loads = 5, seconds = 20] = process.argv.slice(2).map(Number);
const DOS_TICKS_PER_SECOND = 1193180 / 65536;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const firstFrame = (page) => page.waitForFunction(
  () => kernelPage.state.firstFrameMs !== null, { polling: 10, timeout: 10000 });

const session = await startSession();
try {
  const opened = [];
  for (let i = 0; i < loads; i++) {
    const page = await session.browser.newPage();
    await page.goto(session.base);
    await firstFrame(page);
    // performance.now() counts from the page's opening.
    opened.push(await page.evaluate(() => performance.now()));
    await page.close();
  }
  opened.sort((a, b) => a - b);
  const ms = (v) => `${Math.round(v)} ms`;
  console.log(`first frame after the page opens, ${loads} loads: ` +
    `min ${ms(opened[0])}, median ${ms(opened[loads >> 1])}, max ${ms(opened[loads - 1])}`);

  const page = await session.browser.newPage();
  await page.goto(session.base);
  await firstFrame(page);
  const runner = [...readFileSync(join(DOS_PROGRAMS, "RUNNER.COM"))];
  await page.evaluate(async (runner) => {
    const plan = "program DEMO.COM\r\nresult RESULT.TXT\r\n";
    await kernelPage.startProgram("demo", [
      { path: "RUNNER.COM", contents: Uint8Array.from(runner) },
      { path: "PLAN.TXT", contents: new TextEncoder().encode(plan) },
      await kernelPage.dosboxConf("RUNNER.COM PLAN.TXT")]);
  }, runner);
  await firstFrame(page);
  const start = Date.now();
  await sleep(seconds * 1000);
  await page.keyboard.press("Escape");
  const escaped = (Date.now() - start) / 1000;
  await page.waitForFunction(async () => (await kernelPage.state.ci.fsTree()).nodes
    .some((node) => node.name === "RESULT.TXT"), { polling: 50, timeout: 5000 });
  await sleep(500);   // the runner finishes writing it
  const text = await page.evaluate(async () =>
    new TextDecoder().decode(await kernelPage.state.ci.fsReadFile("RESULT.TXT")));
  const emulated = Number(/^ticks=(\d+)/m.exec(text)[1]) / DOS_TICKS_PER_SECOND;
  console.log(`Escape typed ${escaped.toFixed(2)} s of wall clock after the first frame: ` +
    `the program ended ${emulated.toFixed(2)} emulated seconds after its start ` +
    "(it looks at the keyboard every 0.5 s)");
} finally {
  await session.stop();
}
