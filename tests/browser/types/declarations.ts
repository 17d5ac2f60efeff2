// The hand-written declarations against the types that tsc reads from the
// JavaScript: every export identical, readonly and optional members
// included. A difference fails to compile on the line that names it.
import type * as Declared from "../../../web/zpl-agent.js";
import type * as Built from "../../../build/types/zpl-agent.js";
import * as Runtime from "../../../web/zpl-agent.js";
import {
  PrintAgent,
  PrintAgentError,
  STATUS_ERROR_TEXTS,
  describeOutcome,
  describeProblem,
  describeStatusError,
  isPrintAgentError,
} from "../../../web/zpl-agent.js";

// Identical, not merely assignable: assignability ignores readonly.
type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
type Holds<T extends true> = T;
// The JavaScript's private fields are no part of the interface.
type Members<T> = { [K in keyof T]: T[K] };

export type Checks = [
  Holds<Same<typeof Declared.DEFAULT_URL, typeof Built.DEFAULT_URL>>,
  Holds<Same<typeof Declared.DEFAULT_TIMEOUT_MS, typeof Built.DEFAULT_TIMEOUT_MS>>,
  Holds<Same<Declared.PrintAgentErrorCode, Built.PrintAgentErrorCode>>,
  Holds<Same<Declared.PrintAgentOptions, Built.PrintAgentOptions>>,
  Holds<Same<Declared.PrinterTarget, Built.PrinterTarget>>,
  Holds<Same<Declared.PrintJob, Built.PrintJob>>,
  Holds<Same<Declared.Health, Built.Health>>,
  Holds<Same<Declared.ProbeResult, Built.ProbeResult>>,
  Holds<Same<Declared.AccessState, Built.AccessState>>,
  Holds<Same<Declared.CallOptions, Built.CallOptions>>,
  Holds<Same<Declared.PrinterProblem, Built.PrinterProblem>>,
  Holds<Same<Declared.StatusResult, Built.StatusResult>>,
  Holds<Same<Declared.ProbeError, Built.ProbeError>>,
  Holds<Same<Declared.StatusError, Built.StatusError>>,
  Holds<Same<Declared.PrinterWarning, Built.PrinterWarning>>,
  Holds<Same<Declared.SpoolerProblem, Built.SpoolerProblem>>,
  Holds<Same<Declared.InstalledPrinterTarget, Built.InstalledPrinterTarget>>,
  Holds<Same<Declared.InstalledPrintJob, Built.InstalledPrintJob>>,
  Holds<Same<Declared.InstalledPrinter, Built.InstalledPrinter>>,
  Holds<Same<Declared.PrintersResult, Built.PrintersResult>>,
  Holds<Same<Declared.InstalledStatusResult, Built.InstalledStatusResult>>,
  Holds<Same<Declared.ProblemTexts, Built.ProblemTexts>>,
  Holds<Same<Declared.WarningTexts, Built.WarningTexts>>,
  Holds<Same<Declared.ErrorTexts, Built.ErrorTexts>>,
  Holds<Same<Declared.PrintAgentErrorDetails, Built.PrintAgentErrorDetails>>,
  Holds<Same<typeof Declared.PRINTER_PROBLEMS, typeof Built.PRINTER_PROBLEMS>>,
  Holds<Same<typeof Declared.PRINTER_WARNINGS, typeof Built.PRINTER_WARNINGS>>,
  Holds<Same<typeof Declared.SPOOLER_PROBLEMS, typeof Built.SPOOLER_PROBLEMS>>,
  Holds<Same<typeof Declared.PROBLEM_TEXTS, typeof Built.PROBLEM_TEXTS>>,
  Holds<Same<typeof Declared.WARNING_TEXTS, typeof Built.WARNING_TEXTS>>,
  Holds<Same<typeof Declared.ERROR_TEXTS, typeof Built.ERROR_TEXTS>>,
  Holds<Same<typeof Declared.describeProblem, typeof Built.describeProblem>>,
  Holds<Same<typeof Declared.describeWarning, typeof Built.describeWarning>>,
  Holds<Same<typeof Declared.describeError, typeof Built.describeError>>,
  Holds<Same<typeof Declared.isPrintAgentError, typeof Built.isPrintAgentError>>,
  Holds<Same<Declared.ResultError, Built.ResultError>>,
  Holds<Same<Declared.StatusErrorTexts, Built.StatusErrorTexts>>,
  Holds<Same<typeof Declared.STATUS_ERROR_TEXTS, typeof Built.STATUS_ERROR_TEXTS>>,
  Holds<Same<typeof Declared.describeStatusError, typeof Built.describeStatusError>>,
  Holds<Same<typeof Declared.checkPrinterAddress, typeof Built.checkPrinterAddress>>,
  Holds<Same<Declared.AgentRoute, Built.AgentRoute>>,
  Holds<Same<Declared.AgentFeatures, Built.AgentFeatures>>,
  Holds<Same<Declared.ConfirmJob, Built.ConfirmJob>>,
  Holds<Same<Declared.InstalledConfirmJob, Built.InstalledConfirmJob>>,
  Holds<Same<Declared.ConfirmResult, Built.ConfirmResult>>,
  Holds<Same<Declared.InstalledConfirmResult, Built.InstalledConfirmResult>>,
  Holds<Same<Declared.ConfirmOutcome, Built.ConfirmOutcome>>,
  Holds<Same<Declared.OutcomeSentence, Built.OutcomeSentence>>,
  Holds<Same<Declared.OutcomeTexts, Built.OutcomeTexts>>,
  Holds<Same<Declared.ProblemNames, Built.ProblemNames>>,
  Holds<Same<typeof Declared.OUTCOME_TEXTS, typeof Built.OUTCOME_TEXTS>>,
  Holds<Same<typeof Declared.PROBLEM_NAMES, typeof Built.PROBLEM_NAMES>>,
  Holds<Same<typeof Declared.describeOutcome, typeof Built.describeOutcome>>,
  // Nothing exported that the declarations leave out, nor the other way round.
  Holds<Same<keyof typeof Declared, keyof typeof Built>>,
  Holds<Same<ConstructorParameters<typeof Declared.PrintAgentError>, ConstructorParameters<typeof Built.PrintAgentError>>>,
  Holds<Same<Members<Declared.PrintAgentError>, Members<Built.PrintAgentError>>>,
  Holds<Same<ConstructorParameters<typeof Declared.PrintAgent>, ConstructorParameters<typeof Built.PrintAgent>>>,
  Holds<Same<Members<Declared.PrintAgent>, Members<Built.PrintAgent>>>,
];

