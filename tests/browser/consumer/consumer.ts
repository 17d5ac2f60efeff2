// A TypeScript consumer of the installed package, as a web team writes it:
// strict, every method with its options, the result unions narrowed.
import { DEFAULT_URL, PrintAgent, PrintAgentError } from "@halvora/zpl-agent";
import type { PrinterProblem, PrintAgentErrorCode, StatusResult } from "@halvora/zpl-agent";

const WORDS: Record<PrinterProblem, string> = {
  "paper-out": "Out of labels",
  paused: "Paused",
  "buffer-full": "Buffer full",
  "partial-format": "Label half received",
  "corrupt-ram": "Memory fault",
  "head-cold": "Head too cold",
  "head-hot": "Head too hot",
  "head-open": "Head open",
  "ribbon-out": "Out of ribbon",
};

export function describe(state: StatusResult): string {
  if (!state.ok) return `${state.error}: ${state.hint ?? ""}`;
  if (state.ready) return `ready, ${state.labelsRemaining} labels to go`;
  return state.problems.map((problem) => WORDS[problem]).join(", ");
}

export async function checkPrintCheck(zpl: string, signal?: AbortSignal): Promise<string> {
  const agent = new PrintAgent({ url: DEFAULT_URL, timeoutMs: 10000 });
  const before = await agent.status(null, { signal });
  if (before.ok && !before.ready) return describe(before);
  try {
    await agent.print({ zpl }, { signal, timeoutMs: 20000 });
  } catch (error) {
    if (error instanceof PrintAgentError) {
      const code: PrintAgentErrorCode = error.code;
      if (code === "job-too-large" || code === "agent-too-old") return error.message;
    }
    throw error;
  }
  const health = await agent.health({ signal });
  const probe = await agent.probe({ ip: health.defaultIp || null }, { timeoutMs: 5000 });
  return `${probe.ok ? probe.message : probe.error}; ${describe(await agent.status())}; ${await agent.access()}`;
}
