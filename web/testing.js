// A fake print agent for a team's tests in Node: an HTTP server on a free
// 127.0.0.1 port that answers the agent's routes as the agent does, records
// each job, and plays whatever printer state a test sets. No printer, no
// agent binary, no network. Node only (node:http); the main entry never
// loads this file, so it never reaches a page's bundle.
import http from "node:http";
import { decodeGraphic } from "./graphics.js";

// The types are testing.d.ts's; these are the few that the code names.
/**
 * @typedef {string | { problems?: string[], warnings?: string[], formatsInBuffer?: number | null,
 *     labelsRemaining?: number | null }} FakePrinterState
 * @typedef {"origin" | "printer" | "policy"} FakeRefusal
 * @typedef {{ x: number, y: number, width: number, height: number, bits: Uint8Array, error?: string }} FakeGraphic
 * @typedef {{ ip?: string, port?: number, printer?: string, zpl: string, bytes: Buffer, graphics: FakeGraphic[] }} FakeJob
 * @typedef {{ method: string, path: string, origin: string | undefined, contentType: string | undefined,
 *     body: string }} FakeRequest
 * @typedef {{ version?: string, defaultIp?: string, defaultPort?: number,
 *     printers?: { name: string, default: boolean }[] | null, routes?: string[] }} FakeAgentOptions
 * @typedef {{ problems: string[], warnings: string[], formatsInBuffer: number | null,
 *     labelsRemaining: number | null, reach: "ok" | "silent" | "refused" | "timeout" }} Played
 * @typedef {{ outcome?: string, delayMs?: number, labelsPrinted?: number | null, problems?: string[] }} FakeConfirmScript
 */

const HOST = "127.0.0.1";
const MAX_BODY_BYTES = 524288;
const ROUTES = [
  "/health", "/probe", "/print", "/status", "/printers", "/printers/print", "/printers/status",
  "/print/confirm", "/printers/print/confirm",
];
// A confirmed print: the outcomes of each route, and the agent's ranges.
const NETWORK_OUTCOMES = ["printed", "failed", "unconfirmed", "timeout", "not-sent"];
const INSTALLED_OUTCOMES = ["delivered", "failed", "timeout", "not-sent"];
const CONFIRM_LABELS = { min: 1, max: 1000000, fallback: 1 };
const CONFIRM_FOLLOW_MS = { min: 1000, max: 300000, fallback: 30000 };
const MISSING_IP = "missing ip (set in Halvora or zpl_agent_config.json)";
const HINTS = {
  refused: "Connection refused \u2014 wrong IP or port (Zebra uses 9100).",
  timeout: "Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN.",
  "no status":
    "Printer took the connection but did not answer \u2014 it may be out of labels or ribbon, have its head open, " +
    "be busy with another connection, or not be a ZPL label printer.",
  "no spooler": "start the system's print spooler (the Print Spooler service on Windows, CUPS on Linux)",
};
// A network printer's problems and an installed printer's, per named state.
/** @type {Record<string, [string[], string[]]>} */
const NAMED = {
  ready: [[], []],
  "out-of-labels": [["paper-out"], ["paper-out"]],
  paused: [["paused"], ["paused"]],
  "head-open": [["head-open"], ["door-open"]],
  "ribbon-out": [["ribbon-out"], ["error"]],
  offline: [[], ["offline"]],
  silent: [[], []],
  refusing: [[], []],
  unreachable: [[], []],
};

/**
 * JSON as the agent writes it: ", " and ": " between members, every
 * character past ASCII as \uXXXX.
 * @param {unknown} value
 * @returns {string}
 */
