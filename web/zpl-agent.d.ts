/** Where the agent listens unless told otherwise. */
export declare const DEFAULT_URL: "http://127.0.0.1:8787";
/** Time limit of one call unless told otherwise, in milliseconds. */
export declare const DEFAULT_TIMEOUT_MS: 15000;

export type PrintAgentErrorCode =
  /** Nothing answered: the agent is not running (or another program without CORS holds the port). */
  | "agent-unreachable"
  /** The browser's local-network permission for this page is denied. */
  | "browser-blocked"
  /**
   * No answer within `timeoutMs`. On a page that needs the local-network
   * permission while it reads "prompt", the message adds that the browser may
   * be asking (Firefox holds the call until its question is answered).
   */
  | "timeout"
  /** No printer address in the call nor in the agent's defaults file (400). */
  | "missing-ip"
  /** The port, after the agent's fallbacks, lies outside 1-65535 (400). */
  | "invalid-port"
  /** The job is empty or only white space (400). */
  | "missing-zpl"
  /** The agent could not read the request (400 `invalid json: …`). */
  | "invalid-json"
  /**
   * The request would pass the agent's 524288-byte body limit (the job as
   * UTF-8 in its JSON body); refused before any request.
   */
  | "job-too-large"
  /** The printer did not take the connection, or the whole job, within 5 seconds (502). */
  | "printer-timeout"
  /** Nothing listens on the printer's port (502). */
  | "printer-refused"
  /** Any other failure of the send, such as a name that does not resolve (500 `error: …`). */
  | "printer-error"
  /** The agent did not take the installed printer's name: U+0000 in it, or over 1,024 bytes (400). */
  | "invalid-printer"
  /** No installed printer has this name, as the agent's account sees them (502 `printer not found`). */
  | "printer-not-found"
  /**
   * The system's spooler did not take the whole job, or could not be asked
   * (500 `spooler error: …`; the message has the system's text).
   */
  | "spooler-error"
  /**
   * The spooler took the job and then confirmed neither its end nor its
   * cancellation in time: it may still print, so do not send it again
   * unseen (502 `spooler did not confirm: the job may still print`).
   */
  | "spooler-unconfirmed"
  /**
   * The installed printer's queue already holds the most jobs of the agent
   * that may wait there; nothing was queued (503 `queue full: …`).
   */
  | "queue-full"
  /** The agent's administrator has not allowed this page's origin (403 `origin not allowed`). */
  | "origin-not-allowed"
  /** The agent's administrator has not allowed this printer address or port (403 `printer not allowed`). */
  | "printer-not-allowed"
  /** The agent's policy file exists but cannot be used, so it refuses (403 `policy unreadable`). */
  | "policy-error"
  /**
   * The agent does not know the route (404 `not found`): `status()`, `printers()`,
   * `printAndConfirm()` or an installed printer's call to a release from before
   * them; install the current one.
   */
  | "agent-too-old"
  /** An answer the agent never gives: another program on the port, a proxy's page. */
  | "agent-error";

export interface PrintAgentErrorDetails {
  status?: number | undefined;
  text?: string | undefined;
  detail?: string | undefined;
  cause?: unknown;
  asking?: boolean | undefined;
}

/**
 * Every failure of a call. `message` says it in words, in English, with the
 * printer and the agent's details; `describeError()` gives the short sentence
 * to show a person (in a language of your choice).
 */
export declare class PrintAgentError extends Error {
  constructor(code: PrintAgentErrorCode, message: string, { status, text, detail, cause, asking }?: PrintAgentErrorDetails);
  readonly name: "PrintAgentError";
  readonly code: PrintAgentErrorCode;
  /** The HTTP status of the answer; undefined when there was none. */
  readonly status: number | undefined;
  /** The answer's body as the agent (or whoever answered) wrote it; undefined when there was none. */
  readonly text: string | undefined;
  /**
   * The agent's own text: its plain-text answer (`error: Name or service not
   * known`), or the `error` of its JSON answer (`printer not allowed`);
   * undefined when the agent did not answer, or something else did.
   */
  readonly detail: string | undefined;
  /**
   * True when the browser's local-network question was open as the call
   * failed (a `timeout` or `agent-unreachable`): `describeError()` then asks
   * the person to choose Allow, as the message does.
   */
  readonly asking: boolean;
}

/**
 * Whether `value` is a PrintAgentError: true also for one from another frame
 * or another copy of this package, where `instanceof` says false.
 */
export declare function isPrintAgentError(value: unknown): value is PrintAgentError;

