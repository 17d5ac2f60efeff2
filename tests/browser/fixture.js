// Shared fixture: the real agent, a fake printer that records bytes, servers
// that are not the agent, a static server for the pages, and the browsers.
import { spawn, execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const AGENT_BINARY = process.env.ZPL_AGENT
  ? path.resolve(process.env.ZPL_AGENT)
  : path.join(REPO, "build/release/zpl_lan_print_server");
// The agent's version: web/package.json carries the project's (a test holds
// the two equal).
export const VERSION = JSON.parse(fs.readFileSync(path.join(REPO, "web/package.json"), "utf8")).version;
export const CHROMIUM = process.env.ZPL_CHROMIUM ?? "/usr/bin/chromium";
export const FIREFOX = process.env.ZPL_FIREFOX ?? "/usr/bin/firefox-esr";
/**
 * The engines that every browser test runs in, one after the other; each
 * test's name begins with the engine's. ZPL_ENGINES=firefox narrows a run
 * to one while working on it.
 */
export const ENGINES = (process.env.ZPL_ENGINES ?? "chromium,firefox").split(",").filter(Boolean);
export const HOST = "127.0.0.1";

// Agents still running when the test process ends (a failed test) go with it.
const children = new Set();
process.on("exit", () => {
  for (const child of children) child.kill("SIGKILL");
});

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `zpl-${prefix}-`));
}

function listen(server, options = {}) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen({ host: HOST, port: 0, ...options }, () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

export async function freePort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/**
 * The agent binary on a free 127.0.0.1 port, with a ProgramData of its own
 * (so no machine-wide defaults file leaks in). `defaults` becomes
 * zpl_agent_config.json when given.
 */
export async function startAgent({ defaults, policy, env: extraEnv = {} } = {}) {
  if (!fs.existsSync(AGENT_BINARY)) {
    throw new Error(`no agent binary at ${AGENT_BINARY}: build the release preset, or set ZPL_AGENT`);
  }
  const programData = tempDir("programdata");
  if (defaults !== undefined) {
    const folder = path.join(programData, "Halvora", "PrintAgent");
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, "zpl_agent_config.json"), JSON.stringify(defaults));
  }
  if (policy !== undefined) {
    // The bytes as given: a string may be a broken file on purpose.
    const folder = path.join(programData, "Halvora", "PrintAgent");
    fs.mkdirSync(folder, { recursive: true });
    const bytes = typeof policy === "string" ? policy : JSON.stringify(policy);
    fs.writeFileSync(path.join(folder, "zpl_agent_policy.json"), bytes);
  }
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const env = { ...process.env, ...extraEnv, ZPL_PORT: String(port), ProgramData: programData };
    delete env.ZPL_HOST;
    const child = spawn(AGENT_BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    children.add(child);
    child.once("exit", () => children.delete(child));
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    let stdout = "";
    const started = await new Promise((resolve) => {
      child.stdout.on("data", (chunk) => {
        stdout += chunk;
        if (stdout.includes("\n")) resolve(true);
      });
      child.once("exit", () => resolve(false));
      child.once("error", () => resolve(false));
    });
    if (started) {
      return {
        port,
        url: `http://${HOST}:${port}`,
        child,
        banner: stdout.split("\n")[0],
        async stop() {
          if (child.exitCode === null && child.signalCode === null) {
            child.kill("SIGKILL");
            await once(child, "exit");
          }
          fs.rmSync(programData, { recursive: true, force: true });
        },
      };
    }
    // Another process may have taken the port between the probe and the bind.
    if (attempt >= 3) {
      fs.rmSync(programData, { recursive: true, force: true });
      throw new Error(`the agent did not start: ${stderr}`);
    }
  }
}