function json(value) {
  if (Array.isArray(value)) return `[${value.map(json).join(", ")}]`;
  if (value !== null && typeof value === "object") {
    return `{${Object.entries(value).map(([name, member]) => `${json(name)}: ${json(member)}`).join(", ")}}`;
  }
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (char) => `\\u${char.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

/**
 * A whole number of a confirm's body as the agent reads it (a JSON integer
 * or a string of ASCII digits; absent, null or "" the default), or
 * undefined when it is not one in range.
 * @param {unknown} value
 * @param {{ min: number, max: number, fallback: number }} range
 */
function confirmNumber(value, range) {
  if (value === undefined || value === null || value === "") return range.fallback;
  const number = typeof value === "string" && /^[0-9]{1,12}$/.test(value.trim()) ? Number(value.trim()) : value;
  return Number.isInteger(number) && /** @type {number} */ (number) >= range.min && /** @type {number} */ (number) <= range.max
    ? /** @type {number} */ (number)
    : undefined;
}

/**
 * @param {unknown} script
 * @returns {FakeConfirmScript | null}
 */
function checkScript(script) {
  if (script === null) return null;
  if (typeof script !== "object" || Array.isArray(script)) throw new TypeError("a confirm script is an object, or null");
  const { outcome, delayMs, labelsPrinted, problems } = /** @type {Record<string, unknown>} */ (script);
  if (outcome !== undefined && !NETWORK_OUTCOMES.includes(/** @type {string} */ (outcome)) && !INSTALLED_OUTCOMES.includes(/** @type {string} */ (outcome))) {
    throw new TypeError(`no such outcome: ${outcome}`);
  }
  if (delayMs !== undefined && !(Number.isInteger(delayMs) && /** @type {number} */ (delayMs) >= 0)) {
    throw new TypeError("delayMs must be a whole number of milliseconds");
  }
  if (labelsPrinted !== undefined && labelsPrinted !== null && !(Number.isInteger(labelsPrinted) && /** @type {number} */ (labelsPrinted) >= 0)) {
    throw new TypeError("labelsPrinted must be a whole number, or null for a printer that cannot count");
  }
  // The agent never answers printed without a count.
  if (outcome === "printed" && labelsPrinted === null) throw new TypeError("a printed job has its labels counted");
  if (problems !== undefined && !(Array.isArray(problems) && problems.every((code) => typeof code === "string"))) {
    throw new TypeError("problems must be a list of codes");
  }
  return /** @type {FakeConfirmScript} */ ({ ...script });
}

/**
 * Starts a fake agent.
 * @param {FakeAgentOptions} [options]
 */
export async function startFakeAgent(options = {}) {
  const {
    version = "1.1.3",
    defaultIp = "",
    defaultPort = 9100,
    printers = [{ name: "Label Printer (USB)", default: true }],
    routes = ROUTES,
  } = options;
  /** @type {Map<string, FakePrinterState>} */
  const states = new Map();
  /** @type {FakePrinterState} */
  let everyPrinter = "ready";
  /** @type {FakeRefusal | null} */
  let refusal = null;
  /** @type {FakeJob[]} */
  const jobs = [];
  /** @type {FakeRequest[]} */
  const requests = [];
  // Formats held by a printer in trouble, per target, as a printer keeps them.
  /** @type {Map<string, number>} */
  const held = new Map();
  const sockets = new Set();
  let port = 0;
  // The confirm scripts, per target, and for every printer; the answers
  // that wait out a script's delay, ended when the fake stops.
  /** @type {Map<string, FakeConfirmScript>} */
  const scripts = new Map();
  /** @type {FakeConfirmScript | null} */
  let everyScript = null;
  /** @type {Set<ReturnType<typeof setTimeout>>} */
  const delays = new Set();

  /** @param {{ ip?: string, port?: number, printer?: string }} target */
  const key = (target) => (target.printer !== undefined ? `printer:${target.printer.toLowerCase()}` : `${target.ip}:${target.port}`);
  /** @param {string} target */
  const stateOf = (target) => states.get(target) ?? everyPrinter;

  /**
   * @param {FakePrinterState} state
   * @param {boolean} installed
   * @returns {Played}
   */
  const play = (state, installed) => {
    if (typeof state === "object") {
      return {
        problems: [...(state.problems ?? [])],
        warnings: [...(state.warnings ?? [])],
        formatsInBuffer: state.formatsInBuffer === undefined ? 0 : state.formatsInBuffer,
        labelsRemaining: state.labelsRemaining === undefined ? 0 : state.labelsRemaining,
        reach: "ok",
      };
    }
    const named = NAMED[state];
    if (named === undefined) throw new TypeError(`no such printer state: ${state}`);
    /** @type {Played["reach"]} */
    const reach = state === "silent" ? "silent" : state === "refusing" ? "refused" : state === "unreachable" ? "timeout" : "ok";
    return { problems: [...named[installed ? 1 : 0]], warnings: [], formatsInBuffer: 0, labelsRemaining: 0, reach };
  };

  /**
   * @param {http.ServerResponse} response
   * @param {number} status
   * @param {unknown} body a string goes as text, anything else as JSON
   */
  const send = (response, status, body) => {
    const text = typeof body === "string" ? body : json(body);
    response.writeHead(status, {
      "Content-Type": typeof body === "string" ? "text/plain; charset=utf-8" : "application/json",
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Content-Type, Access-Control-Request-Private-Network, Access-Control-Request-Local-Network",
      "Access-Control-Allow-Methods": "POST, GET, OPTIONS, HEAD",
      "Access-Control-Allow-Private-Network": "true",
      "Access-Control-Allow-Local-Network": "true",
      Connection: "close",
    });
    response.end(text);
  };

  /**
   * @param {string} route
   * @param {Record<string, any>} body
   * @param {http.ServerResponse} response
   */
  const answerPost = async (route, body, response) => {
    const installed = route.startsWith("/printers/");
    const asJson = route !== "/print" && route !== "/printers/print";
    if (refusal === "origin" || refusal === "policy") {
      const error = refusal === "origin" ? "origin not allowed" : "policy unreadable";
      send(response, 403, asJson ? { ok: false, error } : error);
      return;
    }
    if (installed) {
      const printer = typeof body.printer === "string" && body.printer.trim() !== "" ? body.printer : undefined;
      if (printer === undefined) return send(response, 400, "missing printer");
      if (printer.includes("\u0000") || Buffer.byteLength(printer) > 1024) return send(response, 400, "invalid printer");
      if (refusal === "printer") {
        return send(response, 403, asJson ? { ok: false, printer, error: "printer not allowed" } : "printer not allowed");
      }
      if (printers === null) {
        const error = "spooler error: the print spooler cannot be reached";
        return send(response, 500, asJson ? { ok: false, printer, error } : error);
      }
      const known = printers.find((entry) => entry.name.toLowerCase() === printer.toLowerCase());
      if (known === undefined) {
        return send(response, 502, asJson ? { ok: false, printer, error: "printer not found" } : "printer not found");
      }
      const target = key({ printer: known.name });
      const played = play(stateOf(target), true);
      if (route === "/printers/status") {
        const waiting = held.get(target) ?? 0;
        return send(response, 200, {
          ok: true,
          printer: known.name,
          ready: played.problems.length === 0,
          problems: played.problems,
          jobs_waiting: waiting,
        });
      }
      if (typeof body.zpl !== "string" || body.zpl.trim() === "") return send(response, 400, "missing zpl");
      await recordJob({ printer: known.name, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] });
      // A spooler keeps a job while its printer is in trouble; a paused queue takes it.
      if (played.problems.length > 0) held.set(target, (held.get(target) ?? 0) + 1);
      return send(response, 200, "sent");
    }
    const ip = typeof body.ip === "string" && body.ip.trim() !== "" ? body.ip : defaultIp;
    const portGiven = Number.isInteger(body.port) ? body.port : defaultPort;
    if (ip === "") {
      return send(response, route === "/print" ? 400 : 502, route === "/print"
        ? "missing ip (set in Halvora or zpl_agent_config.json)"
        : { ok: false, error: "missing ip" });
    }
    if (portGiven < 1 || portGiven > 65535) {
      return send(response, route === "/print" ? 400 : 502, route === "/print" ? "invalid port" : { ok: false, error: "invalid port" });
    }
    if (refusal === "printer") {
      return send(response, 403, asJson ? { ok: false, ip, port: portGiven, error: "printer not allowed" } : "printer not allowed");
    }
    const target = key({ ip, port: portGiven });
    const played = play(stateOf(target), false);
    const where = { ip, port: portGiven };
    if (played.reach === "refused") {
      return send(response, 502, asJson ? { ok: false, ...where, error: "refused", hint: HINTS.refused } : "connection refused (check printer IP/port)");
    }
    if (played.reach === "timeout") {
      return send(response, 502, asJson ? { ok: false, ...where, error: "timeout", hint: HINTS.timeout } : "socket timeout connecting to printer");
    }
    if (route === "/probe") return send(response, 200, { ok: true, ...where, message: "printer reachable" });
    if (route === "/status") {
      if (played.reach === "silent") return send(response, 502, { ok: false, ...where, error: "no status", hint: HINTS["no status"] });
      const formats = played.formatsInBuffer === null ? null : played.formatsInBuffer + (held.get(target) ?? 0);
      return send(response, 200, {
        ok: true,
        ...where,
        ready: played.problems.length === 0,
        problems: played.problems,
        warnings: played.warnings,
        formats_in_buffer: formats,
        labels_remaining: played.labelsRemaining,
      });
    }
    if (typeof body.zpl !== "string" || body.zpl.trim() === "") return send(response, 400, "missing zpl");
    await recordJob({ ip, port: portGiven, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] });
    // A printer in trouble takes the job into its buffer and holds it.
    if (played.problems.length > 0) held.set(target, (held.get(target) ?? 0) + 1);
    return send(response, 200, "sent");
  };

  /**
   * The script for a target: its own, else every printer's where its
   * outcome is one that the route gives.
   * @param {string} target
   * @param {string[]} outcomes
   */
  const scriptOf = (target, outcomes) => {
    const own = scripts.get(target);
    if (own !== undefined) return own;
    if (everyScript === null || (everyScript.outcome !== undefined && !outcomes.includes(everyScript.outcome))) return {};
    return everyScript;
  };

  /**
   * A confirm that got as far as an outcome: the job is recorded as a print
   * records it (unless nothing was sent), and the answer waits out the
   * script's delay.
   * @param {http.ServerResponse} response
   * @param {Record<string, unknown>} head the answer's members before the outcome
   * @param {Record<string, unknown>} rest the outcome and what follows it
   * @param {FakeJob | null} job
   * @param {number} delayMs
   */
  const answerOutcome = async (response, head, rest, job, delayMs) => {
    if (job !== null) await recordJob(job);
    const answer = () => send(response, 200, { ok: true, ...head, ...rest });
    if (delayMs === 0) return answer();
    const timer = setTimeout(() => {
      delays.delete(timer);
      answer();
    }, delayMs);
    delays.add(timer);
  };

  /**
   * POST /print/confirm and /printers/print/confirm, as the agent answers
   * them: every failure before an outcome as JSON, then the outcome that
   * the test's script names, or the printer's state gives.
   * @param {string} route
   * @param {Record<string, any>} body
   * @param {http.ServerResponse} response
   */
  const answerConfirm = async (route, body, response) => {
    const fail = (/** @type {number} */ status, /** @type {Record<string, unknown>} */ members) => send(response, status, { ok: false, ...members });
    if (refusal === "origin" || refusal === "policy") return fail(403, { error: refusal === "origin" ? "origin not allowed" : "policy unreadable" });
    const zplGiven = typeof body.zpl === "string" && body.zpl.trim() !== "";
    const follow = confirmNumber(body.timeout_ms, CONFIRM_FOLLOW_MS);
    if (route === "/printers/print/confirm") {
      const printer = typeof body.printer === "string" && body.printer.trim() !== "" ? body.printer : undefined;
      if (printer === undefined) return fail(400, { error: "missing printer" });
      if (printer.includes("\u0000") || Buffer.byteLength(printer) > 1024) return fail(400, { error: "invalid printer" });
      if (!zplGiven) return fail(400, { error: "missing zpl" });
      if (follow === undefined) return fail(400, { error: "invalid timeout" });
      if (refusal === "printer") return fail(403, { printer, error: "printer not allowed" });
      if (printers === null) return fail(500, { printer, error: "spooler error: the print spooler cannot be reached" });
      const known = printers.find((entry) => entry.name.toLowerCase() === printer.toLowerCase());
      if (known === undefined) return fail(502, { printer, error: "printer not found" });
      const target = key({ printer: known.name });
      const played = play(stateOf(target), true);
      const script = scriptOf(target, INSTALLED_OUTCOMES);
      const outcome = script.outcome ?? (played.problems.length > 0 ? "not-sent" : "delivered");
      const head = { printer: known.name };
      if (outcome === "not-sent") {
        const problems = script.problems ?? (played.problems.length > 0 ? played.problems : ["paused"]);
        return answerOutcome(response, head, { outcome, problems, waited_ms: 0 }, null, 0);
      }
      const delayMs = script.delayMs ?? 0;
      const problems = script.problems ?? (outcome === "failed" ? (played.problems.length > 0 ? played.problems : ["error"]) : []);
      const job = { printer: known.name, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] };
      const waited = script.delayMs ?? (outcome === "timeout" ? follow : 0);
      return answerOutcome(response, head, { outcome, problems, waited_ms: waited }, job, delayMs);
    }
    const ip = typeof body.ip === "string" && body.ip.trim() !== "" ? body.ip.trim() : defaultIp;
    const portGiven = Number.isInteger(body.port) ? body.port : defaultPort;
    if (ip === "") return fail(400, { error: MISSING_IP });
    if (portGiven < 1 || portGiven > 65535) return fail(400, { error: "invalid port" });
    if (!zplGiven) return fail(400, { error: "missing zpl" });
    const labels = confirmNumber(body.labels, CONFIRM_LABELS);
    if (labels === undefined) return fail(400, { error: "invalid labels" });
    if (follow === undefined) return fail(400, { error: "invalid timeout" });
    const where = { ip, port: portGiven };
    if (refusal === "printer") return fail(403, { ...where, error: "printer not allowed" });
    const target = key(where);
    const played = play(stateOf(target), false);
    // The status question before the job, answered as /status answers it.
    if (played.reach === "refused") return fail(502, { ...where, error: "refused", hint: HINTS.refused });
    if (played.reach === "timeout") return fail(502, { ...where, error: "timeout", hint: HINTS.timeout });
    if (played.reach === "silent") return fail(502, { ...where, error: "no status", hint: HINTS["no status"] });
    const script = scriptOf(target, NETWORK_OUTCOMES);
    const outcome = script.outcome ?? (played.problems.length > 0 ? "not-sent" : "printed");
    if (outcome === "not-sent") {
      const problems = script.problems ?? (played.problems.length > 0 ? played.problems : ["paper-out"]);
      return answerOutcome(response, where, { outcome, labels_printed: 0, problems, waited_ms: 0 }, null, 0);
    }
    const counted = { printed: labels, failed: 0, unconfirmed: null, timeout: 0 }[/** @type {"printed"} */ (outcome)];
    const labelsPrinted = script.labelsPrinted !== undefined ? script.labelsPrinted : counted;
    const problems = script.problems ?? (outcome === "failed" ? (played.problems.length > 0 ? played.problems : ["paper-out"]) : []);
    const job = { ...where, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] };
    const waited = script.delayMs ?? (outcome === "timeout" ? follow : 0);
    return answerOutcome(response, where, { outcome, labels_printed: labelsPrinted, problems, waited_ms: waited }, job, script.delayMs ?? 0);
  };

  /**
   * In the order the jobs came; answered once its pictures are read.
   * @param {FakeJob} job
   */
  const recordJob = async (job) => {
    jobs.push(job);
    job.graphics.push(...(await readGraphics(job.zpl)));
  };

  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://agent");
    const path = url.pathname.replace(/\/+$/, "") || "/";
    const chunks = /** @type {Buffer[]} */ ([]);
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      // The agent reads no more than its limit; neither does this.
      if (size <= MAX_BODY_BYTES) chunks.push(chunk);
    });
    request.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      requests.push({
        method: request.method ?? "",
        path,
        origin: request.headers.origin,
        contentType: request.headers["content-type"],
        body: text,
      });
      if (request.method === "OPTIONS") return send(response, 204, "");
      const known = routes.includes(path === "/" ? "/health" : path);
      if (request.method === "GET" || request.method === "HEAD") {
        if (!known || (path !== "/" && path !== "/health" && path !== "/printers")) return send(response, 404, "not found");
        if (refusal === "origin" || refusal === "policy") {
          // The list answers in JSON, as /probe does; /health in text.
          const error = refusal === "origin" ? "origin not allowed" : "policy unreadable";
          return send(response, 403, path === "/printers" ? { ok: false, error } : error);
        }
        if (path === "/printers") {
          if (printers === null) return send(response, 502, { ok: false, error: "no spooler", hint: HINTS["no spooler"] });
          const listed = refusal === "printer" ? [] : printers.map(({ name, default: isDefault }) => ({ name, default: isDefault }));
          return send(response, 200, { ok: true, printers: listed });
        }
        return send(response, 200, { ok: true, version, host: HOST, port, default_ip: defaultIp, default_port: defaultPort });
      }
      if (request.method !== "POST") return send(response, 501, "Unsupported method");
      if (!known || path === "/health" || path === "/printers") return send(response, 404, "not found");
      if (size > MAX_BODY_BYTES) return send(response, 400, "invalid json: the body is cut at 524288 bytes");
      let body;
      try {
        body = JSON.parse(text);
      } catch (error) {
        return send(response, 400, `invalid json: ${/** @type {Error} */ (error).message}`);
      }
      if (body === null || typeof body !== "object" || Array.isArray(body)) {
        return send(response, 400, "invalid json: the body is not an object");
      }
      const answer = path === "/print/confirm" || path === "/printers/print/confirm" ? answerConfirm(path, body, response) : answerPost(path, body, response);
      answer.catch((error) => send(response, 500, `fake agent: ${error}`));
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  const listen = () =>
    new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen({ host: HOST, port }, () => {
        server.off("error", reject);
        port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
        resolve(undefined);
      });
    });
  const close = () =>
    new Promise((resolve) => {
      for (const timer of delays) clearTimeout(timer);
      delays.clear();
      if (!server.listening) return resolve(undefined);
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve(undefined));
    });
  await listen();

  return {
    get url() {
      return `http://${HOST}:${port}`;
    },
    get port() {
      return port;
    },
    jobs,
    requests,
    /**
     * @param {FakePrinterState} state
     * @param {{ ip?: string | null, port?: number | null, printer?: string | null }} [target]
     */
    setPrinter(state, target) {
      play(state, false);
      if (target === undefined) {
        everyPrinter = state;
        states.clear();
        held.clear();
        return;
      }
      const named = target.printer ?? undefined;
      const chosen = key(named !== undefined ? { printer: named } : { ip: target.ip || defaultIp, port: target.port ?? defaultPort });
      states.set(chosen, state);
      held.delete(chosen);
    },
    /**
     * @param {FakeConfirmScript | null} script
     * @param {{ ip?: string | null, port?: number | null, printer?: string | null }} [target]
     */
    setConfirm(script, target) {
      const checked = checkScript(script);
      if (target === undefined) {
        everyScript = checked;
        scripts.clear();
        return;
      }
      const named = target.printer ?? undefined;
      const chosen = key(named !== undefined ? { printer: named } : { ip: target.ip || defaultIp, port: target.port ?? defaultPort });
      const outcomes = named !== undefined ? INSTALLED_OUTCOMES : NETWORK_OUTCOMES;
      if (checked?.outcome !== undefined && !outcomes.includes(checked.outcome)) {
        throw new TypeError(`${named !== undefined ? "an installed" : "a network"} printer's confirm never ends ${checked.outcome}`);
      }
      if (checked === null) scripts.delete(chosen);
      else scripts.set(chosen, checked);
    },
    /** @param {FakeRefusal | null} what */
    refuse(what) {
      if (what !== null && what !== "origin" && what !== "printer" && what !== "policy") {
        throw new TypeError(`no such refusal: ${what}`);
      }
      refusal = what;
    },
    clear() {
      jobs.length = 0;
      requests.length = 0;
    },
    stop: close,
    async start() {
      if (!server.listening) await listen();
    },
  };
}

/**
 * The job's graphic fields (^GFA), each at the field origin (^FO) of its
 * field, as the printer reads them; one it cannot read has empty bits and
 * the reason in `error`.
 * @param {string} zpl
 * @returns {Promise<FakeGraphic[]>}
 */
export async function readGraphics(zpl) {
  /** @type {FakeGraphic[]} */
  const graphics = [];
  let [x, y] = [0, 0];
  // Each command from its caret (or tilde) to the next one.
  for (const command of zpl.match(/[\^~][^\^~]*/g) ?? []) {
    const name = command.slice(0, 3).toUpperCase();
    if (name === "^FO") {
      const [left, top] = command.slice(3).split(",").map((part) => Number.parseInt(part, 10));
      [x, y] = [Number.isFinite(left) ? left : 0, Number.isFinite(top) ? top : 0];
    } else if (name === "^FS") {
      [x, y] = [0, 0];
    } else if (name === "^GF") {
      try {
        const { width, height, bits } = await decodeGraphic(command);
        graphics.push({ x, y, width, height, bits });
      } catch (error) {
        graphics.push({ x, y, width: 0, height: 0, bits: new Uint8Array(0), error: /** @type {Error} */ (error).message });
      }
    }
  }
  return graphics;
}
