// A fake print agent for a team's tests in Node: an HTTP server on a free
// 127.0.0.1 port that answers the agent's routes as the agent does, records
// each job, and plays whatever printer state a test sets. No printer, no
// agent binary, no network. Node only (node:http); the main entry never
// loads this file, so it never reaches a page's bundle.
import http from "node:http";
import { checkPrinterAddress } from "./zpl-agent.js";
import { decodeGraphic } from "./graphics.js";

// The types are testing.d.ts's; these are the few that the code names.
/**
 * @typedef {string | { problems?: string[], warnings?: string[], formatsInBuffer?: number | null,
 *     labelsRemaining?: number | null }} FakePrinterState
 * @typedef {{ delayMs?: number | null, hang?: boolean | null }} FakeTiming
 * @typedef {{ printerMs?: number | null, spoolerMs?: number | null }} FakeTimeLimits
 * @typedef {"origin" | "printer" | "policy"} FakeRefusal
 * @typedef {{ x: number, y: number, width: number, height: number, bits: Uint8Array, error?: string }} FakeGraphic
 * @typedef {{ ip?: string, port?: number, printer?: string, zpl: string, bytes: Buffer, graphics: FakeGraphic[] }} FakeJob
 * @typedef {{ method: string, path: string, origin: string | undefined, contentType: string | undefined,
 *     body: string }} FakeRequest
 * @typedef {{ version?: string, defaultIp?: string, defaultPort?: number,
 *     printers?: { name: string, default: boolean }[] | null, routes?: string[],
 *     timeLimits?: FakeTimeLimits | null }} FakeAgentOptions
 * @typedef {{ problems: string[], warnings: string[], formatsInBuffer: number | null,
 *     labelsRemaining: number | null, reach: "ok" | "silent" | "refused" | "timeout" | "spooler" }} Played
 * @typedef {{ outcome?: string, delayMs?: number, labelsPrinted?: number | null, problems?: string[] }} FakeConfirmScript
 */

// The agent's own time limits: a printer has 5 s to take a connection (and
// again to answer the status questions); the spooler has the two together.
const PRINTER_MS = 5000;
const SPOOLER_MS = 10000;
const OPTIONS = ["version", "defaultIp", "defaultPort", "printers", "routes", "timeLimits"];

const HOST = "127.0.0.1";
const MAX_BODY_BYTES = 524288;
// The agent's routes, and those of them that GET and HEAD take (POST takes
// the others); "/" is the health route's other path. A test holds both to
// the agent's table of routes (src/http/route_table.h).
const ROUTES = [
  "/health", "/probe", "/print", "/status", "/printers", "/printers/print", "/printers/status",
  "/print/confirm", "/printers/print/confirm",
];
const GET_ROUTES = ["/", "/health", "/printers"];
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
  network: "Network error \u2014 check cable/Wi-Fi and firewall.",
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
  "spooler-hung": [[], []],
};

/**
 * Names as the agent's spooler matches them: A-Z folded to a-z, nothing else.
 * @param {string} name
 */
const foldAscii = (name) => name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

/**
 * Absent as the agent reads a member: missing, null, false, 0, "", [] or {}.
 * @param {unknown} value
 */
function isAbsent(value) {
  if (value === undefined || value === null || value === false || value === 0 || value === "") return true;
  if (Array.isArray(value)) return value.length === 0;
  return typeof value === "object" && Object.keys(value).length === 0;
}

/**
 * A whole number of milliseconds, or null for the default.
 * @param {unknown} value
 * @param {string} what
 * @returns {number | null}
 */
function checkMs(value, what) {
  if (value === undefined || value === null) return null;
  if (!Number.isInteger(value) || /** @type {number} */ (value) < 0 || /** @type {number} */ (value) > 2147483647) {
    throw new TypeError(`${what} must be a whole number of milliseconds from 0 to 2147483647, or absent`);
  }
  return /** @type {number} */ (value);
}

/**
 * An options object: null and undefined members are absent, unknown names a TypeError.
 * @param {unknown} options
 * @param {readonly string[]} known
 * @param {string} what
 * @returns {Record<string, any>}
 */
function checkOptions(options, known, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== "object" || Array.isArray(options)) throw new TypeError(`${what} must be an object, or absent`);
  /** @type {Record<string, any>} */
  const checked = {};
  for (const [name, value] of Object.entries(options)) {
    if (!known.includes(name)) throw new TypeError(`${what}: unknown option "${name}"; the options are ${known.join(", ")}`);
    if (value !== undefined && value !== null) checked[name] = value;
  }
  return checked;
}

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
 * The agent's words for a body that is not JSON where it says them alike
 * (no value where one must begin); JavaScript's elsewhere.
 * @param {string} text
 * @param {Error} error
 */
