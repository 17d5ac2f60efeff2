// The example page as a person uses it, on a public https origin with the
// local-network permission granted (and on one where it is denied), in each
// engine.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as fixture from "./fixture.js";
import { PRINTER_PROBLEMS, PRINTER_WARNINGS, SPOOLER_PROBLEMS, describeProblem, describeWarning } from "../../web/zpl-agent.js";
import { startFakeAgent } from "../../web/testing.js";

// Where Chromium's screenshot goes; scripts/test-browser.sh --screenshot
// points this at docs/. Firefox's stays in build/browser/.
const SCREENSHOT = process.env.ZPL_SCREENSHOT ?? path.join(fixture.REPO, "build/browser/example-page.png");
const screenshotOf = (engine) =>
  engine === "chromium" ? SCREENSHOT : path.join(fixture.REPO, `build/browser/example-page-${engine}.png`);

// Runs in the page before its own script: keeps every promise rejection
// that nobody handled and every breach of the page's Content-Security-Policy.
function watchForFaults() {
  window.faults = [];
  window.addEventListener("unhandledrejection", (event) => window.faults.push(`unhandled rejection: ${event.reason}`));
  document.addEventListener("securitypolicyviolation", (event) => window.faults.push(`CSP: ${event.violatedDirective}`));
}

