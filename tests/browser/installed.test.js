// Installed printers, for real: the agent binary with a private CUPS daemon
// of its own, raw queues whose devices are fake printers, and the module and
// the example page in each engine. printers(), print({printer}) and
// status({printer}) against the agent's routes, the policy's names, and the
// page's picker.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { describeProblem } from "../../web/zpl-agent.js";
import { runCall } from "./cases.js";
import * as fixture from "./fixture.js";

// CUPS queue names hold no spaces.
const LABELS = "Shipping_Labels";
const OFFICE = "Office_Laser";
const PAUSED = "Paused_Labels";

// An agent built from before the installed printers answers 404 to them:
// the suite says so as skipped, rather than failing on the routes' absence.
async function agentHasRoutes() {
  const probe = await fixture.startAgent();
  try {
    return (await fetch(`${probe.url}/printers`)).status !== 404;
  } finally {
    await probe.stop();
  }
}
const skip = (await agentHasRoutes()) ? false : "this agent binary has no installed printers' routes (GET /printers answers 404)";

for (const engine of fixture.ENGINES) describe(`${engine}: installed printers through the agent and CUPS`, () => {
  // Each test skipped on its own, so that the engines' summary counts them.
  const it = (name, body) => test(name, { skip }, body);
  let cups, printers, agent, limited, site, browser, page;
  const call = (request) => page.evaluate(runCall, "/web/zpl-agent.js", request);

  before(async () => {
    if (skip) return;
    cups = await fixture.startCups();
    printers = {};
    for (const name of [LABELS, OFFICE, PAUSED]) {
      printers[name] = await fixture.startPrinter();
      cups.addRawQueue(name, printers[name].port);
    }
    cups.setDefault(LABELS);
    cups.disable(PAUSED);
    const env = { CUPS_SERVER: cups.server };
    agent = await fixture.startAgent({ env });
    // The policy names one installed printer: the others are refused, and not listed.
    limited = await fixture.startAgent({ env, policy: { allowed_printer_names: [LABELS.toLowerCase()] } });
    site = await fixture.startStaticServer();
    browser = await fixture.launchBrowser(engine);
    page = await browser.browser.newPage();
    await page.goto(`http://127.0.0.1:${site.port}/blank.html`);
  });
  after(async () => {
    await browser?.close();
    for (const part of [site, limited, agent, ...Object.values(printers ?? {}), cups]) await part?.stop();
  });

  it("printers() lists the queues and the default", async () => {
    const outcome = await call({ options: { url: agent.url }, method: "printers" });
    assert.equal(outcome.error, undefined, outcome.error?.message);
    assert.equal(outcome.value.ok, true);
    const listed = outcome.value.printers;
    assert.deepEqual([...listed].sort((a, b) => a.name.localeCompare(b.name)), [
      { name: OFFICE, default: false },
      { name: PAUSED, default: false },
      { name: LABELS, default: true },
    ]);
  });

  // The large job is 468,012 bytes of UTF-8, so that its request stays
  // within the agent's 524,288-byte body limit.
  it("print({printer}) delivers exactly the job's UTF-8 bytes to that printer alone, a 468,012-byte job included", async () => {
    for (const zpl of ["^XA^FO50,50^A0N,40,40^FDCafé 3,50 €^FS^XZ", `^XA^FD${"é€ZPL ".repeat(52000)}^FS^XZ`]) {
      for (const fake of Object.values(printers)) fake.clear();
      const outcome = await call({ options: { url: agent.url }, method: "print", args: { printer: OFFICE, zpl } });
      assert.deepEqual(outcome, { value: null }, outcome.error?.message);
      // The spooler delivers a moment after it took the job.
      const [bytes] = await printers[OFFICE].waitForJobs(1, 20000);
      assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), `the printer got ${bytes.length} other bytes`);
      assert.equal(printers[LABELS].jobs.length + printers[PAUSED].jobs.length, 0);
    }
  });

  it("status({printer}): a ready queue, a stopped one's paused, an unknown name", async () => {
    const ready = await call({ options: { url: agent.url }, method: "status", args: { printer: LABELS } });
    assert.deepEqual(ready, { value: { ok: true, printer: LABELS, ready: true, problems: [], jobsWaiting: 0 } });
    const paused = await call({ options: { url: agent.url }, method: "status", args: { printer: PAUSED } });
    assert.equal(paused.value?.ok, true, JSON.stringify(paused));
    assert.deepEqual([paused.value.ready, paused.value.problems], [false, ["paused"]]);
    const unknown = await call({ options: { url: agent.url }, method: "status", args: { printer: "Nowhere" } });
    assert.deepEqual(unknown, { value: { ok: false, printer: "Nowhere", error: "printer not found" } });
    const print = await call({ options: { url: agent.url }, method: "print", args: { printer: "Nowhere", zpl: "^XA^XZ" } });
    assert.equal(print.error?.code, "printer-not-found", JSON.stringify(print));
    assert.match(print.error.message, /"Nowhere"/);
    const bad = await call({ options: { url: agent.url }, method: "print", args: { printer: `${"x".repeat(1025)}`, zpl: "^XA^XZ" } });
    assert.equal(bad.error?.code, "invalid-printer", JSON.stringify(bad));
  });

  it("the policy's printer names: only they are listed and served; another is refused with nothing sent", async () => {
    const listed = await call({ options: { url: limited.url }, method: "printers" });
    assert.deepEqual(listed, { value: { ok: true, printers: [{ name: LABELS, default: true }] } });
    for (const fake of Object.values(printers)) fake.clear();
    const refused = await call({ options: { url: limited.url }, method: "print", args: { printer: OFFICE, zpl: "^XA^FDno^FS^XZ" } });
    assert.equal(refused.error?.code, "printer-not-allowed", JSON.stringify(refused));
    assert.match(refused.error.message, /printing to the printer "Office_Laser"\.$/);
    const asked = await call({ options: { url: limited.url }, method: "status", args: { printer: OFFICE } });
    assert.equal(asked.error?.code, "printer-not-allowed", JSON.stringify(asked));
    const served = await call({ options: { url: limited.url }, method: "print", args: { printer: LABELS, zpl: "^XA^FDyes^FS^XZ" } });
    assert.deepEqual(served, { value: null }, served.error?.message);
    await printers[LABELS].waitForJobs(1, 20000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(printers[OFFICE].jobs.length, 0, "a refused job reached the printer");
  });

  it("printAndConfirm({printer}): a queue that takes the job: delivered, the bytes at the printer; a stopped one: not-sent, nothing queued", async () => {
    for (const fake of Object.values(printers)) fake.clear();
    const zpl = "^XA^FDconfirmed é^FS^XZ";
    const delivered = await call({ options: { url: agent.url }, method: "printAndConfirm", args: { printer: LABELS, zpl, timeoutMs: 20000 } });
    assert.equal(delivered.error, undefined, delivered.error?.message);
    assert.deepEqual([delivered.value.outcome, delivered.value.problems], ["delivered", []]);
    assert.ok(Number.isInteger(delivered.value.waitedMs) && delivered.value.waitedMs <= 20000);
    const [bytes] = await printers[LABELS].waitForJobs(1, 20000);
    assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), "the printer got other bytes");
    const held = await call({ options: { url: agent.url }, method: "printAndConfirm", args: { printer: PAUSED, zpl } });
    assert.deepEqual(held, { value: { outcome: "not-sent", problems: ["paused"], waitedMs: 0 } });
    const queue = await call({ options: { url: agent.url }, method: "status", args: { printer: PAUSED } });
    assert.equal(queue.value?.jobsWaiting, 0, "a job was queued at a stopped queue");
  });

  it("the example page: the queues in the picker; the stopped one asked before printing, in plain words; Print anyway queues it", async () => {
    const example = await browser.browser.newPage();
    const pageUrl = `http://127.0.0.1:${site.port}/examples/print.html?agent=${encodeURIComponent(agent.url)}`;
    await example.goto(pageUrl);
    await example.waitForFunction(() => document.querySelectorAll("#printer-choice option").length === 4, { timeout: 10000 });
    const options = await example.$$eval("#printer-choice option", (items) => items.map((item) => item.textContent));
    assert.equal(options[0], "Network printer");
    assert.deepEqual(options.slice(1).sort(), [OFFICE, PAUSED, `${LABELS} (this PC's default)`]);
    await example.select("#printer-choice", `installed:${PAUSED}`);
    await example.waitForFunction(() => document.querySelector("#printer-state").textContent === "not ready", { timeout: 10000 });
    const lines = await example.$$eval("#printer-problems li", (items) => items.map((item) => item.textContent));
    assert.deepEqual(lines, [describeProblem("paused")]);
    await example.click("#print");
    await example.waitForFunction(() => /Print anyway/.test(document.querySelector("#print").textContent), { timeout: 10000 });
    await example.click("#print");
    await example.waitForFunction(() => /Sent to "Paused_Labels"\.$/.test(document.querySelector("#log li")?.textContent ?? ""), { timeout: 10000 });
    // The stopped queue holds it: the page says so, and the printer has nothing.
    await example.waitForFunction(() => /1 job waiting in its queue\. They print once this is solved\.$/.test(document.querySelector("#printer-detail").textContent), { timeout: 10000 });
    assert.equal(printers[PAUSED].jobs.length, 0);
    await example.reload();
    await example.waitForFunction(() => document.querySelector("#printer-state").textContent === "not ready", { timeout: 10000 });
    assert.equal(await example.$eval("#printer-choice", (select) => select.value), `installed:${PAUSED}`);
    await example.close();
  });
});
