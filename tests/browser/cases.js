// What the module makes of every answer of the real agent, and of answers
// that the agent never gives. The same table runs in Node, Chromium and Firefox.
import assert from "node:assert/strict";
import * as fixture from "./fixture.js";
import { startFakeAgent } from "../../web/testing.js";

export const HINT_REFUSED = "Connection refused \u2014 wrong IP or port (Zebra uses 9100).";
export const HINT_TIMEOUT = "Printer not reachable from this PC \u2014 verify IP, power, and same network/VLAN.";

/**
 * Runs one call of the module and returns a plain record of its outcome.
 * Self-contained, so that it can run inside a page as well. `moduleUrl`
 * null takes the plain-script build's ZplAgent instead. `call` is the
 * call's own options; `abort` ("before", or a delay in ms) adds a signal
 * that aborts with a reason of the test's own.
 */
export async function runCall(moduleUrl, { options, method, args, call, abort }) {
  // null: the plain-script build's exports, on the page's window.
  const { PrintAgent, PrintAgentError, isPrintAgentError } = moduleUrl === null ? globalThis.ZplAgent : await import(moduleUrl);
  const reason = new Error("cancelled by the test");
  let timer;
  if (abort !== undefined) {
    const controller = new AbortController();
    call = { ...call, signal: controller.signal };
    if (abort === "before") controller.abort(reason);
    else timer = setTimeout(() => controller.abort(reason), abort);
  }
  // health(), printers() and access() take the call's options alone.
  const argv = method === "health" || method === "access" || method === "printers" || method === "features" ? [call] : [args, call];
  try {
    const value = await new PrintAgent(options)[method](...argv);
    return { value: value ?? null };
  } catch (error) {
    return {
      error: {
        isReason: error === reason,
        name: error.name,
        isPrintAgentError: error instanceof PrintAgentError,
        isBranded: isPrintAgentError(error),
        code: error.code ?? null,
        status: error.status ?? null,
        text: error.text ?? null,
        detail: error.detail ?? null,
        message: error.message,
      },
    };
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The places the table needs: a configured agent (default printer = the
 * fake printer), a bare one, one whose default port is out of range, a
 * stopped one, and servers that are not the agent.
 */
export async function startWorld() {
  // Whatever started is stopped again if a later part fails to start, so
  // that no listener keeps the test process alive.
  const started = [];
  const start = async (promise) => {
    const part = await promise;
    started.push(part);
    return part;
  };
  const stop = async () => {
    for (const part of started.reverse()) await part.stop();
  };
  try {
    const printer = await start(fixture.startPrinter());
    // Out of labels, head open, with work still in it.
    const troubled = await start(fixture.startPrinter());
    troubled.setState({ problems: ["paper-out", "head-open"], formats: 2, labels: 3 });
    // The confirm cases' printers at the real agent: one that counts its
    // labels, one that cannot, one that runs out after a label, one that
    // holds the job.
    const counting = await start(fixture.startPrinter());
    counting.setState({ counter: 31084 });
    const uncounting = await start(fixture.startPrinter());
    const failing = await start(fixture.startPrinter());
    failing.setState({ counter: 500, afterJob: { problems: ["paper-out"], printed: 1 } });
    const holding = await start(fixture.startPrinter());
    holding.setState({ afterJob: { formats: 1, labels: 3 } });
    const world = {
      printer,
      troubled,
      confirming: { counting, uncounting, failing, holding },
      agent: await start(fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: printer.port } })),
      bare: await start(fixture.startAgent()),
      badPort: await start(fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: 70000 } })),
      stopped: await start(fixture.startAgent()),
      // Only a printer the tests never use; every origin may call it.
      locked: await start(fixture.startAgent({ policy: { allowed_printers: ["127.0.0.2/32"] } })),
      brokenPolicy: await start(fixture.startAgent({ policy: '{"allowed_printers": ' })),
      blackhole: await start(fixture.startBlackhole()),
      silent: await start(fixture.startSilentServer()),
      // One server per kind of odd answer: the module takes no path in
      // the agent's URL. odd.url answers a web server's pages.
      odd: await startOdd(start),
      refusedPort: await fixture.closedPort(),
      // The test kit's fake agent: the installed printers' routes, and the
      // agent's refusals of an origin, which Node (no Origin header) never
      // meets at the real agent.
      kit: await start(startFakeAgent({ printers: [{ name: "Shipping Labels (USB)", default: true }, { name: "Office Laser", default: false }] })),
      kitRefusing: await start(startFakeAgent({ defaultIp: "127.0.0.1" })),
      kitNoSpooler: await start(startFakeAgent({ printers: null })),
      // A release from before /status and the installed printers.
      kitOld: await start(startFakeAgent({ defaultIp: "127.0.0.1", routes: ["/health", "/probe", "/print"] })),
      // Confirmed prints: one network printer per outcome (CONFIRM_PORTS), and
      // installed printers that end each way.
      kitConfirm: await start(startFakeAgent({ defaultIp: "127.0.0.1", printers: CONFIRM_PRINTERS.map((name, index) => ({ name, default: index === 0 })) })),
      stop,
    };
    await world.stopped.stop();
    world.kitRefusing.refuse("origin");
    scriptConfirms(world.kitConfirm);
    world.kit.setPrinter("paused", { printer: "Office Laser" });
    // A network printer of a later agent: a code this module does not know,
    // a warning, and counts that the printer did not give.
    world.kit.setPrinter({ problems: ["paper-out", "printer-on-fire"], warnings: ["paper-near-end"], formatsInBuffer: null, labelsRemaining: null }, { ip: "127.0.0.1", port: 9100 });
    return world;
  } catch (error) {
    await stop();
    throw error;
  }
}

