// The example page as a person uses it, on a public https origin with the
// local-network permission granted (and on one where it is denied), in each
// engine.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as fixture from "./fixture.js";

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
  let printer, agent, stopped, refusedPort, publicSite, localSite;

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
  });
  after(async () => {
    for (const part of [publicSite, localSite, agent, printer]) await part?.stop();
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
    const all = ["paper-out", "paused", "buffer-full", "partial-format", "corrupt-ram", "head-cold", "head-hot", "head-open", "ribbon-out"];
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
