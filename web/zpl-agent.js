// Page-side client of the Halvora ZPL print agent (HTTP on 127.0.0.1:8787).
// No dependencies, no build step: import it as it is. The JSDoc types are
// this file's own account of its interface; the browser tests hold them
// equal to the declarations in zpl-agent.d.ts with tsc.

/**
 * @typedef {"agent-unreachable" | "browser-blocked" | "timeout" | "missing-ip" | "invalid-port" | "missing-zpl"
 *   | "invalid-json" | "printer-timeout" | "printer-refused" | "printer-error" | "origin-not-allowed"
 *   | "printer-not-allowed" | "policy-error" | "agent-error"} PrintAgentErrorCode
 * @typedef {{ url?: string, timeoutMs?: number, contentType?: string }} PrintAgentOptions
 * @typedef {{ ip?: string | null, port?: number | null }} PrinterTarget
 * @typedef {{ ip?: string | null, port?: number | null, zpl: string }} PrintJob
 * @typedef {{ ok: true, version: string, host: string, port: number, defaultIp: string, defaultPort: number }} Health
 * @typedef {{ ok: true, ip: string, port: number, message: string }
 *   | { ok: false, ip?: string, port?: number, error: string, hint?: string }} ProbeResult
 * @typedef {"granted" | "prompt" | "denied" | "unsupported"} AccessState
 */
/** @typedef {{ status: number, text: string }} Answer */

export const DEFAULT_URL = "http://127.0.0.1:8787";
export const DEFAULT_TIMEOUT_MS = 15000;

const TEXT_PLAIN = "text/plain;charset=UTF-8";

// The agent's fixed answers on /print, word for word; anything else is not
// the agent speaking.
/** @type {Map<string, PrintAgentErrorCode>} */
const PRINT_ANSWERS = new Map([
  ["400 missing ip (set in Halvora or zpl_agent_config.json)", "missing-ip"],
  ["400 invalid port", "invalid-port"],
  ["400 missing zpl", "missing-zpl"],
  ["502 socket timeout connecting to printer", "printer-timeout"],
  ["502 connection refused (check printer IP/port)", "printer-refused"],
  ["403 origin not allowed", "origin-not-allowed"],
  ["403 printer not allowed", "printer-not-allowed"],
  ["403 policy unreadable", "policy-error"],
]);

// The administrator's policy refused the call: the text of a 403 answer, or
// the `error` of the probe's 403 result.
/** @type {Map<string, PrintAgentErrorCode>} */
const REFUSALS = new Map([
  ["origin not allowed", "origin-not-allowed"],
  ["printer not allowed", "printer-not-allowed"],
  ["policy unreadable", "policy-error"],
]);

const MISSING_IP_HINT =
  "No printer address: give one, or set default_ip in zpl_agent_config.json.";

const BLOCKED_MESSAGE =
  "The browser blocked the call to the print agent. Allow this site to " +
  "access apps on this device (site information icon beside the address), " +
  "or ask your administrator to allow it (LoopbackNetworkAllowedForUrls in " +
  "Chrome and Edge, LocalNetworkAccess in Firefox).";

// Firefox holds the call while its question is open, up to five minutes,
// and the permission reads "prompt" all that time.
const ASKING_HINT =
  " If the browser is asking whether this site may access apps on this " +
  "device, choose Allow, then try again.";

/** Every failure of a PrintAgent call; `code` says what happened. */
export class PrintAgentError extends Error {
  /** @readonly @type {"PrintAgentError"} */
  name = "PrintAgentError";

  /**
   * @param {PrintAgentErrorCode} code
   * @param {string} message
   * @param {{ status?: number, text?: string, cause?: unknown }} [details]
   */
  constructor(code, message, { status, text, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    /** @readonly */
    this.code = code;
    /** @readonly @type {number | undefined} */
    this.status = status;
    /** @readonly @type {string | undefined} */
    this.text = text;
  }
}

export class PrintAgent {
  // Read-only once checked: a later assignment would bypass the checks.
  #url;
  #timeoutMs;
  #contentType;

  /** @param {PrintAgentOptions} [options] */
  constructor({ url = DEFAULT_URL, timeoutMs = DEFAULT_TIMEOUT_MS, contentType = TEXT_PLAIN } = {}) {
    this.#url = checkUrl(url);
    if (typeof timeoutMs !== "number" || !(timeoutMs > 0)) {
      throw new TypeError("timeoutMs must be a positive number of milliseconds");
    }
    if (typeof contentType !== "string" || contentType === "") {
      throw new TypeError('contentType must be a non-empty string such as "application/json"');
    }
    this.#timeoutMs = timeoutMs;
    this.#contentType = contentType;
  }