// What a TypeScript caller may and may not write.
export async function caller(): Promise<void> {
  const agent = new PrintAgent({ url: "http://127.0.0.1:8787", timeoutMs: 5000 });
  // @ts-expect-error url is read-only
  agent.url = "http://127.0.0.1:9000";
  // @ts-expect-error a job needs its zpl
  await agent.print({ ip: "10.0.0.5" });
  await agent.print({ zpl: "^XA^XZ", ip: null, port: null });
  const probe = await agent.probe();
  if (!probe.ok) probe.error.toUpperCase();
  const status = await agent.status(null, { signal: new AbortController().signal, timeoutMs: 2000 });
  if (status.ok) {
    // @ts-expect-error a result's code may be one that this copy does not know
    const problem: Declared.PrinterProblem | undefined = status.problems[0];
    // @ts-expect-error a problem that the agent never reports
    if (problem === "printer-on-fire") return;
    status.labelsRemaining?.toFixed();
    // @ts-expect-error a count may be null: the printer did not give it
    status.formatsInBuffer.toFixed();
    // A code from a later agent passes; the known ones still complete.
    const later: (typeof status.problems)[number] = "printer-on-fire";
    describeProblem(later);
    const warning: Declared.PrinterWarning | undefined = status.warnings.find((code): code is Declared.PrinterWarning => code === "paper-near-end");
    if (warning === "paper-near-end") describeProblem(warning);
  } else {
    status.error.toUpperCase();
    if (status.error === "no status") return;
  }
  // An installed printer: its own result.
  const queue = await agent.status({ printer: "Shipping Labels (USB)" });
  if (queue.ok) {
    queue.jobsWaiting.toFixed();
    // @ts-expect-error an installed printer's state has no ip
    queue.ip.toUpperCase();
  } else if (queue.error === "printer not found") {
    return;
  }
  await agent.print({ printer: "Shipping Labels (USB)", zpl: "^XA^XZ" });
  // A target that may be either kind: the result is either kind.
  const either: Declared.PrinterTarget | Declared.InstalledPrinterTarget = Math.random() > 0.5 ? { ip: "10.0.0.5" } : { printer: "USB" };
  const state = await agent.status(either);
  if (state.ok && "printer" in state) state.jobsWaiting.toFixed();
  // @ts-expect-error a printer and an ip at once
  await agent.print({ printer: "Shipping Labels (USB)", ip: "10.0.0.5", zpl: "^XA^XZ" });
  // @ts-expect-error probe() reaches network printers only
  await agent.probe({ printer: "Shipping Labels (USB)" });
  const installed = await agent.printers();
  if (installed.ok) installed.printers.map((printer) => `${printer.name}${printer.default ? " (default)" : ""}`);
  else if (installed.error === "no spooler") return;
  // A confirmed print: every outcome resolves, narrowed on outcome.
  const confirmed = await agent.printAndConfirm({ ip: "10.0.0.5", zpl: "^XA^PQ3^XZ", labels: 3, timeoutMs: 10000 });
  if (confirmed.outcome === "printed") confirmed.labelsPrinted.toFixed();
  // @ts-expect-error the counter may be unknown unless printed
  else confirmed.labelsPrinted.toFixed();
  if (confirmed.outcome === "not-sent") confirmed.error?.toUpperCase();
  // @ts-expect-error an outcome that no network printer gives
  if (confirmed.outcome === "delivered") return;
  const queued = await agent.printAndConfirm({ printer: "Shipping Labels (USB)", zpl: "^XA^XZ", timeoutMs: 5000 });
  if (queued.outcome === "delivered") describeOutcome(queued);
  // @ts-expect-error an installed printer's spooler counts no labels
  queued.labelsPrinted;
  // @ts-expect-error labels for an installed printer
  await agent.printAndConfirm({ printer: "USB", zpl: "^XA^XZ", labels: 2 });
  // @ts-expect-error an outcome table must name every sentence
  const fewer: Declared.OutcomeTexts = { printed: "Gedruckt." };
  void fewer;
  describeOutcome(confirmed, { ...Runtime.OUTCOME_TEXTS, printed: "{printed} Etiketten gedruckt." }, Runtime.PROBLEM_NAMES);
  // @ts-expect-error a table of texts must name every code
  const partial: Declared.WarningTexts = { "paper-near-end": "Bientôt plus d'étiquettes.", "*": "Avertissement." };
  void partial;
  void Runtime.ERROR_TEXTS;
  // A form's fields as they come: null for an absent one, "" for an empty printer.
  const field: string | null = null;
  new PrintAgent({ url: field, timeoutMs: null });
  await agent.print({ ip: "10.0.0.5", port: 9100, printer: "", zpl: "^XA^XZ" });
  const features = await agent.features();
  if (features.routes.includes("/printers/status")) features.version.toUpperCase();
  // @ts-expect-error the routes are read-only
  features.routes.push("/x");
  const failed = await agent.probe();
  if (!failed.ok) describeStatusError(failed) + describeStatusError(failed.error, STATUS_ERROR_TEXTS);
  // @ts-expect-error an option that does not exist
  await agent.health({ timeout: 5 });
  try {
    await agent.health();
  } catch (error) {
    if (isPrintAgentError(error)) error.detail?.toUpperCase();
    if (error instanceof PrintAgentError) {
      const code: Declared.PrintAgentErrorCode = error.code;
      // @ts-expect-error a code that does not exist
      if (error.code === "printer-on-fire") return;
      // @ts-expect-error code is read-only
      error.code = code;
    }
  }
}