// Where a ZPL printer says each word, as the agent reads it
// (src/printer/status_words.h, which messages.test.js holds these to). The
// fields of its ~HS answer that carry the problems, by frame and field
// number; the other fields hold plausible fixed values.
export const STATUS_FLAGS = {
  "paper-out": [0, 1],
  paused: [0, 2],
  "buffer-full": [0, 5],
  "partial-format": [0, 7],
  "corrupt-ram": [0, 9],
  "head-cold": [0, 10],
  "head-hot": [0, 11],
  "head-open": [1, 2],
  "ribbon-out": [1, 3],
};

// The bits of the extended answer (~HQES) per code: errors of group 1,
// warnings; printer-error stands for a bit of group 2.
export const ERROR_BITS = {
  "paper-out": 0x1, "ribbon-out": 0x2, "head-open": 0x4, "cutter-fault": 0x8, "head-hot": 0x10, "motor-hot": 0x20,
  "head-fault": 0x40, paused: 0x10000,
};
export const WARNING_BITS = { "calibrate-media": 0x1, "clean-head": 0x2, "replace-head": 0x4, "paper-near-end": 0x8 };

// A word that this printer cannot say would pass for a state it never wrote.
function said(word, ...places) {
  if (!places.some((place) => Object.hasOwn(place, word)) && word !== "printer-error") {
    throw new Error(`the test printer has no flag or bit for the word ${JSON.stringify(word)}`);
  }
}

/** The framed text block that a ZPL printer answers to ~HQES. */
export function extendedStatus({ problems = [], warnings = [] } = {}) {
  let errors = 0;
  let group2 = 0;
  for (const problem of problems) {
    said(problem, ERROR_BITS, STATUS_FLAGS);
    // A problem that only ~HS carries has no bit here.
    if (problem === "printer-error") group2 |= 0x1;
    else if (Object.hasOwn(ERROR_BITS, problem)) errors |= ERROR_BITS[problem];
  }
  for (const warning of warnings) said(warning, WARNING_BITS);
  const bits = warnings.reduce((all, warning) => all | WARNING_BITS[warning], 0);
  const hex = (value) => value.toString(16).toUpperCase().padStart(8, "0");
  const line = (group1, second) => `${group1 || second ? 1 : 0} ${hex(second)} ${hex(group1)}`;
  return Buffer.from(
    `\x02\r\n  PRINTER STATUS                            \r\n    ERRORS:         ${line(errors, group2)}     \r\n` +
      `    WARNINGS:       ${line(bits, 0)}     \r\n\x03\r\n`,
    "latin1",
  );
}

/** The three STX…ETX frames that a ZPL printer answers to ~HS. */
export function hostStatus({ problems = [], formats = 0, labels = 0 } = {}) {
  const frames = [
    ["030", "0", "0", "1245", String(formats).padStart(3, "0"), "0", "0", "0", "000", "0", "0", "0"],
    ["001", "0", "0", "0", "0", "2", "6", "0", String(labels).padStart(8, "0"), "0", "000"],
    ["1234", "0"],
  ];
  for (const problem of problems) {
    said(problem, ERROR_BITS, STATUS_FLAGS);
    // The problems that only the extended answer carries leave ~HS alone.
    if (Object.hasOwn(STATUS_FLAGS, problem)) {
      const [frame, field] = STATUS_FLAGS[problem];
      frames[frame][field] = "1";
    }
  }
  return Buffer.from(frames.map((fields) => `\x02${fields.join(",")}\x03\r\n`).join(""), "latin1");
}

/**
 * A printer's raw port: records the bytes of every connection, and answers
 * a connection that sends exactly ~HS, or ~HQES~HS, with the state of
 * `setState` ({problems, warnings, formats, labels}; ready and empty at
 * first): the extended answer to ~HQES, the host status to ~HS. Such
 * questions are counted apart, in `questions`, not among the jobs.
 */
const COUNTER_QUESTION = '! U1 getvar "odometer.total_label_count"\r\n';

