// The hand-written declarations against the types that tsc reads from the
// JavaScript: every export identical, readonly and optional members
// included. A difference fails to compile on the line that names it.
import type * as Declared from "../../../web/zpl-agent.js";
import type * as Built from "../../../build/types/zpl-agent.js";
import { PrintAgent, PrintAgentError } from "../../../web/zpl-agent.js";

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
    const problem: Declared.PrinterProblem | undefined = status.problems[0];
    // @ts-expect-error a problem that the agent never reports
    if (problem === "printer-on-fire") return;
    status.labelsRemaining.toFixed();
  } else {
    status.error.toUpperCase();
  }
  // @ts-expect-error an option that does not exist
  await agent.health({ timeout: 5 });
  try {
    await agent.health();
  } catch (error) {
    if (error instanceof PrintAgentError) {
      const code: Declared.PrintAgentErrorCode = error.code;
      // @ts-expect-error a code that does not exist
      if (error.code === "printer-on-fire") return;
      // @ts-expect-error code is read-only
      error.code = code;
    }
  }
}
