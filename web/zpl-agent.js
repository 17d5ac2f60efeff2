// Page-side client of the Halvora ZPL print agent (HTTP on 127.0.0.1:8787).
// No dependencies, no build step: import it as it is (zpl-agent.global.js,
// made from this file when the package is packed, is the same for a plain
// <script>). The JSDoc types are this file's own account of its interface;
// the browser tests hold them equal to the declarations in zpl-agent.d.ts
// with tsc. Everything here is a named export with no side effect, so that a
// bundler keeps only what a page uses: the texts to show cost nothing to a
// page that shows its own.

/**
 * @typedef {"agent-unreachable" | "browser-blocked" | "timeout" | "missing-ip" | "invalid-port" | "missing-zpl"
 *   | "invalid-json" | "job-too-large" | "printer-timeout" | "printer-refused" | "printer-error"
 *   | "invalid-printer" | "printer-not-found" | "spooler-error" | "spooler-unconfirmed" | "queue-full"
 *   | "origin-not-allowed" | "printer-not-allowed" | "policy-error" | "agent-too-old"
 *   | "agent-error"} PrintAgentErrorCode
 * @typedef {{ url?: string | null | undefined, timeoutMs?: number | null | undefined,
 *     contentType?: string | null | undefined }} PrintAgentOptions
 * @typedef {{ signal?: AbortSignal | null | undefined, timeoutMs?: number | null | undefined }} CallOptions
 * @typedef {{ ip?: string | null | undefined, port?: number | null | undefined, printer?: "" | null | undefined }} PrinterTarget
 * @typedef {{ printer: string, ip?: null | undefined, port?: null | undefined }} InstalledPrinterTarget
 * @typedef {{ ip?: string | null | undefined, port?: number | null | undefined, printer?: "" | null | undefined,
 *     zpl: string }} PrintJob
 * @typedef {{ printer: string, ip?: null | undefined, port?: null | undefined, zpl: string }} InstalledPrintJob
 * @typedef {{ ok: true, version: string, host: string, port: number, defaultIp: string, defaultPort: number }} Health
 * @typedef {"timeout" | "refused" | "missing ip" | "invalid port"} ProbeError
 * @typedef {{ ok: true, ip: string, port: number, message: string }
 *   | { ok: false, ip?: string, port?: number, error: ProbeError | (string & {}), hint?: string }} ProbeResult
 * @typedef {"paper-out" | "paused" | "buffer-full" | "partial-format" | "corrupt-ram" | "head-cold"
 *   | "head-hot" | "head-open" | "ribbon-out" | "cutter-fault" | "motor-hot" | "head-fault"
 *   | "printer-error"} PrinterProblem
 * @typedef {"calibrate-media" | "clean-head" | "replace-head" | "paper-near-end"} PrinterWarning
 * @typedef {ProbeError | "no status" | "unreadable status"} StatusError
 * @typedef {{ ok: true, ip: string, port: number, ready: boolean, problems: (PrinterProblem | (string & {}))[],
 *     warnings: (PrinterWarning | (string & {}))[], formatsInBuffer: number | null, labelsRemaining: number | null }
 *   | { ok: false, ip?: string, port?: number, error: StatusError | (string & {}), hint?: string }} StatusResult
 * @typedef {{ name: string, default: boolean }} InstalledPrinter
 * @typedef {{ ok: true, printers: InstalledPrinter[] }
 *   | { ok: false, error: "no spooler" | (string & {}), hint?: string }} PrintersResult
 * @typedef {"paused" | "offline" | "paper-out" | "paper-jam" | "door-open" | "error"} SpoolerProblem
 * @typedef {{ ok: true, printer: string, ready: boolean, problems: (SpoolerProblem | (string & {}))[],
 *     jobsWaiting: number }
 *   | { ok: false, printer?: string, error: "printer not found" | (string & {}), hint?: string }
 * } InstalledStatusResult
 * @typedef {"granted" | "prompt" | "denied" | "unsupported"} AccessState
 * @typedef {"/health" | "/probe" | "/print" | "/status" | "/printers" | "/printers/print" | "/printers/status" | "/print/confirm" | "/printers/print/confirm"} AgentRoute
 * @typedef {{ version: string, routes: readonly (AgentRoute | (string & {}))[] }} AgentFeatures
 * @typedef {Readonly<Record<PrinterProblem | SpoolerProblem | "*", string>>} ProblemTexts
 * @typedef {Readonly<Record<PrinterWarning | "*", string>>} WarningTexts
 * @typedef {Readonly<Record<PrintAgentErrorCode | "*", string> & { "browser-asking"?: string }>} ErrorTexts
 * @typedef {StatusError | "printer not found" | "no spooler"} ResultError
 * @typedef {Readonly<Record<ResultError | "*", string>>} StatusErrorTexts
 * @typedef {{ status?: number | undefined, text?: string | undefined, detail?: string | undefined,
 *     cause?: unknown, asking?: boolean | undefined }} PrintAgentErrorDetails
 * @typedef {{ ip?: string | null | undefined, port?: number | null | undefined, printer?: null | undefined,
 *     zpl: string, labels?: number | null | undefined, timeoutMs?: number | null | undefined }} ConfirmJob
 * @typedef {{ printer: string, ip?: null | undefined, port?: null | undefined, zpl: string,
 *     labels?: null | undefined, timeoutMs?: number | null | undefined }} InstalledConfirmJob
 * @typedef {{ outcome: "printed", labels: number, labelsPrinted: number,
 *     problems: (PrinterProblem | (string & {}))[], waitedMs: number }
 *   | { outcome: "failed" | "unconfirmed" | "timeout", labels: number, labelsPrinted: number | null,
 *     problems: (PrinterProblem | (string & {}))[], waitedMs: number }
 *   | { outcome: "not-sent", labels: number, labelsPrinted: number, problems: (PrinterProblem | (string & {}))[],
 *     waitedMs: number, error?: StatusError | (string & {}), hint?: string }} ConfirmResult
 * @typedef {{ outcome: "delivered" | "failed" | "timeout" | "not-sent",
 *     problems: (SpoolerProblem | (string & {}))[], waitedMs: number }} InstalledConfirmResult
 * @typedef {ConfirmResult["outcome"] | InstalledConfirmResult["outcome"]} ConfirmOutcome
 * @typedef {"printed" | "printed-one" | "not-sent" | "not-sent-silent" | "failed" | "failed-uncounted"
 *   | "unconfirmed" | "unconfirmed-short" | "timeout" | "delivered" | "failed-queued" | "timeout-queued"} OutcomeSentence
 * @typedef {Readonly<Record<OutcomeSentence, string>>} OutcomeTexts
 * @typedef {Readonly<Record<PrinterProblem | SpoolerProblem | "*", string>>} ProblemNames
 */
