// The test kit held to the real agent: one table of requests, each sent to
// the agent binary (with fake printers and a private CUPS daemon behind it)
// and to the kit set up as the same world; the answers must agree in
// status, type, every member of the body, and in whether they took the
// agent's time limit.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { startFakeAgent } from "../../web/testing.js";
import { PrintAgent } from "../../web/zpl-agent.js";
import * as fixture from "./fixture.js";

// CUPS queue names hold no spaces.
const LABELS = "Shipping_Labels";
const OFFICE = "Office_Laser";
const PAUSED = "Paused_Labels";
const GONE = "Gone_Labels";
const ACCENTED = "Étiquettes-Entrepôt";
// An answer that took this long waited for a time limit (the agent's are 5 s and 10 s).
const SLOW_MS = 3000;
const ZPL = "^XA^FDkit^FS^XZ";

/** One raw request: its status, type, body and time. */
function ask(port, { method = "POST", path, body }) {
  const text = body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const request = http.request(
      { host: fixture.HOST, port, method, path, headers: text === undefined ? {} : { "Content-Type": "text/plain;charset=UTF-8" } },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({
            status: response.statusCode,
            type: response.headers["content-type"]?.split(";")[0] ?? null,
            text: Buffer.concat(chunks).toString("utf8"),
            slow: Date.now() - started >= SLOW_MS,
          }),
        );
      },
    );
    request.on("error", reject);
    request.end(text);
  });
}

/** An answer as compared: JSON parsed (the agent's port left out of /health), text as it is. */
function comparable(answer, row) {
  let body = answer.text;
  if (answer.type === "application/json" && answer.text !== "") {
    body = JSON.parse(answer.text);
    if (row.path.split("?")[0] === "/health") delete body.port;
  }
  return { status: answer.status, type: answer.type, body, slow: answer.slow };
}

