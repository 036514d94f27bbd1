// Test harness for the browser tests: small deterministic game maths, the
// real mosvek-server started in a temporary tree on a free loopback port,
// the built client served by serve.mjs, and Debian's chromium.
import { execFileSync, spawn } from "node:child_process";
import { createHmac, randomBytes } from "node:crypto";
import {
  chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from "node:fs";
import { createConnection, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { auth2, slot } from "../src/gen/proto.js";
import { serveStatic } from "../serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = join(here, "..");
export const repoDir = join(here, "../..");
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const serverBinary = resolve(process.env.MOSVEK_SERVER_BINARY ?? join(repoDir, "build/test/src/MOSVEK/mosvek-server"));
/** The reference wallet of the same build as the server. */
export const walletBinary = resolve(process.env.MOSVEK_WALLET_BINARY ?? join(dirname(serverBinary), "wallet/mosvek-wallet"));

// ---- game maths ------------------------------------------------------------

/** Six strips of ten cells, strip x holding only codes[x]. */
export const columns = (codes) => codes.map((c) => Array(10).fill(c));

/** A reel set: every spin draws from the strips, two rows per column. */
export function reelSet(reel, extra = {}) {
  return {
    hit: 2, reel, rowWeight: [1], wild: [13, 14, 15], wildWeight: [1, 1, 1],
    spawnHit: 0, rainingWild: [0], ...extra,
  };
}

const perCount = (value) => Object.fromEntries(Array.from({ length: 61 }, (_, c) => [String(c), value]));

function reelSetJson(s) {
  return {
    hit: s.hit,
    reel: s.reel,
    reelWeight: s.reel.map((strip) => strip.map(() => 1)),
    wild: s.wild,
    wildWeight: s.wildWeight,
    rowWeight: s.rowWeight,
    wildSpawnHit: perCount([s.spawnHit]),
    wildSpawnHitWeight: perCount([1]),
    rainingWild: s.rainingWild,
    rainingWildWeight: s.rainingWild.map(() => 1),
  };
}

/** Writes the four game files of `m` into `dir`. */
export function writeMaths(m, dir) {
  const w = (name, value) => writeFileSync(join(dir, name), JSON.stringify(value));
  w("gameConf.json", {
    minScatter: m.minScatter, scatterSticky: perCount(m.stickySpins),
    scatterRain: perCount(m.rainSpins), wildMul: m.wildMul,
  });
  w("oddConf.json", { baseBet: m.baseBet, odds: m.odds });
  const config = (c) => ({
    normal: reelSetJson(c.normal), freeSticky: reelSetJson(c.sticky), freeRain: reelSetJson(c.rain),
    weight: 1, buyFreeSpinScatterWeight: c.buyScatterWeight,
  });
  w("rtp_100.json", config(m.configs[0]));
  w("rtp_sample_buyfree.json", config(m.configs[1]));
}

// ---- processes ----------------------------------------------------------------

export async function freePort() {
  const s = createServer();
  await new Promise((ok) => s.listen(0, "127.0.0.1", ok));
  const { port } = s.address();
  await new Promise((ok) => s.close(ok));
  return port;
}

function canConnect(port) {
  return new Promise((ok) => {
    const c = createConnection({ port, host: "127.0.0.1" }, () => {
      c.destroy();
      ok(true);
    });
    c.on("error", () => ok(false));
  });
}

/** The real server playing `maths`; `url` is its base, stop() ends it.
 * With `wallet` (from startWallet) it also takes that wallet's operators'
 * players, guests still allowed. */
export async function startGameServer(maths, { wallet } = {}) {
  if (!existsSync(serverBinary)) throw new Error(`no server binary at ${serverBinary}`);
  const root = mkdtempSync(join(tmpdir(), "mosvek-browser-"));
  const work = join(root, "a/b");
  mkdirSync(work, { recursive: true });
  mkdirSync(join(root, "conf"));
  mkdirSync(join(root, "config/mosvek"), { recursive: true });
  writeMaths(maths, join(root, "config/mosvek"));
  for (let attempt = 0; ; ++attempt) {
    const port = await freePort();
    writeFileSync(join(root, "conf/server.yml"), [
      "Logger:", "  Stdout: stdout", "  Level: info",
      "MOSVEK:", "  Server:", `    Listen: 127.0.0.1:${port}`, "    Name: browser-test",
      "    Threads: 2", "    SimulationSpins: 0",
      ...(wallet ? ["  Wallet:", `    URL: ${wallet.url}`, `    Secret: env:${wallet.secretEnv}`,
        `    Operators: [${wallet.operators.join(", ")}]`] : []),
      "",
    ].join("\n"));
    const log = join(root, "server.log");
    const fd = openSync(log, "w");
    const env = wallet ? { ...process.env, [wallet.secretEnv]: wallet.secret } : process.env;
    const child = spawn(serverBinary, [], { cwd: work, env, stdio: ["ignore", fd, fd] });
    let exited = false;
    child.on("exit", () => { exited = true; });
    child.on("error", (e) => {
      exited = true;
      writeFileSync(log, `cannot start ${serverBinary}: ${e.message}\n`, { flag: "a" });
    });
    const deadline = Date.now() + 60_000; // sanitizer builds start slowly
    while (!exited && Date.now() < deadline && !(await canConnect(port))) {
      await new Promise((ok) => setTimeout(ok, 50));
    }
    if (!exited && (await canConnect(port))) {
      return {
        url: `http://127.0.0.1:${port}`,
        log: () => readFileSync(log, "utf8"),
        async stop() {
          if (!exited) {
            const done = new Promise((ok) => child.once("exit", ok));
            child.kill("SIGTERM");
            await done;
          }
          rmSync(root, { recursive: true, force: true });
        },
      };
    }
    child.kill("SIGKILL");
    if (attempt >= 2) throw new Error(`the server did not start:\n${readFileSync(log, "utf8")}`);
  }
}

// ---- an operator's wallet: mosvek-wallet on its own PostgreSQL -------------

/** The newest installed PostgreSQL's bin folder, or null. */
export function postgresBin() {
  const base = "/usr/lib/postgresql";
  if (!existsSync(base)) return null;
  const versions = readdirSync(base).filter((v) => existsSync(join(base, v, "bin/initdb")))
    .sort((a, b) => Number(b) - Number(a));
  return versions.length > 0 ? join(base, versions[0], "bin") : null;
}

async function waitListening(port, exited, what, logFile) {
  const deadline = Date.now() + 60_000;
  while (!exited() && Date.now() < deadline) {
    if (await canConnect(port)) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`${what} did not start:\n${existsSync(logFile) ? readFileSync(logFile, "utf8") : ""}`);
}

/**
 * A private PostgreSQL (as user postgres when run as root: it refuses to run
 * as root) and mosvek-wallet on it, signing with a random secret, serving
 * the players `players` ([operator, player, token, balance, currency]).
 * `url` is the wallet's base for the server's Wallet.URL; `balance(operator,
 * player)` asks the wallet itself, with a signed balance call.
 */
export async function startWallet(players, operators) {
  const pgbin = postgresBin();
  if (!pgbin) throw new Error("PostgreSQL is not installed");
  if (!existsSync(walletBinary)) throw new Error(`no wallet binary at ${walletBinary}`);
  const root = mkdtempSync(join(tmpdir(), "mosvek-wallet-"));
  chmodSync(root, 0o755);
  const data = join(root, "pg");
  mkdirSync(data);
  const asRoot = process.getuid?.() === 0;
  if (asRoot) {
    const uid = Number(execFileSync("id", ["-u", "postgres"]).toString());
    const gid = Number(execFileSync("id", ["-g", "postgres"]).toString());
    chownSync(data, uid, gid);
  }
  const asPg = (tool, args) => (asRoot ? ["runuser", ["-u", "postgres", "--", join(pgbin, tool), ...args]]
    : [join(pgbin, tool), args]);
  const pgRun = (tool, args) => execFileSync(...asPg(tool, args), { stdio: "pipe" });
  const pgPort = await freePort();
  pgRun("initdb", ["-D", data, "-U", "postgres", "-A", "trust", "--no-sync"]);
  pgRun("pg_ctl", ["-D", data, "-l", join(data, "log"), "-w", "start",
    "-o", `-p ${pgPort} -k ${data} -c listen_addresses=127.0.0.1 -c fsync=off`]);
  const stopPg = () => {
    try {
      pgRun("pg_ctl", ["-D", data, "-m", "immediate", "stop"]);
    } catch {
      // already stopped
    }
  };
  let child = null;
  try {
    const conninfo = `host=127.0.0.1 port=${pgPort} user=postgres dbname=postgres`;
    const secretEnv = "MOSVEK_TEST_WALLET_SECRET";
    const secret = randomBytes(24).toString("hex");
    const port = await freePort();
    const log = join(root, "wallet.log");
    const fd = openSync(log, "w");
    child = spawn(walletBinary, ["--listen", `127.0.0.1:${port}`, "--postgres", conninfo,
      "--secret-env", secretEnv, "--threads", "2"],
    { env: { ...process.env, [secretEnv]: secret }, stdio: ["ignore", fd, fd] });
    let exited = false;
    child.on("exit", () => { exited = true; });
    child.on("error", () => { exited = true; });
    await waitListening(port, () => exited, "mosvek-wallet", log);
    for (const [operator, player, token, balance, currency] of players) {
      execFileSync(walletBinary, ["--postgres", conninfo, "--add-player", operator, player, token, String(balance),
        "--currency", currency], { stdio: "pipe" });
    }
    const url = `http://127.0.0.1:${port}/wallet`;
    return {
      url, secret, secretEnv, operators,
      async balance(operator, player) {
        const body = JSON.stringify({ operator, player });
        const sign = (b) => createHmac("sha256", secret).update(b).digest("hex");
        const res = await fetch(`${url}/balance`, {
          method: "POST", body, headers: { "Content-Type": "application/json", "X-Signature": sign(body) },
        });
        const text = await res.text();
        if (res.status !== 200 || res.headers.get("x-signature") !== sign(text)) {
          throw new Error(`wallet balance: HTTP ${res.status} ${text}`);
        }
        const doc = JSON.parse(text);
        if (doc.error) throw new Error(`wallet balance: ${doc.error}`);
        return doc.balance;
      },
      async stop() {
        if (!exited) {
          const done = new Promise((ok) => child.once("exit", ok));
          child.kill("SIGTERM");
          await done;
        }
        stopPg();
        rmSync(root, { recursive: true, force: true });
      },
    };
  } catch (e) {
    child?.kill("SIGKILL");
    stopPg();
    rmSync(root, { recursive: true, force: true });
    throw e;
  }
}

/** The built client (web/dist) on a free port. */
export async function startStatic() {
  const dist = join(webDir, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error("web/dist is not built: run npm run build");
  const server = await serveStatic({ root: dist, port: 0 });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((ok) => server.close(ok)),
  };
}

/** Debian's chromium, headless, with a fresh profile. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "mosvek-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1100, height: 860 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    async stop() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Runs `body(page)`; on failure saves a screenshot under web/test-results. */
export async function withPage(browser, name, body) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  try {
    await body(page);
    if (problems.length > 0) throw new Error(`errors in the page: ${problems.join("; ")}`);
  } catch (e) {
    const dir = join(webDir, "test-results");
    mkdirSync(dir, { recursive: true });
    const file = join(dir, `${name.replace(/[^a-z0-9]+/gi, "-")}.png`);
    await page.screenshot({ path: file, fullPage: true }).catch(() => undefined);
    e.message += `\n(screenshot: ${file})`;
    throw e;
  } finally {
    await page.close();
  }
}

// ---- a direct client of the server, as a second device of the same player -

async function post(base, path, body, decode, who) {
  const headers = { "Content-Type": "application/x-protobuf" };
  if (who) Object.assign(headers, { uid: who.uid, gt: "MOSVEK", token: who.token });
  const res = await fetch(base + path, { method: "POST", headers, body });
  if (res.status !== 200) throw new Error(`${path}: HTTP ${res.status}`);
  return decode(new Uint8Array(await res.arrayBuffer()));
}

export const direct = {
  async login(base) {
    const ret = await post(base, "/auth/auth",
      auth2.AuthReq.encode({ gametype: "MOSVEK" }).finish(), (b) => auth2.AuthRet.decode(b));
    return { uid: ret.user.uid, token: ret.token };
  },
  getInfo: (base, who) => post(base, "/mosvek/slot/getInfo",
    slot.GetInfoReq.encode({}).finish(), (b) => slot.GetInfoRet.decode(b), who),
  spin: (base, who, bet) => post(base, "/mosvek/slot/spin",
    slot.SpinReq.encode({ bet }).finish(), (b) => slot.SpinRet.decode(b), who),
  history: (base, who) => post(base, "/mosvek/slot/history",
    slot.HistoryReq.encode({ limit: 10 }).finish(), (b) => slot.HistoryRet.decode(b), who),
  /** Bought bonuses still to be played (a purchase of 0 changes nothing). */
  pendingPurchases: async (base, who, bet) => (await post(base, "/mosvek/slot/buyFree",
    slot.BuyFreeReq.encode({ bet, count: 0, buyBonus: 100 }).finish(), (b) => slot.BuyFreeRet.decode(b), who)).count,
};
