// The module in Node (its fetch) against the real agent: every answer of the
// agent, and answers of programs that are not the agent.
import assert from "node:assert/strict";
import { inspect } from "node:util";
import { after, before, describe, test } from "node:test";
import { PrintAgent, PrintAgentError, checkPrinterAddress } from "../../web/zpl-agent.js";
import { startFakeAgent } from "../../web/testing.js";
import { BAD_CALLS, BAD_OPTIONS } from "./bad-input.js";
import { cases, checkJobs, runCall, startWorld } from "./cases.js";
import * as fixture from "./fixture.js";

const MODULE = new URL("../../web/zpl-agent.js", import.meta.url).href;
const call = (request) => runCall(MODULE, request);

describe("the module in Node against the real agent", () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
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

  test("features() asks once per PrintAgent: a later call sends nothing", async () => {
    const relay = await fixture.startRecordingRelay(world.agent.port);
    try {
      const jobs = world.printer.jobs.length;
      const questions = world.printer.questions();
      const agent = new PrintAgent({ url: relay.url });
      const first = await agent.features();
      assert.deepEqual(relay.requestLines(), [
        "GET /health HTTP/1.1",
        "POST /status HTTP/1.1",
        "POST /printers/print HTTP/1.1",
        "POST /printers/status HTTP/1.1",
        "POST /print/confirm HTTP/1.1",
        "POST /printers/print/confirm HTTP/1.1",
      ]);
      assert.deepEqual(first.routes.slice(-2), ["/print/confirm", "/printers/print/confirm"]);
      assert.equal(await agent.features(), first);
      assert.equal(relay.heads.length, 6);
      assert.ok(Object.isFrozen(first.routes));
      // The agent's default printer is world.printer: nothing reached it.
      assert.equal(world.printer.jobs.length, jobs);
      assert.equal(world.printer.questions(), questions);
    } finally {
      await relay.stop();
    }
  });

  test("POST bodies go with the chosen Content-Type", async () => {
    const relay = await fixture.startRecordingRelay(world.agent.port);
    try {
      await new PrintAgent({ url: relay.url }).print({ zpl: "^XA^XZ" });
      await new PrintAgent({ url: relay.url, contentType: "application/json" }).probe();
      const types = relay.heads.map((head) => /^content-type: (.*)$/im.exec(head)?.[1]);
      assert.deepEqual(types, ["text/plain;charset=UTF-8", "application/json"]);
      assert.deepEqual(relay.requestLines(), ["POST /print HTTP/1.1", "POST /probe HTTP/1.1"]);
    } finally {
      await relay.stop();
    }
  });
});