/** Polls the agent until `done(answer)`, within `limitMs`. */
async function waitFor(port, request, done, limitMs = 30000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const answer = await ask(port, request);
    if (done(answer) || Date.now() > until) return answer;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

describe("the test kit against the real agent", () => {
  const world = {};
  let rows = [];
  let accented = false;

  before(async () => {
    const parts = [];
    const start = async (promise) => {
      const part = await promise;
      parts.push(part);
      return part;
    };
    world.stopAll = async () => {
      for (const part of parts.reverse()) await part.stop();
    };
    const printer = await start(fixture.startPrinter());
    const troubled = await start(fixture.startPrinter());
    troubled.setState({ problems: ["paper-out", "head-open"], warnings: ["clean-head"], formats: 2, labels: 3 });
    const silent = await start(fixture.startSilentServer());
    const blackhole = await start(fixture.startBlackhole());
    const refused = await fixture.closedPort();
    const gonePort = await fixture.closedPort();
    const cups = await start(fixture.startCups());
    const queues = {};
    for (const name of [LABELS, OFFICE, PAUSED]) {
      queues[name] = await start(fixture.startPrinter());
      cups.addRawQueue(name, queues[name].port);
    }
    cups.addRawQueue(GONE, gonePort);
    try {
      queues[ACCENTED] = await start(fixture.startPrinter());
      cups.addRawQueue(ACCENTED, queues[ACCENTED].port);
      accented = true;
    } catch {
      // A CUPS that takes no such name: the kit's own table holds the rule.
    }
    cups.setDefault(LABELS);
    cups.disable(PAUSED);
    const agent = await start(
      fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: printer.port }, env: { CUPS_SERVER: cups.server } }),
    );
    // The kit lists what the agent lists, in its order.
    const listed = JSON.parse((await ask(agent.port, { method: "GET", path: "/printers" })).text).printers;
    const kit = await start(startFakeAgent({ version: fixture.VERSION, defaultIp: "127.0.0.1", defaultPort: printer.port, printers: listed }));
    kit.setPrinter({ problems: ["paper-out", "head-open"], warnings: ["clean-head"], formatsInBuffer: 2, labelsRemaining: 3 }, { ip: "127.0.0.1", port: troubled.port });
    kit.setPrinter("silent", { ip: "127.0.0.1", port: silent.port });
    kit.setPrinter("unreachable", { ip: "127.0.0.1", port: blackhole.port });
    kit.setPrinter("refusing", { ip: "127.0.0.1", port: refused });
    kit.setPrinter("paused", { printer: PAUSED });
    kit.setPrinter("offline", { printer: GONE });

    // A job waits in the queue whose printer is gone, at both; the agent
    // reads offline once CUPS has tried the device.
    const job = { path: "/printers/print", body: { printer: GONE, zpl: ZPL } };
    assert.equal((await ask(agent.port, job)).text, "sent");
    assert.equal((await ask(kit.port, job)).text, "sent");
    await waitFor(agent.port, { path: "/printers/status", body: { printer: GONE } }, (answer) => answer.text.includes('"offline"'));

    const at = (port) => ({ ip: "127.0.0.1", port });
    rows = [
      ["health", { method: "GET", path: "/health" }],
      ["health's HEAD", { method: "HEAD", path: "/health" }],
      ["the installed printers", { method: "GET", path: "/printers" }],
      ["a preflight", { method: "OPTIONS", path: "/print" }],
      ["an unknown route", { path: "/nowhere", body: {} }],
      ["a POST route with a query", { path: "/print?x=1", body: at(printer.port) }],
      ["health with a query", { method: "GET", path: "/health?x=1" }],
      ["a POST route with a trailing slash", { path: "/probe/", body: at(printer.port) }],
      ["GET of a POST route", { method: "GET", path: "/status" }],
      ["probe of the default printer", { path: "/probe", body: {} }],
      ["probe of a printer", { path: "/probe", body: at(printer.port) }],
      ["probe with the port as digits", { path: "/probe", body: { ip: "127.0.0.1", port: String(printer.port) } }],
      ["probe with an ip padded with spaces", { path: "/probe", body: { ip: " 127.0.0.1 ", port: printer.port } }],
      ["probe of a refused port", { path: "/probe", body: at(refused) }],
      ["probe of a printer that never takes the connection", { path: "/probe", body: at(blackhole.port) }],
      ["probe with the port out of range", { path: "/probe", body: { ip: "127.0.0.1", port: 70000 } }],
      ["status of a ready printer", { path: "/status", body: at(printer.port) }],
      ["status of a printer in trouble", { path: "/status", body: at(troubled.port) }],
      ["status of a printer that gives no status", { path: "/status", body: at(silent.port) }],
      ["status of a refused port", { path: "/status", body: at(refused) }],
      ["status of a printer that never takes the connection", { path: "/status", body: at(blackhole.port) }],
      ["print to a printer", { path: "/print", body: { ...at(printer.port), zpl: ZPL } }],
      ["print to the default printer", { path: "/print", body: { zpl: ZPL } }],
      ["print to a refused port", { path: "/print", body: { ...at(refused), zpl: ZPL } }],
      ["print to a printer that never takes the connection", { path: "/print", body: { ...at(blackhole.port), zpl: ZPL } }],
      ["print of a blank job", { path: "/print", body: { ...at(printer.port), zpl: " \r\n" } }],
      ["print without zpl", { path: "/print", body: at(printer.port) }],
      ["print with the port out of range", { path: "/print", body: { ip: "127.0.0.1", port: 0, zpl: ZPL } }],
      ["print of a body that is not JSON", { path: "/print", body: "not json" }],
      ["print of an empty body", { path: "/print", body: "" }],
      // What features() sends to learn whether a route is there.
      ["status of a body that names no member", { path: "/status", body: "{" }],
      ["an installed printer's state of a body that names no member", { path: "/printers/status", body: "{ x" }],
      ["a confirmed print of a body that names no member", { path: "/print/confirm", body: "{" }],
      ["a confirmed print to an installed printer of a body that names no member", { path: "/printers/print/confirm", body: "{" }],
      ["print with an ip that carries a port", { path: "/print", body: { ip: `127.0.0.1:${printer.port}`, zpl: ZPL } }],
      ["status with an ip that carries a port", { path: "/status", body: { ip: `127.0.0.1:${printer.port}` } }],
      ["an installed printer's state", { path: "/printers/status", body: { printer: LABELS } }],
      ["an installed printer's state, its name in other A-Z case: the request's name echoed", { path: "/printers/status", body: { printer: LABELS.toUpperCase() } }],
      ["a paused queue's state", { path: "/printers/status", body: { printer: PAUSED } }],
      ["the state of a queue whose printer is gone, a job waiting: offline", { path: "/printers/status", body: { printer: GONE } }],
      ["the state of a printer not installed", { path: "/printers/status", body: { printer: "Nowhere" } }],
      ["the state of a name of spaces", { path: "/printers/status", body: { printer: "   " } }],
      ["the state without a name", { path: "/printers/status", body: {} }],
      ["the state of a name that is a number", { path: "/printers/status", body: { printer: 42 } }],
      ["the state of a name over 1,024 bytes", { path: "/printers/status", body: { printer: "x".repeat(1025) } }],
      ["print to an installed printer", { path: "/printers/print", body: { printer: OFFICE, zpl: ZPL } }],
      ["print of a blank job to an installed printer", { path: "/printers/print", body: { printer: OFFICE, zpl: " " } }],
      ["print to an installed printer without a name", { path: "/printers/print", body: { zpl: ZPL } }],
      ["print to a printer not installed", { path: "/printers/print", body: { printer: "Nowhere", zpl: ZPL } }],
      ["print without a name and without zpl", { path: "/printers/print", body: {} }],
    ];
    if (accented) {
      rows.push(
        ["a name in another case beyond A-Z is another name", { path: "/printers/status", body: { printer: ACCENTED.toUpperCase() } }],
        ["a name with its own accents", { path: "/printers/status", body: { printer: ACCENTED } }],
      );
    }
    world.agent = agent;
    world.kit = kit;
  });
  after(async () => {
    await world.stopAll?.();
  });

  test("every request of the table is answered alike, member for member, and as slowly", async (t) => {
    // All at once: the slow rows wait for the time limits side by side.
    const answers = await Promise.all(
      rows.map(async ([, request]) => Promise.all([ask(world.agent.port, request), ask(world.kit.port, request)])),
    );
    for (const [index, [name, request]] of rows.entries()) {
      await t.test(name, () => {
        const [fromAgent, fromKit] = answers[index];
        assert.deepEqual(comparable(fromKit, request), comparable(fromAgent, request));
      });
    }
    t.diagnostic(`${rows.length} requests compared`);
  });
});