export interface PrintAgentOptions {
  /**
   * The agent's address, plain `http:`; default "http://127.0.0.1:8787".
   * A localhost name (`localhost.` too), 0.0.0.0 and `https:` are refused
   * with a TypeError that says what to give.
   */
  url?: string | null | undefined;
  /** Time limit of each call, a whole number of milliseconds from 1 to 2147483647; default 15000. */
  timeoutMs?: number | null | undefined;
  /**
   * Content-Type of POST bodies; default "text/plain;charset=UTF-8", which
   * needs no CORS preflight. "application/json" makes the browser send one.
   */
  contentType?: string | null | undefined;
}

/** The last argument of every method. Unknown names are a TypeError. */
export interface CallOptions {
  /** Ends the call at once when aborted; the call rejects with the signal's reason. */
  signal?: AbortSignal | null | undefined;
  /** This call's time limit, in place of the agent's `timeoutMs`; same range. */
  timeoutMs?: number | null | undefined;
}

/** A network printer: its raw port (TCP 9100) at an address. */
export interface PrinterTarget {
  /**
   * Printer address (IPv4, IPv6 or host name) alone; absent for the agent's
   * default printer. With a port ("10.0.0.5:9100"), a scheme or a path it
   * is a TypeError: give the port as `port`.
   */
  ip?: string | null | undefined;
  /** Printer port, an integer 1-65535; absent for the agent's default (else 9100). */
  port?: number | null | undefined;
  /** Not with `ip` or `port`: both is a TypeError. "" is no name, as the agent reads it (a form's empty field). */
  printer?: "" | null | undefined;
}

/** A printer installed on the agent's machine (USB or any driver), by its name in the spooler. */
export interface InstalledPrinterTarget {
  /** The name as `printers()` lists it. */
  printer: string;
  /** Not with `printer`: both is a TypeError. */
  ip?: null | undefined;
  port?: null | undefined;
}

export interface PrintJob extends PrinterTarget {
  /** The ZPL text, sent byte for byte as UTF-8. */
  zpl: string;
}

export interface InstalledPrintJob extends InstalledPrinterTarget {
  /** The ZPL text, sent byte for byte as UTF-8, as one raw document. */
  zpl: string;
}

export interface Health {
  ok: true;
  version: string;
  /** The address the agent listens on. */
  host: string;
  /** The port the agent listens on. */
  port: number;
  /** The default printer's address; "" when none is configured. */
  defaultIp: string;
  defaultPort: number;
}

/**
 * The `error` of a probe or status result, as the agent's JSON answer writes
 * it: words with spaces ("missing ip"), passed through unchanged. They are not
 * PrintAgentError codes ("missing-ip"): a result that resolves tells what the
 * printer or the agent's settings said; a code names a rejection. Any other
 * string is the system's own description of a network failure.
 */
export type ProbeError = "timeout" | "refused" | "missing ip" | "invalid port";

export type ProbeResult =
  | { ok: true; ip: string; port: number; message: string }
  | { ok: false; ip?: string; port?: number; error: ProbeError | (string & {}); hint?: string };

/**
 * What a network printer reports as keeping a label from coming out, in the
 * agent's order. A result may hold a code that is not here (from a later
 * agent): `PrinterProblem | (string & {})`, and `describeProblem()` has a
 * generic sentence for it.
 */
export type PrinterProblem =
  /** Out of labels (or of paper). */
  | "paper-out"
  /** Paused at the printer. */
  | "paused"
  /** Its receive buffer is full. */
  | "buffer-full"
  /** A label format is only partly received. */
  | "partial-format"
  /** Its memory holds corrupt data. */
  | "corrupt-ram"
  /** The print head is too cold. */
  | "head-cold"
  /** The print head is too hot. */
  | "head-hot"
  /** The print head is open. */
  | "head-open"
  /** Out of ribbon. */
  | "ribbon-out"
  /** The cutter is jammed or faulty. */
  | "cutter-fault"
  /** The motor is too hot. */
  | "motor-hot"
  /** The print head is faulty (a bad element, not detected, its thermistor open). */
  | "head-fault"
  /** Any other error that the printer reports. */
  | "printer-error";

/** What a network printer advises; it does not keep a label from coming out. */
export type PrinterWarning =
  /** The labels need calibrating. */
  | "calibrate-media"
  /** The print head needs cleaning. */
  | "clean-head"
  /** The print head is worn: replace it soon. */
  | "replace-head"
  /** Few labels are left. */
  | "paper-near-end";

/** The `error` of a status result: the probe's, and the two of a device that does not answer as a ZPL printer. */
export type StatusError = ProbeError | "no status" | "unreadable status";