/** The labels of a job: each format once, or as its ^PQ says. */
function labelsOf(zpl) {
  return zpl.split("^XA").slice(1).reduce((sum, format) => sum + Number(/\^PQ(\d+)/.exec(format)?.[1] ?? 1), 0);
}

export async function startPrinter() {
  const jobs = [];
  const waiters = [];
  const sockets = new Set();
  let state = {};
  let questions = 0;
  const server = net.createServer((socket) => {
    sockets.add(socket);
    const chunks = [];
    let asked = false;
    socket.on("data", (chunk) => {
      chunks.push(chunk);
      const question = Buffer.concat(chunks).toString("latin1");
      if (!asked && (question === "~HS" || question === "~HQES~HS")) {
        asked = true;
        questions++;
        socket.write(question === "~HS" ? hostStatus(state) : Buffer.concat([extendedStatus(state), hostStatus(state)]));
      }
      // The label counter, on a printer that has one; one without Set-Get-Do stays silent.
      if (!asked && question === COUNTER_QUESTION) {
        asked = true;
        if (typeof state.counter === "number") socket.write(`"${state.counter}"`);
      }
    });
    socket.on("error", () => {});
    socket.on("close", () => {
      sockets.delete(socket);
      if (!asked) {
        const job = Buffer.concat(chunks);
        jobs.push(job);
        printed(job);
      }
      for (const waiter of [...waiters]) waiter();
    });
  });
  // A job as the printer's engine makes of it, at once: every label counted,
  // or the state of `afterJob` taken (a fault, a job held) with the labels
  // it names as printed.
  const printed = (job) => {
    const { afterJob, ...now } = state;
    const labels = afterJob?.printed ?? labelsOf(job.toString("latin1"));
    if (afterJob !== undefined) state = { ...now, ...afterJob, printed: undefined };
    if (typeof now.counter === "number") state = { ...state, counter: now.counter + labels };
  };
  const port = await listen(server);
  return {
    port,
    jobs,
    /**
     * What the next question answers: {problems, warnings, formats, labels};
     * `counter` the label counter (absent: no Set-Get-Do), and `afterJob`
     * the state that a job leaves, with the labels it `printed`.
     */
    setState(next) {
      state = next;
    },
    questions: () => questions,
    /** Resolves once `count` connections have ended. */
    waitForJobs(count, timeoutMs = 10000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`printer saw ${jobs.length} of ${count} jobs`)), timeoutMs);
        const check = () => {
          if (jobs.length >= count) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            resolve(jobs.slice(0, count));
          }
        };
        waiters.push(check);
        check();
      });
    },
    clear() {
      jobs.length = 0;
    },
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const CUPSD = "/usr/sbin/cupsd";

/**
 * A private CUPS daemon: its configuration, socket, spool and logs in a
 * temporary folder, no system daemon touched. `server` is what CUPS_SERVER
 * names; the queues are raw ones whose device is a fake printer's port.
 */
