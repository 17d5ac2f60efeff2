// The plain-script build (web/zpl-agent.global.js, made by npm pack from the
// module) in headless Chromium and Firefox: a page with only <script src>
// prints, and the whole case table runs on window.ZplAgent as on the module.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { cases, runCall, startWorld } from "./cases.js";
import * as fixture from "./fixture.js";

const BUILD = path.join(fixture.REPO, "web/zpl-agent.global.min.js");

for (const engine of fixture.ENGINES) describe(`${engine}: the plain-script build`, () => {
  let world, site, browser, page;

  before(async () => {
    assert.ok(fs.existsSync(BUILD), "no web/zpl-agent.global.min.js: scripts/test-browser.sh makes the builds with npm pack's script");
    world = await startWorld();
    site = await fixture.startStaticServer();
    browser = await fixture.launchBrowser(engine);
    page = await browser.browser.newPage();
  });
  after(async () => {
    await browser?.close();
    await site?.stop();
    await world?.stop();
  });

  for (const [page_, build] of [["global.html", "zpl-agent.global.js"], ["global.min.html", "zpl-agent.global.min.js"]]) {
    test(`a page with only <script src="${build}"> prints the job byte for byte`, async () => {
      world.printer.clear();
      const zpl = "^XA^FO50,50^A0N,40,40^FDCafé 3,50 €^FS^XZ";
      const query = new URLSearchParams({ agent: world.agent.url, port: String(world.printer.port), zpl });
      await page.goto(`http://127.0.0.1:${site.port}/tests/browser/${page_}?${query}`);
      await page.waitForFunction(() => document.querySelector("#result").textContent !== "waiting", { timeout: 10000 });
      assert.equal(await page.$eval("#result", (element) => element.textContent), "sent");
      const [bytes] = await world.printer.waitForJobs(1);
      assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), "the printer got other bytes");
      const names = await page.evaluate(() => Object.keys(window.ZplAgent).sort());
      const exported = Object.keys(await import("../../web/zpl-agent.js")).sort();
      assert.deepEqual(names, exported);
    });
  }

  test("every answer maps as the module maps it", async (t) => {
    // A blank page with the global loaded, and runCall given its exports.
    await page.goto(`http://127.0.0.1:${site.port}/tests/browser/global.html`);
    for (const [name, request, check] of cases(world)) {
      await t.test(name, async () => check(await page.evaluate(runCall, null, request)));
    }
  });
});
