// A TypeScript consumer of the installed package, as a web team writes it:
// strict, every method with its options, the result unions narrowed.
import { DEFAULT_URL, PROBLEM_TEXTS, PrintAgent, PrintAgentError, describeOutcome, describeProblem, describeWarning } from "@halvora/zpl-agent";
import type { ConfirmResult, InstalledStatusResult, PrintAgentErrorCode, ProblemTexts, StatusResult } from "@halvora/zpl-agent";

// The team's own words for two problems, the module's for the rest.
const WORDS: ProblemTexts = { ...PROBLEM_TEXTS, "paper-out": "Out of labels", paused: "Paused" };

export function describe(state: StatusResult | InstalledStatusResult): string {
  if (!state.ok) return `${state.error}: ${state.hint ?? ""}`;
  const advice = "warnings" in state ? state.warnings.map((code) => describeWarning(code)).join(" ") : "";
  if (state.ready) return "jobsWaiting" in state ? `ready, ${state.jobsWaiting} jobs queued` : `ready, ${state.labelsRemaining ?? "?"} labels to go ${advice}`;
  return state.problems.map((problem) => describeProblem(problem, WORDS)).join(", ");
}

export async function installed(agent: PrintAgent, zpl: string): Promise<string> {
  const list = await agent.printers();
  if (!list.ok) return list.error;
  const chosen = list.printers.find((printer) => printer.default) ?? list.printers[0];
  if (chosen === undefined) return "no printer";
  const state = await agent.status({ printer: chosen.name });
  if (state.ok && state.ready) await agent.print({ printer: chosen.name, zpl });
  return describe(state);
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

// A confirmed print: the outcome narrowed, said in words.
export async function printConfirmed(agent: PrintAgent, zpl: string, labels: number): Promise<string> {
  const result: ConfirmResult = await agent.printAndConfirm({ zpl, labels, timeoutMs: 20000 });
  if (result.outcome === "printed") return `${result.labelsPrinted} of ${result.labels}`;
  if (result.outcome === "not-sent" && result.error !== undefined) return result.hint ?? result.error;
  const queued = await agent.printAndConfirm({ printer: "USB", zpl });
  return `${describeOutcome(result)} ${describeOutcome(queued)} ${result.labelsPrinted ?? "?"}`;
}

// The test kit, as a team's typed tests use it.
import { startFakeAgent } from "@halvora/zpl-agent/testing";

export async function withFakeAgent(): Promise<number> {
  const fake = await startFakeAgent({ defaultIp: "10.0.0.5", printers: [{ name: "USB", default: true }] });
  fake.setPrinter("out-of-labels");
  fake.setPrinter({ problems: ["paper-jam"] }, { printer: "USB" });
  fake.refuse(null);
  fake.setConfirm({ outcome: "failed", delayMs: 100, labelsPrinted: 1, problems: ["paper-out"] }, { ip: "10.0.0.5" });
  fake.setConfirm(null);
  const agent = new PrintAgent({ url: fake.url });
  await agent.print({ printer: "USB", zpl: "^XA^XZ" });
  await fake.stop();
  return fake.jobs[0]?.bytes.length ?? 0;
}

// The graphics entry: a canvas to a label, its preview, and the kit reading it back.
import { MAX_FIELD_BYTES, decodeGraphic, imageToZpl, zplGraphicToImageData } from "@halvora/zpl-agent/graphics";
import type { GraphicEncoding, LabelOptions } from "@halvora/zpl-agent/graphics";
import type { FakeGraphic } from "@halvora/zpl-agent/testing";

export async function picture(canvas: HTMLCanvasElement, preview: CanvasRenderingContext2D, encoding: GraphicEncoding): Promise<string> {
  const options: LabelOptions = { width: 812, dither: "atkinson", encoding, x: 0, y: 0 };
  const zpl = await imageToZpl(canvas, options);
  const field = zpl.slice(zpl.indexOf("^GF"), zpl.indexOf("^FS"));
  const image = await zplGraphicToImageData(field);
  if (image instanceof ImageData) preview.putImageData(image, 0, 0);
  const { bytesPerRow, height } = await decodeGraphic(field);
  const fake = await startFakeAgent();
  await new PrintAgent({ url: fake.url }).print({ ip: "10.0.0.5", zpl });
  const graphics: FakeGraphic[] = fake.jobs[0]?.graphics ?? [];
  await fake.stop();
  return `${bytesPerRow * height <= MAX_FIELD_BYTES} ${graphics.map((graphic) => graphic.error ?? graphic.bits.length).join()}`;
}