/** @typedef {{ status: number, text: string }} Answer */
/**
 * What a message names: the printer as the call gave it (or as the agent's
 * answer names it), the agent's own text.
 * @typedef {{ ip?: string, port?: number, printer?: string, detail?: string, hint?: string,
 *     asked?: "status" | "probe" }} Facts
 */

export const DEFAULT_URL = "http://127.0.0.1:8787";
export const DEFAULT_TIMEOUT_MS = 15000;

// The codes that the agent's /status names, in its order; the agent's
// table and these lists are held equal by a test.
/** @type {readonly PrinterProblem[]} */
export const PRINTER_PROBLEMS = /* @__PURE__ */ Object.freeze([
  "paper-out", "paused", "buffer-full", "partial-format", "corrupt-ram", "head-cold", "head-hot", "head-open",
  "ribbon-out", "cutter-fault", "motor-hot", "head-fault", "printer-error",
]);
/** @type {readonly PrinterWarning[]} */
export const PRINTER_WARNINGS = /* @__PURE__ */ Object.freeze(["calibrate-media", "clean-head", "replace-head", "paper-near-end"]);
// What the system's spooler says of an installed printer (/printers/status).
/** @type {readonly SpoolerProblem[]} */
export const SPOOLER_PROBLEMS = /* @__PURE__ */ Object.freeze(["paused", "offline", "paper-out", "paper-jam", "door-open", "error"]);

// A confirmed print: the labels the job prints and how long the agent
// follows it once sent, as the agent takes them, and its defaults.
const CONFIRM_LABELS = { min: 1, max: 1000000, fallback: 1 };
const CONFIRM_FOLLOW_MS = { min: 1000, max: 300000, fallback: 30000 };
const NETWORK_OUTCOMES = ["printed", "failed", "unconfirmed", "timeout", "not-sent"];
const INSTALLED_OUTCOMES = ["delivered", "failed", "timeout", "not-sent"];
// The answers of a confirm that a printer gave no usable status to: nothing
// was sent, which print() would not have known.
const SILENT_STATUS = ["no status", "unreadable status"];
// A spooler that could not say what became of the job (the job may still
// print): a timeout, never a failure.
const SPOOLER_UNCONFIRMED = "spooler did not confirm";

const TEXT_PLAIN = "text/plain;charset=UTF-8";
// The most of a request body that the agent reads; a longer one arrives cut.
const MAX_BODY_BYTES = 524288;
// setTimeout's limit: a longer delay fires at once.
const MAX_TIMEOUT_MS = 2147483647;
const AGENT_OPTIONS = ["url", "timeoutMs", "contentType"];
// Every release answers these.
const FIRST_ROUTES = ["/health", "/probe", "/print"];
// The POST routes of later releases, each asked with a body that is not
// JSON: the agent answers "invalid json" before it reaches any printer or
// spooler (an empty body would read as {}, the default printer), a release
// without the route its 404. GET /printers came with /printers/print, and
// is not asked: listing may wait on the spooler.
// The confirm routes read the body before anything else (origins and Host
// aside), so a body that is not JSON is refused before a printer or spooler
// is asked.
const LATER_ROUTES = ["/status", "/printers/print", "/printers/status", "/print/confirm", "/printers/print/confirm"];
const NOT_JSON = "{";
const CALL_OPTIONS = ["signal", "timeoutMs"];
// A code that a later agent may add passes through; anything else in its
// place is not the agent speaking.
const CODE = /^[a-z][a-z0-9-]{0,63}$/;
// How much of a name or a system's text a message repeats.
const NAME_CHARS = 80;
const DETAIL_CHARS = 160;

// The agent's fixed answers on /print and /printers/print, word for word;
// anything else is not the agent speaking.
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
/** @type {Map<string, PrintAgentErrorCode>} */
const INSTALLED_ANSWERS = new Map([
  ["400 missing zpl", "missing-zpl"],
  ["400 missing printer", "invalid-printer"],
  ["400 invalid printer", "invalid-printer"],
  ["502 printer not found", "printer-not-found"],
  ["502 spooler did not confirm: the job may still print", "spooler-unconfirmed"],
  ["403 origin not allowed", "origin-not-allowed"],
  ["403 printer not allowed", "printer-not-allowed"],
  ["403 policy unreadable", "policy-error"],
]);

// The administrator's policy refused the call: the text of a 403 answer, or
// the `error` of a JSON one.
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

// A brand in the global symbol registry, which every frame of a page shares:
// an error from another frame, or from a second copy of this package, is
// still recognised, where instanceof would say no.
const BRAND = Symbol.for("@halvora/zpl-agent:PrintAgentError");

/** Every failure of a PrintAgent call; `code` says what happened, `message` says it in words. */
export class PrintAgentError extends Error {
  /** @readonly @type {"PrintAgentError"} */
  name = "PrintAgentError";

  /**
   * @param {PrintAgentErrorCode} code
   * @param {string} message
   * @param {PrintAgentErrorDetails} [details]
   */
  constructor(code, message, { status, text, detail, cause, asking } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    /** @readonly */
    this.code = code;
    /** @readonly @type {number | undefined} */
    this.status = status;
    /** @readonly @type {string | undefined} */
    this.text = text;
    /** @readonly @type {string | undefined} */
    this.detail = detail;
    /**
     * The browser's local-network question was open when nothing answered:
     * the person is asked to choose Allow.
     * @readonly @type {boolean}
     */
    this.asking = asking === true;
    Object.defineProperty(this, BRAND, { value: true });
  }
}

/**
 * Whether `value` is a PrintAgentError, from this copy of the module or any
 * other, in this frame or another.
 * @param {unknown} value
 * @returns {value is PrintAgentError}
 */
export function isPrintAgentError(value) {
  return typeof value === "object" && value !== null && /** @type {any} */ (value)[BRAND] === true;
}

// The sentences to show a person, in English: one line per code, "*" for a
// code that this copy does not know. A page in another language passes a
// table of its own of the same type.

/** @type {ProblemTexts} */
export const PROBLEM_TEXTS = /* @__PURE__ */ Object.freeze({
  "paper-out": "Out of labels — load labels, then press Feed.",
  paused: "Paused — press the pause button on the printer, or resume its print queue.",
  "buffer-full": "Buffer full — wait until the printer has printed what it holds.",
  "partial-format": "A label arrived incomplete — switch the printer off and on, then print again.",
  "corrupt-ram": "Memory fault — switch the printer off and on.",
  "head-cold": "Print head too cold — wait a moment, then print again.",
  "head-hot": "Print head too hot — let it cool down.",
  "head-open": "Print head open — close it.",
  "ribbon-out": "Out of ribbon — load a new ribbon.",
  "cutter-fault": "Cutter fault — clear the cutter, then press Feed.",
  "motor-hot": "Motor too hot — let the printer rest a few minutes.",
  "head-fault": "Print head fault — check that the head is seated, or have it replaced.",
  "printer-error": "The printer reports an error — see its display.",
  offline: "Offline — switch the printer on and check its cable.",
  "paper-jam": "Labels jammed — open the printer, clear the jam, then close it.",
  "door-open": "Cover open — close the printer's cover.",
  error: "The printer reports an error — look at it, or at its queue in the system's printer settings.",
  "*": "The printer reports a problem — look at the printer.",
});