export type StatusResult =
  | {
      ok: true;
      ip: string;
      port: number;
      /** True exactly when `problems` is empty; warnings do not count. */
      ready: boolean;
      problems: (PrinterProblem | (string & {}))[];
      /** Advice for the person; an agent from before warnings gives none. */
      warnings: (PrinterWarning | (string & {}))[];
      /** Label formats waiting in the printer's buffer; null when the printer did not say. */
      formatsInBuffer: number | null;
      /** Labels of the current batch still to print; null when the printer did not say. */
      labelsRemaining: number | null;
    }
  /** The printer did not answer as a ZPL printer does, or could not be reached: `error` and `hint` say why. */
  | { ok: false; ip?: string; port?: number; error: StatusError | (string & {}); hint?: string };

/** One printer installed on the agent's machine. */
export interface InstalledPrinter {
  /** The spooler's name, as the system gives it. */
  name: string;
  /** Whether it is the system's default printer. */
  default: boolean;
}

export type PrintersResult =
  /** In the spooler's order; empty when none is installed (or the policy allows none). */
  | { ok: true; printers: InstalledPrinter[] }
  /** No spooler to ask (the Windows spooler service stopped; no CUPS). */
  | { ok: false; error: "no spooler" | (string & {}); hint?: string };

/** What the system's spooler says of an installed printer, in the agent's order. */
export type SpoolerProblem =
  /** The printer's queue is paused (or the printer). */
  | "paused"
  /** The printer is offline, or set to work offline. */
  | "offline"
  /** Out of paper or labels. */
  | "paper-out"
  /** Paper or labels are jammed. */
  | "paper-jam"
  /** A door or cover is open. */
  | "door-open"
  /** Any other error that the spooler reports. */
  | "error";

/**
 * An installed printer's state, as the spooler knows it: often less than a
 * network printer's own answer (a USB printer out of labels may still read ready).
 */
export type InstalledStatusResult =
  | {
      ok: true;
      printer: string;
      /** True exactly when `problems` is empty. */
      ready: boolean;
      problems: (SpoolerProblem | (string & {}))[];
      /** Jobs in the printer's queue. */
      jobsWaiting: number;
    }
  | { ok: false; printer?: string; error: "printer not found" | (string & {}); hint?: string };

/**
 * A table of sentences, one per code, and `"*"` for a code that it does not
 * know. A table of your own must name every code: a missing one is a compile error.
 */
export type ProblemTexts = Readonly<Record<PrinterProblem | SpoolerProblem | "*", string>>;
export type WarningTexts = Readonly<Record<PrinterWarning | "*", string>>;
/** `"browser-asking"`, when absent, is the module's English. */
export type ErrorTexts = Readonly<Record<PrintAgentErrorCode | "*", string> & { "browser-asking"?: string }>;
/** The `error` of a result that is not ok: a status's or probe's, an installed printer's, the list's. */
export type ResultError = StatusError | "printer not found" | "no spooler";
export type StatusErrorTexts = Readonly<Record<ResultError | "*", string>>;

/** The codes of a network printer's problems, in the agent's order. */
export declare const PRINTER_PROBLEMS: readonly PrinterProblem[];
/** The codes of a network printer's warnings, in the agent's order. */
export declare const PRINTER_WARNINGS: readonly PrinterWarning[];
/** The codes of an installed printer's problems, in the agent's order. */
export declare const SPOOLER_PROBLEMS: readonly SpoolerProblem[];
/** The English sentences of `describeProblem()`. */
export declare const PROBLEM_TEXTS: ProblemTexts;
/** The English sentences of `describeWarning()`. */
export declare const WARNING_TEXTS: WarningTexts;
/** The English sentences of `describeError()`. */
export declare const ERROR_TEXTS: ErrorTexts;
/** The English sentences of `describeStatusError()`. */
export declare const STATUS_ERROR_TEXTS: StatusErrorTexts;
/*
 * The describe functions: a table from plain JavaScript that lacks a code
 * falls back to the module's sentence for it, never undefined; `texts["*"]`
 * for a code that neither knows. A texts that is not an object is a TypeError.
 */
/** The sentence to show for a problem of either printer kind. */
export declare function describeProblem(code: PrinterProblem | SpoolerProblem | (string & {}), texts?: ProblemTexts | null): string;
/** The sentence to show for a warning. */
export declare function describeWarning(code: PrinterWarning | (string & {}), texts?: WarningTexts | null): string;
/** The sentence to show for a PrintAgentError or its code (`"browser-asking"` while the browser asked). */
export declare function describeError(errorOrCode: unknown, texts?: ErrorTexts | null): string;
/** The sentence to show for a result that is not ok (`{ok: false, error}` of probe(), status() or printers()), or its `error`. */
export declare function describeStatusError(resultOrError: unknown, texts?: StatusErrorTexts | null): string;
/**
 * Throws a TypeError that says what to give when `ip` is not an address
 * alone (a port, a scheme or a path in it), as every call that takes `ip` does.
 */
