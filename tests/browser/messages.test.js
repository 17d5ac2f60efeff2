// The words of the module, in Node: every error code's message, with the
// agent's details and without; the sentences to show for every code of the
// declarations' unions; the brand that holds across copies of the module;
// and the one list of status codes, which the agent's table, the module, its
// declarations, its sentences and the docs each carry.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import * as zpl from "../../web/zpl-agent.js";
import { startFakeAgent } from "../../web/testing.js";
import { runCall, startWorld } from "./cases.js";
import { ERROR_BITS, REPO, STATUS_FLAGS, WARNING_BITS, extendedStatus, hostStatus } from "./fixture.js";

const MODULE = new URL("../../web/zpl-agent.js", import.meta.url).href;
const DECLARATIONS = fs.readFileSync(path.join(REPO, "web/zpl-agent.d.ts"), "utf8");
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The string members of `export type NAME = | "a" | "b";` in the declarations. */
function union(name) {
  // The comments between the members may quote other words.
  const code = DECLARATIONS.replace(/\/\*[\s\S]*?\*\//g, "");
  const match = new RegExp(`export type ${name} =([^;]*);`).exec(code);
  assert.ok(match, `no union ${name} in zpl-agent.d.ts`);
  return [...match[1].matchAll(/"([^"]+)"/g)].map((found) => found[1]);
}

describe("every error's message, in words", () => {
  let world, kit;
  before(async () => {
    world = await startWorld();
    kit = await startFakeAgent({ defaultIp: "127.0.0.1", defaultPort: 70000 });
    // At once: the wait of the agent's 5 s is no part of the message.
    world.kit.setPrinter("unreachable", { ip: "127.0.0.1", port: 9200 }, { delayMs: 0 });
    world.kit.setPrinter("refusing", { ip: "10.0.0.5", port: 9100 });
  });
  after(async () => {
    await kit?.stop();
    await world?.stop();
  });

  // [code, the agent's, the call, the message]: every code, with the
  // details the agent gave (the printer, the system's text) and without.
  const table = (w) => {
    const target = { ip: "127.0.0.1", port: w.printer.port };
    const at = (agent) => `at ${escape(agent.url)}`;
    return [
      ["missing-ip", w.bare, "print", { zpl: "^XA^XZ" },
        /^No printer was named, and the print agent has no default printer: give the printer's address, or set default_ip in zpl_agent_config\.json\.$/],
      ["invalid-port", w.badPort, "print", { ip: "127.0.0.1", zpl: "^XA^XZ" },
        /^The port of the printer at 127\.0\.0\.1 is outside 1 to 65535: correct default_port in zpl_agent_config\.json\.$/],
      ["invalid-port", kit, "print", { zpl: "^XA^XZ" },
        /^The port of the default printer is outside 1 to 65535/],
      ["missing-zpl", w.agent, "print", { ...target, zpl: " " }, /^The label is empty \(no ZPL, or only white space\): nothing was sent\.$/],
      ["invalid-json", w.odd.badjson, "print", { zpl: "^XA^XZ" },
        /^The print agent could not read the request \(Expecting value: line 1 column 1 \(char 0\)\)\.$/],
      ["job-too-large", w.stopped, "print", { zpl: "Z".repeat(600000) },
        /^The request would be 600010 bytes as sent; the print agent takes at most 524288\. Split the job into smaller ones\.$/],
      ["printer-timeout", w.kit, "print", { ip: "127.0.0.1", port: 9200, zpl: "^XA^XZ" },
        /^The printer at 127\.0\.0\.1:9200 did not take the connection, or the whole job, within 5 seconds: check its address, power and network\.$/],
      ["printer-refused", w.agent, "print", { ip: "127.0.0.1", port: w.refusedPort, zpl: "^XA^XZ" },
        new RegExp(`^Nothing listens on the port of the printer at 127\\.0\\.0\\.1:${w.refusedPort}: check its address and port \\(label printers use 9100\\)\\.$`)],
      ["printer-refused", w.kit, "print", { ip: "10.0.0.5", zpl: "^XA^XZ" }, /^Nothing listens on the port of the printer at 10\.0\.0\.5:/],
      ["printer-error", w.agent, "print", { ...target, ip: "127.0.0.1\u0000", zpl: "^XA^XZ" },
        new RegExp(`^The print agent could not send to the printer at 127\\.0\\.0\\.1:${w.printer.port}: [^:]+\\.$`)],
      ["invalid-printer", w.kit, "print", { printer: "x".repeat(1100), zpl: "^XA^XZ" },
        /^The print agent does not take the printer name "x{79}…": a name is at most 1,024 bytes, without U\+0000\.$/],
      ["printer-not-found", w.kit, "print", { printer: "Nowhere", zpl: "^XA^XZ" },
        /^No printer named "Nowhere" is installed on the print agent's computer\.$/],
      ["spooler-error", w.odd.spool, "print", { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" },
        /^The system's print spooler failed for the printer "Shipping Labels \(USB\)": The RPC server is unavailable\.$/],
      ["spooler-error", w.kitNoSpooler, "status", { printer: "Shipping Labels (USB)" },
        /^The system's print spooler failed for the printer "Shipping Labels \(USB\)": the print spooler cannot be reached\.$/],
      ["spooler-unconfirmed", w.odd.unconfirmed, "print", { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" },
        /^The system's print spooler took the label for the printer "Shipping Labels \(USB\)" but confirmed neither its end nor its cancellation in time: it may still print, so look at the printer before sending it again\.$/],
      ["queue-full", w.odd.full, "print", { printer: "Shipping Labels (USB)", zpl: "^XA^XZ" },
        /^The print queue of the printer "Shipping Labels \(USB\)" already holds the most labels the print agent lets wait \(it prints none of them\): check that the printer is on and connected\.$/],
      // Node sends no Origin: "this page"; a browser names the site.
      ["origin-not-allowed", w.kitRefusing, "print", { zpl: "^XA^XZ" }, /^The print agent's administrator has not allowed this page to use it\.$/],
      ["printer-not-allowed", w.locked, "print", { ...target, zpl: "^XA^XZ" },
        new RegExp(`^The print agent's administrator has not allowed printing to the printer at 127\\.0\\.0\\.1:${w.printer.port}\\.$`)],
      // The probe's refusal names the printer as the agent resolved it.
      // A refused question says so: nothing was to be printed.
      ["printer-not-allowed", w.locked, "probe", { ip: "127.0.0.1" },
        /^The print agent's administrator has not allowed asking whether the printer at 127\.0\.0\.1:9100 is reachable\.$/],
      ["printer-not-allowed", w.locked, "status", { ip: "127.0.0.1", port: 9100 },
        /^The print agent's administrator has not allowed asking the printer at 127\.0\.0\.1:9100 for its state\.$/],
      ["policy-error", w.brokenPolicy, "print", { ...target, zpl: "^XA^XZ" },
        /^The print agent's policy file cannot be used, so the agent refuses every call until an administrator repairs it; the agent's log says why\.$/],
      ["agent-too-old", w.kitOld, "status", target, new RegExp(`^The print agent ${at(w.kitOld)} cannot ask the printer for its state: install its current release\\.$`)],
      ["agent-too-old", w.kitOld, "printers", undefined, /cannot list the installed printers: install its current release\.$/],
      ["agent-too-old", w.kitOld, "print", { printer: "P", zpl: "^XA^XZ" }, /cannot print to installed printers: install its current release\.$/],
      ["agent-too-old", w.kitOld, "printAndConfirm", { zpl: "^XA^XZ" }, /cannot confirm a print: install its current release\.$/],
      ["agent-too-old", w.kitOld, "printAndConfirm", { printer: "P", zpl: "^XA^XZ" },
        /cannot confirm a print to an installed printer: install its current release\.$/],
      ["agent-error", w.odd, "print", { zpl: "^XA^XZ" }, new RegExp(`^Something other than the print agent answered ${at(w.odd)} \\(HTTP 200\\)\\.$`)],
      ["agent-unreachable", w.stopped, "health", undefined, new RegExp(`^The print agent did not answer ${at(w.stopped)}: is it running\\?$`)],
      ["timeout", w.silent, "health", undefined, /^The print agent did not answer within 200 ms\.$/],
    ];
  };

  test("each code's message names what happened and where, never the agent's raw answer", async (t) => {
    const seen = new Set();
    for (const [code, agent, method, args, expected] of table(world)) {
      await t.test(`${code} (${method})`, async () => {
        const call = code === "timeout" ? { timeoutMs: 200 } : undefined;
        const outcome = await runCall(MODULE, { options: { url: agent.url }, method, args, call });
        assert.equal(outcome.error?.code, code, JSON.stringify(outcome));
        assert.match(outcome.error.message, expected);
        assert.ok(outcome.error.message.length <= 400);
        // The agent's own text stays at hand when the agent answered.
        if (outcome.error.status !== null && code !== "agent-error") assert.equal(typeof outcome.error.detail, "string");
        seen.add(code);
      });
    }
    const codes = union("PrintAgentErrorCode");
    // browser-blocked needs a browser: browser.test.js and lna.test.js.
    assert.deepEqual(codes.filter((code) => !seen.has(code)), ["browser-blocked"]);
  });

  test("a message repeats at most a readable part of a name or a system's text, without control characters", async () => {
    const outcome = await runCall(MODULE, {
      options: { url: world.odd.spool.url },
      method: "print",
      args: { printer: `Line\r\nbreak\u0007${"é".repeat(500)}`, zpl: "^XA^XZ" },
    });
    assert.equal(outcome.error.code, "spooler-error");
    assert.match(outcome.error.message, /^The system's print spooler failed for the printer "Line break é+…": The RPC/);
    assert.ok(outcome.error.message.length < 300, outcome.error.message);
  });
});

describe("the sentences to show", () => {
  const cases = [
    ["PrinterProblem", zpl.describeProblem, zpl.PROBLEM_TEXTS],
    ["SpoolerProblem", zpl.describeProblem, zpl.PROBLEM_TEXTS],
    ["PrinterWarning", zpl.describeWarning, zpl.WARNING_TEXTS],
    ["PrintAgentErrorCode", zpl.describeError, zpl.ERROR_TEXTS],
  ];
  for (const [name, describeCode, texts] of cases) {
    test(`every code of ${name} has a sentence of its own`, () => {
      const codes = union(name);
      assert.ok(codes.length >= 4, `${name}: ${codes}`);
      for (const code of codes) {
        const sentence = describeCode(code);
        assert.notEqual(sentence, texts["*"], `${code} has no sentence`);
        assert.match(sentence, /^[A-Z].*[.?]$/, code);
      }
      assert.equal(new Set(codes.map((code) => describeCode(code))).size, codes.length, `${name}: two codes read the same`);
    });
  }

  test("the tables hold no sentence for a code outside the unions", () => {
    const known = (names) => new Set(names.flatMap(union).concat("*"));
    assert.deepEqual(Object.keys(zpl.PROBLEM_TEXTS).filter((code) => !known(["PrinterProblem", "SpoolerProblem"]).has(code)), []);
    assert.deepEqual(Object.keys(zpl.WARNING_TEXTS).filter((code) => !known(["PrinterWarning"]).has(code)), []);
    // browser-asking is the sentence of two codes while the browser asks.
    assert.deepEqual(Object.keys(zpl.ERROR_TEXTS).filter((code) => !known(["PrintAgentErrorCode"]).has(code)), ["browser-asking"]);
    assert.deepEqual(Object.keys(zpl.STATUS_ERROR_TEXTS).filter((code) => !known(["ProbeError", "StatusError", "ResultError"]).has(code)), []);
  });

  test("an unknown code, or anything that is not a code, gets the generic sentence and never throws", () => {
    for (const odd of ["printer-on-fire", "*", "", "__proto__", "toString", undefined, null, 42, {}, new Error("x")]) {
      assert.equal(zpl.describeProblem(odd), zpl.PROBLEM_TEXTS["*"]);
      assert.equal(zpl.describeWarning(odd), zpl.WARNING_TEXTS["*"]);
      assert.equal(zpl.describeError(odd), zpl.ERROR_TEXTS["*"]);
      assert.equal(zpl.describeStatusError(odd), zpl.STATUS_ERROR_TEXTS["*"]);
    }
  });

  // [function, its English table, a code the table has]: a partial table
  // from plain JavaScript, null, and a table that is not one.
  const DESCRIBERS = [
    [zpl.describeProblem, zpl.PROBLEM_TEXTS, "paused"],
    [zpl.describeWarning, zpl.WARNING_TEXTS, "clean-head"],
    [zpl.describeError, zpl.ERROR_TEXTS, "timeout"],
    [zpl.describeStatusError, zpl.STATUS_ERROR_TEXTS, "no status"],
  ];
  test("a partial table falls back to the module's sentence per code, never undefined; null is the English", () => {
    for (const [describe, english, code] of DESCRIBERS) {
      assert.equal(describe(code, {}), english[code], describe.name);
      assert.equal(describe(code, { "*": "(fr) *" }), english[code], describe.name);
      assert.equal(describe("printer-on-fire", { "*": "(fr) *" }), "(fr) *", describe.name);
      assert.equal(describe("printer-on-fire", {}), english["*"], describe.name);
      assert.equal(describe(code, { [code]: 42 }), english[code], describe.name);
      assert.equal(describe(code, null), english[code], describe.name);
      assert.equal(describe(code, { [code]: "(fr)" }), "(fr)", describe.name);
      for (const bad of ["fr", 42, [], true]) assert.throws(() => describe(code, bad), /texts must be a table/, describe.name);
    }
    // The issue's two calls.
    assert.equal(zpl.describeProblem("paused", { "paper-out": "Plus d'étiquettes." }), zpl.PROBLEM_TEXTS.paused);
    assert.equal(zpl.describeError("timeout", {}), zpl.ERROR_TEXTS.timeout);
  });

  test("describeStatusError takes a result that is not ok, or its error, for every word of the agent", () => {
    for (const word of [...union("ProbeError"), ...union("StatusError"), ...union("ResultError")]) {
      assert.ok(Object.hasOwn(zpl.STATUS_ERROR_TEXTS, word), word);
      assert.equal(zpl.describeStatusError({ ok: false, error: word }), zpl.STATUS_ERROR_TEXTS[word]);
    }
    assert.equal(zpl.describeStatusError("timeout"), "The printer did not answer — check its address, power and network.");
    assert.notEqual(zpl.describeStatusError("timeout"), zpl.describeError("timeout"));
  });

  test("a timeout or agent-unreachable seen while the browser asked tells the person to choose Allow", () => {
    for (const code of ["timeout", "agent-unreachable"]) {
      const asking = new zpl.PrintAgentError(code, "m", { asking: true });
      assert.equal(asking.asking, true);
      assert.match(zpl.describeError(asking), /choose Allow/);
      assert.doesNotMatch(zpl.describeError(new zpl.PrintAgentError(code, "m")), /choose Allow/);
      assert.equal(zpl.describeError(asking, { ...zpl.ERROR_TEXTS, "browser-asking": "(de) Zulassen" }), "(de) Zulassen");
      // A table without the sentence: the module's.
      const { "browser-asking": _, ...older } = zpl.ERROR_TEXTS;
      assert.equal(zpl.describeError(asking, older), zpl.ERROR_TEXTS["browser-asking"]);
    }
    // Another code keeps its own sentence.
    assert.equal(zpl.describeError(new zpl.PrintAgentError("printer-refused", "m", { asking: true })), zpl.ERROR_TEXTS["printer-refused"]);
  });

  test("the spooler's sentence fits a status as well as a print: it names no label", () => {
    assert.doesNotMatch(zpl.describeError("spooler-error"), /label/);
  });

  test("describeError takes an error or its code; a table of another language replaces the English", () => {
    const error = new zpl.PrintAgentError("printer-refused", "refused");
    assert.equal(zpl.describeError(error), zpl.describeError("printer-refused"));
    const german = Object.fromEntries(Object.keys(zpl.ERROR_TEXTS).map((code) => [code, `(de) ${code}`]));
    assert.equal(zpl.describeError(error, german), "(de) printer-refused");
    assert.equal(zpl.describeError("printer-on-fire", german), "(de) *");
    const french = { ...zpl.WARNING_TEXTS, "paper-near-end": "Bientôt plus d'étiquettes — préparez un rouleau." };
    assert.equal(zpl.describeWarning("paper-near-end", french), "Bientôt plus d'étiquettes — préparez un rouleau.");
    assert.ok(Object.isFrozen(zpl.PROBLEM_TEXTS) && Object.isFrozen(zpl.PRINTER_PROBLEMS));
  });

  test("isPrintAgentError holds for an error of a second copy of the module, where instanceof does not", async () => {
    const copy = await import(`${MODULE}?second-copy`);
    assert.notEqual(copy.PrintAgentError, zpl.PrintAgentError);
    const error = new copy.PrintAgentError("agent-error", "x");
    assert.equal(error instanceof zpl.PrintAgentError, false);
    assert.equal(zpl.isPrintAgentError(error), true);
    assert.equal(zpl.describeError(error), zpl.ERROR_TEXTS["agent-error"]);
    for (const other of [new Error("x"), { code: "agent-error", name: "PrintAgentError" }, null, undefined, "agent-error"]) {
      assert.equal(zpl.isPrintAgentError(other), false);
    }
  });
});

// The agent's own table of the words its /status answer may hold; every
// other list is held equal to it, in order where the list has one.
function agentTable(name) {
  const file = path.join(REPO, "src/printer/status_words.h");
  assert.ok(fs.existsSync(file), "the agent's table src/printer/status_words.h is missing");
  const match = new RegExp(`${name}\\s*=\\s*\\{([^}]*)\\}`).exec(fs.readFileSync(file, "utf8"));
  assert.ok(match, `no ${name} in src/printer/status_words.h`);
  return [...match[1].matchAll(/"([^"]+)"/g)].map((found) => found[1]);
}

// The agent's words for an installed printer's queue: its PROBLEM_ texts
// in src/http/texts.h, in the order in which it tells them.
function agentQueueWords() {
  const file = path.join(REPO, "src/http/texts.h");
  assert.ok(fs.existsSync(file), "the agent's texts src/http/texts.h are missing");
  return [...fs.readFileSync(file, "utf8").matchAll(/\bPROBLEM_[A-Z_]+\s*=\s*"([^"]+)"/g)].map((found) => found[1]);
}

/**
 * The rows of the tables in a section of docs/web-developers.md whose first
 * column is a code in backticks: [code, the last column].
 */
function docsTable(heading) {
  const docs = fs.readFileSync(path.join(REPO, "docs/web-developers.md"), "utf8");
  const start = docs.indexOf(`\n${heading}\n`);
  assert.ok(start >= 0, `no section ${heading} in docs/web-developers.md`);
  const rest = docs.slice(start + heading.length + 2);
  const next = rest.search(/\n#{2,3} /);
  const section = next < 0 ? rest : rest.slice(0, next);
  return [...section.matchAll(/^\| `([a-z-]+)` \|.*\| ([^|]+) \|$/gm)].map((found) => [found[1], found[2]]);
}

describe("one list of status codes, checked", () => {
  const sorted = (codes) => [...codes].sort();
  for (const [kind, words, list, unionName, texts] of [
    ["problem", "PROBLEM_WORDS", zpl.PRINTER_PROBLEMS, "PrinterProblem", zpl.PROBLEM_TEXTS],
    ["warning", "WARNING_WORDS", zpl.PRINTER_WARNINGS, "PrinterWarning", zpl.WARNING_TEXTS],
  ]) {
    test(`every ${kind} code of the agent is in the module's list, its union and its sentences, and no other`, () => {
      const agent = agentTable(words);
      assert.ok(agent.length > 0);
      assert.deepEqual([...list], agent, "the module's list");
      assert.deepEqual(union(unionName), agent, "the union in zpl-agent.d.ts");
      // The example page shows the module's sentences (describeProblem, describeWarning).
      const own = Object.keys(texts).filter((code) => code !== "*" && !(kind === "problem" && zpl.SPOOLER_PROBLEMS.includes(code) && !agent.includes(code)));
      assert.deepEqual(sorted(own), sorted(agent), "the module's sentences");
    });
  }

  test("every problem word of an installed printer's queue is the module's, in its list, its union and its sentences", () => {
    const agent = agentQueueWords();
    assert.ok(agent.length > 0, "no PROBLEM_ texts in src/http/texts.h");
    assert.deepEqual([...zpl.SPOOLER_PROBLEMS], agent, "the module's list");
    assert.deepEqual(union("SpoolerProblem"), agent, "the union in zpl-agent.d.ts");
    for (const code of agent) assert.ok(Object.hasOwn(zpl.PROBLEM_TEXTS, code), `no sentence for ${code}`);
  });

  test("the docs' table lists exactly the agent's problems and warnings, in the module's words", () => {
    const agent = [...agentTable("PROBLEM_WORDS"), ...agentTable("WARNING_WORDS")];
    const rows = docsTable("### The printer's state in words");
    assert.deepEqual(rows.map(([code]) => code), agent, "the codes of the table in docs/web-developers.md");
    for (const [code, words] of rows) {
      const sentence = zpl.PRINTER_WARNINGS.includes(code) ? zpl.describeWarning(code) : zpl.describeProblem(code);
      assert.equal(words, sentence, `the docs' words for ${code}`);
    }
  });

  test("the docs' table of an installed printer's problems: the module's list, in its words", () => {
    const rows = docsTable("### Installed printers");
    assert.deepEqual(rows.map(([code]) => code), [...zpl.SPOOLER_PROBLEMS]);
    for (const [code, words] of rows) assert.equal(words, zpl.describeProblem(code), code);
  });
});

describe("the sentences of a confirmed print", () => {
  const network = (outcome, labelsPrinted, problems = [], extra = {}) => ({ outcome, labels: 3, labelsPrinted, problems, waitedMs: 2140, ...extra });
  const queue = (outcome, problems = [], waitedMs = 2140) => ({ outcome, problems, waitedMs });

  test("each outcome in the words a person reads", () => {
    for (const [result, sentence] of [
      [network("printed", 3), "Printed 3 labels."],
      [network("printed", 1, [], { labels: 1 }), "Printed 1 label."],
      // Another host printing at once makes the count rise further: said as counted.
      [network("printed", 5), "Printed 5 labels."],
      [network("not-sent", 0, ["paper-out"], { waitedMs: 0 }), "Not printed: out of labels — nothing was sent."],
      [network("not-sent", 0, ["head-open", "ribbon-out"], { waitedMs: 0 }), "Not printed: print head open, out of ribbon — nothing was sent."],
      [network("not-sent", 0, [], { waitedMs: 0, error: "no status" }), "Not printed: the printer did not say whether it is ready — nothing was sent."],
      [network("failed", 1, ["paper-out"]), "Stopped after 1 of 3 labels: out of labels."],
      [network("failed", 0, ["head-open"], { labels: 1 }), "Stopped: print head open."],
      [network("failed", null, ["paused"]), "Stopped: paused."],
      [network("unconfirmed", null), "Sent; the printer cannot count labels, so it was not confirmed."],
      [network("unconfirmed", 2), "Sent; the printer counted 2 of 3, so it was not confirmed."],
      [network("timeout", 1, [], { waitedMs: 30012 }), "Still printing after 30 s."],
      [queue("delivered"), "Passed to the printer; its spooler cannot see whether the label came out."],
      [queue("not-sent", ["paused"], 0), "Not printed: paused — nothing was sent."],
      [queue("failed", ["paper-jam"]), "The print queue failed the job: labels jammed."],
      [queue("timeout", [], 30000), "Still in the print queue after 30 s."],
      // A problem code of a later agent: the generic name.
      [network("failed", 2, ["printer-on-fire"]), "Stopped after 2 of 3 labels: the printer reports a problem."],
    ]) {
      assert.equal(zpl.describeOutcome(result), sentence, JSON.stringify(result));
    }
  });

  test("every sentence of the union is in the table, and no other; each problem of both kinds has a name of its own", () => {
    assert.deepEqual(Object.keys(zpl.OUTCOME_TEXTS).sort(), union("OutcomeSentence").sort());
    for (const sentence of Object.values(zpl.OUTCOME_TEXTS)) assert.match(sentence, /^[A-Z].*\.$/);
    const codes = [...new Set([...union("PrinterProblem"), ...union("SpoolerProblem")])];
    assert.deepEqual(Object.keys(zpl.PROBLEM_NAMES).filter((code) => code !== "*").sort(), codes.sort());
    const names = codes.map((code) => zpl.PROBLEM_NAMES[code]);
    assert.equal(new Set(names).size, codes.length, "two problems share a name");
    for (const name of names) assert.match(name, /^[a-z]/);
    assert.ok(Object.isFrozen(zpl.OUTCOME_TEXTS) && Object.isFrozen(zpl.PROBLEM_NAMES));
  });

  test("tables of another language replace the English, placeholders and all", () => {
    const german = { ...zpl.OUTCOME_TEXTS, failed: "Nach {printed} von {labels} Etiketten gestoppt: {problems}." };
    const names = { ...zpl.PROBLEM_NAMES, "paper-out": "keine Etiketten mehr" };
    assert.equal(zpl.describeOutcome(network("failed", 1, ["paper-out"]), german, names), "Nach 1 von 3 Etiketten gestoppt: keine Etiketten mehr.");
    // A problem code named "__proto__" or "*" is not a name of the table's own.
    assert.equal(zpl.describeOutcome(network("failed", 1, ["__proto__"])), "Stopped after 1 of 3 labels: the printer reports a problem.");
  });
});

// Where the agent reads each word (src/printer/status_words.h): its enums,
// which name the words in their order, the host status's flags, and the
// extended answer's bits. Every other list of these is held to it here.
function agentPlaces() {
  const text = fs.readFileSync(path.join(REPO, "src/printer/status_words.h"), "utf8");
  const block = (start, end) => {
    const match = new RegExp(`${start}([\\s\\S]*?)${end}`).exec(text);
    assert.ok(match, `no ${start} in src/printer/status_words.h`);
    return match[1];
  };
  const word = (name) => name.replaceAll("_", "-");
  const enumWords = (name) =>
    [...block(`enum class ${name} : std::size_t \\{`, "count_").matchAll(/(\w+),/g)].map((found) => word(found[1]));
  const flags = {};
  for (const [, string, field, code] of block("HOST_FLAGS = \\{\\{", "\\}\\};").matchAll(/\{\{(\d+), (\d+)\}, Problem::(\w+)\}/g)) {
    flags[word(code)] = [Number(string), Number(field)];
  }
  const bits = (name, kind) => {
    const out = {};
    for (const [, mask, code] of block(`${name} = \\{\\{`, "\\}\\};").matchAll(new RegExp(`\\{(0x[0-9a-fA-F]+), ${kind}::(\\w+)\\}`, "g"))) {
      (out[word(code)] ??= []).push(Number(mask));
    }
    return out;
  };
  return {
    problemEnum: enumWords("Problem"),
    warningEnum: enumWords("Warning"),
    flags,
    errors: bits("ERROR_BITS", "Problem"),
    warnings: bits("WARNING_BITS", "Warning"),
  };
}

describe("where the printer says each word, checked", () => {
  const agent = agentPlaces();
  const keys = (object) => Object.keys(object).sort();

  test("the agent's enums name its words, in their order", () => {
    assert.deepEqual(agent.problemEnum, agentTable("PROBLEM_WORDS"));
    assert.deepEqual(agent.warningEnum, agentTable("WARNING_WORDS"));
    for (const found of [...Object.keys(agent.flags), ...Object.keys(agent.errors)]) {
      assert.ok(agent.problemEnum.includes(found), found);
    }
  });

  test("the browser tests' printer says each word where the agent reads it, and refuses a word it cannot say", () => {
    assert.ok(keys(agent.flags).length > 0 && keys(agent.errors).length > 0 && keys(agent.warnings).length > 0);
    assert.deepEqual(STATUS_FLAGS, agent.flags, "STATUS_FLAGS of tests/browser/fixture.js");
    assert.deepEqual(keys(ERROR_BITS), keys(agent.errors), "the words of ERROR_BITS of tests/browser/fixture.js");
    for (const [code, bit] of Object.entries(ERROR_BITS)) assert.ok(agent.errors[code].includes(bit), `the bit of ${code}`);
    assert.deepEqual(keys(WARNING_BITS), keys(agent.warnings), "the words of WARNING_BITS of tests/browser/fixture.js");
    for (const [code, bit] of Object.entries(WARNING_BITS)) assert.ok(agent.warnings[code].includes(bit), `the bit of ${code}`);
    // Every problem has a place, but printer-error, which is any other bit.
    for (const code of agentTable("PROBLEM_WORDS")) {
      assert.ok(Object.hasOwn(agent.flags, code) || Object.hasOwn(agent.errors, code) || code === "printer-error", code);
    }
    assert.throws(() => extendedStatus({ problems: ["printer-on-fire"] }), /printer-on-fire/);
    assert.throws(() => hostStatus({ problems: ["printer-on-fire"] }), /printer-on-fire/);
    assert.throws(() => extendedStatus({ warnings: ["ink-low"] }), /ink-low/);
  });

  test("the docs' table of where each word is said is the agent's", () => {
    const docs = fs.readFileSync(path.join(REPO, "docs/web-developers.md"), "utf8");
    const header = "| word | host status field | extended answer bit |";
    const start = docs.indexOf(`\n${header}\n`);
    assert.ok(start >= 0, `no table ${header} in docs/web-developers.md`);
    const rows = [];
    for (const line of docs.slice(start + header.length + 2).split("\n").slice(1)) {
      const cells = line.split("|").map((cell) => cell.trim());
      if (cells.length !== 5 || !/^`[a-z-]+`$/.test(cells[1])) break;
      rows.push([line, cells[1].slice(1, -1), cells[2], cells[3]]);
    }
    const words = [...agentTable("PROBLEM_WORDS"), ...agentTable("WARNING_WORDS")];
    assert.deepEqual(rows.map(([, code]) => code), words, "the words of the table in docs/web-developers.md");
    for (const [, code, field, bit] of rows) {
      const place = /string (\d+), field (\d+)/.exec(field);
      assert.deepEqual(place ? [Number(place[1]) - 1, Number(place[2]) - 1] : undefined, agent.flags[code], `the field of ${code}`);
      const masks = [...bit.matchAll(/`(0x[0-9a-fA-F]+)`/g)].map((found) => Number(found[1]));
      const own = agent.errors[code] ?? agent.warnings[code] ?? [];
      assert.deepEqual(masks.sort(), [...own].sort(), `the bits of ${code}`);
      if (masks.length > 0) assert.match(bit, agent.warnings[code] ? /^warnings / : /^errors /, code);
    }
  });

  test("web/README.md's tables are the agent's problems and warnings, in order, in the module's words", () => {
    const readme = fs.readFileSync(path.join(REPO, "web/README.md"), "utf8");
    const table = (header) => {
      const start = readme.indexOf(`\n${header}\n`);
      assert.ok(start >= 0, `no table ${header} in web/README.md`);
      const lines = readme.slice(start + header.length + 2).split("\n").slice(1);
      const rows = [];
      for (const line of lines) {
        const found = /^\| `([a-z-]+)` \|.*\| ([^|]+) \|$/.exec(line);
        if (!found) break;
        rows.push([found[1], found[2]]);
      }
      return rows;
    };
    for (const [header, words, describe] of [
      ["| problem | the printer | tell the person |", "PROBLEM_WORDS", zpl.describeProblem],
      ["| warning | the printer | `describeWarning(code)` |", "WARNING_WORDS", zpl.describeWarning],
    ]) {
      const rows = table(header);
      assert.deepEqual(rows.map(([code]) => code), agentTable(words), `the codes of ${header} in web/README.md`);
      for (const [code, sentence] of rows) assert.equal(sentence, describe(code), `web/README.md's words for ${code}`);
    }
  });
});
