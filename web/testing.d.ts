/**
 * A fake print agent for tests in Node (`@halvora/zpl-agent/testing`): it
 * answers the agent's routes as the agent does, on a free 127.0.0.1 port,
 * records every job, and plays the printer state that a test sets. Never
 * loaded by the main entry, never in a page's bundle.
 */

/**
 * A printer as the fake plays it. Named states: `"ready"`, `"out-of-labels"`
 * (problem `paper-out`), `"paused"`, `"head-open"` (`door-open` for an
 * installed printer), `"ribbon-out"`, `"offline"` (installed printers),
 * `"silent"` (takes the connection and jobs, gives no status: `no status`
 * after the agent's 5 s), `"refusing"` (nothing listens on its port:
 * `refused`, `printer-refused`, at once), `"unreachable"` (`timeout`,
 * `printer-timeout`, after the agent's 5 s), `"spooler-hung"` (installed
 * printers: the spooler does not answer; a `spooler-error` after the
 * agent's 10 s). `setPrinter`'s timing changes those waits. Or the state
 * itself: any problem and warning codes, and the counts (null: the printer
 * did not give them). A printer with a problem takes a job and holds it: its
 * `formatsInBuffer` (an installed printer's `jobsWaiting`) counts it.
 */
export type FakePrinterState =
  | "ready"
  | "out-of-labels"
  | "paused"
  | "head-open"
  | "ribbon-out"
  | "offline"
  | "silent"
  | "refusing"
  | "unreachable"
  | "spooler-hung"
  | {
      problems?: string[];
      warnings?: string[];
      formatsInBuffer?: number | null;
      labelsRemaining?: number | null;
    };

/**
 * How long the answers about one printer take: `delayMs` in place of the
 * state's own wait (0: at once), or `hang: true`, never (the call ends by
 * its own time limit, its signal, or `stop()`).
 */
export interface FakeTiming {
  delayMs?: number | null;
  hang?: boolean | null;
}

/** The agent's time limits that the fake plays; null or absent for the agent's own. */
export interface FakeTimeLimits {
  /** A printer's connection (and status answer) limit; default 5000, as the agent's. */
  printerMs?: number | null;
  /** The spooler's limit; default 10000, as the agent's. */
  spoolerMs?: number | null;
}

/**
 * How a confirmed print (`printAndConfirm()`) ends, scripted by a test.
 * Without a script, a printer with a problem answers `not-sent` (nothing
 * recorded) and a ready one `printed` with every label counted (an installed
 * printer: `delivered`); `"silent"`, `"refusing"` and `"unreachable"` answer
 * as `/status` does, nothing sent.
 */
export interface FakeConfirmScript {
  /**
   * The outcome: `"printed"`, `"unconfirmed"` (network printers),
   * `"delivered"` (installed printers), `"failed"`, `"timeout"`, `"not-sent"`.
   * Default: as the printer's state gives it.
   */
  outcome?: "printed" | "failed" | "unconfirmed" | "timeout" | "not-sent" | "delivered";
  /**
   * How long the fake follows the job before it answers, in ms, given as
   * `waited_ms`. Default 0 (a `timeout`'s `waited_ms` is then the job's
   * `timeout_ms`, answered at once).
   */
  delayMs?: number;
  /**
   * The labels counted so far (`labels_printed`; null: the printer cannot
   * count). Default: every label of the job when printed, 0 when failed or
   * timed out, null when unconfirmed.
   */
  labelsPrinted?: number | null;
  /**
   * The problems the answer reports. Default: the printer's own state's for
   * `failed` and `not-sent` (else `paper-out`; an installed printer's
   * `error` and `paused`), none for the rest.
   */
  problems?: string[];
}

/** What the administrator's policy refuses: the page's origin, the printer, or everything (an unusable file). */
export type FakeRefusal = "origin" | "printer" | "policy";