/** @type {WarningTexts} */
export const WARNING_TEXTS = /* @__PURE__ */ Object.freeze({
  "calibrate-media": "Labels need calibrating — calibrate the printer when you can.",
  "clean-head": "Print head needs cleaning — clean it soon.",
  "replace-head": "Print head worn — have it replaced soon.",
  "paper-near-end": "Labels running low — have a new roll ready.",
  "*": "The printer gives a warning — look at the printer.",
});

/** @type {ErrorTexts} */
export const ERROR_TEXTS = /* @__PURE__ */ Object.freeze({
  "agent-unreachable": "The print agent is not running on this computer — start it, then try again.",
  "browser-blocked": "The browser blocked access to the print agent — allow this site to access apps on this device.",
  timeout: "The print agent did not answer in time — check the printer before printing again.",
  "missing-ip": "No printer chosen — choose a printer, or set the print agent's default printer.",
  "invalid-port": "The printer's port is not valid — correct the print agent's default port.",
  "missing-zpl": "The label is empty — nothing was printed.",
  "invalid-json": "The print agent could not read the request.",
  "job-too-large": "The label is too large to send — split it into smaller jobs.",
  "printer-timeout": "The printer did not answer in time — check its address, power and network.",
  "printer-refused": "The printer refused the connection — check its address and port (usually 9100).",
  "printer-error": "The label could not be sent to the printer.",
  "invalid-printer": "The printer's name is not valid.",
  "printer-not-found": "That printer is not installed on this computer.",
  "spooler-error": "The system's print spooler failed — check that it is running, then try again.",
  "spooler-unconfirmed": "The print spooler did not confirm the label — it may still print: look at the printer before printing it again.",
  "queue-full": "Too many labels wait for this printer — check that it is on and connected, then try again.",
  "origin-not-allowed": "The print agent does not serve this site — ask your administrator to allow it.",
  "printer-not-allowed": "This printer is not allowed — choose another, or ask your administrator.",
  "policy-error": "The print agent's settings cannot be read — ask your administrator.",
  "agent-too-old": "The print agent is too old for this — install its current release.",
  "agent-error": "Another program answered in place of the print agent.",
  "*": "Something went wrong with the print agent.",
  // A timeout or agent-unreachable while the browser's question was open.
  "browser-asking": "The browser is asking whether this site may access apps on this device — choose Allow, then try again.",
});

/** @type {StatusErrorTexts} */
export const STATUS_ERROR_TEXTS = /* @__PURE__ */ Object.freeze({
  "no status": "The printer took the connection but told nothing — it may be busy, out of labels or ribbon, or not a label printer.",
  "unreadable status": "The printer's answer could not be read — it may not be a ZPL label printer.",
  refused: "Nothing answers on the printer's port — check its address and port (usually 9100).",
  timeout: "The printer did not answer — check its address, power and network.",
  "missing ip": "No printer chosen — choose a printer, or set the print agent's default printer.",
  "invalid port": "The printer's port is not valid — correct the print agent's default port.",
  "printer not found": "That printer is not installed on this computer.",
  "no spooler": "The system's print spooler is not running — start it, then try again.",
  "*": "The printer could not be asked — look at the printer.",
});

/**
 * The sentence for `code` from `texts`, else the module's own: a table
 * written in plain JavaScript may lack codes, or hold something else.
 * @param {unknown} texts
 * @param {Readonly<Record<string, string>>} own
 * @param {unknown} code
 * @returns {string}
 */
function lookUp(texts, own, code) {
  const table = texts ?? own;
  if (typeof table !== "object" || Array.isArray(table)) {
    throw new TypeError("texts must be a table of sentences by code, or absent for the module's own");
  }
  /** @param {Record<string, unknown>} from @param {string} key */
  const sentence = (from, key) => (Object.hasOwn(from, key) && typeof from[key] === "string" ? /** @type {string} */ (from[key]) : undefined);
  const named = typeof code === "string" && code !== "*" ? sentence(/** @type {Record<string, unknown>} */ (table), code) ?? sentence(own, code) : undefined;
  return named ?? sentence(/** @type {Record<string, unknown>} */ (table), "*") ?? /** @type {string} */ (own["*"]);
}

/**
 * The sentence for a problem of `status()` (a network or an installed
 * printer's); a code the table lacks gets its "*" sentence.
 * @param {PrinterProblem | SpoolerProblem | (string & {})} code
 * @param {ProblemTexts | null} [texts]
 * @returns {string}
 */
export function describeProblem(code, texts) {
  return lookUp(texts, PROBLEM_TEXTS, code);
}

/**
 * The sentence for a warning of `status()`: advice, not a reason to hold a label back.
 * @param {PrinterWarning | (string & {})} code
 * @param {WarningTexts | null} [texts]
 * @returns {string}
 */
export function describeWarning(code, texts) {
  return lookUp(texts, WARNING_TEXTS, code);
}

/**
 * The sentence for a failure: a PrintAgentError (of any copy of this
 * module) or its code. Anything else gets the "*" sentence. A timeout or
 * agent-unreachable seen while the browser asked its question gets the
 * "browser-asking" sentence, as its message carries the same hint.
 * @param {unknown} errorOrCode
 * @param {ErrorTexts | null} [texts]
 * @returns {string}
 */
export function describeError(errorOrCode, texts) {
  if (isPrintAgentError(errorOrCode)) {
    const { code, asking } = errorOrCode;
    const askingFits = asking === true && (code === "timeout" || code === "agent-unreachable");
    return lookUp(texts, ERROR_TEXTS, askingFits ? "browser-asking" : code);
  }
  return lookUp(texts, ERROR_TEXTS, errorOrCode);
}

/**
 * The sentence for a result that is not ok (of probe(), status() or
 * printers()), or its error word: the printer's or the spooler's, where
 * the call itself worked. A word the table lacks gets its "*" sentence.
 * @param {unknown} resultOrError
 * @param {StatusErrorTexts | null} [texts]
 * @returns {string}
 */
export function describeStatusError(resultOrError, texts) {
  const word =
    typeof resultOrError === "object" && resultOrError !== null ? /** @type {{ error?: unknown }} */ (resultOrError).error : resultOrError;
  return lookUp(texts, STATUS_ERROR_TEXTS, word);
}

// What a confirmed print came to, in English: `describeOutcome()` fills in
// {printed} (the labels counted), {labels} (the labels of the job),
// {seconds} and {problems} (the names below, joined). A page in another
// language passes tables of its own of the same types.

