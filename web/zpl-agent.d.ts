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
  /** The agent's administrator has not allowed this page's origin (403 `origin not allowed`). */
  | "origin-not-allowed"
  /** The agent's administrator has not allowed this printer address or port (403 `printer not allowed`). */
  | "printer-not-allowed"
  /** The agent's policy file exists but cannot be used, so it refuses (403 `policy unreadable`). */
  | "policy-error"
  /** The agent does not know `/status` (404): a release from before the question; install the current one. */
  | "agent-too-old"
  /** An answer the agent never gives: another program on the port, a proxy's page. */
  | "agent-error";

export declare class PrintAgentError extends Error {
  constructor(code: PrintAgentErrorCode, message: string, details?: { status?: number; text?: string; cause?: unknown });
  readonly name: "PrintAgentError";
  readonly code: PrintAgentErrorCode;
  /** The HTTP status of the answer; undefined when there was none. */
  readonly status: number | undefined;
  /** The answer's body as the agent (or whoever answered) wrote it; undefined when there was none. */
  readonly text: string | undefined;
}

export interface PrintAgentOptions {
  /** The agent's address; default "http://127.0.0.1:8787". A localhost name is refused. */
  url?: string | undefined;
  /** Time limit of each call, a whole number of milliseconds from 1 to 2147483647; default 15000. */
  timeoutMs?: number | undefined;
  /**
   * Content-Type of POST bodies; default "text/plain;charset=UTF-8", which
   * needs no CORS preflight. "application/json" makes the browser send one.
   */
  contentType?: string | undefined;
}

/** The last argument of every method. Unknown names are a TypeError. */
export interface CallOptions {
  /** Ends the call at once when aborted; the call rejects with the signal's reason. */
  signal?: AbortSignal | null | undefined;
  /** This call's time limit, in place of the agent's `timeoutMs`; same range. */
  timeoutMs?: number | undefined;
}

export interface PrinterTarget {
  /** Printer address (IPv4, IPv6 or host name); absent for the agent's default printer. */
  ip?: string | null | undefined;
  /** Printer port, an integer 1-65535; absent for the agent's default (else 9100). */
  port?: number | null | undefined;
}

export interface PrintJob extends PrinterTarget {
  /** The ZPL text, sent byte for byte as UTF-8. */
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

export type ProbeResult =
  | { ok: true; ip: string; port: number; message: string }
  | { ok: false; ip?: string; port?: number; error: string; hint?: string };

/** What the printer reports as keeping a label from coming out, in the agent's order. */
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
  | "ribbon-out";

export type StatusResult =
  | {
      ok: true;
      ip: string;
      port: number;
      /** True exactly when `problems` is empty. */
      ready: boolean;
      problems: PrinterProblem[];
      /** Label formats waiting in the printer's buffer. */
      formatsInBuffer: number;
      /** Labels of the current batch still to print. */
      labelsRemaining: number;
    }
  /** The printer did not answer as a ZPL printer does, or could not be reached: `error` and `hint` say why. */
  | { ok: false; ip?: string; port?: number; error: string; hint?: string };

export type AccessState = "granted" | "prompt" | "denied" | "unsupported";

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
   * Whether the printer takes a connection (nothing is printed). Resolves
   * whether it does or not; rejects only when the agent cannot be asked.
   * Rejects with a TypeError for bad arguments, before any request.
   */
  probe(target?: PrinterTarget | null, options?: CallOptions | null): Promise<ProbeResult>;
  /**
   * The printer's own state (nothing is printed). Resolves whether the
   * printer answered or not; rejects only when the agent cannot be asked,
   * with "agent-too-old" from an agent without the question. Rejects with a
   * TypeError for bad arguments, before any request.
   */
  status(target?: PrinterTarget | null, options?: CallOptions | null): Promise<StatusResult>;
  /**
   * Sends one job. Resolves once the agent has handed every byte to the
   * system (not: once it is printed). Rejects with a PrintAgentError, or
   * with a TypeError for bad arguments, before any request.
   */
  print(job: PrintJob, options?: CallOptions | null): Promise<void>;
  /** The browser's local-network permission for this page. */
  access(options?: CallOptions | null): Promise<AccessState>;
}