// The network printers of the confirm cases, by what they do.
export const CONFIRM_PORTS = {
  ready: 9301, outOfLabels: 9302, failed: 9303, uncounted: 9304, short: 9305, timeout: 9306, silent: 9307,
  refusing: 9308, slow: 9309, slower: 9310,
};
export const CONFIRM_PRINTERS = ["Shipping Labels (USB)", "Paused Queue", "Jammed", "Never Done"];

/** @param {import("../../web/testing.js").FakeAgent} kit */
function scriptConfirms(kit) {
  const at = (name) => ({ ip: "127.0.0.1", port: CONFIRM_PORTS[name] });
  kit.setPrinter("out-of-labels", at("outOfLabels"));
  kit.setConfirm({ outcome: "failed", labelsPrinted: 1, problems: ["paper-out"], delayMs: 50 }, at("failed"));
  kit.setConfirm({ outcome: "unconfirmed", labelsPrinted: null }, at("uncounted"));
  kit.setConfirm({ outcome: "unconfirmed", labelsPrinted: 2 }, at("short"));
  kit.setConfirm({ outcome: "timeout", labelsPrinted: 1, problems: [] }, at("timeout"));
  kit.setPrinter("silent", at("silent"));
  kit.setPrinter("refusing", at("refusing"));
  // Longer than the call's own limit, within it once the follow time is added.
  kit.setConfirm({ outcome: "printed", delayMs: 600 }, at("slow"));
  // Longer than both.
  kit.setConfirm({ outcome: "printed", delayMs: 3000 }, at("slower"));
  kit.setPrinter("paused", { printer: "Paused Queue" });
  kit.setConfirm({ outcome: "failed", problems: ["paper-jam"] }, { printer: "Jammed" });
  kit.setConfirm({ outcome: "timeout", delayMs: 50 }, { printer: "Never Done" });
}

const ODD_KINDS = ["badjson", "crash", "denied", "nohost", "odd", "unknown", "spool", "unconfirmed", "full"];

async function startOdd(start) {
  const plain = await start(fixture.startOddServer((method, path) => oddAnswer(path)));
  const odd = { url: plain.url };
  for (const kind of ODD_KINDS) {
    odd[kind] = await start(fixture.startOddServer((method, path) => oddAnswer(`/${kind}${path}`)));
  }
  return odd;
}

// A proxy's pages and a program that happens to use the port: every path
// answers something that the agent never says.
function oddAnswer(path) {
  const table = {
    "/health": { status: 200, body: "<html><body>Welcome to nginx!</body></html>" },
    "/odd/health": { status: 200, type: "application/json", body: '{"ok": true}' },
    "/odd/probe": { status: 200, type: "application/json", body: '{"ok": false, "error": "refused"}' },
    "/probe": { status: 502, body: "<html><body>502 Bad Gateway</body></html>" },
    "/print": { status: 200, type: "text/plain", body: "OK" },
    "/odd/print": { status: 400, type: "text/plain", body: "missing zpl, says who" },
    "/denied/print": { status: 403, body: "<html>Forbidden</html>" },
    "/denied/probe": { status: 403, type: "application/json", body: '{"ok": false, "error": "forbidden"}' },
    "/crash/print": { status: 500, type: "text/plain", body: "Internal Server Error" },
    "/odd/status": { status: 200, type: "application/json", body: '{"ok": true, "ip": "127.0.0.1", "port": 9100, "ready": true}' },
    "/unknown/status": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "ip": "127.0.0.1", "port": 9100, "ready": false, "problems": ["<b>on fire</b>"], "formats_in_buffer": 0, "labels_remaining": 0}',
    },
    "/unknown/printers": { status: 200, type: "application/json", body: '{"ok": true, "printers": [{"name": "", "default": true}]}' },
    "/odd/printers": { status: 200, type: "application/json", body: '{"ok": true, "printers": [{"name": "Office Laser"}]}' },
    "/spool/printers/print": { status: 500, type: "text/plain", body: "spooler error: The RPC server is unavailable." },
    "/unconfirmed/printers/print": { status: 502, type: "text/plain", body: "spooler did not confirm: the job may still print" },
    "/full/printers/print": { status: 503, type: "text/plain", body: "queue full: 50 jobs wait for this printer" },
    "/full/printers/print/confirm": {
      status: 503,
      type: "application/json",
      body: '{"ok": false, "printer": "P", "error": "queue full: 50 jobs wait for this printer"}',
    },
    "/spool/printers/status": { status: 200, type: "application/json", body: '{"ok": true, "printer": "P", "ready": true, "problems": [], "jobs_waiting": -1}' },
    "/spool/status": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "ip": "127.0.0.1", "port": 9100, "ready": true, "problems": [], "warnings": [], "formats_in_buffer": 1234567890123, "labels_remaining": 0}',
    },
    "/odd/print/confirm": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "ip": "127.0.0.1", "port": 9100, "outcome": "exploded", "labels_printed": 0, "problems": [], "waited_ms": 5}',
    },
    "/unknown/print/confirm": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "ip": "127.0.0.1", "port": 9100, "outcome": "printed", "labels_printed": null, "problems": [], "waited_ms": 5}',
    },
    "/odd/printers/print/confirm": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "printer": "P", "outcome": "printed", "problems": [], "waited_ms": 5}',
    },
    "/spool/printers/print/confirm": {
      status: 502,
      type: "application/json",
      body: '{"ok": false, "printer": "P", "error": "spooler did not confirm: the job may still print"}',
    },
    "/badjson/print": { status: 400, type: "text/plain", body: "invalid json: Expecting value: line 1 column 1 (char 0)" },
    "/nohost/health": {
      status: 200,
      type: "application/json",
      body: '{"ok": true, "version": "1.1.3", "default_ip": "", "default_port": 9100}',
    },
  };
  return table[path] ?? { status: 404, body: "<html>nothing here</html>" };
}

