// The administrator's policy as a page meets it in each engine: the agent
// refuses a page whose origin the policy does not list, before anything
// reaches the printer, and serves one that it lists.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { runCall } from "./cases.js";
import * as fixture from "./fixture.js";

for (const engine of fixture.ENGINES) describe(`${engine}: the agent's policy`, () => {
  let printer, site, allowing, refusing, browser, page;
  const call = (request) => page.evaluate(runCall, "/web/zpl-agent.js", request);

  before(async () => {
    printer = await fixture.startPrinter();
    site = await fixture.startStaticServer();
    const origin = `http://127.0.0.1:${site.port}`;
    allowing = await fixture.startAgent({ policy: { allowed_origins: ["https://wms.example.com", origin] } });
    refusing = await fixture.startAgent({ policy: { allowed_origins: ["https://wms.example.com"] } });
    browser = await fixture.launchBrowser(engine);
    page = await browser.browser.newPage();
    await page.goto(`${origin}/blank.html`);
  });
  after(async () => {
    await browser?.close();
    await refusing?.stop();
    await allowing?.stop();
    await site?.stop();
    await printer?.stop();
  });

  test("a page from an origin the policy does not list gets origin-not-allowed; the printer receives nothing", async () => {
    printer.clear();
    const target = { ip: "127.0.0.1", port: printer.port };
    // application/json: the preflight is answered 204 as always, the POST refused.
    for (const contentType of ["text/plain;charset=UTF-8", "application/json"]) {
      const options = { url: refusing.url, contentType };
      for (const [method, args] of [["print", { ...target, zpl: "^XA^FDrefused^FS^XZ" }], ["probe", target], ["health", undefined]]) {
        const outcome = await call({ options, method, args });
        assert.equal(outcome.error?.code, "origin-not-allowed", `${method} (${contentType}): ${JSON.stringify(outcome)}`);
        assert.equal(outcome.error.status, 403);
        // In words, naming the site; the agent's own text as the detail.
        assert.equal(outcome.error.message, `The print agent's administrator has not allowed this site (http://127.0.0.1:${site.port}) to use it.`);
        assert.equal(outcome.error.detail, "origin not allowed");
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(printer.jobs.length, 0, "a refused page reached the printer");
  });

  test("a page from an allowed origin prints", async () => {
    printer.clear();
    const zpl = "^XA^FDallowed é^FS^XZ";
    const outcome = await call({ options: { url: allowing.url }, method: "print", args: { ip: "127.0.0.1", port: printer.port, zpl } });
    assert.deepEqual(outcome, { value: null }, outcome.error?.message);
    const [bytes] = await printer.waitForJobs(1);
    assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), "the printer got other bytes");
  });
});
