// Page-side client of the Halvora ZPL print agent (HTTP on 127.0.0.1:8787).
// No dependencies, no build step: import it as it is (zpl-agent.global.js,
// made from this file when the package is packed, is the same for a plain
// <script>). The JSDoc types are this file's own account of its interface;
// the browser tests hold them equal to the declarations in zpl-agent.d.ts
// with tsc.

/**
 * @typedef {"agent-unreachable" | "browser-blocked" | "timeout" | "missing-ip" | "invalid-port" | "missing-zpl"
 *   | "invalid-json" | "job-too-large" | "printer-timeout" | "printer-refused" | "printer-error"
 *   | "origin-not-allowed" | "printer-not-allowed" | "policy-error" | "agent-too-old"
 *   | "agent-error"} PrintAgentErrorCode
 * @typedef {{ url?: string | undefined, timeoutMs?: number | undefined, contentType?: string | undefined }} PrintAgentOptions
 * @typedef {{ signal?: AbortSignal | null | undefined, timeoutMs?: number | undefined }} CallOptions
 * @typedef {{ ip?: string | null | undefined, port?: number | null | undefined }} PrinterTarget
 * @typedef {{ ip?: string | null | undefined, port?: number | null | undefined, zpl: string }} PrintJob
 * @typedef {{ ok: true, version: string, host: string, port: number, defaultIp: string, defaultPort: number }} Health
 * @typedef {{ ok: true, ip: string, port: number, message: string }
 *   | { ok: false, ip?: string, port?: number, error: string, hint?: string }} ProbeResult
 * @typedef {"paper-out" | "paused" | "buffer-full" | "partial-format" | "corrupt-ram" | "head-cold"
 *   | "head-hot" | "head-open" | "ribbon-out"} PrinterProblem
 * @typedef {{ ok: true, ip: string, port: number, ready: boolean, problems: PrinterProblem[],
 *     formatsInBuffer: number, labelsRemaining: number }
 *   | { ok: false, ip?: string, port?: number, error: string, hint?: string }} StatusResult
 * @typedef {"granted" | "prompt" | "denied" | "unsupported"} AccessState
 */
/** @typedef {{ status: number, text: string }} Answer */

export const DEFAULT_URL = "http://127.0.0.1:8787";
export const DEFAULT_TIMEOUT_MS = 15000;

