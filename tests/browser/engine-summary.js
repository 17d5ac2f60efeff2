// A reporter for node's test runner (--test-reporter=./engine-summary.js):
// the closing lines of the browser phase, one per engine, as
//   firefox: 40 passed, 0 failed, 0 skipped
// which scripts/phases.sh counts. The engine is the prefix of a test's
// top-level suite ("chromium: ...", "firefox: ..."); tests without one ran
// in Node. Only leaf tests count (a test with subtests is their sum), so
// nothing is counted twice. Every failed or skipped test is named with its
// whole path, engine first, in the forms that phases.sh reads: "FAILED: "
// lines, and skips with their reasons as TAP has them.
const ENGINES = ["chromium", "firefox"];

export default async function* engineSummary(source) {
  // Finished tests whose parents have not finished yet, innermost last.
  const pending = [];
  for await (const { type, data } of source) {
    if (type !== "test:pass" && type !== "test:fail") continue;
    // Children finish before their parent: what is deeper is its own.
    const children = [];
    while (pending.length > 0 && pending.at(-1).nesting > data.nesting) children.unshift(pending.pop());
    let leaves = children.flatMap((child) => child.leaves);
    if (leaves.length === 0 && (data.details?.type !== "suite" || type === "test:fail")) {
      const status = type === "test:fail" ? "failed" : data.skip !== undefined || data.todo !== undefined ? "skipped" : "passed";
      const reason = typeof data.skip === "string" ? data.skip : typeof data.todo === "string" ? data.todo : "";
      leaves = [{ status, path: [], reason, error: data.details?.error }];
    }
    const engine = ENGINES.find((name) => data.name.startsWith(`${name}: `));
    for (const leaf of leaves) {
      leaf.path.unshift(data.name);
      leaf.engine ??= engine;
    }
    pending.push({ nesting: data.nesting, leaves });
  }

  const leaves = pending.flatMap((entry) => entry.leaves);
  const lines = ["", "By engine:"];
  let number = 0;
  for (const leaf of leaves) {
    const name = leaf.path.join(" > ");
    if (leaf.status === "failed") {
      // One line each, as scripts/phases.sh shows a failed phase's FAILED:
      // lines; the TAP record in build/logs/browser.tap has the whole message.
      const cause = leaf.error?.cause ?? leaf.error;
      const message = String(cause?.message ?? cause ?? "").replace(/\s*\n\s*/g, " / ").slice(0, 600);
      lines.push(`FAILED: ${name}: ${message}`);
    }
    if (leaf.status === "skipped") lines.push(`ok ${++number} - ${name} # SKIP ${leaf.reason}`);
  }
  for (const engine of ["node", ...ENGINES]) {
    const mine = leaves.filter((leaf) => (leaf.engine ?? "node") === engine);
    if (mine.length === 0) continue;
    const count = (status) => mine.filter((leaf) => leaf.status === status).length;
    lines.push(`${engine}: ${count("passed")} passed, ${count("failed")} failed, ${count("skipped")} skipped`);
  }
  yield `${lines.join("\n")}\n`;
}
