// The module in headless Chromium and Firefox, on a page from another origin
// (another port) than the agent: CORS, the preflight, every error code, and
// the bad arguments that it refuses before any request.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { BAD_CALLS, BAD_OPTIONS } from "./bad-input.js";
import { cases, checkJobs, runCall, startWorld } from "./cases.js";
import * as fixture from "./fixture.js";

for (const engine of fixture.ENGINES) describe(`${engine}: the module against the real agent`, () => {
  let world, site, browser, page;
  const call = (request) => page.evaluate(runCall, "/web/zpl-agent.js", request);

  before(async () => {
    world = await startWorld();
    site = await fixture.startStaticServer();
    browser = await fixture.launchBrowser(engine);
    page = await browser.browser.newPage();
    await page.goto(`http://127.0.0.1:${site.port}/blank.html`);
  });
  after(async () => {
    await browser?.close();
    await site?.stop();
    await world?.stop();
  });

  test("every answer maps to its result or error code", async (t) => {
    for (const [name, request, check] of cases(world)) {
      await t.test(name, async () => check(await call(request)));
    }
  });

  test("the printer receives exactly the job's UTF-8 bytes, with either body type", async () => {
    await checkJobs(world, call);
  });

  test("a JSON POST passes the preflight against the agent's OPTIONS answer; text/plain needs none", async () => {
    const relay = await fixture.startRecordingRelay(world.agent.port);
    try {
      for (const contentType of ["application/json", "text/plain;charset=UTF-8"]) {
        const outcome = await call({ options: { url: relay.url, contentType }, method: "print", args: { zpl: "^XA^FDpreflight^FS^XZ" } });
        assert.deepEqual(outcome, { value: null }, outcome.error?.message);
      }
      assert.deepEqual(relay.requestLines(), ["OPTIONS /print HTTP/1.1", "POST /print HTTP/1.1", "POST /print HTTP/1.1"]);
      const [preflight, json, plain] = relay.heads;
      assert.match(preflight, /^Access-Control-Request-Method: POST$/im);
      assert.match(preflight, /^Access-Control-Request-Headers: content-type$/im);
      assert.match(json, /^Content-Type: application\/json$/im);
      assert.match(plain, /^Content-Type: text\/plain;charset=UTF-8$/im);
      for (const head of relay.heads) assert.match(head, new RegExp(`^Origin: http://127.0.0.1:${site.port}$`, "im"));
    } finally {
      await relay.stop();
    }
  });

  test("ten prints started at once all arrive, each exactly once", async () => {
    world.printer.clear();
    const outcomes = await page.evaluate(async (url, port) => {
      const { PrintAgent } = await import("/web/zpl-agent.js");
      const agent = new PrintAgent({ url });
      const jobs = Array.from({ length: 10 }, (_, i) => agent.print({ ip: "127.0.0.1", port, zpl: `^XA^FDjob ${i}^FS^XZ` }));
      return (await Promise.allSettled(jobs)).map((outcome) => outcome.status);
    }, world.agent.url, world.printer.port);
    assert.deepEqual(outcomes, Array(10).fill("fulfilled"));
    const jobs = (await world.printer.waitForJobs(10)).map(String).sort();
    const expected = Array.from({ length: 10 }, (_, i) => `^XA^FDjob ${i}^FS^XZ`).sort();
    assert.deepEqual(jobs, expected);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(world.printer.jobs.length, 10, "a job arrived twice");
  });

  test("a program on the port without CORS headers looks like no agent to a page", async () => {
    const other = await fixture.startOddServer(() => ({ status: 200, type: "text/plain", body: "sent" }), { cors: false });
    try {
      const outcome = await call({ options: { url: other.url }, method: "print", args: { zpl: "^XA^XZ" } });
      assert.equal(outcome.error?.code, "agent-unreachable");
    } finally {
      await other.stop();
    }
  });

  test("isPrintAgentError holds for an error of an iframe's own copy of the module, where instanceof does not", async () => {
    const seen = await page.evaluate(async (stoppedUrl) => {
      const frame = document.createElement("iframe");
      frame.src = "/blank.html";
      const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
      document.body.append(frame);
      await loaded;
      // The frame's realm loads the module again: its own classes, its own brand symbol lookup.
      const inner = await frame.contentWindow.eval('import("/web/zpl-agent.js")');
      const outer = await import("/web/zpl-agent.js");
      const failed = await new inner.PrintAgent({ url: stoppedUrl }).health().catch((error) => error);
      const made = new inner.PrintAgentError("printer-refused", "refused");
      const plain = new frame.contentWindow.Error("x");
      frame.remove();
      return {
        instanceOf: failed instanceof outer.PrintAgentError || made instanceof outer.PrintAgentError,
        branded: [outer.isPrintAgentError(failed), outer.isPrintAgentError(made)],
        code: failed.code,
        sentence: outer.describeError(made) === outer.ERROR_TEXTS["printer-refused"],
        notErrors: [outer.isPrintAgentError(plain), outer.isPrintAgentError({ code: "agent-error" })],
      };
    }, world.stopped.url);
    assert.deepEqual(seen, { instanceOf: false, branded: [true, true], code: "agent-unreachable", sentence: true, notErrors: [false, false] });
  });

  test("bad arguments and options are refused as in Node, before any request", async () => {
    const relay = await fixture.startRecordingRelay(await fixture.closedPort());
    try {
      const results = await page.evaluate(
        async (url) => (await import("/tests/browser/bad-input.js")).runBadInput("/web/zpl-agent.js", url),
        relay.url,
      );
      assert.deepEqual(results, Array(BAD_CALLS.length + BAD_OPTIONS.length).fill("TypeError"));
      assert.deepEqual(relay.heads, []);
    } finally {
      await relay.stop();
    }
  });
});
