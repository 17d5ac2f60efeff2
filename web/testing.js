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
 */

const HOST = "127.0.0.1";
const MAX_BODY_BYTES = 524288;
const ROUTES = ["/health", "/probe", "/print", "/status", "/printers", "/printers/print", "/printers/status"];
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
      answerPost(path, body, response).catch((error) => send(response, 500, `fake agent: ${error}`));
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