/** @type {OutcomeTexts} */
export const OUTCOME_TEXTS = /* @__PURE__ */ Object.freeze({
  printed: "Printed {printed} labels.",
  "printed-one": "Printed 1 label.",
  "not-sent": "Not printed: {problems} — nothing was sent.",
  "not-sent-silent": "Not printed: the printer did not say whether it is ready — nothing was sent.",
  failed: "Stopped after {printed} of {labels} labels: {problems}.",
  "failed-uncounted": "Stopped: {problems}.",
  unconfirmed: "Sent; the printer cannot count labels, so it was not confirmed.",
  "unconfirmed-short": "Sent; the printer counted {printed} of {labels}, so it was not confirmed.",
  timeout: "Still printing after {seconds} s.",
  delivered: "Passed to the printer; its spooler cannot see whether the label came out.",
  "failed-queued": "The print queue failed the job: {problems}.",
  "timeout-queued": "Still in the print queue after {seconds} s.",
});

// The problems as a sentence names them, in lower case.
/** @type {ProblemNames} */
export const PROBLEM_NAMES = /* @__PURE__ */ Object.freeze({
  "paper-out": "out of labels",
  paused: "paused",
  "buffer-full": "buffer full",
  "partial-format": "a label arrived incomplete",
  "corrupt-ram": "memory fault",
  "head-cold": "print head too cold",
  "head-hot": "print head too hot",
  "head-open": "print head open",
  "ribbon-out": "out of ribbon",
  "cutter-fault": "cutter fault",
  "motor-hot": "motor too hot",
  "head-fault": "print head fault",
  "printer-error": "the printer reports an error",
  offline: "offline",
  "paper-jam": "labels jammed",
  "door-open": "cover open",
  error: "the printer or its queue reports an error",
  "*": "the printer reports a problem",
});

/**
 * The sentence for what `printAndConfirm()` resolved with ("Printed 3
 * labels."); the problems by their names, as `names` gives them.
 * @param {ConfirmResult | InstalledConfirmResult} result
 * @param {OutcomeTexts} [texts]
 * @param {ProblemNames} [names]
 * @returns {string}
 */
export function describeOutcome(result, texts = OUTCOME_TEXTS, names = PROBLEM_NAMES) {
  const { outcome, problems, waitedMs } = result;
  const counted = "labels" in result ? result : undefined;
  const printed = counted?.labelsPrinted ?? null;
  const labels = counted?.labels ?? 1;
  /** @type {OutcomeSentence} */
  let sentence;
  switch (outcome) {
    case "printed":
      sentence = printed === 1 ? "printed-one" : "printed";
      break;
    case "not-sent":
      sentence = problems.length === 0 ? "not-sent-silent" : "not-sent";
      break;
    case "failed":
      sentence = counted === undefined ? "failed-queued" : printed === null || labels === 1 ? "failed-uncounted" : "failed";
      break;
    case "unconfirmed":
      sentence = printed === null ? "unconfirmed" : "unconfirmed-short";
      break;
    case "timeout":
      sentence = counted === undefined ? "timeout-queued" : "timeout";
      break;
    default:
      sentence = "delivered";
  }
  const named = (problems.length === 0 ? ["*"] : problems).map((code) => lookUp(names, PROBLEM_NAMES, code));
  const facts = {
    printed: String(printed ?? 0),
    labels: String(labels),
    seconds: String(Math.round(waitedMs / 1000)),
    problems: named.join(", "),
  };
  // A partial table from plain JavaScript: the module's sentence for what it lacks.
  return lookUp(texts, OUTCOME_TEXTS, sentence).replace(/\{(printed|labels|seconds|problems)\}/g, (_, name) => facts[/** @type {keyof typeof facts} */ (name)]);
}

export class PrintAgent {
  // Read-only once checked: a later assignment would bypass the checks.
  #url;
  #timeoutMs;
  #contentType;
  /** @type {AgentFeatures | undefined} */
  #features;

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
    if (answer.status === 403) throw this.#refused(answer, answer.text, {});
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
      throw this.#notTheAgent(answer);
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
   * What the running agent serves: its version and its routes. The routes
   * of later releases are asked once each with a request that does
   * nothing (a body that is not JSON); the answer is kept for this PrintAgent once
   * complete, so that a page may ask before every call.
   * @param {CallOptions | null} [options]
   * @returns {Promise<AgentFeatures>}
   */
  async features(options) {
    const call = callOptions(options);
    checkSignal(call);
    if (this.#features !== undefined) return this.#features;
    const { version } = await this.health(call);
    const routes = [...FIRST_ROUTES];
    for (const route of LATER_ROUTES) {
      const answer = await this.#call("POST", route, NOT_JSON, call);
      if (!isOldAgent(answer)) {
        if (route === "/printers/print") routes.push("/printers");
        routes.push(route);
      }
    }
    this.#features = Object.freeze({ version, routes: Object.freeze(routes) });
    return this.#features;
  }

  /**
   * The printers installed on the agent's machine, in the spooler's order;
   * `{ok: false, error: "no spooler"}` where it has none. An agent from
   * before the route rejects as agent-too-old.
   * @param {CallOptions | null} [options]
   * @returns {Promise<PrintersResult>}
   */
  async printers(options) {
    const call = callOptions(options);
    const answer = await this.#call("GET", "/printers", undefined, call);
    if (isOldAgent(answer)) throw this.#tooOld(answer, "list the installed printers");
    const body = parseObject(answer.text);
    if (answer.status === 403) throw this.#refused(answer, body?.ok === false ? body.error : answer.text, {});
    if (answer.status === 200 && body?.ok === true && Array.isArray(body.printers) && body.printers.every(isInstalledPrinter)) {
      return {
        ok: true,
        printers: body.printers.map((/** @type {InstalledPrinter} */ printer) => ({ name: printer.name, default: printer.default })),
      };
    }
    if (answer.status === 502 && body?.ok === false && typeof body.error === "string") {
      return /** @type {PrintersResult} */ (pick(body, ["error", "hint"], { ok: false }));
    }
    throw this.#notTheAgent(answer);
  }

  /**
   * Tests whether a network printer takes a connection; prints nothing.
   * Resolves with the probe result whether the printer answered or not.
   * @param {PrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<ProbeResult>}
   */
  async probe(target, options) {
    const call = callOptions(options);
    checkSignal(call);
    const payload = printerTarget(target, false);
    const answer = await this.#post("/probe", payload, call);
    const body = this.#targetAnswer(answer, (ok) => typeof ok.message === "string", { ...payload, asked: "probe" });
    // The checks above stand for the agent's two shapes.
    return /** @type {ProbeResult} */ (failureHint(pick(body, ["ip", "port", "message", "error", "hint"], { ok: body.ok })));
  }

  /**
   * @overload
   * @param {InstalledPrinterTarget} target
   * @param {CallOptions | null} [options]
   * @returns {Promise<InstalledStatusResult>}
   */
  /**
   * @overload
   * @param {PrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<StatusResult>}
   */
  /**
   * @overload
   * @param {PrinterTarget | InstalledPrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<StatusResult | InstalledStatusResult>}
   */
  /**
   * Asks the printer for its state (nothing is printed): a network printer
   * its own word, an installed printer ({printer}) the spooler's. Resolves
   * with the result whether the printer answered or not; an agent without
   * the question rejects as agent-too-old.
   * @param {PrinterTarget | InstalledPrinterTarget | null} [target]
   * @param {CallOptions | null} [options]
   * @returns {Promise<StatusResult | InstalledStatusResult>}
   */
  async status(target, options) {
    const call = callOptions(options);
    checkSignal(call);
    const payload = printerTarget(target, true);
    if (payload.printer !== undefined) return this.#installedStatus({ printer: payload.printer }, call);
    const answer = await this.#post("/status", payload, call);
    if (isOldAgent(answer)) throw this.#tooOld(answer, "ask the printer for its state");
    const body = this.#targetAnswer(answer, isPrinterState, { ...payload, asked: "status" });
    if (!body.ok) return /** @type {StatusResult} */ (failureHint(pick(body, ["ip", "port", "error", "hint"], { ok: false })));
    return {
      ok: true,
      ip: body.ip,
      port: body.port,
      ready: body.ready,
      problems: [...body.problems],
      // An agent from before warnings gives none.
      warnings: [...(body.warnings ?? [])],
      formatsInBuffer: body.formats_in_buffer,
      labelsRemaining: body.labels_remaining,
    };
  }

  /**
   * @param {{ printer: string }} payload
   * @param {CallOptions} call
   * @returns {Promise<InstalledStatusResult>}
   */
  async #installedStatus(payload, call) {
    const answer = await this.#post("/printers/status", payload, call);
    if (isOldAgent(answer)) throw this.#tooOld(answer, "ask an installed printer for its state");
    const body = parseObject(answer.text);
    const said = body?.ok === false && typeof body.error === "string" ? body.error : answer.text;
    if (answer.status === 400) {
      if (said.startsWith("invalid json: ")) throw this.#said("invalid-json", answer, said, payload);
      if (said === "missing printer" || said === "invalid printer") throw this.#said("invalid-printer", answer, said, payload);
    }
    if (answer.status === 403) throw this.#refused(answer, said, { ...payload, asked: "status" });
    if (answer.status === 200 && body?.ok === true && isSpoolerState(body)) {
      return { ok: true, printer: body.printer, ready: body.ready, problems: [...body.problems], jobsWaiting: body.jobs_waiting };
    }
    if (answer.status === 502 && body?.ok === false && typeof body.error === "string") {
      return /** @type {InstalledStatusResult} */ (pick(body, ["printer", "error", "hint"], { ok: false }));
    }
    if (answer.status === 500 && said.startsWith("spooler error: ")) throw this.#said("spooler-error", answer, said, payload);
    throw this.#notTheAgent(answer);
  }