const TEXT_PLAIN = "text/plain;charset=UTF-8";
// The most of a request body that the agent reads; a longer one arrives cut.
const MAX_BODY_BYTES = 524288;
// setTimeout's limit: a longer delay fires at once.
const MAX_TIMEOUT_MS = 2147483647;
const AGENT_OPTIONS = ["url", "timeoutMs", "contentType"];
const CALL_OPTIONS = ["signal", "timeoutMs"];
// The printer's problems as /status names them, in the agent's order.
/** @type {readonly PrinterProblem[]} */
const PROBLEMS = [
  "paper-out", "paused", "buffer-full", "partial-format", "corrupt-ram", "head-cold", "head-hot", "head-open",
  "ribbon-out",
];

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

  /** @param {PrintAgentOptions | null} [options] */
  constructor(options) {
    const { url = DEFAULT_URL, timeoutMs = DEFAULT_TIMEOUT_MS, contentType = TEXT_PLAIN } = checkOptions(
      options,
      AGENT_OPTIONS,
      "PrintAgent options",
    );
    this.#url = checkUrl(url);
    checkTimeout(timeoutMs);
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
   * @param {CallOptions | null} [options]
   * @returns {Promise<Health>}
   */
  async health(options) {
    const call = callOptions(options);
    const answer = await this.#call("GET", "/health", undefined, call);
    if (answer.status === 403) throw refused(answer, answer.text);
    const body = parseObject(answer.text);
    if (
      answer.status !== 200 ||
      body?.ok !== true ||
      typeof body.version !== "string" ||
      typeof body.host !== "string" ||
      !Number.isInteger(body.port) ||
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
   * @param {PrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<ProbeResult>}
   */
  async probe(target, options) {
    const payload = printerTarget(target);
    const call = callOptions(options);
    const answer = await this.#post("/probe", payload, call);
    const body = targetAnswer(answer, (ok) => typeof ok.message === "string");
    /** @type {Record<string, unknown>} */
    const result = { ok: body.ok };
    for (const name of ["ip", "port", "message", "error", "hint"]) {
      if (body[name] !== undefined) result[name] = body[name];
    }
    // The checks above stand for the agent's two shapes.
    return /** @type {ProbeResult} */ (failureHint(result));
  }

  /**
   * Asks the printer for its state (nothing is printed). Resolves with the
   * result whether the printer answered or not; an agent without the
   * question rejects as agent-too-old.
   * @param {PrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<StatusResult>}
   */
  async status(target, options) {
    const payload = printerTarget(target);
    const call = callOptions(options);
    const answer = await this.#post("/status", payload, call);
    if (answer.status === 404 && answer.text === "not found") {
      throw new PrintAgentError(
        "agent-too-old",
        `The print agent at ${this.url} cannot ask the printer for its state: install its current release.`,
        answer,
      );
    }
    const body = targetAnswer(answer, isPrinterState);
    if (!body.ok) {
      /** @type {Record<string, unknown>} */
      const failure = { ok: false };
      for (const name of ["ip", "port", "error", "hint"]) {
        if (body[name] !== undefined) failure[name] = body[name];
      }
      return /** @type {StatusResult} */ (failureHint(failure));
    }
    return {
      ok: true,
      ip: body.ip,
      port: body.port,
      ready: body.ready,
      problems: [...body.problems],
      formatsInBuffer: body.formats_in_buffer,
      labelsRemaining: body.labels_remaining,
    };
  }

  /**
   * Sends one ZPL job; resolves once the agent has handed every byte over.
   * @param {PrintJob} job
   * @param {CallOptions | null} [options]
   * @returns {Promise<void>}
   */
  async print(job, options) {
    // An untyped caller may leave the job out; that is the TypeError below.
    const { zpl } = /** @type {Partial<PrintJob>} */ (job ?? {});
    const payload = printerTarget(job);
    if (typeof zpl !== "string") throw new TypeError("zpl must be a string");
    payload.zpl = zpl;
    const call = callOptions(options);
    const answer = await this.#post("/print", payload, call);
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
   * @param {CallOptions | null} [options]
   * @returns {Promise<AccessState>}
   */
  async access(options) {
    const { signal } = callOptions(options);
    if (signal?.aborted) throw abortReason(signal);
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
   * @param {CallOptions} call
   */
  #post(path, payload, call) {
    const body = JSON.stringify(payload);
    // The agent would read a cut body and answer with its JSON parser's
    // message; the size is known here, before anything is sent.
    const bytes = new TextEncoder().encode(body).length;
    if (bytes > MAX_BODY_BYTES) {
      return Promise.reject(
        new PrintAgentError(
          "job-too-large",
          `The request would be ${bytes} bytes as sent; the print agent takes at most ${MAX_BODY_BYTES}. ` +
            "Split the job into smaller ones.",
        ),
      );
    }
    return this.#call("POST", path, body, call);
  }

  /**
   * @param {"GET" | "POST"} method
   * @param {string} path
   * @param {string | undefined} body
   * @param {CallOptions} call
   * @returns {Promise<Answer>}
   */
  async #call(method, path, body, { signal, timeoutMs = this.timeoutMs }) {
    if (signal?.aborted) throw abortReason(signal);
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    // The caller's abort ends the call at once, with its reason, whatever
    // the engine's fetch makes of it.
    /** @type {() => void} */
    let onAbort = () => {};
    /** @type {Promise<never>} */
    const aborted = new Promise((_, reject) => {
      onAbort = () => {
        controller.abort();
        reject(abortReason(/** @type {AbortSignal} */ (signal)));
      };
    });
    aborted.catch(() => {});
    signal?.addEventListener("abort", onAbort, { once: true });
    /** @type {RequestInit} */
    const init = { method, signal: controller.signal, cache: "no-store", credentials: "omit" };
    if (body !== undefined) {
      init.body = body;
      init.headers = { "Content-Type": this.contentType };
    }
    try {
      const response = await Promise.race([fetch(this.url + path, init), aborted]);
      // The agent ends every body by closing the connection; the time limit
      // covers that wait too.
      return { status: response.status, text: await Promise.race([response.text(), aborted]) };
    } catch (error) {
      if (signal?.aborted) throw abortReason(signal);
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
        throw new PrintAgentError("timeout", `The print agent did not answer within ${timeoutMs} ms.${hint}`, {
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
      signal?.removeEventListener("abort", onAbort);
    }
  }
}

/** @param {AbortSignal} signal */
function abortReason(signal) {
  // Engines from before AbortSignal.reason leave it undefined.
  return signal.reason ?? new DOMException("The call was aborted.", "AbortError");
}

/**
 * An options object, null or undefined; unknown names are refused, since a
 * misspelt option would otherwise be ignored without a word.
 * @param {unknown} options
 * @param {readonly string[]} known
 * @param {string} what
 * @returns {Record<string, any>}
 */
function checkOptions(options, known, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== "object" || Array.isArray(options)) {
    throw new TypeError(`${what} must be an object, or absent`);
  }
  /** @type {Record<string, any>} */
  const checked = {};
  for (const [name, value] of Object.entries(options)) {
    if (!known.includes(name)) {
      throw new TypeError(`${what}: unknown option "${name}"; the options are ${known.join(", ")}`);
    }
    // An option given as undefined is an option left out.
    if (value !== undefined) checked[name] = value;
  }
  return checked;
}

/** @param {unknown} timeoutMs */
function checkTimeout(timeoutMs) {
  if (!Number.isInteger(timeoutMs) || /** @type {number} */ (timeoutMs) < 1 || /** @type {number} */ (timeoutMs) > MAX_TIMEOUT_MS) {
    throw new TypeError(`timeoutMs must be a whole number of milliseconds from 1 to ${MAX_TIMEOUT_MS}`);
  }
}

/**
 * The last argument of every method: {signal, timeoutMs}, each optional.
 * @param {unknown} options
 * @returns {CallOptions}
 */
function callOptions(options) {
  const { signal, timeoutMs } = checkOptions(options, CALL_OPTIONS, "call options");
  if (timeoutMs !== undefined) checkTimeout(timeoutMs);
  if (
    signal !== undefined &&
    signal !== null &&
    (typeof signal !== "object" || typeof signal.aborted !== "boolean" || typeof signal.addEventListener !== "function")
  ) {
    throw new TypeError("signal must be an AbortSignal, or absent");
  }
  return { signal: signal ?? undefined, timeoutMs };
}

/** @param {unknown} url */
function checkUrl(url) {
  if (typeof url !== "string") throw new TypeError("url must be a string");
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    // Not repeated: it may hold a password.
    throw new TypeError('url is not a URL; give the agent\'s address, such as "http://127.0.0.1:8787"');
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
  if (parsed.username !== "" || parsed.password !== "") {
    // The agent asks for no credentials; the browser would refuse the call.
    throw new TypeError("url must not carry a user name or password");
  }
  if (parsed.pathname !== "/") {
    throw new TypeError(`url must name the agent's address only, without a path ("${parsed.origin}")`);
  }
  if (url.includes("?") || url.includes("#")) {
    throw new TypeError("url must not carry a query or a fragment");
  }
  return parsed.origin;
}

// A page from this machine reaches the agent without the permission, though
// both engines still read it as "prompt" there.
function pageOnLoopback() {
  const host = globalThis.location?.hostname;
  if (typeof host !== "string") return true;
  return host === "localhost" || host.endsWith(".localhost") || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * The printer members of a target or job; null or undefined is no target.
 * @param {unknown} target
 * @returns {{ ip?: string, port?: number, zpl?: string }}
 */
function printerTarget(target) {
  if (target !== undefined && target !== null && typeof target !== "object") {
    throw new TypeError("the printer must be given as {ip, port}, or absent for the agent's default printer");
  }
  const { ip, port } = /** @type {{ ip?: unknown, port?: unknown }} */ (target ?? {});
  /** @type {{ ip?: string, port?: number, zpl?: string }} */
  const payload = {};
  if (ip !== undefined && ip !== null) {
    if (typeof ip !== "string" || ip.trim() === "") {
      throw new TypeError("ip must be a printer address, not blank, or absent for the agent's default printer");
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
 * The body of a /probe or /status answer: 200 with ok true, 502 with ok
 * false and an error; a 400 or 403 rejects with its code, anything else is
 * not the agent. `fits` checks the members of a 200 answer.
 * @param {Answer} answer
 * @param {(body: Record<string, any>) => boolean} fits
 * @returns {Record<string, any>}
 */
function targetAnswer(answer, fits) {
  if (answer.status === 400) throw invalidJson(answer);
  const body = parseObject(answer.text);
  if (answer.status === 403) throw refused(answer, body?.ok === false ? body.error : undefined);
  const expected = answer.status === 200 ? true : answer.status === 502 ? false : undefined;
  if (body === undefined || body.ok !== expected || !(expected ? fits(body) : typeof body.error === "string")) {
    throw notTheAgent(answer);
  }
  return body;
}

/** @param {Record<string, unknown>} failure */
function failureHint(failure) {
  if (failure.error === "missing ip" && failure.hint === undefined) failure.hint = MISSING_IP_HINT;
  return failure;
}

/**
 * Every member of a printer state that the result promises.
 * @param {Record<string, any>} body
 */
function isPrinterState(body) {
  const count = (/** @type {unknown} */ value) => Number.isInteger(value) && /** @type {number} */ (value) >= 0;
  return (
    typeof body.ip === "string" &&
    Number.isInteger(body.port) &&
    typeof body.ready === "boolean" &&
    Array.isArray(body.problems) &&
    body.problems.every((/** @type {unknown} */ problem) => PROBLEMS.includes(/** @type {PrinterProblem} */ (problem))) &&
    body.ready === (body.problems.length === 0) &&
    count(body.formats_in_buffer) &&
    count(body.labels_remaining)
  );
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