export async function startCups() {
  for (const needed of [CUPSD, "/usr/lib/cups/backend/socket", "/usr/sbin/lpadmin"]) {
    if (!fs.existsSync(needed)) throw new Error(`no ${needed}: install cups, cups-daemon and cups-client`);
  }
  const dir = tempDir("cups");
  for (const sub of ["run", "spool", "cache", "state", "tmp", "log"]) fs.mkdirSync(path.join(dir, sub));
  const server = path.join(dir, "run", "cups.sock");
  fs.writeFileSync(
    path.join(dir, "cupsd.conf"),
    `Listen ${server}\nBrowsing Off\nWebInterface No\nLogLevel warn\n` +
      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" +
      "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n",
  );
  const files = { ServerRoot: dir, RequestRoot: "spool", CacheDir: "cache", StateDir: "state", TempDir: "tmp" };
  fs.writeFileSync(
    path.join(dir, "cups-files.conf"),
    Object.entries(files).map(([name, folder]) => `${name} ${path.resolve(dir, folder)}\n`).join("") +
      ["AccessLog access_log", "ErrorLog error_log", "PageLog page_log"].map((line) => {
        const [name, file] = line.split(" ");
        return `${name} ${path.join(dir, "log", file)}\n`;
      }).join("") +
      "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n",
  );
  const daemon = spawn(CUPSD, ["-f", "-c", path.join(dir, "cupsd.conf"), "-s", path.join(dir, "cups-files.conf")], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  children.add(daemon);
  daemon.once("exit", () => children.delete(daemon));
  const stop = async () => {
    if (daemon.exitCode === null && daemon.signalCode === null) {
      daemon.kill("SIGTERM");
      await once(daemon, "exit");
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  for (let waited = 0; !fs.existsSync(server); waited += 50) {
    if (waited > 20000 || daemon.exitCode !== null) {
      await stop();
      throw new Error("cupsd made no socket");
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const tool = (command, ...args) =>
    execFileSync(command, args, { env: { ...process.env, CUPS_SERVER: server }, stdio: ["ignore", "ignore", "pipe"] });
  return {
    server,
    /** A raw queue named `name` whose device is socket://127.0.0.1:`port`. */
    addRawQueue(name, port) {
      tool("lpadmin", "-p", name, "-E", "-v", `socket://127.0.0.1:${port}`, "-m", "raw");
    },
    setDefault(name) {
      tool("lpadmin", "-d", name);
    },
    /** Stops the queue: it takes jobs and holds them (CUPS's printer-state 5). */
    disable(name) {
      tool("cupsdisable", name);
    },
    stop,
  };
}

/** A port on 127.0.0.1 on which nothing listens (connections are refused). */
export async function closedPort() {
  return freePort();
}

/**
 * A listener whose accept queue is full, so that further connects time out.
 * The listening process is a child whose event loop is blocked: it never
 * accepts. Node raises a backlog of 0 to its default, so the backlog is 1,
 * and Linux queues backlog + 1 connections; those are held here. Further
 * connects are tried until one no longer completes, in case a kernel
 * queues more.
 */
export async function startBlackhole() {
  const backlog = 1;
  const child = spawn(
    process.execPath,
    [
      "-e",
      `const net = require("node:net");
       const server = net.createServer();
       server.listen({ host: "127.0.0.1", port: 0, backlog: ${backlog} }, () => {
         process.stdout.write(server.address().port + "\\n");
         Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
       });`,
    ],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  children.add(child);
  const [line] = await once(child.stdout, "data");
  const port = Number(String(line).trim());
  const held = [];
  const connect = async (limitMs) => {
    const socket = net.connect({ host: HOST, port });
    socket.on("error", () => {});
    const connected = await Promise.race([
      once(socket, "connect").then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), limitMs)),
    ]);
    if (connected) held.push(socket);
    else socket.destroy();
    return connected;
  };
  for (let i = 0; i <= backlog; i++) {
    if (!(await connect(5000))) throw new Error("the blackhole's queue took fewer connections than its backlog");
  }
  for (let i = 0; i < 4 && (await connect(1000)); i++);
  return {
    port,
    async stop() {
      for (const socket of held) socket.destroy();
      child.kill("SIGKILL");
      await once(child, "exit").catch(() => {});
    },
  };
}

/** An HTTP server that accepts connections and never answers. */
export async function startSilentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  const port = await listen(server);
  return {
    port,
    url: `http://${HOST}:${port}`,
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * An HTTP server that is not the agent: `answer(method, path)` returns
 * {status, type, body}. It sends permissive CORS headers, so that a browser
 * lets the page read the odd answer, unless `cors` is false.
 */
export async function startOddServer(answer, { cors: withCors = true } = {}) {
  const server = http.createServer((request, response) => {
    const cors = withCors
      ? {
          "Access-Control-Allow-Origin": "*",
          "Access-Control-Allow-Headers": "Content-Type",
          "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
        }
      : {};
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    request.resume();
    request.on("end", () => {
      const { status, type = "text/html", body = "" } = answer(request.method, request.url);
      response.writeHead(status, { ...cors, "Content-Type": type }).end(body);
    });
  });
  const port = await listen(server);
  return {
    port,
    url: `http://${HOST}:${port}`,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * A TCP relay in front of the agent that keeps the request head (up to the
 * empty line) of every connection, to see what the browser sent.
 */
export async function startRecordingRelay(targetPort) {
  const heads = [];
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((client) => {
    connections++;
    sockets.add(client);
    const upstream = net.connect({ host: HOST, port: targetPort });
    sockets.add(upstream);
    let head = "";
    let recorded = false;
    client.on("data", (chunk) => {
      if (!recorded) {
        head += chunk.toString("latin1");
        const end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
          heads.push(head.slice(0, end));
          recorded = true;
        }
      }
    });
    client.pipe(upstream);
    upstream.pipe(client);
    for (const socket of [client, upstream]) {
      socket.on("error", () => {
        client.destroy();
        upstream.destroy();
      });
      socket.on("close", () => sockets.delete(socket));
    }
  });
  const port = await listen(server);
  return {
    port,
    url: `http://${HOST}:${port}`,
    heads,
    /** Connections accepted so far, those that carried no byte included. */
    connections: () => connections,
    /** The request lines ("OPTIONS /print HTTP/1.1") seen so far. */
    requestLines: () => heads.map((head) => head.split("\r\n")[0]),
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

const TYPES = {
  ".html": "text/html;charset=utf-8",
  ".js": "text/javascript;charset=utf-8",
  ".css": "text/css;charset=utf-8",
  ".png": "image/png",
};

/**
 * A static file server for the repository (the pages and the module),
 * on plain http or, given a key and certificate, on https.
 */
export async function startStaticServer({ tls } = {}) {
  const handler = (request, response) => {
    const url = new URL(request.url, "http://x");
    if (url.pathname === "/blank.html") {
      response.writeHead(200, { "Content-Type": TYPES[".html"] }).end("<!doctype html><title>blank</title>");
      return;
    }
    const file = path.join(REPO, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(REPO + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    const type = TYPES[path.extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    // The example page must work where a site allows no inline script, nor
    // inline event handlers.
    if (url.pathname.startsWith("/examples/")) headers["Content-Security-Policy"] = "script-src 'self'";
    response.writeHead(200, headers).end(fs.readFileSync(file));
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  const port = await listen(server);
  return {
    port,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** A throw-away self-signed certificate for `names`, made with openssl. */
export function makeCertificate(names) {
  const folder = tempDir("cert");
  const key = path.join(folder, "key.pem");
  const cert = path.join(folder, "cert.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${names[0]}`,
     "-addext", `subjectAltName=${names.map((name) => `DNS:${name}`).join(",")}`, "-keyout", key, "-out", cert],
    { stdio: "ignore" },
  );
  const pair = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(folder, { recursive: true, force: true });
  return pair;
}

/**
 * Headless Chromium from the system package, with a fresh profile. The
 * switches keep it off the network: this machine has none, and Chromium
 * stalls waiting for it otherwise.
 */
export async function launchChromium(extraArgs = []) {
  const { default: puppeteer } = await import("puppeteer-core");
  const userDataDir = tempDir("chromium");
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
  return closing(browser, userDataDir);
}

/**
 * Headless Firefox (Debian's firefox-esr) with a fresh profile, driven over
 * WebDriver BiDi. puppeteer-core's own preferences already turn off updates,
 * telemetry and the other calls home.
 */
export async function launchFirefox({ prefs = {}, acceptInsecureCerts = false } = {}) {
  const { default: puppeteer } = await import("puppeteer-core");
  const userDataDir = tempDir("firefox");
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: FIREFOX,
    headless: true,
    userDataDir,
    acceptInsecureCerts,
    extraPrefsFirefox: prefs,
  });
  return closing(browser, userDataDir);
}

function closing(browser, userDataDir) {
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** `engine` ("chromium" or "firefox") with no settings of the tests' own. */
export function launchBrowser(engine) {
  if (engine === "chromium") return launchChromium();
  if (engine === "firefox") return launchFirefox();
  throw new Error(`no such engine: ${engine}`);
}

/**
 * A site that `engine` takes for a public one, though it is served from
 * 127.0.0.1: `names` are mapped to 127.0.0.1, and the site's address:port
 * is overridden to "public". It is served over https with a throw-away
 * certificate and, on another port, over plain http. Calls from its pages
 * to the agent are then subject to Local Network Access, whose permission
 * `allow(name, setting)` sets as an automation client can: the DevTools
 * protocol in Chromium, WebDriver BiDi in Firefox.
 */
export async function startPublicSite(engine, names) {
  // The one-engine form startPublicSite(names) is Chromium, as it was.
  if (Array.isArray(engine)) [engine, names] = ["chromium", engine];
  const site = await startStaticServer({ tls: makeCertificate(names) });
  const plain = await startStaticServer();
  const origin = (name) => `https://${name}:${site.port}`;
  let launched;
  try {
    launched = await (engine === "firefox" ? publicFirefox : publicChromium)(names, [site.port, plain.port], origin);
  } catch (error) {
    await site.stop();
    await plain.stop();
    throw error;
  }
  return {
    engine,
    browser: launched.browser,
    // As the one-engine form had it.
    chromium: engine === "chromium" ? launched : undefined,
    origin,
    /** The same site over plain http: not a secure context. */
    plainOrigin: (name) => `http://${name}:${plain.port}`,
    allow: launched.allow,
    async stop() {
      await launched.close();
      await site.stop();
      await plain.stop();
    },
  };
}

async function publicChromium(names, ports, origin) {
  const chromium = await launchChromium([
    // No other name resolves, so Chromium asks no DNS server. The rules
    // also catch IP literals, hence the EXCLUDE.
    `--host-resolver-rules=${names.map((name) => `MAP ${name} 127.0.0.1`).join(",")},MAP * ~NOTFOUND,EXCLUDE 127.0.0.1`,
    "--ignore-certificate-errors",
    `--ip-address-space-overrides=${ports.map((port) => `127.0.0.1:${port}=public`).join(",")}`,
  ]);
  const cdp = await chromium.browser.target().createCDPSession();
  return {
    ...chromium,
    async allow(name, setting, at = origin(name)) {
      // Chromium 156 gates 127.0.0.1 on loopback-network alone; the older
      // local-network-access is set the same way so that neither decides by
      // default.
      for (const permission of ["loopback-network", "local-network-access"]) {
        await cdp.send("Browser.setPermission", { permission: { name: permission }, setting, origin: at });
      }
    },
  };
}

/** How long the public site's Firefox waits for an answer to its question. */
export const FIREFOX_QUESTION_MS = 4000;

async function publicFirefox(names, ports, origin) {
  const firefox = await launchFirefox({
    acceptInsecureCerts: true,
    prefs: {
      // Resolved to 127.0.0.1 without a resolver.
      "network.dns.localDomains": names.join(","),
      "network.lna.address_space.public.override": ports.map((port) => `127.0.0.1:${port}`).join(","),
      // How long Firefox holds a call while its question is open: 5 minutes
      // by default, shortened so that a test can see what comes after.
      "network.lna.prompt.timeout": FIREFOX_QUESTION_MS,
    },
  });
  const context = firefox.browser.defaultBrowserContext();
  return {
    ...firefox,
    async allow(name, setting, at = origin(name)) {
      // Firefox knows no local-network-access; loopback-network is what
      // gates 127.0.0.1 (local-network is for the private ranges).
      await context.setPermission(at, { permission: { name: "loopback-network" }, state: setting });
    },
  };
}
