// Local Network Access: a page from an origin that the engine takes for a
// public one (a name mapped to 127.0.0.1, https with a throw-away
// certificate, its address:port overridden to "public") calls the agent on
// loopback. The permission is set as an automation client can: the DevTools
// protocol in Chromium, WebDriver BiDi in Firefox.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { runCall } from "./cases.js";
import * as fixture from "./fixture.js";

const NAMES = ["granted.shop.test", "denied.shop.test", "asked.shop.test", "plain.shop.test", "ignored.shop.test"];

// Where the engines differ, as seen here. Headless Chromium answers its own
// question at once, with Block; Firefox holds the call while its question is
// open (up to five minutes). Chromium refuses the permission to a plain-http
// page outright; Firefox asks there as on https, and grants it.
// The permission names that each engine knows (the others throw a
// TypeError), with their state on a page granted loopback-network.
const DIFFERENCES = {
  chromium: {
    unanswered: { code: "browser-blocked", state: "denied" },
    ignored: { code: "browser-blocked", state: "denied" },
    plainHttp: "denied",
    plainGrantable: false,
    names: { "loopback-network": "granted", "local-network-access": "granted", "local-network": "prompt" },
  },
  firefox: {
    unanswered: { code: "timeout", state: "prompt" },
    // Firefox gives up on its own question: the call fails as if nothing
    // listened, and the permission still reads "prompt".
    ignored: { code: "agent-unreachable", state: "prompt" },
    plainHttp: "prompt",
    plainGrantable: true,
    names: { "loopback-network": "granted", "local-network-access": "TypeError", "local-network": "prompt" },
  },
};

