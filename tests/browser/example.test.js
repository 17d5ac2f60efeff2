// The example page as a person uses it, on a public https origin with the
// local-network permission granted (and on one where it is denied).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as fixture from "./fixture.js";

// Where the screenshot goes; scripts/test-browser.sh --screenshot points
// this at docs/.
const SCREENSHOT = process.env.ZPL_SCREENSHOT ?? path.join(fixture.REPO, "build/browser/example-page.png");

describe("the example page", () => {
  let printer, agent, stopped, refusedPort, publicSite, localSite;

  before(async () => {
    printer = await fixture.startPrinter();
    agent = await fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: printer.port } });
    stopped = await fixture.startAgent();
    await stopped.stop();
    refusedPort = await fixture.closedPort();
    publicSite = await fixture.startPublicSite(["labels.shop.test", "blocked.shop.test"]);
    await publicSite.allow("labels.shop.test", "granted");
    await publicSite.allow("blocked.shop.test", "denied");
    localSite = await fixture.startStaticServer();
  });
  after(async () => {
    for (const part of [publicSite, localSite, agent, printer]) await part?.stop();
  });

  async function open(name, agentUrl, origin = publicSite.origin(name)) {
    const page = await publicSite.chromium.browser.newPage();
    await page.setViewport({ width: 860, height: 640 });
    await page.goto(`${origin}/examples/print.html?agent=${encodeURIComponent(agentUrl)}`);
    return page;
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
    await page.type(selector, value);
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
    assert.match(await text(page, "#log li:first-child"), /wrong IP or port \(Zebra uses 9100\)/);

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

    fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
    await page.screenshot({ path: SCREENSHOT, fullPage: true });

    // The printer's address and port are remembered.
    await page.reload();
    await waitForText(page, "#agent-state", /^running/);
    assert.equal(await page.$eval("#ip", (input) => input.value), "127.0.0.1");
    assert.equal(await page.$eval("#port", (input) => input.value), String(printer.port));
    await page.close();
  });

  test("a bad port in the form is said in the log, and nothing is sent", async () => {
    const page = await open("labels.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^running/);
    printer.clear();
    await setField(page, "#port", "91OO");
    await page.click("#print");
    await waitForText(page, "#log li:first-child", /The port must be a number from 1 to 65535/);
    assert.equal(printer.jobs.length, 0);
    await page.close();
  });

  test("the agent not running is said in the status line", async () => {
    const page = await open("labels.shop.test", stopped.url);
    await waitForText(page, "#agent-state", /^not running$/);
    assert.match(await text(page, "#agent-detail"), /Start the Halvora print agent/);
    await page.close();
  });

  test("a blocked site is told what to do", async () => {
    const page = await open("blocked.shop.test", agent.url);
    await waitForText(page, "#agent-state", /^blocked by the browser$/);
    assert.equal(await text(page, "#access-state"), "blocked");
    assert.match(await text(page, "#access-detail"), /site-information icon.*LoopbackNetworkAllowedForUrls/);
    await page.close();
  });

  test("served from this machine, the page needs no permission and says so", async () => {
    const page = await open(null, agent.url, `http://127.0.0.1:${localSite.port}`);
    await waitForText(page, "#agent-state", /^running/);
    // Chromium answers "prompt" here although it never asks.
    assert.equal(await page.evaluate(() => navigator.permissions.query({ name: "loopback-network" }).then((s) => s.state)), "prompt");
    assert.equal(await text(page, "#access-state"), "not needed");
    await page.close();
  });
});