for (const engine of fixture.ENGINES) describe(`${engine}: the example page`, () => {
  let printer, agent, stopped, refusedPort, publicSite, localSite, kit;

  before(async () => {
    printer = await fixture.startPrinter();
    agent = await fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: printer.port } });
    stopped = await fixture.startAgent();
    await stopped.stop();
    refusedPort = await fixture.closedPort();
    publicSite = await fixture.startPublicSite(engine, ["labels.shop.test", "blocked.shop.test"]);
    await publicSite.allow("labels.shop.test", "granted");
    await publicSite.allow("blocked.shop.test", "denied");
    localSite = await fixture.startStaticServer();
    // The test kit's agent, for the installed printers and the codes that a
    // printer gives only in the extended answer.
    kit = await startFakeAgent({
      defaultIp: "127.0.0.1",
      printers: [{ name: "Shipping Labels (USB)", default: true }, { name: "Office Laser", default: false }],
    });
  });
  after(async () => {
    for (const part of [publicSite, localSite, agent, printer, kit]) await part?.stop();
  });

  async function open(name, agentUrl, origin = publicSite.origin(name), preload) {
    const page = await publicSite.browser.newPage();
    await page.setViewport({ width: 860, height: 640 });
    await page.evaluateOnNewDocument(watchForFaults);
    if (preload) await page.evaluateOnNewDocument(preload);
    await page.goto(`${origin}/examples/print.html?agent=${encodeURIComponent(agentUrl)}`);
    return page;
  }
  // Every test ends here: nothing went wrong unseen on the page.
  async function close(page) {
    assert.deepEqual(await page.evaluate(() => window.faults), []);
    await page.close();
  }
  const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
  const waitForText = (page, selector, pattern) =>
    page.waitForFunction(
      (s, p) => new RegExp(p).test(document.querySelector(s)?.textContent ?? ""),
      { timeout: 10000 },
      selector,
      pattern.source,
    );
  async function setField(page, selector, value) {
    await page.$eval(selector, (input) => (input.value = ""));
    if (value !== "") await page.type(selector, value);
    // "change" fires when the field loses focus, as it does for a person.
    await page.$eval(selector, (input) => input.blur());
  }

  test("fill the form, check the printer, print, read the log", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running, version 1\.1\.3$/);
    assert.equal(await text(page, "#agent-detail"), `Default printer: 127.0.0.1:${printer.port}`);
    assert.equal(await text(page, "#access-state"), "allowed");

    await setField(page, "#ip", "127.0.0.1");
    await setField(page, "#port", String(refusedPort));
    await page.click("#check");
    await waitForText(page, "#log li:first-child", /Printer not reachable \(refused\)/);
    assert.match(await text(page, "#log li:first-child"), new RegExp(`at 127\\.0\\.0\\.1:${refusedPort}\\. .*wrong IP or port \\(Zebra uses 9100\\)`));

    await setField(page, "#port", String(printer.port));
    await page.click("#check");
    await waitForText(page, "#log li:first-child", new RegExp(`Printer reachable: 127\\.0\\.0\\.1:${printer.port}$`));

    printer.clear();
    const zpl = await page.$eval("#zpl", (area) => area.value);
    assert.match(zpl, /^\^XA[\s\S]*€[\s\S]*\^XZ$/);
    await page.click("#print");
    await waitForText(page, "#log li:first-child", new RegExp(`Sent to 127\\.0\\.0\\.1:${printer.port}\\.$`));
    const [bytes] = await printer.waitForJobs(1);
    assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), "the printer got other bytes than the text area holds");

    // The printer's address and port are remembered.
    await page.reload();
    await waitForText(page, "#agent-state", /^running/);
    assert.equal(await page.$eval("#ip", (input) => input.value), "127.0.0.1");
    assert.equal(await page.$eval("#port", (input) => input.value), String(printer.port));
    await close(page);
  });

  const problemLines = (page) => page.$$eval("#printer-problems li", (items) => items.map((item) => item.textContent));
  const warningLines = (page) => page.$$eval("#printer-warnings li", (items) => items.map((item) => item.textContent));
  const pickerOptions = (page) => page.$$eval("#printer-choice option", (items) => items.map((item) => item.textContent));
  const hidden = (page, selector) => page.$eval(selector, (element) => element.closest("[hidden]") !== null);

  test("the picker: installed printers and the network default; the choice asked before printing, in plain words, and remembered", async () => {
    kit.clear();
    kit.setPrinter("paused", { printer: "Shipping Labels (USB)" });
    try {
      const page = await open("labels.shop.test", kit.url);
      await waitForText(page, "#agent-state", /^running/);
      await page.waitForFunction(() => document.querySelectorAll("#printer-choice option").length === 3, { timeout: 10000 });
      assert.deepEqual(await pickerOptions(page), [
        "Network printer (default 127.0.0.1:9100)",
        "Shipping Labels (USB) (this PC's default)",
        "Office Laser",
      ]);
      assert.equal(await hidden(page, "#ip"), false);

      await page.select("#printer-choice", "installed:Shipping Labels (USB)");
      await waitForText(page, "#printer-state", /^not ready$/);
      assert.deepEqual(await problemLines(page), [describeProblem("paused")]);
      assert.equal(await text(page, "#printer-detail"), "Shipping Labels (USB), installed on this PC.");
      assert.equal(await hidden(page, "#ip"), true, "the address field shows for an installed printer");
      assert.equal(await hidden(page, "#check"), true);

      const asked = kit.requests.filter((request) => request.path === "/printers/status").length;
      await page.click("#print");
      await waitForText(page, "#log li:first-child", /Not printed: "Shipping Labels \(USB\)" is not ready/);
      assert.ok(kit.requests.filter((request) => request.path === "/printers/status").length > asked, "the page did not ask the spooler");
      assert.deepEqual(kit.jobs, []);
      await page.click("#print");
      await waitForText(page, "#log li:first-child", /Sent to "Shipping Labels \(USB\)"\.$/);
      assert.deepEqual(kit.jobs.map((job) => [job.printer, job.ip]), [["Shipping Labels (USB)", undefined]]);
      assert.equal(kit.jobs[0].zpl, await page.$eval("#zpl", (area) => area.value));
      await waitForText(page, "#printer-detail", /1 job waiting in its queue\. They print once this is solved\.$/);

      await page.reload();
      await waitForText(page, "#printer-state", /^not ready$/);
      assert.equal(await page.$eval("#printer-choice", (select) => select.value), "installed:Shipping Labels (USB)");
      await page.select("#printer-choice", "installed:Office Laser");
      await waitForText(page, "#printer-state", /^ready$/);
      assert.equal(await text(page, "#printer-detail"), "Office Laser, installed on this PC. Nothing waiting in its queue.");
      await close(page);
    } finally {
      kit.setPrinter("ready");
    }
  });

  test("Print and confirm: each outcome in words, the labels counted, Print anyway after not-sent", async () => {
    kit.clear();
    const page = await open("labels.shop.test", kit.url);
    try {
      await waitForText(page, "#agent-state", /^running/);
      await page.waitForFunction(() => document.querySelectorAll("#printer-choice option").length === 3, { timeout: 10000 });
      await page.select("#printer-choice", "network");
      await setField(page, "#ip", "");
      await setField(page, "#port", "");
      assert.equal(await text(page, "#confirm"), "Print and confirm");
      // Three labels: two formats, one of them printed twice.
      const zpl = "^XA^FDBox 1^FS^PQ2^XZ\n^XA^FDBox 2^FS^XZ";
      await page.$eval("#zpl", (area, value) => (area.value = value), zpl);
      for (const [script, sentence, detail] of [
        [{ outcome: "printed" }, "Printed 3 labels.", /^Labels counted: 3 of 3\. Followed for 0\.0 s after sending\.$/],
        [{ outcome: "failed", labelsPrinted: 1, problems: ["paper-out"], delayMs: 300 }, "Stopped after 1 of 3 labels: out of labels.",
          /^Labels counted: 1 of 3\. Out of labels — load labels, then press Feed\. Followed for 0\.3 s after sending\.$/],
        [{ outcome: "unconfirmed" }, "Sent; the printer cannot count labels, so it was not confirmed.",
          /^Labels counted: none \(the printer cannot count them\); 3 expected\./],
        [{ outcome: "unconfirmed", labelsPrinted: 2 }, "Sent; the printer counted 2 of 3, so it was not confirmed.", /^Labels counted: 2 of 3\./],
        [{ outcome: "timeout", labelsPrinted: 1 }, "Still printing after 30 s.", /^Labels counted: 1 of 3\. Followed for 30\.0 s after sending\.$/],
      ]) {
        kit.setConfirm(script);
        await page.$eval("#outcome", (element) => (element.textContent = ""));
        await page.click("#confirm");
        await waitForText(page, "#outcome", new RegExp(`^${sentence.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));
        assert.match(await text(page, "#outcome-detail"), detail, sentence);
        assert.equal(await text(page, "#confirm"), "Print and confirm");
      }
      kit.setConfirm(null);
      // The labels the page counted went with the job.
      const asked = kit.requests.filter((request) => request.path === "/print/confirm").map((request) => JSON.parse(request.body));
      assert.deepEqual(asked.map((body) => [body.labels, body.zpl]), Array(5).fill([3, zpl]));
      assert.equal(kit.jobs.length, 5);

      // Out of labels before the job: nothing sent, then Print anyway sends it.
      kit.clear();
      kit.setPrinter("out-of-labels");
      await page.click("#confirm");
      await waitForText(page, "#outcome", /^Not printed: out of labels — nothing was sent\.$/);
      assert.equal(await text(page, "#outcome-detail"), describeProblem("paper-out"));
      assert.equal(await text(page, "#confirm"), "Print anyway");
      await waitForText(page, "#log li:first-child", /^.*Press Print anyway to send the label to the default printer, 127\.0\.0\.1:9100 all the same\.$/);
      assert.deepEqual(kit.jobs, []);
      await page.click("#confirm");
      await waitForText(page, "#log li:first-child", /Sent anyway to the default printer, 127\.0\.0\.1:9100\.$/);
      assert.deepEqual(kit.jobs.map((job) => job.zpl), [zpl]);
      assert.equal(await text(page, "#confirm"), "Print and confirm");
      kit.setPrinter("ready");

      // An installed printer: the spooler's word, said as no more than that.
      await page.select("#printer-choice", "installed:Shipping Labels (USB)");
      await waitForText(page, "#printer-state", /^ready$/);
      await page.click("#confirm");
      await waitForText(page, "#outcome", /^Passed to the printer; its spooler cannot see whether the label came out\.$/);
      assert.match(await text(page, "#outcome-detail"), /^The spooler cannot see the paper/);
      kit.setPrinter("paused", { printer: "Office Laser" });
      await page.select("#printer-choice", "installed:Office Laser");
      await waitForText(page, "#printer-state", /^not ready$/);
      await page.click("#confirm");
      await waitForText(page, "#outcome", /^Not printed: paused — nothing was sent\.$/);
      assert.equal(await text(page, "#confirm"), "Print anyway");
      // Another printer chosen: the next press confirms again.
      await page.select("#printer-choice", "installed:Shipping Labels (USB)");
      await waitForText(page, "#confirm", /^Print and confirm$/);

      // An agent without the route: said in the log, nothing left on the page.
      const old = await startFakeAgent({ defaultIp: "127.0.0.1", routes: ["/health", "/probe", "/print", "/status"] });
      try {
        const oldPage = await open("labels.shop.test", old.url);
        await waitForText(oldPage, "#agent-state", /^running/);
        await oldPage.select("#printer-choice", "network");
        await oldPage.click("#confirm");
        await waitForText(oldPage, "#log li:first-child", /cannot confirm a print: install its current release\. \[agent-too-old\]$/);
        assert.equal(await text(oldPage, "#outcome"), "");
        assert.deepEqual(old.jobs, []);
        await close(oldPage);
      } finally {
        await old.stop();
      }
      await page.select("#printer-choice", "network");
      await close(page);
    } finally {
      kit.setConfirm(null);
      kit.setPrinter("ready");
    }
  });

  test("a remembered printer that is gone, an agent without the installed printers: the network printer, said so", async () => {
    const none = await startFakeAgent({ defaultIp: "127.0.0.1", printers: [] });
    const old = await startFakeAgent({ defaultIp: "127.0.0.1", routes: ["/health", "/probe", "/print", "/status"] });
    try {
      const page = await open("labels.shop.test", none.url, undefined, () => localStorage.setItem("zpl-agent.printer", "installed:Gone Printer"));
      await waitForText(page, "#picker-detail", /^No printer installed on this PC is available \(none is, or the agent's policy allows none\); the network printer is used\.$/);
      assert.match(await text(page, "#log"), /The printer chosen last time \("Gone Printer"\) is not installed any more\./);
      assert.equal(await page.$eval("#printer-choice", (select) => select.value), "network");
      await page.goto(`${publicSite.origin("labels.shop.test")}/examples/print.html?agent=${encodeURIComponent(old.url)}`);
      await waitForText(page, "#picker-detail", /update it to print to a USB printer/);
      await waitForText(page, "#printer-state", /^ready$/);
      await close(page);
    } finally {
      await none.stop();
      await old.stop();
    }
  });

  test("every code has a line of its own; warnings are advice and hold no label back; a code the page does not know reads generic", async () => {
    kit.setPrinter({ problems: [...PRINTER_PROBLEMS], warnings: [...PRINTER_WARNINGS] });
    kit.setPrinter({ problems: [...SPOOLER_PROBLEMS] }, { printer: "Office Laser" });
    try {
      const page = await open("labels.shop.test", kit.url, undefined, () => {
        // The network printer, with the address fields left empty: the agent's default.
        localStorage.setItem("zpl-agent.printer", "network");
        localStorage.removeItem("zpl-agent.ip");
        localStorage.removeItem("zpl-agent.port");
      });
      await waitForText(page, "#printer-state", /^not ready$/);
      assert.deepEqual(await problemLines(page), PRINTER_PROBLEMS.map((code) => describeProblem(code)));
      assert.deepEqual(await warningLines(page), PRINTER_WARNINGS.map((code) => describeWarning(code)));
      await page.select("#printer-choice", "installed:Office Laser");
      await waitForText(page, "#printer-detail", /^Office Laser/);
      assert.deepEqual(await problemLines(page), SPOOLER_PROBLEMS.map((code) => describeProblem(code)));
      assert.deepEqual(await warningLines(page), []);

      await page.select("#printer-choice", "network");
      kit.setPrinter({ warnings: ["paper-near-end"], formatsInBuffer: null, labelsRemaining: null });
      kit.clear();
      await page.click("#print");
      await waitForText(page, "#log li:first-child", /^.*Sent to the default printer, 127\.0\.0\.1:9100\.$/);
      assert.equal(kit.jobs.length, 1, "a warning held the label back");
      assert.equal(await text(page, "#printer-state"), "ready");
      assert.deepEqual(await warningLines(page), ["Labels running low — have a new roll ready."]);

      kit.setPrinter({ problems: ["printer-on-fire"], warnings: ["ink-low"] });
      await page.click("#refresh");
      await waitForText(page, "#printer-state", /^not ready$/);
      assert.deepEqual(await problemLines(page), ["The printer reports a problem — look at the printer. (printer-on-fire)"]);
      assert.deepEqual(await warningLines(page), ["The printer gives a warning — look at the printer. (ink-low)"]);
      await close(page);
    } finally {
      kit.setPrinter("ready");
    }
  });

  test("a printer with problems: asked before printing, its state in plain words, Print anyway prints, asked again after", async () => {
    printer.setState({ problems: ["paper-out", "head-open"] });
    try {
      const page = await open("labels.shop.test", agent.url);
      await setField(page, "#ip", "127.0.0.1");
      await setField(page, "#port", String(printer.port));
      printer.clear();
      const asked = printer.questions();
      await page.click("#print");
      await waitForText(page, "#log li:first-child", /^.*Not printed: 127\.0\.0\.1:\d+ is not ready/);
      assert.ok(printer.questions() > asked, "the page did not ask the printer");
      assert.equal(await text(page, "#printer-state"), "not ready");
      assert.deepEqual(await problemLines(page), ["Out of labels — load labels, then press Feed.", "Print head open — close it."]);
      assert.equal(await text(page, "#print"), "Print anyway");
      assert.equal(printer.jobs.length, 0, "a label was sent before the person chose to");

      // The printer takes the job into its buffer and holds it.
      printer.setState({ problems: ["paper-out", "head-open"], formats: 1 });
      await page.click("#print");
      await waitForText(page, "#log li:first-child", new RegExp(`Sent to 127\\.0\\.0\\.1:${printer.port}\\.$`));
      await printer.waitForJobs(1);
      await waitForText(page, "#printer-detail", /1 label waiting in the printer\. It prints once this is solved\.$/);
      assert.equal(await text(page, "#print"), "Print");

      const screenshot = screenshotOf(engine);
      fs.mkdirSync(path.dirname(screenshot), { recursive: true });
      await page.screenshot({ path: screenshot, fullPage: true });
      await close(page);
    } finally {
      printer.setState({});
    }
  });

  test("every problem the printer can report has a line of its own; a ready printer prints at once and shows what is left", async () => {
    // Every code of the module's table: a line left out for any of them fails.
    const all = [...PRINTER_PROBLEMS];
    printer.setState({ problems: all });
    try {
      const page = await open("labels.shop.test", agent.url);
      await waitForText(page, "#printer-state", /^not ready$/);
      const lines = await problemLines(page);
      assert.equal(lines.length, all.length);
      assert.equal(new Set(lines).size, all.length, "two problems read the same");
      for (const line of lines) assert.match(line, /^[A-Z][^"]* — [a-z].*\.$/, "a line that is not the page's own words");

      printer.setState({ labels: 2 });
      printer.clear();
      await page.click("#print");
      await waitForText(page, "#log li:first-child", /Sent to/);
      await waitForText(page, "#printer-detail", /2 labels still to print\.$/);
      assert.equal(await text(page, "#printer-state"), "ready");
      assert.deepEqual(await problemLines(page), []);
      assert.equal(printer.jobs.length, 1);
      await close(page);
    } finally {
      printer.setState({});
    }
  });

  test("a printer that does not answer the question: said with the agent's hint, and Print anyway still sends", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running/);
    await setField(page, "#ip", "127.0.0.1");
    await setField(page, "#port", String(refusedPort));
    await page.click("#print");
    await waitForText(page, "#printer-state", /^not answering \(refused\)$/);
    assert.match(await text(page, "#printer-detail"), /wrong IP or port \(Zebra uses 9100\)/);
    await page.click("#print");
    await waitForText(page, "#log li:first-child", /\[printer-refused\]/);
    await close(page);
  });

  test("empty fields: the log names the printer as the agent uses it, its default port included", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running/);
    assert.equal(await page.$eval("#port", (input) => input.placeholder), String(printer.port));
    const cases = [
      ["", "", `the default printer, 127.0.0.1:${printer.port}`],
      ["127.0.0.1", "", `127.0.0.1:${printer.port}`],
    ];
    for (const [ip, port, named] of cases) {
      await setField(page, "#ip", ip);
      await setField(page, "#port", port);
      printer.clear();
      await page.click("#print");
      await waitForText(page, "#log li:first-child", new RegExp(`Sent to ${named.replaceAll(".", "\\.")}\\.$`));
      await printer.waitForJobs(1);
    }
    await close(page);
  });

  test("Enter in a field submits nothing and the page stays; Refresh status shows the status again", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running/);
    await page.evaluate(() => (window.stayed = true));
    await page.focus("#ip");
    await page.keyboard.press("Enter");
    await page.click("#refresh");
    await page.waitForFunction(() => !document.querySelector("#refresh").disabled, { timeout: 10000 });
    assert.equal(await text(page, "#agent-state"), "running, version 1.1.3");
    assert.equal(await page.evaluate(() => window.stayed), true, "the page was loaded again");
    assert.equal(await page.evaluate(() => [...document.querySelectorAll("*")].flatMap((e) => e.getAttributeNames()).filter((n) => n.startsWith("on")).length), 0);
    await close(page);
  });

  test("a permission state that the page does not know is shown as it is; nothing is left unhandled", async () => {
    const laterState = () => {
      navigator.permissions.query = async () => ({ state: "ask-me-later" });
    };
    const page = await open("labels.shop.test", stopped.url, undefined, laterState);
    await waitForText(page, "#access-state", /^ask-me-later$/);
    await page.click("#refresh");
    await page.waitForFunction(() => !document.querySelector("#refresh").disabled, { timeout: 10000 });
    assert.equal(await text(page, "#access-state"), "ask-me-later");
    await close(page);
  });

  test("a bad port in the form is said in the log, and nothing is sent", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running/);
    printer.clear();
    await setField(page, "#port", "91OO");
    await page.click("#print");
    await waitForText(page, "#log li:first-child", /The port must be a number from 1 to 65535/);
    assert.equal(printer.jobs.length, 0);
    await close(page);
  });

  test("the agent not running is said in the status line, again after Refresh status", async () => {
    const page = await open("labels.shop.test", stopped.url);
    await waitForText(page, "#agent-state", /^not running$/);
    assert.match(await text(page, "#agent-detail"), /Start the Halvora print agent/);
    await page.click("#refresh");
    await page.waitForFunction(() => !document.querySelector("#refresh").disabled, { timeout: 10000 });
    assert.equal(await text(page, "#agent-state"), "not running");
    await close(page);
  });

  test("a blocked site is told what to do", async () => {
    const page = await open("blocked.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^blocked by the browser$/);
    assert.equal(await text(page, "#access-state"), "blocked");
    assert.match(await text(page, "#access-detail"), /site-information icon.*LoopbackNetworkAllowedForUrls.*LocalNetworkAccess policy \(Firefox\)/);
    await close(page);
  });

  test("served from this machine, the page needs no permission and says so", async () => {
    const page = await open(null, agent.url, `http://127.0.0.1:${localSite.port}`);
    await waitForText(page, "#agent-state", /^running/);
    // Both engines answer "prompt" here although they never ask.
    assert.equal(await page.evaluate(() => navigator.permissions.query({ name: "loopback-network" }).then((s) => s.state)), "prompt");
    assert.equal(await text(page, "#access-state"), "not needed");
    await close(page);
  });
});