describe("the test kit's own rules: bad input, names, time", () => {
  test("bad options and targets are a TypeError naming what to give, as the module's; null is absent", async () => {
    for (const options of [{ bogus: 1 }, { printers: "Office" }, { defaultPort: "9100" }, { timeLimits: { printerMs: -1 } }, { timeLimits: { seconds: 5 } }, "fast"]) {
      await assert.rejects(startFakeAgent(options), TypeError, JSON.stringify(options));
    }
    const fake = await startFakeAgent({ defaultIp: null, timeLimits: null, version: undefined });
    try {
      assert.equal(JSON.parse((await ask(fake.port, { method: "GET", path: "/health" })).text).default_ip, "");
      const bad = [
        [{ ip: "127.0.0.1:9100" }, /carries a port: give the port as port/],
        [{ ip: "http://10.0.0.5" }, /is a URL/],
        [{ printer: { name: "Office", default: true } }, /as a string/],
        [{ printer: "Office", ip: "10.0.0.5" }, /not both/],
        [{ port: 0 }, /port must be an integer from 1 to 65535/],
        [{ host: "10.0.0.5" }, /unknown option "host"/],
        ["10.0.0.5", /the target must be/],
      ];
      for (const [target, message] of bad) assert.throws(() => fake.setPrinter("ready", target), message, JSON.stringify(target));
      for (const timing of [{ delayMs: -1 }, { delayMs: 1.5 }, { hang: "yes" }, { wait: 5 }]) {
        assert.throws(() => fake.setPrinter("ready", null, timing), TypeError, JSON.stringify(timing));
      }
      assert.throws(() => fake.setPrinter("on-fire"), /no such printer state/);
      assert.throws(() => fake.refuse("everything"), TypeError);
      // The module refuses the same address before the kit ever sees it.
      await assert.rejects(new PrintAgent({ url: fake.url }).print({ ip: "127.0.0.1:9100", zpl: ZPL }), TypeError);
      assert.equal(fake.jobs.length, 0);
    } finally {
      await fake.stop();
    }
  });

  test("names match A-Z ignoring case and nothing else; the request's name is echoed", async () => {
    const fake = await startFakeAgent({ printers: [{ name: ACCENTED, default: true }, { name: "Shipping_Labels", default: false }] });
    try {
      const agent = new PrintAgent({ url: fake.url });
      assert.deepEqual(await agent.status({ printer: "SHIPPING_LABELS" }), { ok: true, printer: "SHIPPING_LABELS", ready: true, problems: [], jobsWaiting: 0 });
      assert.deepEqual(await agent.status({ printer: ACCENTED.toUpperCase() }), { ok: false, printer: ACCENTED.toUpperCase(), error: "printer not found" });
      // Only the É differs beyond A-Z.
      assert.equal((await agent.status({ printer: "étiquettes-entrepôt" })).ok, false);
      assert.equal((await agent.status({ printer: "ÉTIQUETTES-ENTREPôT" })).ok, true);
      await agent.print({ printer: "shipping_labels", zpl: ZPL });
      assert.equal(fake.jobs[0].printer, "Shipping_Labels");
    } finally {
      await fake.stop();
    }
  });

  test("time: the agent's limits by default, timeLimits for all, delayMs for one printer, hang for cancels", async () => {
    const fake = await startFakeAgent({ defaultIp: "127.0.0.1", timeLimits: { printerMs: 300 } });
    try {
      const agent = new PrintAgent({ url: fake.url });
      const timed = async (call) => {
        const started = Date.now();
        const result = await call();
        return { result, ms: Date.now() - started };
      };
      fake.setPrinter("unreachable", { port: 9101 });
      fake.setPrinter("silent", { port: 9102 });
      fake.setPrinter("ready", { port: 9103 }, { delayMs: 400 });
      fake.setPrinter("unreachable", { port: 9104 }, { delayMs: 0 });
      const unreachable = await timed(() => agent.probe({ port: 9101 }));
      assert.equal(unreachable.result.error, "timeout");
      assert.ok(unreachable.ms >= 300, `${unreachable.ms} ms`);
      const silent = await timed(() => agent.status({ port: 9102 }));
      assert.equal(silent.result.error, "no status");
      assert.ok(silent.ms >= 300, `${silent.ms} ms`);
      // A silent printer takes the connection and the job at once.
      assert.ok((await timed(() => agent.probe({ port: 9102 }))).ms < 300);
      const delayed = await timed(() => agent.status({ port: 9103 }));
      assert.equal(delayed.result.ok, true);
      assert.ok(delayed.ms >= 400, `${delayed.ms} ms`);
      assert.equal((await agent.probe({ port: 9104 })).error, "timeout");
      // A hung printer: the call ends by its own limit, then by its signal.
      fake.setPrinter("ready", { port: 9105 }, { hang: true });
      await assert.rejects(agent.print({ port: 9105, zpl: ZPL }, { timeoutMs: 200 }), { code: "timeout" });
      const controller = new AbortController();
      const reason = new Error("cancelled");
      setTimeout(() => controller.abort(reason), 100);
      await assert.rejects(agent.status({ port: 9105 }, { signal: controller.signal }), (error) => error === reason);
      assert.equal(fake.jobs.length, 0, "a hung print recorded a job");
    } finally {
      await fake.stop();
    }
    // The agent's own limits when none is given.
    const plain = await startFakeAgent({ defaultIp: "127.0.0.1", printers: [{ name: "Hung", default: true }] });
    try {
      plain.setPrinter("unreachable", { port: 9101 });
      plain.setPrinter("spooler-hung", { printer: "Hung" });
      const started = Date.now();
      const [probe, spooler] = await Promise.all([ask(plain.port, { path: "/probe", body: { port: 9101 } }), ask(plain.port, { path: "/printers/status", body: { printer: "Hung" } })]);
      assert.ok(probe.slow && Date.now() - started >= 5000);
      assert.equal(JSON.parse(spooler.text).error, "spooler error: the spooler did not answer within 10000 ms");
      assert.ok(Date.now() - started >= 10000);
    } finally {
      await plain.stop();
    }
  });
});