describe("bad arguments", () => {
  let relay;
  before(async () => {
    // Requests that get through would show up here; the agent behind it
    // is a stopped one, so nothing would print either.
    relay = await fixture.startRecordingRelay(await fixture.closedPort());
  });
  after(async () => {
    await relay.stop();
  });

  for (const [method, ...args] of BAD_CALLS) {
    test(`${method}(${args.map((arg) => inspect(arg)).join(", ")}) is a TypeError before any request`, async () => {
      await assert.rejects(new PrintAgent({ url: relay.url })[method](...args), TypeError);
    });
  }
  test("no request reached the wire", () => {
    assert.deepEqual(relay.heads, []);
  });

  test("ports 1 and 65535 and an absent ip pass the checks", async () => {
    for (const args of [{ ip: "127.0.0.1", port: 1 }, { ip: "127.0.0.1", port: 65535 }, { port: null }, {}]) {
      const outcome = await runCall(MODULE, { options: { url: relay.url }, method: "probe", args });
      assert.equal(outcome.error?.code, "agent-unreachable", JSON.stringify(args));
    }
  });

  for (const option of BAD_OPTIONS) {
    test(`new PrintAgent(${inspect(option)}) is a TypeError`, () => {
      assert.throws(() => new PrintAgent(option), TypeError);
    });
  }

  test("the messages say what to change: the unknown option's name, the URL's part, never its password", () => {
    const message = (make) => {
      try {
        make();
      } catch (error) {
        return error.message;
      }
      assert.fail("nothing was thrown");
    };
    assert.match(message(() => new PrintAgent({ timeout: 5 })), /unknown option "timeout".*url, timeoutMs, contentType/);
    assert.match(message(() => new PrintAgent({ timeoutMs: 2 ** 31 })), /from 1 to 2147483647/);
    const credentials = message(() => new PrintAgent({ url: "http://user:s3cret@127.0.0.1:8787" }));
    assert.match(credentials, /user name or password/);
    assert.doesNotMatch(credentials, /s3cret/);
    assert.doesNotMatch(message(() => new PrintAgent({ url: "http://u:s3cret@[::1" })), /s3cret/);
    assert.match(message(() => new PrintAgent({ url: "http://127.0.0.1:8787/agent/" })), /without a path \("http:\/\/127\.0\.0\.1:8787"\)/);
  });

  test("an address with more than the address says what to give: the port as port, no scheme, no path", async () => {
    const agent = new PrintAgent({ url: relay.url });
    await assert.rejects(agent.print({ ip: "127.0.0.1:9100", zpl: "^XA^XZ" }), {
      name: "TypeError",
      message: 'ip "127.0.0.1:9100" carries a port: give the port as port, {ip: "127.0.0.1", port: 9100}',
    });
    await assert.rejects(agent.status({ ip: "[fd00::5]:9101" }), /carries a port: give the port as port, \{ip: "fd00::5", port: 9101\}/);
    await assert.rejects(agent.probe({ ip: "http://10.0.0.5" }), /is a URL: give the printer's address alone/);
    await assert.rejects(agent.probe({ ip: "10.0.0.5/x" }), /carries a path/);
    // IPv6 and host names pass.
    for (const ip of ["fd00::5", "::1", "labels.example", "10.0.0.5"]) assert.doesNotThrow(() => checkPrinterAddress(ip), ip);
  });

  test("the list entry as printer names the mistake; an empty printer beside an address is no printer", async () => {
    const agent = new PrintAgent({ url: relay.url });
    await assert.rejects(agent.status({ printer: { name: "Office Laser", default: true } }), /pass the list entry's name \(printer: entry\.name\), not the entry/);
    await assert.rejects(agent.print({ ip: "10.0.0.5", printer: "Office", zpl: "^XA^XZ" }), /not both/);
    const outcome = await runCall(MODULE, { options: { url: relay.url }, method: "status", args: { ip: "127.0.0.1", printer: "" } });
    assert.equal(outcome.error?.code, "agent-unreachable");
  });

  test("the URL forms that get past a name check say what to give", () => {
    const message = (url) => {
      try {
        new PrintAgent({ url });
      } catch (error) {
        return error.message;
      }
      assert.fail(`${url} was taken`);
    };
    assert.match(message("http://localhost.:8787"), /127\.0\.0\.1, not localhost/);
    assert.match(message("http://0.0.0.0:8787"), /not 0\.0\.0\.0 \("http:\/\/127\.0\.0\.1:8787"\)/);
    assert.match(message("https://127.0.0.1:8787"), /http:, as the agent serves no TLS \("http:\/\/127\.0\.0\.1:8787"\)/);
  });

  test("no method throws synchronously, whatever it is given", () => {
    const agent = new PrintAgent({ url: relay.url });
    const odd = [undefined, null, 42, "x", [], {}, { timeout: 1 }, "\ud800", "x".repeat(100000), Symbol("s")];
    for (const method of ["health", "printers", "probe", "status", "print", "access", "features"]) {
      for (const first of odd) {
        for (const second of odd) {
          const result = agent[method](first, second);
          assert.ok(result instanceof Promise, method);
          result.catch(() => {});
        }
      }
    }
  });

  test("a call's unknown option is named", async () => {
    await assert.rejects(new PrintAgent({ url: relay.url }).print({ zpl: "^XA^XZ" }, { timeout: 5 }), /unknown option "timeout".*signal, timeoutMs/);
  });

  test("null options mean the defaults; the largest time limit is taken", () => {
    const fromForm = new PrintAgent({ url: null, timeoutMs: null, contentType: null });
    assert.deepEqual([fromForm.url, fromForm.timeoutMs, fromForm.contentType], ["http://127.0.0.1:8787", 15000, "text/plain;charset=UTF-8"]);
    const agent = new PrintAgent(null);
    assert.deepEqual([agent.url, agent.timeoutMs, agent.contentType], ["http://127.0.0.1:8787", 15000, "text/plain;charset=UTF-8"]);
    assert.equal(new PrintAgent({ timeoutMs: 2147483647 }).timeoutMs, 2147483647);
    assert.equal(new PrintAgent({ url: undefined, timeoutMs: undefined }).url, "http://127.0.0.1:8787");
  });

  test("defaults: 127.0.0.1:8787, and a trailing slash is dropped", () => {
    assert.equal(new PrintAgent().url, "http://127.0.0.1:8787");
    assert.equal(new PrintAgent({ url: "http://127.0.0.1:9000/" }).url, "http://127.0.0.1:9000");
  });

  test("PrintAgentError is an Error with code, status and text", () => {
    const error = new PrintAgentError("printer-refused", "refused", { status: 502, text: "connection refused (check printer IP/port)" });
    assert.ok(error instanceof Error);
    assert.equal(error.name, "PrintAgentError");
    assert.deepEqual([error.code, error.status, error.text], ["printer-refused", 502, "connection refused (check printer IP/port)"]);
  });

  test("access() in Node, which has no permissions API: unsupported", async () => {
    assert.equal(await new PrintAgent().access(), "unsupported");
  });
});

describe("the test kit's confirmed prints", () => {
  let fake;
  before(async () => {
    fake = await startFakeAgent({ defaultIp: "127.0.0.1", printers: [{ name: "USB", default: true }] });
  });
  after(async () => {
    await fake?.stop();
  });
  const post = async (path, body) => {
    const response = await fetch(fake.url + path, { method: "POST", body: typeof body === "string" ? body : JSON.stringify(body) });
    return [response.status, await response.text()];
  };

  test("a confirmed job is recorded with the bytes the printer gets, as print() records it; a job not sent is not", async () => {
    fake.clear();
    fake.setPrinter("ready");
    const agent = new PrintAgent({ url: fake.url });
    const zpl = "^XA^FDCafé 3,50 €^FS^PQ2^XZ";
    assert.equal((await agent.printAndConfirm({ zpl, labels: 2 })).outcome, "printed");
    assert.equal((await agent.printAndConfirm({ printer: "usb", zpl })).outcome, "delivered");
    fake.setPrinter("out-of-labels");
    assert.equal((await agent.printAndConfirm({ zpl })).outcome, "not-sent");
    fake.setPrinter("ready");
    assert.deepEqual(fake.jobs.map((job) => [job.ip, job.port, job.printer]), [["127.0.0.1", 9100, undefined], [undefined, undefined, "USB"]]);
    for (const job of fake.jobs) assert.ok(Buffer.from(job.bytes).equals(Buffer.from(zpl, "utf8")));
  });

  test("a script per printer, one for every printer, and null to drop it", async () => {
    const agent = new PrintAgent({ url: fake.url });
    fake.setConfirm({ outcome: "timeout", delayMs: 20, labelsPrinted: 4 });
    fake.setConfirm({ outcome: "failed", problems: ["head-open"] }, { ip: "127.0.0.1", port: 9200 });
    assert.deepEqual(await agent.printAndConfirm({ zpl: "^XA^XZ", labels: 9 }), { outcome: "timeout", labels: 9, labelsPrinted: 4, problems: [], waitedMs: 20 });
    assert.deepEqual(await agent.printAndConfirm({ ip: "127.0.0.1", port: 9200, zpl: "^XA^XZ" }),
      { outcome: "failed", labels: 1, labelsPrinted: 0, problems: ["head-open"], waitedMs: 0 });
    // Every printer's timeout reaches the installed printers too.
    assert.equal((await agent.printAndConfirm({ printer: "USB", zpl: "^XA^XZ" })).outcome, "timeout");
    fake.setConfirm({ outcome: "printed" });
    assert.equal((await agent.printAndConfirm({ printer: "USB", zpl: "^XA^XZ" })).outcome, "delivered");
    fake.setConfirm(null);
    assert.deepEqual(await agent.printAndConfirm({ zpl: "^XA^XZ", labels: 2 }), { outcome: "printed", labels: 2, labelsPrinted: 2, problems: [], waitedMs: 0 });
    fake.setConfirm(null, { ip: "127.0.0.1", port: 9200 });
  });

  test("scripts that no agent would play are refused", () => {
    for (const [script, target] of [
      [{ outcome: "exploded" }],
      [{ outcome: "printed", labelsPrinted: null }],
      [{ delayMs: -1 }],
      [{ labelsPrinted: 1.5 }],
      [{ problems: "paper-out" }],
      [{ outcome: "delivered" }, { ip: "127.0.0.1" }],
      [{ outcome: "unconfirmed" }, { printer: "USB" }],
      ["printed"],
    ]) {
      assert.throws(() => fake.setConfirm(script, target), TypeError, JSON.stringify(script));
    }
  });

  test("the values the agent refuses, in its words; those it takes", async () => {
    const rows = [
      ["/print/confirm", { zpl: "^XA^XZ", labels: 0 }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: 1000001 }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: 2.5 }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: "three" }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: 1e12 }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: true }, 400, '{"ok": false, "error": "invalid labels"}'],
      ["/print/confirm", { zpl: "^XA^XZ", timeout_ms: 999 }, 400, '{"ok": false, "error": "invalid timeout"}'],
      ["/print/confirm", { zpl: "^XA^XZ", timeout_ms: 300001 }, 400, '{"ok": false, "error": "invalid timeout"}'],
      ["/print/confirm", { zpl: "" }, 400, '{"ok": false, "error": "missing zpl"}'],
      ["/printers/print/confirm", { printer: "USB", zpl: "^XA^XZ", timeout_ms: 0 }, 400, '{"ok": false, "error": "invalid timeout"}'],
      ["/printers/print/confirm", { zpl: "^XA^XZ" }, 400, '{"ok": false, "error": "missing printer"}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: 1000000, timeout_ms: 300000 }, 200,
        '{"ok": true, "ip": "127.0.0.1", "port": 9100, "outcome": "printed", "labels_printed": 1000000, "problems": [], "waited_ms": 0}'],
      ["/print/confirm", { zpl: "^XA^XZ", labels: "3", timeout_ms: 1000 }, 200,
        '{"ok": true, "ip": "127.0.0.1", "port": 9100, "outcome": "printed", "labels_printed": 3, "problems": [], "waited_ms": 0}'],
      ["/printers/print/confirm", { printer: "USB", zpl: "^XA^XZ", timeout_ms: null }, 200,
        '{"ok": true, "printer": "USB", "outcome": "delivered", "problems": [], "waited_ms": 0}'],
    ];
    for (const [path, body, status, text] of rows) {
      assert.deepEqual(await post(path, body), [status, text], `${path} ${JSON.stringify(body)}`);
    }
  });
});
