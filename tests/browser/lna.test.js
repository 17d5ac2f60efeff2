// Local Network Access: a page from an origin that Chromium takes for a
// public one (a name mapped to 127.0.0.1, https with a throw-away
// certificate, its address:port overridden to "public") calls the agent on
// loopback. The permission is set through the DevTools protocol.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { runCall } from "./cases.js";
import * as fixture from "./fixture.js";

const NAMES = ["granted.shop.test", "denied.shop.test"];

describe("Local Network Access from a public page", () => {
  let printer, agent, relay, publicSite;

  before(async () => {
    printer = await fixture.startPrinter();
    agent = await fixture.startAgent();
    // Every connection that reaches the agent passes here, preflights too.
    relay = await fixture.startRecordingRelay(agent.port);
    publicSite = await fixture.startPublicSite(NAMES);
  });
  after(async () => {
    for (const part of [publicSite, relay, agent, printer]) await part?.stop();
  });

  async function pageAt(name, setting) {
    await publicSite.allow(name, setting);
    const page = await publicSite.chromium.browser.newPage();
    await page.goto(`${publicSite.origin(name)}/blank.html`);
    return page;
  }

  const call = (page, method, args, options = {}) =>
    page.evaluate(runCall, "/web/zpl-agent.js", { options: { url: relay.url, ...options }, method, args });

  test("granted: access() says so and prints arrive, with either body type", async () => {
    const page = await pageAt("granted.shop.test", "granted");
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.deepEqual(await call(page, "access"), { value: "granted" });
    printer.clear();
    relay.heads.length = 0;
    for (const contentType of ["text/plain;charset=UTF-8", "application/json"]) {
      const zpl = `^XA^FD${contentType} é€^FS^XZ`;
      const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl }, { contentType });
      assert.deepEqual(outcome, { value: null }, outcome.error?.message);
      const [bytes] = await printer.waitForJobs(1);
      assert.ok(bytes.equals(Buffer.from(zpl, "utf8")));
      printer.clear();
    }
    const health = await call(page, "health");
    assert.equal(health.value?.version, fixture.VERSION, JSON.stringify(health));
    assert.deepEqual(relay.requestLines(), ["POST /print HTTP/1.1", "OPTIONS /print HTTP/1.1", "POST /print HTTP/1.1", "GET /health HTTP/1.1"]);
    await page.close();
  });

  test("denied: access() says so, print rejects with browser-blocked, the agent receives nothing", async () => {
    const page = await pageAt("denied.shop.test", "denied");
    relay.heads.length = 0;
    printer.clear();
    assert.deepEqual(await call(page, "access"), { value: "denied" });
    for (const contentType of ["text/plain;charset=UTF-8", "application/json"]) {
      const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" }, { contentType });
      assert.equal(outcome.error?.code, "browser-blocked", JSON.stringify(outcome));
      assert.match(outcome.error.message, /LoopbackNetworkAllowedForUrls/);
    }
    const health = await call(page, "health");
    assert.equal(health.error?.code, "browser-blocked");
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(relay.heads, [], "the agent received a request");
    assert.equal(printer.jobs.length, 0);
    await page.close();
  });

  test("a plain-http public page is blocked, and the permission cannot be granted to it", async () => {
    const name = "granted.shop.test";
    const page = await publicSite.chromium.browser.newPage();
    await page.goto(`${publicSite.plainOrigin(name)}/blank.html`);
    relay.heads.length = 0;
    assert.deepEqual(await call(page, "access"), { value: "denied" });
    const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" });
    assert.equal(outcome.error?.code, "browser-blocked", JSON.stringify(outcome));
    assert.deepEqual(relay.heads, []);
    const cdp = await publicSite.chromium.browser.target().createCDPSession();
    await assert.rejects(
      cdp.send("Browser.setPermission", { permission: { name: "loopback-network" }, setting: "granted", origin: publicSite.plainOrigin(name) }),
      /can't be granted/,
    );
    await page.close();
  });
});