export interface FakeAgentOptions {
  /** The version that `/health` gives; default "1.1.3". */
  version?: string;
  /** The default printer's address; default "" (none: `missing-ip` without one in the call). */
  defaultIp?: string;
  /** Default 9100. */
  defaultPort?: number;
  /**
   * The installed printers, in the spooler's order; default one,
   * `{name: "Label Printer (USB)", default: true}`. null: no spooler.
   */
  printers?: { name: string; default: boolean }[] | null;
  /**
   * The routes it answers; any other is the agent's 404 `not found`, as a
   * release from before them answers (`agent-too-old`). Default: all of
   * "/health", "/probe", "/print", "/status", "/printers", "/printers/print", "/printers/status",
   * "/print/confirm", "/printers/print/confirm".
   */
  routes?: string[];
  /** The waits of `"silent"`, `"unreachable"` and `"spooler-hung"`; default the agent's own. */
  timeLimits?: FakeTimeLimits | null;
}

/** A graphic field (`^GFA`) of a job, as the printer reads it. */
export interface FakeGraphic {
  /** The field origin (`^FO`) of its field; 0, 0 without one. */
  x: number;
  y: number;
  /** Bytes per row × 8: the dots the printer prints. */
  width: number;
  height: number;
  /** Row after row, one bit a dot, the most significant first, 1 black. */
  bits: Uint8Array;
  /** Why the field could not be read (its bits then empty); absent when it was. */
  error?: string;
}

/** One job as the printer (or the spooler) received it. */
export interface FakeJob {
  /** A network printer's address and port, the agent's defaults applied. */
  ip?: string;
  port?: number;
  /** An installed printer's name, as the spooler lists it (a name is matched as the agent matches it: A-Z ignoring case, nothing else). */
  printer?: string;
  zpl: string;
  /** The bytes the printer received: the job's UTF-8 (a Node Buffer). */
  bytes: Uint8Array;
  /** The job's graphic fields, in order, so that a test can compare a label's picture with a stored one. */
  graphics: FakeGraphic[];
}

/** One request as the fake received it. */
export interface FakeRequest {
  method: string;
  path: string;
  origin: string | undefined;
  contentType: string | undefined;
  body: string;
}

export interface FakeAgent {
  /** The fake's address: pass it as `new PrintAgent({url})`. */
  readonly url: string;
  readonly port: number;
  /** Every job sent, in order. */
  readonly jobs: FakeJob[];
  /** Every request, in order (preflights included). */
  readonly requests: FakeRequest[];
  /**
   * What the printer reports from now on: every printer, or only the one
   * named by `target` (`{ip, port}`, `{printer}`; the defaults apply), with
   * its answers' timing. A target or timing that the module would refuse
   * (an ip with a port, an unknown member) is a TypeError.
   */
  setPrinter(
    state: FakePrinterState,
    target?: { ip?: string | null; port?: number | null; printer?: string | null } | null,
    timing?: FakeTiming | null,
  ): void;
  /**
   * How a confirmed print ends from now on: for every printer (a script
   * whose outcome one route does not give leaves that route to the
   * printer's state), or only the one named by `target`. null drops the script.
   * A confirmed job is recorded in `jobs` as a print is, unless nothing was sent.
   */
  setConfirm(script: FakeConfirmScript | null, target?: { ip?: string | null; port?: number | null; printer?: string | null }): void;
  /** The policy refuses from now on (403, as the agent words it); null: serves again. */
  refuse(what: FakeRefusal | null): void;
  /** Forgets the jobs and requests recorded so far. */
  clear(): void;
  /** Stops listening, as a stopped agent: calls reject with `agent-unreachable`. */
  stop(): Promise<void>;
  /** Listens again, on the same port. */
  start(): Promise<void>;
}

/** Options that are not of these types, or unknown names, reject with a TypeError; null members are absent. */
export declare function startFakeAgent(options?: FakeAgentOptions | null): Promise<FakeAgent>;


/** The graphic fields (`^GFA`) of any ZPL, as the kit reads each job's. */
export declare function readGraphics(zpl: string): Promise<FakeGraphic[]>;