  /**
   * Sends one ZPL job, to a network printer ({ip, port, zpl}) or an
   * installed one ({printer, zpl}); resolves once the agent has handed
   * every byte over.
   * @param {PrintJob | InstalledPrintJob} job
   * @param {CallOptions | null} [options]
   * @returns {Promise<void>}
   */
  async print(job, options) {
    const call = callOptions(options);
    checkSignal(call);
    // An untyped caller may leave the job out; that is the TypeError below.
    const { zpl } = /** @type {Partial<PrintJob>} */ (job ?? {});
    const target = printerTarget(job, true);
    if (typeof zpl !== "string") throw new TypeError("zpl must be a string");
    const installed = target.printer !== undefined;
    const answer = await this.#post(installed ? "/printers/print" : "/print", { ...target, zpl }, call);
    if (answer.status === 200 && answer.text === "sent") return;
    if (installed && isOldAgent(answer)) throw this.#tooOld(answer, "print to installed printers");
    const code = (installed ? INSTALLED_ANSWERS : PRINT_ANSWERS).get(`${answer.status} ${answer.text}`);
    if (code !== undefined) throw this.#said(code, answer, answer.text, target);
    if (answer.status === 400 && answer.text.startsWith("invalid json: ")) {
      throw this.#said("invalid-json", answer, answer.text, target);
    }
    if (installed && answer.status === 503 && answer.text.startsWith("queue full: ")) {
      throw this.#said("queue-full", answer, answer.text, target);
    }
    const failure = installed ? "spooler error: " : "error: ";
    if (answer.status === 500 && answer.text.startsWith(failure)) {
      throw this.#said(installed ? "spooler-error" : "printer-error", answer, answer.text, target);
    }
    throw this.#notTheAgent(answer);
  }

  /**
   * @overload
   * @param {InstalledConfirmJob} job
   * @param {CallOptions | null} [options]
   * @returns {Promise<InstalledConfirmResult>}
   */
  /**
   * @overload
   * @param {ConfirmJob} job
   * @param {CallOptions | null} [options]
   * @returns {Promise<ConfirmResult>}
   */
  /**
   * Sends one job as print() does and follows it: a network printer's own
   * word until its labels are counted, an installed printer's spooler until
   * it has passed the job on. Every outcome resolves, not-sent and failed
   * among them; it rejects where print() would. The call's time limit is
   * its own (or the agent's) plus the time that the agent follows the job.
   * @param {ConfirmJob | InstalledConfirmJob} job
   * @param {CallOptions | null} [options]
   * @returns {Promise<ConfirmResult | InstalledConfirmResult>}
   */
  async printAndConfirm(job, options) {
    const call = callOptions(options);
    checkSignal(call);
    const { zpl, labels, timeoutMs } = /** @type {Partial<ConfirmJob>} */ (job ?? {});
    const target = printerTarget(job, true);
    if (typeof zpl !== "string") throw new TypeError("zpl must be a string");
    const installed = target.printer !== undefined;
    if (installed && labels !== undefined && labels !== null) {
      throw new TypeError("labels counts a network printer's labels: an installed printer's spooler cannot count them");
    }
    const count = confirmNumber(labels, CONFIRM_LABELS, "labels", "labels of the job");
    const follow = confirmNumber(timeoutMs, CONFIRM_FOLLOW_MS, "timeoutMs", "milliseconds that the agent follows the job");
    /** @type {Record<string, unknown>} */
    const payload = { ...target, zpl };
    if (labels !== undefined && labels !== null) payload.labels = count;
    if (timeoutMs !== undefined && timeoutMs !== null) payload.timeout_ms = follow;
    const limit = Math.min((call.timeoutMs ?? this.timeoutMs) + follow, MAX_TIMEOUT_MS);
    const started = Date.now();
    const answer = await this.#post(installed ? "/printers/print/confirm" : "/print/confirm", payload, { ...call, timeoutMs: limit });
    if (isOldAgent(answer)) throw this.#tooOld(answer, installed ? "confirm a print to an installed printer" : "confirm a print");
    const body = parseObject(answer.text);
    if (answer.status === 200 && body?.ok === true) {
      if (installed && isInstalledOutcome(body)) return { outcome: body.outcome, problems: [...body.problems], waitedMs: body.waited_ms };
      if (!installed && isNetworkOutcome(body)) {
        return /** @type {ConfirmResult} */ ({
          outcome: body.outcome,
          labels: count,
          labelsPrinted: body.labels_printed,
          problems: [...body.problems],
          waitedMs: body.waited_ms,
        });
      }
      throw this.#notTheAgent(answer);
    }
    // The agent's refusals are JSON here; its plain-text words are taken too.
    const said = body?.ok === false && typeof body.error === "string" ? body.error : body === undefined ? answer.text : undefined;
    if (said === undefined) throw this.#notTheAgent(answer);
    const facts = { ...target, ...named(body) };
    if (answer.status === 403) throw this.#refused(answer, said, facts);
    if (installed) return this.#installedConfirmFailure(answer, said, facts, Date.now() - started);
    if (answer.status === 502 && SILENT_STATUS.includes(said)) {
      /** @type {ConfirmResult} */
      const result = { outcome: "not-sent", labels: count, labelsPrinted: 0, problems: [], waitedMs: 0, error: said };
      if (typeof body?.hint === "string") result.hint = body.hint;
      return result;
    }
    const code = networkConfirmCode(answer.status, said, body !== undefined);
    if (code === undefined) throw this.#notTheAgent(answer);
    throw this.#said(code, answer, said, facts);
  }