  /** @returns {string} */
  get url() {
    return this.#url;
  }

  /** @returns {number} */
  get timeoutMs() {
    return this.#timeoutMs;
  }

  /** @returns {string} */
  get contentType() {
    return this.#contentType;
  }

  /**
   * The agent's status: {ok, version, host, port, defaultIp, defaultPort}.
   * @returns {Promise<Health>}
   */
  async health() {
    const answer = await this.#call("GET", "/health");
    if (answer.status === 403) throw refused(answer, answer.text);
    const body = parseObject(answer.text);
    if (
      answer.status !== 200 ||
      body?.ok !== true ||
      typeof body.version !== "string" ||
      typeof body.default_ip !== "string" ||
      !Number.isInteger(body.default_port)
    ) {
      throw notTheAgent(answer);
    }
    return {
      ok: true,
      version: body.version,
      host: body.host,
      port: body.port,
      defaultIp: body.default_ip,
      defaultPort: body.default_port,
    };
  }

  /**
   * Tests whether the printer takes a connection; prints nothing. Resolves
   * with the probe result whether the printer answered or not.
   * @param {PrinterTarget} [target]
   * @returns {Promise<ProbeResult>}
   */
  async probe({ ip, port } = {}) {
    const payload = printerTarget(ip, port);
    const answer = await this.#post("/probe", payload);
    if (answer.status === 400) throw invalidJson(answer);
    const body = parseObject(answer.text);
    if (answer.status === 403) throw refused(answer, body?.ok === false ? body.error : undefined);
    const expected = answer.status === 200 ? true : answer.status === 502 ? false : undefined;
    if (
      body === undefined ||
      body.ok !== expected ||
      (expected ? typeof body.message !== "string" : typeof body.error !== "string")
    ) {
      throw notTheAgent(answer);
    }
    /** @type {Record<string, unknown>} */
    const result = { ok: body.ok };
    for (const name of ["ip", "port", "message", "error", "hint"]) {
      if (body[name] !== undefined) result[name] = body[name];
    }
    if (result.error === "missing ip" && result.hint === undefined) {
      result.hint = MISSING_IP_HINT;
    }
    // The checks above stand for the agent's two shapes.
    return /** @type {ProbeResult} */ (result);
  }

  /**
   * Sends one ZPL job; resolves once the agent has handed every byte over.
   * @param {PrintJob} job
   * @returns {Promise<void>}
   */
  async print(job) {
    // An untyped caller may leave the job out; that is the TypeError below.
    const { ip, port, zpl } = /** @type {Partial<PrintJob>} */ (job ?? {});
    const payload = printerTarget(ip, port);
    if (typeof zpl !== "string") throw new TypeError("zpl must be a string");
    payload.zpl = zpl;
    const answer = await this.#post("/print", payload);
    if (answer.status === 200 && answer.text === "sent") return;
    const code = PRINT_ANSWERS.get(`${answer.status} ${answer.text}`);
    if (code !== undefined) throw agentSaid(code, answer);
    if (answer.status === 400) throw invalidJson(answer);
    if (answer.status === 500 && answer.text.startsWith("error: ")) {
      throw agentSaid("printer-error", answer);
    }
    throw notTheAgent(answer);
  }

  /**
   * The browser's local-network permission for this page:
   * "granted", "prompt", "denied" or "unsupported".
   * @returns {Promise<AccessState>}
   */
  async access() {
    const permissions = globalThis.navigator?.permissions;
    if (typeof permissions?.query !== "function") return "unsupported";
    // Chromium names it loopback-network since the permission was split by
    // target; earlier versions only know local-network-access. Firefox knows
    // loopback-network and no local-network-access.
    for (const name of ["loopback-network", "local-network-access"]) {
      try {
        // A name that this engine's PermissionName does not list.
        return (await permissions.query({ name: /** @type {PermissionName} */ (name) })).state;
      } catch (error) {
        if (!(error instanceof TypeError)) throw error;
      }
    }
    return "unsupported";
  }

  /**
   * @param {string} path
   * @param {object} payload
   */
  #post(path, payload) {
    return this.#call("POST", path, JSON.stringify(payload));
  }