/** The table: [name, call, check(outcome)]. */
export function cases(world) {
  const { printer, troubled, agent, bare, badPort, stopped, locked, brokenPolicy, blackhole, silent, odd, refusedPort } =
    world;
  const { kit, kitRefusing, kitNoSpooler, kitOld, kitConfirm } = world;
  const at = (url, extra = {}) => ({ url, ...extra });
  const failsWith = (code, status = null, text = null) => (outcome) => {
    assert.equal(outcome.value, undefined, `resolved with ${JSON.stringify(outcome.value)}`);
    assert.equal(outcome.error.name, "PrintAgentError", outcome.error.message);
    assert.ok(outcome.error.isPrintAgentError);
    assert.ok(outcome.error.isBranded);
    assert.equal(outcome.error.code, code, outcome.error.message);
    // Whoever answered, the message is words of a readable length, never a body.
    assert.ok(outcome.error.message.length <= 400, outcome.error.message);
    assert.doesNotMatch(outcome.error.message, /^[{<]|[\u0000-\u001f]/);
    assert.equal(outcome.error.status, status);
    if (typeof text === "function") text(outcome.error.text);
    else assert.equal(outcome.error.text, text);
  };
  const startsWith = (prefix) => (text) => assert.ok(text.startsWith(prefix) && text.length > prefix.length, text);
  const resolves = (expected) => (outcome) => {
    assert.equal(outcome.error, undefined, outcome.error?.message);
    assert.deepEqual(outcome.value, expected);
  };
  const target = { ip: "127.0.0.1", port: printer.port };
  const cancelled = (outcome) => {
    assert.equal(outcome.value, undefined, `resolved with ${JSON.stringify(outcome.value)}`);
    assert.ok(outcome.error.isReason, `rejected with ${outcome.error.name}: ${outcome.error.message}`);
  };
  const timesOutAfter = (ms) => (outcome) => {
    failsWith("timeout")(outcome);
    assert.match(outcome.error.message, new RegExp(`within ${ms} ms`));
  };
  // A job whose JSON body is exactly the agent's 524288 bytes.
  const head = JSON.stringify({ ...target, zpl: "" }).length;
  const fullJob = { ...target, zpl: `^XA${"Z".repeat(524288 - head - 6)}^XZ` };
  const ready = { ok: true, ip: "127.0.0.1", port: printer.port, ready: true, problems: [], warnings: [], formatsInBuffer: 0, labelsRemaining: 0 };
  const installed = (extra = {}) => ({ options: at(kit.url), ...extra });
  return [
    [
      "health maps the agent's payload to JavaScript names",
      { options: at(agent.url), method: "health" },
      resolves({ ok: true, version: fixture.VERSION, host: "127.0.0.1", port: agent.port, defaultIp: "127.0.0.1", defaultPort: printer.port }),
    ],
    [
      "features of the agent: its version and every route",
      { options: at(agent.url), method: "features" },
      resolves({ version: fixture.VERSION, routes: ["/health", "/probe", "/print", "/status", "/printers", "/printers/print", "/printers/status", "/print/confirm", "/printers/print/confirm"] }),
    ],
    [
      "features of an agent from before the later routes: the first three",
      { options: at(kitOld.url), method: "features" },
      resolves({ version: "1.1.3", routes: ["/health", "/probe", "/print"] }),
    ],
    [
      "features of a stopped agent: agent-unreachable",
      { options: at(stopped.url), method: "features" },
      failsWith("agent-unreachable"),
    ],
    [
      "null for every option and call option is the default, as a form's absent fields give them",
      { options: { url: agent.url, timeoutMs: null, contentType: null }, method: "probe", args: { ...target, printer: null }, call: { signal: null, timeoutMs: null } },
      resolves({ ok: true, ip: "127.0.0.1", port: printer.port, message: "printer reachable" }),
    ],
    [
      "print with a form's empty printer field beside the address: the address, as the agent reads it",
      { options: at(agent.url), method: "print", args: { ...target, printer: "", zpl: "^XA^XZ" } },
      resolves(null),
    ],
    [
      "health without a default printer",
      { options: at(bare.url), method: "health" },
      resolves({ ok: true, version: fixture.VERSION, host: "127.0.0.1", port: bare.port, defaultIp: "", defaultPort: 9100 }),
    ],
    [
      "probe of a printer that takes the connection",
      { options: at(agent.url), method: "probe", args: target },
      resolves({ ok: true, ip: "127.0.0.1", port: printer.port, message: "printer reachable" }),
    ],
    [
      "probe of the default printer",
      { options: at(agent.url), method: "probe", args: {} },
      resolves({ ok: true, ip: "127.0.0.1", port: printer.port, message: "printer reachable" }),
    ],
    [
      "probe of a refused port resolves with the agent's hint",
      { options: at(agent.url), method: "probe", args: { ip: "127.0.0.1", port: refusedPort } },
      resolves({ ok: false, ip: "127.0.0.1", port: refusedPort, error: "refused", hint: HINT_REFUSED }),
    ],
    [
      "probe with no address anywhere gets a hint of the module's own",
      { options: at(bare.url), method: "probe", args: {} },
      resolves({ ok: false, error: "missing ip", hint: "No printer address: give one, or set default_ip in zpl_agent_config.json." }),
    ],
    [
      "probe with the default port out of range",
      { options: at(badPort.url), method: "probe", args: { ip: "127.0.0.1" } },
      resolves({ ok: false, error: "invalid port" }),
    ],
    [
      "print without an address anywhere: missing-ip",
      { options: at(bare.url), method: "print", args: { zpl: "^XA^XZ" } },
      failsWith("missing-ip", 400, "missing ip (set in Halvora or zpl_agent_config.json)"),
    ],
    [
      "print with the default port out of range: invalid-port",
      { options: at(badPort.url), method: "print", args: { ip: "127.0.0.1", zpl: "^XA^XZ" } },
      failsWith("invalid-port", 400, "invalid port"),
    ],
    [
      "print of a blank job: missing-zpl",
      { options: at(agent.url), method: "print", args: { ...target, zpl: " \r\n\t " } },
      failsWith("missing-zpl", 400, "missing zpl"),
    ],
    [
      "print of a job beyond the agent's 524288-byte body cap: job-too-large, before any request",
      { options: at(stopped.url), method: "print", args: { ...target, zpl: "Z".repeat(524288) } },
      failsWith("job-too-large"),
    ],
    [
      "print of a job whose UTF-8 form passes the cap, though its length does not: job-too-large",
      { options: at(stopped.url), method: "print", args: { ...target, zpl: "é".repeat(262200) } },
      failsWith("job-too-large"),
    ],
    [
      "print of a job whose request is exactly the agent's 524288 bytes: sent",
      { options: at(agent.url), method: "print", args: fullJob },
      resolves(null),
    ],
    [
      "a 400 invalid json answer: invalid-json",
      { options: at(odd.badjson.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("invalid-json", 400, startsWith("invalid json: ")),
    ],
    [
      "a health answer without host and port: agent-error",
      { options: at(odd.nohost.url), method: "health" },
      failsWith("agent-error", 200, '{"ok": true, "version": "1.1.3", "default_ip": "", "default_port": 9100}'),
    ],
    [
      "probe(null): the default printer",
      { options: at(agent.url), method: "probe", args: null },
      resolves({ ok: true, ip: "127.0.0.1", port: printer.port, message: "printer reachable" }),
    ],
    [
      "health with null options",
      { options: at(bare.url), method: "health", call: null },
      resolves({ ok: true, version: fixture.VERSION, host: "127.0.0.1", port: bare.port, defaultIp: "", defaultPort: 9100 }),
    ],
    [
      "a call's own timeoutMs: timeout after it, not after the agent's",
      { options: at(silent.url), method: "health", call: { timeoutMs: 300 } },
      timesOutAfter(300),
    ],
    [
      "a call's own timeoutMs replaces the agent's for that call",
      { options: at(agent.url, { timeoutMs: 300 }), method: "print", args: { ip: "127.0.0.1", port: blackhole.port, zpl: "^XA^XZ" }, call: { timeoutMs: 10000 } },
      failsWith("printer-timeout", 502, "socket timeout connecting to printer"),
    ],
    [
      "a signal aborted before the call: its reason, and nothing is sent",
      { options: at(stopped.url), method: "print", args: { ...target, zpl: "^XA^XZ" }, abort: "before" },
      cancelled,
    ],
    [
      "a signal aborted while the agent has not answered: its reason, at once",
      { options: at(silent.url), method: "probe", args: target, abort: 200 },
      cancelled,
    ],
    [
      "a signal aborted while the agent waits for the printer: its reason, at once",
      { options: at(agent.url), method: "status", args: { ip: "127.0.0.1", port: blackhole.port }, abort: 200 },
      cancelled,
    ],
    [
      "health aborted before the call: its reason",
      { options: at(agent.url), method: "health", abort: "before" },
      cancelled,
    ],
    [
      "access aborted before the call: its reason",
      { options: at(agent.url), method: "access", abort: "before" },
      cancelled,
    ],
    [
      "status of a ready printer",
      { options: at(agent.url), method: "status", args: target },
      resolves(ready),
    ],
    [
      "status(null): the default printer",
      { options: at(agent.url), method: "status", args: null },
      resolves(ready),
    ],
    [
      "status of a printer out of labels with its head open and work in it",
      { options: at(agent.url), method: "status", args: { ip: "127.0.0.1", port: troubled.port } },
      resolves({
        ok: true,
        ip: "127.0.0.1",
        port: troubled.port,
        ready: false,
        problems: ["paper-out", "head-open"],
        warnings: [],
        formatsInBuffer: 2,
        labelsRemaining: 3,
      }),
    ],
    [
      "status of a refused port resolves with the agent's hint",
      { options: at(agent.url), method: "status", args: { ip: "127.0.0.1", port: refusedPort } },
      resolves({ ok: false, ip: "127.0.0.1", port: refusedPort, error: "refused", hint: HINT_REFUSED }),
    ],
    [
      "status with no address anywhere gets the module's hint",
      { options: at(bare.url), method: "status", args: {} },
      resolves({ ok: false, error: "missing ip", hint: "No printer address: give one, or set default_ip in zpl_agent_config.json." }),
    ],
    [
      "status of a device that never answers: no status (5 s), with a hint",
      { options: at(agent.url), method: "status", args: { ip: "127.0.0.1", port: silent.port } },
      (outcome) => {
        assert.equal(outcome.error, undefined, outcome.error?.message);
        const { hint, ...rest } = outcome.value;
        assert.deepEqual(rest, { ok: false, ip: "127.0.0.1", port: silent.port, error: "no status" });
        assert.equal(typeof hint, "string");
      },
    ],
    [
      "status of a printer that the policy does not allow: printer-not-allowed",
      { options: at(locked.url), method: "status", args: target },
      failsWith(
        "printer-not-allowed",
        403,
        `{"ok": false, "ip": "127.0.0.1", "port": ${printer.port}, "error": "printer not allowed"}`,
      ),
    ],
    [
      "status with an unusable policy file: policy-error",
      { options: at(brokenPolicy.url), method: "status", args: target },
      failsWith("policy-error", 403, '{"ok": false, "error": "policy unreadable"}'),
    ],
    [
      "status from an agent without the question: agent-too-old",
      { options: at(kitOld.url), method: "status", args: target },
      failsWith("agent-too-old", 404, "not found"),
    ],
    [
      "a status answer with a code this module does not know, a warning and counts not given: passed through",
      { options: at(kit.url), method: "status", args: { ip: "127.0.0.1" } },
      resolves({
        ok: true,
        ip: "127.0.0.1",
        port: 9100,
        ready: false,
        problems: ["paper-out", "printer-on-fire"],
        warnings: ["paper-near-end"],
        formatsInBuffer: null,
        labelsRemaining: null,
      }),
    ],
    [
      "a status answer with a count past what any printer gives: agent-error",
      { options: at(odd.spool.url), method: "status", args: target },
      failsWith("agent-error", 200, startsWith('{"ok": true')),
    ],
    [
      "printers(): the installed printers in the spooler's order",
      installed({ method: "printers" }),
      resolves({ ok: true, printers: [{ name: "Shipping Labels (USB)", default: true }, { name: "Office Laser", default: false }] }),
    ],
    [
      "printers() where the machine has no spooler: resolves with the agent's answer",
      { options: at(kitNoSpooler.url), method: "printers" },
      resolves({ ok: false, error: "no spooler", hint: "start the system's print spooler (the Print Spooler service on Windows, CUPS on Linux)" }),
    ],
    [
      "printers() of an agent from before the route: agent-too-old",
      { options: at(kitOld.url), method: "printers" },
      failsWith("agent-too-old", 404, "not found"),
    ],
    [
      "printers() answered with a nameless printer: agent-error",
      { options: at(odd.unknown.url), method: "printers" },
      failsWith("agent-error", 200, startsWith('{"ok": true')),
    ],
    [
      "printers() answered without the default member: agent-error",
      { options: at(odd.odd.url), method: "printers" },
      failsWith("agent-error", 200, startsWith('{"ok": true')),
    ],
    [
      "printers() of a web server: agent-error",
      { options: at(odd.url), method: "printers" },
      failsWith("agent-error", 404, "<html>nothing here</html>"),
    ],
    [
      "print to an installed printer: sent",
      installed({ method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^FDusb^FS^XZ" } }),
      resolves(null),
    ],
    [
      "print to an installed printer the spooler does not know: printer-not-found, with its name",
      installed({ method: "print", args: { printer: "Nowhere", zpl: "^XA^XZ" } }),
      (outcome) => {
        failsWith("printer-not-found", 502, "printer not found")(outcome);
        assert.match(outcome.error.message, /"Nowhere"/);
        assert.equal(outcome.error.detail, "printer not found");
      },
    ],
    [
      "print to a name with U+0000: invalid-printer",
      installed({ method: "print", args: { printer: "Shipping\u0000Labels", zpl: "^XA^XZ" } }),
      failsWith("invalid-printer", 400, "invalid printer"),
    ],
    [
      "print to an installed printer where there is no spooler: spooler-error",
      { options: at(kitNoSpooler.url), method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      failsWith("spooler-error", 500, "spooler error: the print spooler cannot be reached"),
    ],
    [
      "status of an installed printer where there is no spooler: spooler-error",
      { options: at(kitNoSpooler.url), method: "status", args: { printer: "Shipping Labels (USB)" } },
      failsWith("spooler-error", 500, '{"ok": false, "printer": "Shipping Labels (USB)", "error": "spooler error: the print spooler cannot be reached"}'),
    ],
    [
      "print to an installed printer whose spooler did not confirm the job: spooler-unconfirmed, never a failure that nothing printed",
      { options: at(odd.unconfirmed.url), method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      (outcome) => {
        failsWith("spooler-unconfirmed", 502, "spooler did not confirm: the job may still print")(outcome);
        assert.match(outcome.error.message, /it may still print/);
      },
    ],
    [
      "print to an installed printer whose queue is full: queue-full",
      { options: at(odd.full.url), method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      failsWith("queue-full", 503, "queue full: 50 jobs wait for this printer"),
    ],
    [
      "printAndConfirm to an installed printer whose queue is full: queue-full",
      { options: at(odd.full.url), method: "printAndConfirm", args: { printer: "P", zpl: "^XA^XZ" } },
      failsWith("queue-full", 503, '{"ok": false, "printer": "P", "error": "queue full: 50 jobs wait for this printer"}'),
    ],
    [
      "print to an installed printer whose spooler fails: spooler-error, the system's text in the message",
      { options: at(odd.spool.url), method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      (outcome) => {
        failsWith("spooler-error", 500, "spooler error: The RPC server is unavailable.")(outcome);
        assert.match(outcome.error.message, /"Shipping Labels \(USB\)": The RPC server is unavailable\.$/);
      },
    ],
    [
      "print to an installed printer of an agent from before the route: agent-too-old",
      { options: at(kitOld.url), method: "print", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      failsWith("agent-too-old", 404, "not found"),
    ],
    [
      "status of an installed printer: the spooler's word",
      installed({ method: "status", args: { printer: "Office Laser" } }),
      resolves({ ok: true, printer: "Office Laser", ready: false, problems: ["paused"], jobsWaiting: 0 }),
    ],
    [
      "status of an installed printer the spooler does not know: resolves with the agent's answer",
      installed({ method: "status", args: { printer: "Nowhere" } }),
      resolves({ ok: false, printer: "Nowhere", error: "printer not found" }),
    ],
    [
      "status of an installed printer of an agent from before the route: agent-too-old",
      { options: at(kitOld.url), method: "status", args: { printer: "Office Laser" } },
      failsWith("agent-too-old", 404, "not found"),
    ],
    [
      "status of an installed printer answered with a negative job count: agent-error",
      { options: at(odd.spool.url), method: "status", args: { printer: "P" } },
      failsWith("agent-error", 200, startsWith('{"ok": true')),
    ],
    ...confirmCases({ kitConfirm, kitOld, kitRefusing, kitNoSpooler, odd, failsWith, resolves, timesOutAfter, cancelled, at }),
    ...agentConfirmCases({ ...world, failsWith, at }),
    [
      "an over-large job with a signal aborted before the call: the signal's reason",
      { options: at(stopped.url), method: "print", args: { ...target, zpl: "Z".repeat(524288) }, abort: "before" },
      cancelled,
    ],
    [
      "a 404 page on the status route: agent-error",
      { options: at(odd.url), method: "status", args: target },
      failsWith("agent-error", 404, "<html>nothing here</html>"),
    ],
    [
      "a status answer without the promised members: agent-error",
      { options: at(odd.odd.url), method: "status", args: target },
      failsWith("agent-error", 200, '{"ok": true, "ip": "127.0.0.1", "port": 9100, "ready": true}'),
    ],
    [
      "a status answer with a problem code that no agent writes: agent-error",
      { options: at(odd.unknown.url), method: "status", args: target },
      failsWith("agent-error", 200, startsWith('{"ok": true')),
    ],
    [
      "print to a refused port: printer-refused",
      { options: at(agent.url), method: "print", args: { ip: "127.0.0.1", port: refusedPort, zpl: "^XA^XZ" } },
      failsWith("printer-refused", 502, "connection refused (check printer IP/port)"),
    ],
    [
      "print to an address the resolver cannot take: printer-error",
      { options: at(agent.url), method: "print", args: { ip: "127.0.0.1\u0000", port: printer.port, zpl: "^XA^XZ" } },
      failsWith("printer-error", 500, startsWith("error: ")),
    ],
    [
      "print to a printer that never takes the connection: printer-timeout (5 s)",
      { options: at(agent.url), method: "print", args: { ip: "127.0.0.1", port: blackhole.port, zpl: "^XA^XZ" } },
      failsWith("printer-timeout", 502, "socket timeout connecting to printer"),
    ],
    [
      "an agent that is not running: agent-unreachable",
      { options: at(stopped.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("agent-unreachable"),
    ],
    [
      "health of an agent that is not running: agent-unreachable",
      { options: at(stopped.url), method: "health" },
      failsWith("agent-unreachable"),
    ],
    [
      "a listener that never answers: timeout",
      { options: at(silent.url, { timeoutMs: 300 }), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("timeout"),
    ],
    [
      "a web server's page on the health route: agent-error",
      { options: at(odd.url), method: "health" },
      failsWith("agent-error", 200, "<html><body>Welcome to nginx!</body></html>"),
    ],
    [
      "a health answer without the agent's members: agent-error",
      { options: at(odd.odd.url), method: "health" },
      failsWith("agent-error", 200, '{"ok": true}'),
    ],
    [
      "a proxy's 502 page on the probe route: agent-error, not a probe result",
      { options: at(odd.url), method: "probe", args: target },
      failsWith("agent-error", 502, "<html><body>502 Bad Gateway</body></html>"),
    ],
    [
      "a 200 probe answer that says ok false: agent-error",
      { options: at(odd.odd.url), method: "probe", args: target },
      failsWith("agent-error", 200, '{"ok": false, "error": "refused"}'),
    ],
    [
      "a 200 that is not sent: agent-error, never success",
      { options: at(odd.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("agent-error", 200, "OK"),
    ],
    [
      "a 400 text that the agent never writes: agent-error",
      { options: at(odd.odd.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("agent-error", 400, "missing zpl, says who"),
    ],
    [
      "print to a printer that the policy does not allow: printer-not-allowed",
      { options: at(locked.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("printer-not-allowed", 403, "printer not allowed"),
    ],
    [
      "probe of a printer that the policy does not allow: printer-not-allowed, not a probe result",
      { options: at(locked.url), method: "probe", args: target },
      failsWith(
        "printer-not-allowed",
        403,
        `{"ok": false, "ip": "127.0.0.1", "port": ${printer.port}, "error": "printer not allowed"}`,
      ),
    ],
    [
      "print with an unusable policy file: policy-error",
      { options: at(brokenPolicy.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("policy-error", 403, "policy unreadable"),
    ],
    [
      "probe with an unusable policy file: policy-error",
      { options: at(brokenPolicy.url), method: "probe", args: target },
      failsWith("policy-error", 403, '{"ok": false, "error": "policy unreadable"}'),
    ],
    [
      "health from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "health" },
      failsWith("origin-not-allowed", 403, "origin not allowed"),
    ],
    [
      "probe from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "probe", args: target },
      failsWith("origin-not-allowed", 403, '{"ok": false, "error": "origin not allowed"}'),
    ],
    [
      "print from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("origin-not-allowed", 403, "origin not allowed"),
    ],
    [
      "status from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "status", args: target },
      failsWith("origin-not-allowed", 403, '{"ok": false, "error": "origin not allowed"}'),
    ],
    [
      "printers() from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "printers" },
      failsWith("origin-not-allowed", 403, '{"ok": false, "error": "origin not allowed"}'),
    ],
    [
      "status of an installed printer from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "status", args: { printer: "Shipping Labels (USB)" } },
      failsWith("origin-not-allowed", 403, '{"ok": false, "error": "origin not allowed"}'),
    ],
    [
      "a 403 probe answer that the agent never writes: agent-error",
      { options: at(odd.denied.url), method: "probe", args: target },
      failsWith("agent-error", 403, '{"ok": false, "error": "forbidden"}'),
    ],
    [
      "a 403 page: agent-error",
      { options: at(odd.denied.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("agent-error", 403, "<html>Forbidden</html>"),
    ],
    [
      "a 500 without the agent's error prefix: agent-error",
      { options: at(odd.crash.url), method: "print", args: { ...target, zpl: "^XA^XZ" } },
      failsWith("agent-error", 500, "Internal Server Error"),
    ],
  ];
}

/** The cases of printAndConfirm(): every outcome resolves, the rest as print() rejects. */
function confirmCases({ kitConfirm, kitOld, kitRefusing, kitNoSpooler, odd, failsWith, resolves, timesOutAfter, cancelled, at }) {
  const on = (name) => ({ ip: "127.0.0.1", port: CONFIRM_PORTS[name], zpl: "^XA^PQ3^XZ", labels: 3 });
  const confirm = (args, extra = {}) => ({ options: at(kitConfirm.url), method: "printAndConfirm", args, ...extra });
  const network = (outcome, labelsPrinted, problems = [], waitedMs = 0) => ({ outcome, labels: 3, labelsPrinted, problems, waitedMs });
  const queue = (outcome, problems = [], waitedMs = 0) => ({ outcome, problems, waitedMs });
  return [
    ["printAndConfirm: printed, every label counted", confirm(on("ready")), resolves(network("printed", 3))],
    [
      "printAndConfirm: a printer out of labels before the job resolves not-sent, nothing sent",
      confirm(on("outOfLabels")),
      resolves(network("not-sent", 0, ["paper-out"])),
    ],
    ["printAndConfirm: failed after one label, with the problem", confirm(on("failed")), resolves(network("failed", 1, ["paper-out"], 50))],
    ["printAndConfirm: a printer that cannot count: unconfirmed, null", confirm(on("uncounted")), resolves(network("unconfirmed", null))],
    ["printAndConfirm: counted short of the labels: unconfirmed, the count", confirm(on("short")), resolves(network("unconfirmed", 2))],
    [
      "printAndConfirm: still printing at the limit: timeout, the job's follow time",
      confirm({ ...on("timeout"), timeoutMs: 4000 }),
      resolves(network("timeout", 1, [], 4000)),
    ],
    [
      "printAndConfirm: a printer that gives no status resolves not-sent with /status's words",
      confirm(on("silent")),
      (outcome) => {
        assert.equal(outcome.error, undefined, outcome.error?.message);
        const { hint, ...rest } = outcome.value;
        assert.deepEqual(rest, { ...network("not-sent", 0), error: "no status" });
        assert.equal(typeof hint, "string");
      },
    ],
    [
      "printAndConfirm: a refused port rejects as print() does: printer-refused",
      confirm(on("refusing")),
      failsWith("printer-refused", 502, (text) => assert.match(text, /"error": "refused"/)),
    ],
    [
      "printAndConfirm: the call's limit covers the follow time (a 300 ms call, a job followed for 1 s, answered after 600 ms)",
      confirm({ ...on("slow"), labels: 1, timeoutMs: 1000 }, { call: { timeoutMs: 300 } }),
      resolves({ outcome: "printed", labels: 1, labelsPrinted: 1, problems: [], waitedMs: 600 }),
    ],
    [
      "printAndConfirm: past the call's limit and the follow time: timeout after both",
      confirm({ ...on("slower"), timeoutMs: 1000 }, { call: { timeoutMs: 300 } }),
      timesOutAfter(1300),
    ],
    [
      "printAndConfirm aborted while the printer prints: the signal's reason",
      confirm({ ...on("slower"), timeoutMs: 5000 }, { abort: 200 }),
      cancelled,
    ],
    ["printAndConfirm of a blank job: missing-zpl", confirm({ ...on("ready"), zpl: "  " }), failsWith("missing-zpl", 400, '{"ok": false, "error": "missing zpl"}')],
    [
      "printAndConfirm without an address anywhere: missing-ip",
      { options: at(kitNoSpooler.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("missing-ip", 400, '{"ok": false, "error": "missing ip (set in Halvora or zpl_agent_config.json)"}'),
    ],
    [
      "printAndConfirm from an origin that the agent refuses: origin-not-allowed",
      { options: at(kitRefusing.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("origin-not-allowed", 403, '{"ok": false, "error": "origin not allowed"}'),
    ],
    [
      "printAndConfirm of an agent from before the route: agent-too-old",
      { options: at(kitOld.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("agent-too-old", 404, "not found"),
    ],
    [
      "printAndConfirm to an installed printer of an agent from before the route: agent-too-old",
      { options: at(kitOld.url), method: "printAndConfirm", args: { printer: "P", zpl: "^XA^XZ" } },
      failsWith("agent-too-old", 404, "not found"),
    ],
    ["printAndConfirm to an installed printer: delivered", confirm({ printer: "Shipping Labels (USB)", zpl: "^XA^XZ" }), resolves(queue("delivered"))],
    [
      "printAndConfirm to a paused queue: not-sent, the queue's problem",
      confirm({ printer: "Paused Queue", zpl: "^XA^XZ" }),
      resolves(queue("not-sent", ["paused"])),
    ],
    ["printAndConfirm to a queue that fails the job: failed", confirm({ printer: "Jammed", zpl: "^XA^XZ" }), resolves(queue("failed", ["paper-jam"]))],
    ["printAndConfirm to a queue that never finishes: timeout", confirm({ printer: "Never Done", zpl: "^XA^XZ" }), resolves(queue("timeout", [], 50))],
    [
      "printAndConfirm to an installed printer the spooler does not know: printer-not-found",
      confirm({ printer: "Nowhere", zpl: "^XA^XZ" }),
      failsWith("printer-not-found", 502, '{"ok": false, "printer": "Nowhere", "error": "printer not found"}'),
    ],
    [
      "printAndConfirm to an installed printer where there is no spooler: spooler-error",
      { options: at(kitNoSpooler.url), method: "printAndConfirm", args: { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" } },
      failsWith("spooler-error", 500, (text) => assert.match(text, /"error": "spooler error: /)),
    ],
    [
      "printAndConfirm where the spooler could not say what became of the job: timeout, never failed",
      { options: at(odd.spool.url), method: "printAndConfirm", args: { printer: "P", zpl: "^XA^XZ" } },
      (outcome) => {
        assert.equal(outcome.error, undefined, outcome.error?.message);
        assert.equal(outcome.value.outcome, "timeout");
        assert.deepEqual(outcome.value.problems, []);
      },
    ],
    [
      "a confirm answer with an outcome that no agent gives: agent-error",
      { options: at(odd.odd.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("agent-error", 200, (text) => assert.match(text, /"exploded"/)),
    ],
    [
      "a confirm answer printed without a count: agent-error",
      { options: at(odd.unknown.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("agent-error", 200, (text) => assert.match(text, /"labels_printed": null/)),
    ],
    [
      "an installed printer's confirm answered with a network printer's outcome: agent-error",
      { options: at(odd.odd.url), method: "printAndConfirm", args: { printer: "P", zpl: "^XA^XZ" } },
      failsWith("agent-error", 200, (text) => assert.match(text, /"printed"/)),
    ],
    [
      "a web server's page on the confirm route: agent-error",
      { options: at(odd.url), method: "printAndConfirm", args: { zpl: "^XA^XZ" } },
      failsWith("agent-error", 404, "<html>nothing here</html>"),
    ],
  ];
}

/** printAndConfirm() at the real agent, which follows the job at the fake printers. */
function agentConfirmCases({ agent, troubled, confirming, refusedPort, failsWith, at }) {
  const { counting, uncounting, failing, holding } = confirming;
  const job = (printer, extra = {}) => ({ ip: "127.0.0.1", port: printer.port, zpl: "^XA^FDBox^FS^PQ3^XZ", labels: 3, ...extra });
  // Each world runs the table once: the failing and the holding printer's
  // one job is this table's.
  const confirm = (args) => ({ options: at(agent.url), method: "printAndConfirm", args });
  // An outcome as the agent answered it; waitedMs is the printer's own time.
  const answered = (expected, maxWaitedMs) => (outcome) => {
    assert.equal(outcome.error, undefined, outcome.error?.message);
    const { waitedMs, ...rest } = outcome.value;
    assert.deepEqual(rest, expected);
    assert.ok(Number.isInteger(waitedMs) && waitedMs <= maxWaitedMs, `waitedMs ${waitedMs}`);
  };
  return [
    [
      "printAndConfirm at the agent: a printer that counts its labels: printed, the counter's rise",
      confirm(job(counting)),
      answered({ outcome: "printed", labels: 3, labelsPrinted: 3, problems: [] }, 3000),
    ],
    [
      "printAndConfirm at the agent: a printer with problems before the job: not-sent, nothing sent",
      confirm(job(troubled)),
      (outcome) => {
        answered({ outcome: "not-sent", labels: 3, labelsPrinted: 0, problems: ["paper-out", "head-open"] }, 0)(outcome);
        assert.equal(troubled.jobs.length, 0, "a job reached a printer that reported a problem");
      },
    ],
    [
      "printAndConfirm at the agent: a printer without a counter: unconfirmed once it is done",
      confirm(job(uncounting)),
      answered({ outcome: "unconfirmed", labels: 3, labelsPrinted: null, problems: [] }, 3000),
    ],
    [
      "printAndConfirm at the agent: out of labels after the first of three: failed, one label",
      confirm(job(failing)),
      answered({ outcome: "failed", labels: 3, labelsPrinted: 1, problems: ["paper-out"] }, 3000),
    ],
    [
      "printAndConfirm at the agent: a printer that holds the job past the limit: timeout",
      confirm(job(holding, { timeoutMs: 1000 })),
      answered({ outcome: "timeout", labels: 3, labelsPrinted: null, problems: [] }, 2000),
    ],
    [
      "printAndConfirm at the agent: a refused port: printer-refused, as print()",
      confirm(job({ port: refusedPort })),
      failsWith("printer-refused", 502, (text) => assert.match(text, /"error": "refused"/)),
    ],
  ];
}

/** Jobs whose bytes the printer must receive exactly, with both body types. */
export const JOBS = [
  ["a label with é and €", "^XA^FO50,50^A0N,40,40^FDCafé 3,50 €^FS^XZ"],
  ["leading and trailing white space and line ends", "\r\n  ^XA^FDx^FS^XZ\n\t "],
  ["a job of about 500 KB (495000 bytes)", `^XA^FD${"é€ZPL ".repeat(55000)}^FS^XZ`],
];
export const CONTENT_TYPES = ["text/plain;charset=UTF-8", "application/json"];

/** Prints every job with both content types and checks the printer's bytes. */
export async function checkJobs(world, call) {
  for (const contentType of CONTENT_TYPES) {
    for (const [name, zpl] of JOBS) {
      world.printer.clear();
      const outcome = await call({
        options: { url: world.agent.url, contentType },
        method: "print",
        args: { ip: "127.0.0.1", port: world.printer.port, zpl },
      });
      assert.deepEqual(outcome, { value: null }, `${name} (${contentType}): ${outcome.error?.message}`);
      const [bytes] = await world.printer.waitForJobs(1);
      assert.ok(bytes.equals(Buffer.from(zpl, "utf8")), `${name} (${contentType}): the printer got other bytes`);
    }
  }
}