export declare function checkPrinterAddress(ip: string): void;

/** A job for `printAndConfirm()` to a network printer: a print job, and how to follow it. */
export type ConfirmJob = {
  ip?: string | null | undefined;
  port?: number | null | undefined;
  printer?: null | undefined;
  zpl: string;
  /** The labels the job prints (its formats times their `^PQ`), 1-1000000; default 1. */
  labels?: number | null | undefined;
  /** How long the agent follows the job once sent, 1000-300000 ms; default 30000. */
  timeoutMs?: number | null | undefined;
};

/** A job for `printAndConfirm()` to an installed printer; its spooler counts no labels. */
export type InstalledConfirmJob = {
  printer: string;
  ip?: null | undefined;
  port?: null | undefined;
  zpl: string;
  labels?: null | undefined;
  /** How long the agent follows the job in the queue, 1000-300000 ms; default 30000. */
  timeoutMs?: number | null | undefined;
};

/**
 * What a network printer made of a confirmed job. `labels` is the job's
 * count as asked; `labelsPrinted` the rise of the printer's label counter
 * (at least: another host printing at the same time adds to it), null when
 * the printer cannot count; `problems` the last it reported; `waitedMs`
 * from the end of sending to the outcome.
 */
export type ConfirmResult =
  /** The printer is done, reports no problem, and counted at least `labels` labels. */
  | {
      outcome: "printed";
      labels: number;
      labelsPrinted: number;
      problems: (PrinterProblem | (string & {}))[];
      waitedMs: number;
    }
  /**
   * `failed`: the printer reported a problem before it was done (what came
   * out is `labelsPrinted`). `unconfirmed`: it is done, but cannot count
   * labels (null), or counted fewer than `labels`. `timeout`: it still held
   * the job at the time limit.
   */
  | {
      outcome: "failed" | "unconfirmed" | "timeout";
      labels: number;
      labelsPrinted: number | null;
      problems: (PrinterProblem | (string & {}))[];
      waitedMs: number;
    }
  /**
   * Nothing was sent: the printer reported `problems` before the job, or
   * gave no usable status (`error`, `hint`: `/status`'s words, `problems`
   * empty). A plain `print()` would still send it.
   */
  | {
      outcome: "not-sent";
      labels: number;
      labelsPrinted: number;
      problems: (PrinterProblem | (string & {}))[];
      waitedMs: number;
      error?: StatusError | (string & {});
      hint?: string;
    };

/**
 * What an installed printer's spooler made of a confirmed job: `delivered`
 * (passed whole to the printer's port, no error seen; not proof that it
 * printed), `failed` (the job or the queue reported `problems`), `timeout`
 * (still queued at the time limit, or the spooler could not say: it may
 * still print), `not-sent` (the queue reported `problems` first; nothing queued).
 */
export type InstalledConfirmResult = {
  outcome: "delivered" | "failed" | "timeout" | "not-sent";
  problems: (SpoolerProblem | (string & {}))[];
  waitedMs: number;
};

export type ConfirmOutcome = ConfirmResult["outcome"] | InstalledConfirmResult["outcome"];

/** The sentences of `describeOutcome()`, each for one kind of result. */
export type OutcomeSentence =
  | "printed"
  | "printed-one"
  | "not-sent"
  | "not-sent-silent"
  | "failed"
  | "failed-uncounted"
  | "unconfirmed"
  | "unconfirmed-short"
  | "timeout"
  | "delivered"
  | "failed-queued"
  | "timeout-queued";

/**
 * The sentences of an outcome; `{printed}`, `{labels}`, `{seconds}` and
 * `{problems}` are filled in. A table of your own must name every sentence.
 */
export type OutcomeTexts = Readonly<Record<OutcomeSentence, string>>;
/** Each problem's name inside a sentence ("out of labels"); `"*"` for a code that the table lacks. */
export type ProblemNames = Readonly<Record<PrinterProblem | SpoolerProblem | "*", string>>;