  /**
   * @param {"GET" | "POST"} method
   * @param {string} path
   * @param {string} [body]
   * @returns {Promise<Answer>}
   */
  async #call(method, path, body) {
    const controller = new AbortController();
    let timedOut = false;
    const timer = Number.isFinite(this.timeoutMs)
      ? setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, this.timeoutMs)
      : undefined;
    /** @type {RequestInit} */
    const init = { method, signal: controller.signal, cache: "no-store", credentials: "omit" };
    if (body !== undefined) {
      init.body = body;
      init.headers = { "Content-Type": this.contentType };
    }
    try {
      const response = await fetch(this.url + path, init);
      // The agent ends every body by closing the connection; the time limit
      // covers that wait too.
      return { status: response.status, text: await response.text() };
    } catch (error) {
      if (!timedOut && !(error instanceof TypeError)) throw error;
      // fetch says the same "Failed to fetch" whether nothing listens or the
      // browser refused to ask; only the permission state tells them apart.
      let state = "unsupported";
      try {
        state = await this.access();
      } catch {
        // No permission state to go by: nothing answered, as far as we know.
      }
      const hint = state === "prompt" && !pageOnLoopback() ? ASKING_HINT : "";
      if (timedOut) {
        throw new PrintAgentError("timeout", `The print agent did not answer within ${this.timeoutMs} ms.${hint}`, {
          cause: error,
        });
      }
      if (state === "denied") {
        throw new PrintAgentError("browser-blocked", BLOCKED_MESSAGE, { cause: error });
      }
      throw new PrintAgentError(
        "agent-unreachable",
        `The print agent did not answer at ${this.url}: is it running?${hint}`,
        { cause: error },
      );
    } finally {
      clearTimeout(timer);
    }
  }
}

/** @param {unknown} url */
function checkUrl(url) {
  if (typeof url !== "string") throw new TypeError("url must be a string");
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    throw new TypeError(`url is not a URL: ${url}`);
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    throw new TypeError("url must be an http: or https: URL");
  }
  // localhost may resolve to ::1, where the agent does not listen, and the
  // browser may treat the name differently from the address itself.
  const host = parsed.hostname.toLowerCase();
  if (host === "localhost" || host.endsWith(".localhost")) {
    throw new TypeError("url must name 127.0.0.1, not localhost");
  }
  if (parsed.search !== "" || parsed.hash !== "") {
    throw new TypeError("url must not carry a query or a fragment");
  }
  return parsed.href.replace(/\/+$/, "");
}

// A page from this machine reaches the agent without the permission, though
// both engines still read it as "prompt" there.
function pageOnLoopback() {
  const host = globalThis.location?.hostname;
  if (typeof host !== "string") return true;
  return host === "localhost" || host.endsWith(".localhost") || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * @param {unknown} ip
 * @param {unknown} port
 * @returns {{ ip?: string, port?: number, zpl?: string }}
 */
function printerTarget(ip, port) {
  /** @type {{ ip?: string, port?: number, zpl?: string }} */
  const payload = {};
  if (ip !== undefined && ip !== null) {
    if (typeof ip !== "string" || ip === "") {
      throw new TypeError("ip must be a non-empty string, or absent for the agent's default printer");
    }
    payload.ip = ip;
  }
  if (port !== undefined && port !== null) {
    if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) {
      throw new TypeError("port must be an integer from 1 to 65535, or absent for the agent's default");
    }
    payload.port = port;
  }
  return payload;
}

/**
 * @param {string} text
 * @returns {Record<string, any> | undefined}
 */
function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

/**
 * @param {PrintAgentErrorCode} code
 * @param {Answer} answer
 */
function agentSaid(code, answer) {
  return new PrintAgentError(code, answer.text, answer);
}

/**
 * @param {Answer} answer
 * @param {string} reason
 */
function refused(answer, reason) {
  const code = REFUSALS.get(reason);
  return code === undefined ? notTheAgent(answer) : agentSaid(code, answer);
}

/** @param {Answer} answer */
function invalidJson(answer) {
  if (!answer.text.startsWith("invalid json: ")) return notTheAgent(answer);
  return agentSaid("invalid-json", answer);
}

/** @param {Answer} answer */
function notTheAgent(answer) {
  return new PrintAgentError(
    "agent-error",
    `Something other than the print agent answered (HTTP ${answer.status}).`,
    answer,
  );
}