function jsonError(text, error) {
  /** @param {string} reason @param {number} at */
  const where = (reason, at) => {
    const before = text.slice(0, at);
    return `${reason}: line ${before.split("\n").length} column ${at - before.lastIndexOf("\n")} (char ${at})`;
  };
  const at = text.search(/[^ \t\n\r]/);
  const rest = text.slice(at);
  if (at >= 0 && !/^([{["\-0-9]|true|false|null|NaN|Infinity)/.test(rest)) return where("Expecting value", at);
  // An object that names no member.
  const member = /^\{[ \t\n\r]*/.exec(rest);
  if (member !== null && !/^["}]/.test(rest.slice(member[0].length))) {
    return where("Expecting property name enclosed in double quotes", at + member[0].length);
  }
  return error.message;
}

/**
 * Whether the fake can take `ip` for a printer's address: what the module
 * refuses (a port, a scheme or a path in it) the agent fails to resolve.
 * @param {string} ip
 */
function isAddress(ip) {
  try {
    checkPrinterAddress(ip);
    return true;
  } catch {
    return false;
  }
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
export async function startFakeAgent(options) {
  const given = checkOptions(options, OPTIONS, "startFakeAgent options");
  const {
    version = "1.1.3",
    defaultIp = "",
    defaultPort = 9100,
    routes = ROUTES,
  } = given;
  // null is the agent without a spooler; absent, one printer.
  const printers = options?.printers === null ? null : (given.printers ?? [{ name: "Label Printer (USB)", default: true }]);
  if (typeof version !== "string") throw new TypeError("version must be a string");
  if (typeof defaultIp !== "string") throw new TypeError("defaultIp must be a string, \"\" for none");
  if (!Number.isInteger(defaultPort)) throw new TypeError("defaultPort must be an integer");
  if (!Array.isArray(routes) || !routes.every((route) => typeof route === "string")) {
    throw new TypeError("routes must be an array of paths, such as \"/health\"");
  }
  if (printers !== null && (!Array.isArray(printers) || !printers.every((entry) => typeof entry?.name === "string" && typeof entry.default === "boolean"))) {
    throw new TypeError("printers must be an array of {name, default}, or null for no spooler");
  }
  const limits = checkOptions(given.timeLimits, ["printerMs", "spoolerMs"], "timeLimits");
  const printerMs = checkMs(limits.printerMs, "timeLimits.printerMs") ?? PRINTER_MS;
  const spoolerMs = checkMs(limits.spoolerMs, "timeLimits.spoolerMs") ?? SPOOLER_MS;
  /** @type {Map<string, FakePrinterState>} */
  const states = new Map();
  /** @type {Map<string, { delayMs: number | null, hang: boolean }>} */
  const timings = new Map();
  /** @type {FakePrinterState} */
  let everyPrinter = "ready";
  let everyTiming = { delayMs: /** @type {number | null} */ (null), hang: false };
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
  const key = (target) => (target.printer !== undefined ? `printer:${foldAscii(target.printer)}` : `${target.ip}:${target.port}`);
  /** @param {string} target */
  const stateOf = (target) => states.get(target) ?? everyPrinter;
  /**
   * How long the answer about `target` takes: the test's setting, else
   * the agent's own limit where the agent waits for one.
   * @param {string} target
   * @param {Played["reach"]} reach
   * @param {string} route
   */
  const delayOf = (target, reach, route) => {
    const timing = timings.get(target) ?? everyTiming;
    if (timing.hang) return Infinity;
    if (timing.delayMs !== null) return timing.delayMs;
    if (reach === "timeout") return printerMs;
    if (reach === "silent" && route === "/status") return printerMs;
    if (reach === "spooler" && route !== "/printers") return spoolerMs;
    return 0;
  };
  /**
   * Answers after `ms`, settling as the answer does; stop() drops what waits.
   * @param {number} ms
   * @param {() => unknown} answer
   * @returns {Promise<unknown>}
   */
  const later = async (ms, answer) => {
    if (ms === 0) return answer();
    // A hung answer is sent never; the connection stays until the client or stop() ends it.
    if (ms === Infinity) return undefined;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        delays.delete(timer);
        Promise.resolve().then(answer).then(resolve, reject);
      }, ms);
      delays.add(timer);
    });
  };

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
    const reach =
      state === "silent" ? "silent"
      : state === "refusing" ? "refused"
      : state === "unreachable" ? "timeout"
      : state === "spooler-hung" ? "spooler"
      : "ok";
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
   * The agent's reading of a request's ip: absent for the default, text as
   * given (trimmed), anything else in its JSON form.
   * @param {unknown} ip
   */
  const ipOf = (ip) => (isAbsent(ip) ? defaultIp : typeof ip === "string" ? ip : JSON.stringify(ip)).trim();
  /**
   * The agent's reading of a request's port: absent for the default, a
   * whole number (or its digits), and 9100 for anything else.
   * @param {unknown} port
   */
  const portOf = (port) => {
    if (isAbsent(port)) return defaultPort;
    if (Number.isInteger(port)) return /** @type {number} */ (port);
    if (typeof port === "string" && /^\s*[+-]?\d+(_\d+)*\s*$/.test(port)) return Number(port.replace(/_/g, ""));
    return 9100;
  };
  /** @param {unknown} zpl */
  const isBlankJob = (zpl) => typeof zpl !== "string" || zpl.trim() === "";

  /**
   * @param {string} route
   * @param {Record<string, any>} body
   * @param {http.ServerResponse} response
   */
  const answerPost = async (route, body, response) => {
    const installed = route.startsWith("/printers/");
    const asJson = route !== "/print" && route !== "/printers/print";
    /** @param {number} status @param {unknown} answer */
    const reply = (status, answer) => send(response, status, answer);
    if (refusal === "origin" || refusal === "policy") {
      const error = refusal === "origin" ? "origin not allowed" : "policy unreadable";
      return reply(403, asJson ? { ok: false, error } : error);
    }
    if (installed) {
      const printer = body.printer;
      const failed =
        isAbsent(printer) || typeof printer !== "string" ? "missing printer"
        : printer.includes("\u0000") || Buffer.byteLength(printer) > 1024 ? "invalid printer"
        : undefined;
      if (failed !== undefined) return reply(400, asJson ? { ok: false, error: failed } : failed);
      if (!asJson && isBlankJob(body.zpl)) return reply(400, "missing zpl");
      // Every answer about a name echoes the request's, as the agent does.
      if (refusal === "printer") {
        return reply(403, asJson ? { ok: false, printer, error: "printer not allowed" } : "printer not allowed");
      }
      if (printers === null) {
        const error = "spooler error: the print spooler cannot be reached";
        return reply(500, asJson ? { ok: false, printer, error } : error);
      }
      const known = printers.find((entry) => foldAscii(entry.name) === foldAscii(printer));
      if (known === undefined) {
        return reply(502, asJson ? { ok: false, printer, error: "printer not found" } : "printer not found");
      }
      const target = key({ printer: known.name });
      const played = play(stateOf(target), true);
      return later(delayOf(target, played.reach, route), async () => {
        if (played.reach === "spooler") {
          const error = `spooler error: the spooler did not answer within ${spoolerMs} ms`;
          return reply(500, asJson ? { ok: false, printer, error } : error);
        }
        if (route === "/printers/status") {
          return reply(200, {
            ok: true,
            printer,
            ready: played.problems.length === 0,
            problems: played.problems,
            jobs_waiting: held.get(target) ?? 0,
          });
        }
        await recordJob({ printer: known.name, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] });
        // A spooler keeps a job while its printer is in trouble; a paused queue takes it.
        if (played.problems.length > 0) held.set(target, (held.get(target) ?? 0) + 1);
        return reply(200, "sent");
      });
    }
    const ip = ipOf(body.ip);
    const portGiven = portOf(body.port);
    if (ip === "") {
      return reply(route === "/print" ? 400 : 502, route === "/print"
        ? "missing ip (set in Halvora or zpl_agent_config.json)"
        : { ok: false, error: "missing ip" });
    }
    if (portGiven < 1 || portGiven > 65535) {
      return reply(route === "/print" ? 400 : 502, route === "/print" ? "invalid port" : { ok: false, error: "invalid port" });
    }
    if (route === "/print" && isBlankJob(body.zpl)) return reply(400, "missing zpl");
    if (refusal === "printer") {
      return reply(403, asJson ? { ok: false, ip, port: portGiven, error: "printer not allowed" } : "printer not allowed");
    }
    const where = { ip, port: portGiven };
    if (!isAddress(ip)) {
      // What the system says of a name that no resolver knows.
      const said = "Name or service not known";
      return asJson ? reply(502, { ok: false, ...where, error: said, hint: HINTS.network }) : reply(500, `error: ${said}`);
    }
    const target = key(where);
    const played = play(stateOf(target), false);
    return later(delayOf(target, played.reach, route), async () => {
      if (played.reach === "refused") {
        return reply(502, asJson ? { ok: false, ...where, error: "refused", hint: HINTS.refused } : "connection refused (check printer IP/port)");
      }
      if (played.reach === "timeout") {
        return reply(502, asJson ? { ok: false, ...where, error: "timeout", hint: HINTS.timeout } : "socket timeout connecting to printer");
      }
      if (route === "/probe") return reply(200, { ok: true, ...where, message: "printer reachable" });
      if (route === "/status") {
        if (played.reach === "silent") return reply(502, { ok: false, ...where, error: "no status", hint: HINTS["no status"] });
        const formats = played.formatsInBuffer === null ? null : played.formatsInBuffer + (held.get(target) ?? 0);
        return reply(200, {
          ok: true,
          ...where,
          ready: played.problems.length === 0,
          problems: played.problems,
          warnings: played.warnings,
          formats_in_buffer: formats,
          labels_remaining: played.labelsRemaining,
        });
      }
      await recordJob({ ip, port: portGiven, zpl: body.zpl, bytes: Buffer.from(body.zpl, "utf8"), graphics: [] });
      // A printer in trouble takes the job into its buffer and holds it.
      if (played.problems.length > 0) held.set(target, (held.get(target) ?? 0) + 1);
      return reply(200, "sent");
    });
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
    return later(delayMs, () => send(response, 200, { ok: true, ...head, ...rest }));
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
    // Read the target as the agent does: its leading run of "/" made one, the
    // query cut for GET and HEAD but kept for POST (so "/print?x=1" is no
    // route), trailing "/" dropped.
    const target = (request.url ?? "/").replace(/^\/+/, "/");
    const cut = request.method === "POST" ? target : target.split("?")[0];
    const path = cut.replace(/\/+$/, "") || "/";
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
        if (!known || !GET_ROUTES.includes(path)) return send(response, 404, "not found");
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
      if (!known || GET_ROUTES.includes(path)) return send(response, 404, "not found");
      const confirm = path === "/print/confirm" || path === "/printers/print/confirm";
      // The confirm routes answer an unreadable body in JSON, as all else they say.
      const unreadable = (/** @type {string} */ error) => send(response, 400, confirm ? { ok: false, error } : error);
      if (size > MAX_BODY_BYTES) return unreadable("invalid json: the body is cut at 524288 bytes");
      let body;
      try {
        // An empty body is an empty request, as the agent reads it.
        body = text === "" ? {} : JSON.parse(text);
      } catch (error) {
        return unreadable(`invalid json: ${jsonError(text, /** @type {Error} */ (error))}`);
      }
      if (body === null || typeof body !== "object" || Array.isArray(body)) {
        return unreadable("invalid json: the body is not an object");
      }
      const answer = confirm ? answerConfirm(path, body, response) : answerPost(path, body, response);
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
  /**
   * A setPrinter target as the module checks one.
   * @param {unknown} target
   */
  const printerOf = (target) => {
    if (typeof target !== "object" || target === null || Array.isArray(target)) {
      throw new TypeError("the target must be {ip, port} or {printer}, or absent for every printer");
    }
    const { ip, port, printer } = checkOptions(target, ["ip", "port", "printer"], "the target");
    if (printer !== undefined && printer !== "") {
      if (typeof printer !== "string") throw new TypeError("printer must be an installed printer's name as a string");
      if (ip !== undefined || port !== undefined) throw new TypeError("give either printer or ip and port, not both");
      return { printer };
    }
    if (ip !== undefined) {
      if (typeof ip !== "string" || ip.trim() === "") throw new TypeError("ip must be a printer address, or absent for the default");
      checkPrinterAddress(ip);
    }
    if (port !== undefined && (!Number.isInteger(port) || port < 1 || port > 65535)) {
      throw new TypeError("port must be an integer from 1 to 65535, or absent for the default");
    }
    return { ip: ip === undefined ? defaultIp : ip.trim(), port: port ?? defaultPort };
  };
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
     * @param {{ ip?: string | null, port?: number | null, printer?: string | null } | null} [target]
     * @param {FakeTiming | null} [timing]
     */
    setPrinter(state, target, timing) {
      play(state, false);
      const { delayMs, hang } = checkOptions(timing, ["delayMs", "hang"], "setPrinter timing");
      if (hang !== undefined && typeof hang !== "boolean") throw new TypeError("hang must be true or false, or absent");
      const timed = { delayMs: checkMs(delayMs, "delayMs"), hang: hang === true };
      if (target === undefined || target === null) {
        everyPrinter = state;
        everyTiming = timed;
        states.clear();
        timings.clear();
        held.clear();
        return;
      }
      const chosen = key(printerOf(target));
      states.set(chosen, state);
      timings.set(chosen, timed);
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