for (const engine of fixture.ENGINES) describe(`${engine}: Local Network Access from a public page`, () => {
  const differs = DIFFERENCES[engine];
  let printer, agent, relay, publicSite;

  before(async () => {
    printer = await fixture.startPrinter();
    agent = await fixture.startAgent();
    // Every connection that reaches the agent passes here, preflights too.
    relay = await fixture.startRecordingRelay(agent.port);
    publicSite = await fixture.startPublicSite(engine, NAMES);
  });
  after(async () => {
    for (const part of [publicSite, relay, agent, printer]) await part?.stop();
  });

  async function pageAt(name, setting) {
    if (setting !== undefined) await publicSite.allow(name, setting);
    const page = await publicSite.browser.newPage();
    await page.goto(`${publicSite.origin(name)}/blank.html`);
    return page;
  }

  const call = (page, method, args, options = {}) =>
    page.evaluate(runCall, "/web/zpl-agent.js", { options: { url: relay.url, ...options }, method, args });

  async function printsThrough(page) {
    for (const contentType of ["text/plain;charset=UTF-8", "application/json"]) {
      const zpl = `^XA^FD${contentType} é€^FS^XZ`;
      const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl }, { contentType });
      assert.deepEqual(outcome, { value: null }, outcome.error?.message);
      const [bytes] = await printer.waitForJobs(1);
      assert.ok(bytes.equals(Buffer.from(zpl, "utf8")));
      printer.clear();
    }
  }

  // Request bytes, not connections: Firefox opens a speculative connection
  // to the agent's port that carries nothing, even when the call is blocked.
  async function agentReceivedNothing(t, connectionsBefore) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(relay.heads, [], "the agent received a request");
    assert.equal(printer.jobs.length, 0);
    t.diagnostic(`${engine}: ${relay.connections() - connectionsBefore} connection(s) to the agent's port, no request byte`);
  }

  test("granted: access() says so and prints arrive, with either body type", async () => {
    const page = await pageAt("granted.shop.test", "granted");
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.deepEqual(await call(page, "access"), { value: "granted" });
    printer.clear();
    relay.heads.length = 0;
    await printsThrough(page);
    const health = await call(page, "health");
    assert.equal(health.value?.version, "1.1.3", JSON.stringify(health));
    assert.deepEqual(relay.requestLines(), ["POST /print HTTP/1.1", "OPTIONS /print HTTP/1.1", "POST /print HTTP/1.1", "GET /health HTTP/1.1"]);
    await page.close();
  });

  test("denied: access() says so, print rejects with browser-blocked, the agent receives nothing", async (t) => {
    const page = await pageAt("denied.shop.test", "denied");
    relay.heads.length = 0;
    printer.clear();
    const connections = relay.connections();
    assert.deepEqual(await call(page, "access"), { value: "denied" });
    for (const contentType of ["text/plain;charset=UTF-8", "application/json"]) {
      const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" }, { contentType });
      assert.equal(outcome.error?.code, "browser-blocked", JSON.stringify(outcome));
      assert.match(outcome.error.message, /LoopbackNetworkAllowedForUrls in Chrome and Edge, LocalNetworkAccess in Firefox/);
    }
    const health = await call(page, "health");
    assert.equal(health.error?.code, "browser-blocked");
    await agentReceivedNothing(t, connections);
    await page.close();
  });

  test("an unanswered question: an answer within timeoutMs, nothing sent; once allowed, prints arrive", { timeout: 30000 }, async (t) => {
    const page = await pageAt("asked.shop.test");
    relay.heads.length = 0;
    printer.clear();
    const connections = relay.connections();
    assert.deepEqual(await call(page, "access"), { value: "prompt" });
    const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" }, { timeoutMs: 1500 });
    assert.equal(outcome.error?.code, differs.unanswered.code, JSON.stringify(outcome));
    if (outcome.error.code === "timeout") {
      assert.match(outcome.error.message, /did not answer within 1500 ms\. If the browser is asking whether this site may access apps on this device, choose Allow, then try again\.$/);
    }
    assert.deepEqual(await call(page, "access"), { value: differs.unanswered.state });
    // The call that gave up stays given up, whatever the user answers later.
    await publicSite.allow("asked.shop.test", "granted");
    await agentReceivedNothing(t, connections);
    assert.deepEqual(await call(page, "access"), { value: "granted" });
    await printsThrough(page);
    await page.close();
  });

  test("a question left open longer than the browser waits: the hint to allow, nothing sent", { timeout: 30000 }, async (t) => {
    const page = await pageAt("ignored.shop.test");
    relay.heads.length = 0;
    printer.clear();
    const connections = relay.connections();
    const timeoutMs = fixture.FIREFOX_QUESTION_MS * 3;
    const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" }, { timeoutMs });
    assert.equal(outcome.error?.code, differs.ignored.code, JSON.stringify(outcome));
    if (outcome.error.code === "agent-unreachable") {
      assert.match(outcome.error.message, /is it running\? If the browser is asking whether this site may access apps on this device, choose Allow, then try again\.$/);
    }
    assert.deepEqual(await call(page, "access"), { value: differs.ignored.state });
    await agentReceivedNothing(t, connections);
    await page.close();
  });

  test("a plain-http public page: what the engine asks, and whether it can be allowed", { timeout: 30000 }, async (t) => {
    const name = "plain.shop.test";
    const page = await publicSite.browser.newPage();
    await page.goto(`${publicSite.plainOrigin(name)}/blank.html`);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    relay.heads.length = 0;
    printer.clear();
    const connections = relay.connections();
    assert.deepEqual(await call(page, "access"), { value: differs.plainHttp });
    const outcome = await call(page, "print", { ip: "127.0.0.1", port: printer.port, zpl: "^XA^XZ" }, { timeoutMs: 1500 });
    assert.equal(outcome.error?.code, differs.plainHttp === "denied" ? "browser-blocked" : "timeout", JSON.stringify(outcome));
    await agentReceivedNothing(t, connections);
    const granting = publicSite.allow(name, "granted", publicSite.plainOrigin(name));
    if (differs.plainGrantable) {
      await granting;
      await printsThrough(page);
    } else {
      await assert.rejects(granting, /can't be granted/);
    }
    await page.close();
  });

  test("access() asks only for names that the engine knows, and says unsupported where it knows none", async () => {
    const page = await pageAt("granted.shop.test", "granted");
    const names = await page.evaluate(async (list) => {
      const answers = {};
      for (const name of list) {
        answers[name] = await navigator.permissions.query({ name }).then((status) => status.state, (error) => error.name);
      }
      return answers;
    }, Object.keys(differs.names));
    assert.deepEqual(names, differs.names);
    // The engine's own query, then two stand-ins: an older engine that
    // knows only local-network-access, and one that knows neither name.
    const asked = await page.evaluate(async () => {
      const { PrintAgent } = await import("/web/zpl-agent.js");
      const real = navigator.permissions.query.bind(navigator.permissions);
      const outcomes = [];
      for (const known of [null, ["local-network-access"], []]) {
        const queried = [];
        navigator.permissions.query = (descriptor) => {
          queried.push(descriptor.name);
          if (known !== null && !known.includes(descriptor.name)) {
            return Promise.reject(new TypeError(`unknown permission ${descriptor.name}`));
          }
          return known === null ? real(descriptor) : Promise.resolve({ state: "denied" });
        };
        outcomes.push({ state: await new PrintAgent().access(), queried });
      }
      navigator.permissions.query = real;
      return outcomes;
    });
    assert.deepEqual(asked, [
      { state: "granted", queried: ["loopback-network"] },
      { state: "denied", queried: ["loopback-network", "local-network-access"] },
      { state: "unsupported", queried: ["loopback-network", "local-network-access"] },
    ]);
    await page.close();
  });
});