/** The English sentences of `describeOutcome()`. */
export declare const OUTCOME_TEXTS: OutcomeTexts;
/** The English names of the problems in those sentences. */
export declare const PROBLEM_NAMES: ProblemNames;
/**
 * The sentence to show for what `printAndConfirm()` resolved with:
 * "Printed 3 labels.", "Not printed: out of labels — nothing was sent.",
 * "Stopped after 1 of 3 labels: out of labels.", "Still printing after 30 s.".
 */
export declare function describeOutcome(
  result: ConfirmResult | InstalledConfirmResult,
  texts?: OutcomeTexts,
  names?: ProblemNames,
): string;

export type AccessState = "granted" | "prompt" | "denied" | "unsupported";

/** A route of the agent; a later agent may serve others. */
export type AgentRoute = "/health" | "/probe" | "/print" | "/status" | "/printers" | "/printers/print" | "/printers/status" | "/print/confirm" | "/printers/print/confirm";

export interface AgentFeatures {
  version: string;
  /** The routes this agent serves, in this order: a release lacks the later ones. */
  routes: readonly (AgentRoute | (string & {}))[];
}

export declare class PrintAgent {
  /** Throws a TypeError for a bad or unknown option. */
  constructor(options?: PrintAgentOptions | null);
  /** The options as checked by the constructor; they cannot be changed. */
  readonly url: string;
  readonly timeoutMs: number;
  readonly contentType: string;
  /** The agent's status. Rejects with a PrintAgentError. */
  health(options?: CallOptions | null): Promise<Health>;
  /**
   * The printers installed on the agent's machine. Resolves with
   * `{ok: false, error: "no spooler"}` when it has no spooler; rejects with
   * "agent-too-old" from an agent without the route, and on a policy refusal.
   */
  printers(options?: CallOptions | null): Promise<PrintersResult>;
  /**
   * Whether a network printer takes a connection (nothing is printed).
   * Resolves whether it does or not; rejects when the agent cannot be asked,
   * when its policy refuses (403), or when it could not read the request.
   * Rejects with a TypeError for bad arguments (a `printer` among them),
   * before any request.
   */
  probe(target?: PrinterTarget | null, options?: CallOptions | null): Promise<ProbeResult>;
  /**
   * An installed printer's state, from the spooler (nothing is printed).
   * Resolves whether the spooler knows the printer or not; rejects as
   * `probe()` does, and with "agent-too-old" from an agent without the route.
   */
  status(target: InstalledPrinterTarget, options?: CallOptions | null | undefined): Promise<InstalledStatusResult>;
  /**
   * A network printer's own state (nothing is printed). Resolves whether the
   * printer answered or not; rejects as `probe()` does, and with
   * "agent-too-old" from an agent without the question.
   */
  status(target?: PrinterTarget | null | undefined, options?: CallOptions | null | undefined): Promise<StatusResult>;
  /** Either printer, when the caller's target may be either: narrow the result on `"printer" in result`. */
  status(
    target?: PrinterTarget | InstalledPrinterTarget | null | undefined,
    options?: CallOptions | null | undefined,
  ): Promise<StatusResult | InstalledStatusResult>;
  /**
   * Sends one job: `{ip, port, zpl}` to a network printer, `{printer, zpl}`
   * to an installed one. Resolves once the agent has handed every byte to the
   * system (not: once it is printed). Rejects with a PrintAgentError, or
   * with a TypeError for bad arguments, before any request.
   */
  print(job: PrintJob | InstalledPrintJob, options?: CallOptions | null): Promise<void>;
  /**
   * Sends one job as `print()` does, then follows it to its outcome: a
   * network printer's own answers until its label counter has risen by
   * `labels`, an installed printer's spooler until it has passed the job on.
   * Resolves with every outcome (`not-sent` and `failed` too); rejects where
   * `print()` rejects, and with "agent-too-old" from an agent without the
   * route. The call's time limit is `options.timeoutMs` (else the agent's)
   * plus the job's `timeoutMs`. TypeError for bad arguments, before any request.
   */
  printAndConfirm(job: InstalledConfirmJob, options?: CallOptions | null): Promise<InstalledConfirmResult>;
  printAndConfirm(job: ConfirmJob, options?: CallOptions | null): Promise<ConfirmResult>;
  /** The browser's local-network permission for this page. */
  access(options?: CallOptions | null): Promise<AccessState>;
  /**
   * What the running agent serves: its version and routes. `/health` first,
   * then one request with a body that is not JSON to each of `/status`,
   * `/printers/print` and `/printers/status` (answered before any printer or
   * spooler is asked; a release without one answers 404); `/printers` came
   * with `/printers/print`. Kept for this PrintAgent once resolved. Rejects
   * as `health()` does.
   */
  features(options?: CallOptions | null): Promise<AgentFeatures>;
}