  /**
   * An installed printer's confirm that did not come to an outcome: the
   * spooler's failures reject as print() does, a job that the spooler
   * could not account for resolves as a timeout.
   * @param {Answer} answer
   * @param {string} said
   * @param {Facts} facts
   * @param {number} waitedMs
   * @returns {InstalledConfirmResult}
   */
  #installedConfirmFailure(answer, said, facts, waitedMs) {
    if (answer.status === 502 && said.startsWith(SPOOLER_UNCONFIRMED)) return { outcome: "timeout", problems: [], waitedMs };
    /** @type {PrintAgentErrorCode | undefined} */
    let code;
    if (answer.status === 400) {
      code = said.startsWith("invalid json: ") || said === "invalid timeout" ? "invalid-json"
        : said === "missing printer" || said === "invalid printer" ? "invalid-printer"
          : said === "missing zpl" ? "missing-zpl" : undefined;
    } else if (answer.status === 502 && said === "printer not found") {
      code = "printer-not-found";
    } else if (answer.status === 503 && said.startsWith("queue full: ")) {
      code = "queue-full";
    } else if (answer.status === 500 && said.startsWith("spooler error: ")) {
      code = "spooler-error";
    }
    if (code === undefined) throw this.#notTheAgent(answer);
    throw this.#said(code, answer, said, facts);
  }

  /**
   * The browser's local-network permission for this page:
   * "granted", "prompt", "denied" or "unsupported".
   * @param {CallOptions | null} [options]
   * @returns {Promise<AccessState>}
   */
  async access(options) {
    const call = callOptions(options);
    checkSignal(call);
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
  async #call(method, path, body, { signal, timeoutMs: given }) {
    if (signal?.aborted) throw abortReason(signal);
    const timeoutMs = given ?? this.timeoutMs;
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
          asking: hint !== "",
        });
      }
      if (state === "denied") {
        throw new PrintAgentError("browser-blocked", BLOCKED_MESSAGE, { cause: error });
      }
      throw new PrintAgentError(
        "agent-unreachable",
        `The print agent did not answer at ${this.url}: is it running?${hint}`,
        { cause: error, asking: hint !== "" },
      );
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    }
  }

  /**
   * The body of a /probe or /status answer: 200 with ok true, 502 with ok
   * false and an error; a 400 or 403 rejects with its code, anything else is
   * not the agent. `fits` checks the members of a 200 answer.
   * @param {Answer} answer
   * @param {(body: Record<string, any>) => boolean} fits
   * @param {Facts} asked
   * @returns {Record<string, any>}
   */
  #targetAnswer(answer, fits, asked) {
    if (answer.status === 400) {
      if (!answer.text.startsWith("invalid json: ")) throw this.#notTheAgent(answer);
      throw this.#said("invalid-json", answer, answer.text, asked);
    }
    const body = parseObject(answer.text);
    if (answer.status === 403) throw this.#refused(answer, body?.ok === false ? body.error : undefined, { ...asked, ...named(body) });
    const expected = answer.status === 200 ? true : answer.status === 502 ? false : undefined;
    if (body === undefined || body.ok !== expected || !(expected ? fits(body) : typeof body.error === "string")) {
      throw this.#notTheAgent(answer);
    }
    return body;
  }

  /**
   * @param {PrintAgentErrorCode} code
   * @param {Answer} answer
   * @param {string} detail the agent's own text
   * @param {Facts} facts
   */
  #said(code, answer, detail, facts) {
    return new PrintAgentError(code, message(code, { ...facts, detail }, this.url), { ...answer, detail });
  }

  /**
   * @param {Answer} answer
   * @param {unknown} reason
   * @param {Facts} facts
   */
  #refused(answer, reason, facts) {
    const code = typeof reason === "string" ? REFUSALS.get(reason) : undefined;
    return code === undefined ? this.#notTheAgent(answer) : this.#said(code, answer, /** @type {string} */ (reason), facts);
  }

  /**
   * @param {Answer} answer
   * @param {string} what the call that the agent does not know
   */
  #tooOld(answer, what) {
    return new PrintAgentError(
      "agent-too-old",
      `The print agent at ${this.url} cannot ${what}: install its current release.`,
      { ...answer, detail: answer.text },
    );
  }

  /** @param {Answer} answer */
  #notTheAgent(answer) {
    return new PrintAgentError(
      "agent-error",
      `Something other than the print agent answered at ${this.url} (HTTP ${answer.status}).`,
      answer,
    );
  }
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
    // An option given as null or undefined is an option left out, as a
    // form's empty field or a missing query parameter gives it.
    if (value !== undefined && value !== null) checked[name] = value;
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
  // The agent serves plain HTTP alone: an https: call never reaches it,
  // and would read as an agent that is not running.
  if (parsed.protocol === "https:") {
    throw new TypeError(`url must be http:, as the agent serves no TLS ("http://${parsed.host}")`);
  }
  if (parsed.protocol !== "http:") {
    throw new TypeError('url must be an http: URL, such as "http://127.0.0.1:8787"');
  }
  // localhost may resolve to ::1, where the agent does not listen, and the
  // browser may treat the name differently from the address itself; a
  // trailing dot is the same name.
  const host = parsed.hostname.toLowerCase().replace(/\.$/, "");
  if (host === "localhost" || host.endsWith(".localhost")) {
    throw new TypeError("url must name 127.0.0.1, not localhost");
  }
  // 0.0.0.0 is where a server listens, not an address to call: engines
  // differ on where a call to it goes.
  if (host === "0.0.0.0" || host === "[::]") {
    throw new TypeError('url must name 127.0.0.1, not 0.0.0.0 ("http://127.0.0.1:8787")');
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
 * The printer members of a target or job: {printer} for an installed
 * printer, {ip, port} for a network one; null or undefined is no target (the
 * agent's default network printer).
 * @param {unknown} target
 * @param {boolean} installed whether the call takes an installed printer
 * @returns {{ ip?: string, port?: number, printer?: string }}
 */
function printerTarget(target, installed) {
  if (target !== undefined && target !== null && typeof target !== "object") {
    throw new TypeError(
      "the printer must be given as {ip, port} or {printer}, or absent for the agent's default printer",
    );
  }
  if (Array.isArray(target)) {
    throw new TypeError("the printer must be given as {ip, port} or {printer}, not as an array");
  }
  const { ip, port, printer } = /** @type {{ ip?: unknown, port?: unknown, printer?: unknown }} */ (target ?? {});
  // An empty name is no name, as the agent reads it: a form's empty
  // printer field beside an address.
  if (printer !== undefined && printer !== null && printer !== "") {
    if (!installed) throw new TypeError("probe() reaches network printers only: ask status({printer}) of an installed one");
    if (typeof printer === "object" && typeof (/** @type {any} */ (printer)).name === "string") {
      throw new TypeError("printer must be the installed printer's name: pass the list entry's name (printer: entry.name), not the entry");
    }
    if (typeof printer !== "string") {
      throw new TypeError("printer must be an installed printer's name as a string, as printers() lists it");
    }
    if ((ip !== undefined && ip !== null) || (port !== undefined && port !== null)) {
      throw new TypeError("give either printer (an installed printer's name) or ip and port (a network printer), not both");
    }
    if (printer.trim() === "") throw new TypeError("printer must be an installed printer's name, not blank");
    return { printer };
  }
  /** @type {{ ip?: string, port?: number }} */
  const payload = {};
  if (ip !== undefined && ip !== null) {
    if (typeof ip !== "string" || ip.trim() === "") {
      throw new TypeError("ip must be a printer address, not blank, or absent for the agent's default printer");
    }
    checkPrinterAddress(ip);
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
 * Throws a TypeError that says what to give when `ip` is not an address as
 * the agent resolves it (a host name, an IPv4 or an IPv6 address alone):
 * a port, a scheme or a path would reach the agent, which would answer with
 * the system's "name not known" as if the address were right but absent.
 * Every call that takes an ip checks it so; a form may check as it is typed.
 * @param {string} ip
 * @returns {void}
 */
export function checkPrinterAddress(ip) {
  const shown = `"${clip(ip, NAME_CHARS)}"`;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(ip.trim())) {
    throw new TypeError(`ip ${shown} is a URL: give the printer's address alone, such as "192.168.1.50", and its port as port`);
  }
  if (ip.includes("/")) throw new TypeError(`ip ${shown} carries a path: give the printer's address alone, such as "192.168.1.50"`);
  const withPort = /^\[([^\]]*)\]:(\d*)$/.exec(ip.trim()) ?? /^([^:\[\]]*):(\d*)$/.exec(ip.trim());
  if (withPort) {
    const [, host, number] = withPort;
    throw new TypeError(
      `ip ${shown} carries a port: give the port as port, {ip: "${clip(host, NAME_CHARS)}", port: ${number || 9100}}`,
    );
  }
  if (ip.trim().startsWith("[")) {
    throw new TypeError(`ip ${shown}: give an IPv6 address without brackets, such as "fd00::5"`);
  }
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

/** @param {Record<string, unknown>} failure */
function failureHint(failure) {
  if (failure.error === "missing ip" && failure.hint === undefined) failure.hint = MISSING_IP_HINT;
  return failure;
}

/** @param {unknown} value */
function isCount(value) {
  // The agent reads at most nine digits.
  return Number.isInteger(value) && /** @type {number} */ (value) >= 0 && /** @type {number} */ (value) <= 999999999;
}

/**
 * A list of codes as the agent writes them; one that this copy does not
 * know passes, anything that no agent would write does not.
 * @param {unknown} codes
 * @returns {codes is string[]}
 */
function isCodeList(codes) {
  return Array.isArray(codes) && codes.length <= 64 && codes.every((code) => typeof code === "string" && CODE.test(code));
}

/**
 * Every member of a printer state that the result promises.
 * @param {Record<string, any>} body
 */
function isPrinterState(body) {
  return (
    typeof body.ip === "string" &&
    Number.isInteger(body.port) &&
    typeof body.ready === "boolean" &&
    isCodeList(body.problems) &&
    body.ready === (body.problems.length === 0) &&
    (body.warnings === undefined || isCodeList(body.warnings)) &&
    (body.formats_in_buffer === null || isCount(body.formats_in_buffer)) &&
    (body.labels_remaining === null || isCount(body.labels_remaining))
  );
}

/**
 * Every member of an installed printer's state that the result promises.
 * @param {Record<string, any>} body
 */
function isSpoolerState(body) {
  return (
    typeof body.printer === "string" &&
    typeof body.ready === "boolean" &&
    isCodeList(body.problems) &&
    body.ready === (body.problems.length === 0) &&
    isCount(body.jobs_waiting)
  );
}

/** @param {unknown} printer */
function isInstalledPrinter(printer) {
  const { name, default: isDefault } = /** @type {Record<string, unknown>} */ (printer ?? {});
  return typeof printer === "object" && typeof name === "string" && name !== "" && typeof isDefault === "boolean";
}

/**
 * The message of a failure that the agent answered, in words: the code, the
 * printer and the agent's own text, each cut to a readable length.
 * @param {PrintAgentErrorCode} code
 * @param {Facts} facts
 * @param {string} url
 * @returns {string}
 */
function message(code, facts, url) {
  const printer = where(facts);
  const name = `"${clip(facts.printer ?? "", NAME_CHARS)}"`;
  // The system's or the parser's own text, after the agent's prefix.
  const own = clip((facts.detail ?? "").replace(/^(error|spooler error|invalid json): /, ""), DETAIL_CHARS).replace(/\.$/, "");
  switch (code) {
    case "missing-ip":
      return "No printer was named, and the print agent has no default printer: give the printer's address, " +
        "or set default_ip in zpl_agent_config.json.";
    case "invalid-port":
      return `The port of ${printer} is outside 1 to 65535: correct default_port in zpl_agent_config.json.`;
    case "missing-zpl":
      return "The label is empty (no ZPL, or only white space): nothing was sent.";
    case "invalid-json":
      return `The print agent could not read the request (${own}).`;
    case "printer-timeout":
      return `${capital(printer)} did not take the connection, or the whole job, within 5 seconds: ` +
        "check its address, power and network.";
    case "printer-refused":
      return `Nothing listens on the port of ${printer}: check its address and port (label printers use 9100).`;
    case "printer-error":
      return `The print agent could not send to ${printer}: ${own}.`;
    case "invalid-printer":
      return `The print agent does not take the printer name ${name}: a name is at most 1,024 bytes, without U+0000.`;
    case "printer-not-found":
      return `No printer named ${name} is installed on the print agent's computer.`;
    case "spooler-error":
      return `The system's print spooler failed for ${printer}: ${own}.`;
    case "spooler-unconfirmed":
      return `The system's print spooler took the label for ${printer} but confirmed neither its end nor its ` +
        "cancellation in time: it may still print, so look at the printer before sending it again.";
    case "queue-full":
      return `The print queue of ${printer} already holds the most labels the print agent lets wait ` +
        "(it prints none of them): check that the printer is on and connected.";
    case "origin-not-allowed": {
      const origin = globalThis.location?.origin;
      const site = typeof origin === "string" && origin !== "null" ? `this site (${clip(origin, NAME_CHARS)})` : "this page";
      return `The print agent's administrator has not allowed ${site} to use it.`;
    }
    case "printer-not-allowed":
      if (facts.asked === "status") return `The print agent's administrator has not allowed asking ${printer} for its state.`;
      if (facts.asked === "probe") return `The print agent's administrator has not allowed asking whether ${printer} is reachable.`;
      return `The print agent's administrator has not allowed printing to ${printer}.`;
    case "policy-error":
      return "The print agent's policy file cannot be used, so the agent refuses every call until an " +
        "administrator repairs it; the agent's log says why.";
    default:
      return `The print agent at ${url} answered with an error (${code}).`;
  }
}

/**
 * The printer of a call in words: a name in quotes, an address with its
 * port, or the agent's default.
 * @param {Facts} facts
 */
function where({ ip, port, printer }) {
  if (printer !== undefined) return `the printer "${clip(printer, NAME_CHARS)}"`;
  if (ip === undefined) return port === undefined ? "the default printer" : `the default printer (port ${port})`;
  const host = clip(ip, NAME_CHARS);
  if (port === undefined) return `the printer at ${host}`;
  return `the printer at ${host.includes(":") ? `[${host}]` : host}:${port}`;
}

/** @param {string} text */
function capital(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/**
 * A text from outside as a message repeats it: control characters as
 * spaces, at most `limit` characters.
 * @param {string} text
 * @param {number} limit
 */
function clip(text, limit) {
  // eslint-disable-next-line no-control-regex
  const plain = text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, " ").trim();
  return plain.length <= limit ? plain : `${plain.slice(0, limit - 1)}…`;
}

/**
 * The printer members of a JSON answer that a message names.
 * @param {Record<string, any> | undefined} body
 * @returns {Facts}
 */
function named(body) {
  /** @type {Facts} */
  const facts = {};
  if (typeof body?.ip === "string") facts.ip = body.ip;
  if (Number.isInteger(body?.port)) facts.port = body?.port;
  if (typeof body?.printer === "string") facts.printer = body.printer;
  return facts;
}

/**
 * The members `names` of `body` that it has, after `start`.
 * @param {Record<string, any>} body
 * @param {string[]} names
 * @param {Record<string, unknown>} start
 */
function pick(body, names, start) {
  for (const name of names) {
    if (body[name] !== undefined) start[name] = body[name];
  }
  return start;
}

/**
 * A whole number of a confirmed print's job, or its default when absent.
 * @param {unknown} value
 * @param {{ min: number, max: number, fallback: number }} range
 * @param {string} name
 * @param {string} what
 * @returns {number}
 */
function confirmNumber(value, range, name, what) {
  if (value === undefined || value === null) return range.fallback;
  if (!Number.isInteger(value) || /** @type {number} */ (value) < range.min || /** @type {number} */ (value) > range.max) {
    throw new TypeError(`${name} must be a whole number from ${range.min} to ${range.max} (the ${what}), or absent`);
  }
  return /** @type {number} */ (value);
}

/**
 * Every member of a network printer's confirm that the result promises: a
 * printed job was counted, a job not sent was not waited for.
 * @param {Record<string, any>} body
 */
function isNetworkOutcome(body) {
  const counted = body.labels_printed === null || isCount(body.labels_printed);
  return (
    NETWORK_OUTCOMES.includes(body.outcome) &&
    typeof body.ip === "string" &&
    Number.isInteger(body.port) &&
    counted &&
    (body.outcome !== "printed" || body.labels_printed !== null) &&
    isCodeList(body.problems) &&
    isCount(body.waited_ms)
  );
}

/**
 * The same for an installed printer's confirm.
 * @param {Record<string, any>} body
 */
function isInstalledOutcome(body) {
  return INSTALLED_OUTCOMES.includes(body.outcome) && typeof body.printer === "string" && isCodeList(body.problems) && isCount(body.waited_ms);
}

/**
 * The code of a network printer's confirm that did not come to an
 * outcome, as print() names the same failure; undefined for words that
 * the agent never gives.
 * @param {number} status
 * @param {string} said
 * @param {boolean} json whether the agent's JSON said it
 * @returns {PrintAgentErrorCode | undefined}
 */
function networkConfirmCode(status, said, json) {
  if (status === 400) {
    if (said.startsWith("invalid json: ") || said === "invalid labels" || said === "invalid timeout") return "invalid-json";
    if (said.startsWith("missing ip")) return "missing-ip";
    if (said === "invalid port") return "invalid-port";
    if (said === "missing zpl") return "missing-zpl";
    return undefined;
  }
  if (status === 502) {
    // The status question's words before the job, the send's words after.
    if (said === "refused" || said === "connection refused (check printer IP/port)") return "printer-refused";
    if (said === "timeout" || said === "socket timeout connecting to printer") return "printer-timeout";
    if (said === "missing ip") return "missing-ip";
    if (said === "invalid port") return "invalid-port";
    // The system's own words for a failure of the status question; a
    // proxy's page of the same status is not the agent.
    return json || said.startsWith("error: ") ? "printer-error" : undefined;
  }
  if (status === 500 && said.startsWith("error: ")) return "printer-error";
  return undefined;
}

/** @param {Answer} answer */
function isOldAgent(answer) {
  // The agent's own 404, as a release without the route answers it.
  return answer.status === 404 && answer.text === "not found";
}

/** @param {AbortSignal} signal */
function abortReason(signal) {
  // Engines from before AbortSignal.reason leave it undefined.
  return signal.reason ?? new DOMException("The call was aborted.", "AbortError");
}

/**
 * A signal aborted before the call wins over everything the call would
 * find wrong with its arguments or its size: nothing is asked.
 * @param {CallOptions} call
 */
function checkSignal({ signal }) {
  if (signal?.aborted) throw abortReason(signal);
}
