// The page's server and a headless Chromium, for the page's test and its
// measurements. The folders come from the environment, else the dos
// build's: WEB_SITE the built page, WEB_NPM the installed npm packages,
// DOS_PROGRAMS the DOS tests' programs (RUNNER.COM); CHROMIUM names the
// browser, else chromium on PATH.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const build = join(here, "..", "..", "build", "dos");
export const WEB_SITE = resolve(process.env.WEB_SITE || join(build, "web", "site"));
export const WEB_NPM = resolve(process.env.WEB_NPM || join(build, "web", "npm"));
export const DOS_PROGRAMS = resolve(process.env.DOS_PROGRAMS || join(build, "tests", "dos"));

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no chromium on PATH (scripts/setup.sh browser installs it)");
}

// Serves the page on a free port and launches the browser with a new empty
// profile; stop() closes the browser and stops the server by its process id.
export async function startSession() {
  const puppeteer = createRequire(join(WEB_NPM, "package.json"))("puppeteer-core");
  const server = spawn(process.execPath, [join(here, "..", "serve.mjs"), WEB_SITE],
    { stdio: ["ignore", "pipe", "inherit"] });
  const stopServer = () => {
    if (server.exitCode === null) process.kill(server.pid, "SIGTERM");
  };
  // The server goes with this process, however it ends.
  process.on("exit", stopServer);
  const base = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("the server gave no address")), 10000);
    server.stdout.once("data", (data) => {
      clearTimeout(timer);
      done(data.toString().trim());
    });
    server.once("exit", (code) => fail(new Error(`the server ended (${code})`)));
  });
  const profile = mkdtempSync(join(tmpdir(), "page-test-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args });
  return {
    base,
    browser,
    async stop() {
      await browser.close();
      stopServer();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
