// The example page's script: status, the printer picker (the printers
// installed on this PC and the network printer), probe, the printer's state
// before and after each print, print, print and confirm, log. The sentences for the printer's
// problems and warnings are the module's own (describeProblem,
// describeWarning).
import {
  DEFAULT_URL,
  PROBLEM_TEXTS,
  PrintAgent,
  WARNING_TEXTS,
  describeOutcome,
  describeProblem,
  describeWarning,
  isPrintAgentError,
} from "../web/zpl-agent.js";

const SAMPLE_LABEL = `^XA
^CI28
^FO40,40^A0N,48,48^FDHalvora Café^FS
^FO40,100^A0N,32,32^FDPrice: 3,50 €^FS
^FO40,150^BY2^BCN,80,Y,N,N^FD012345678905^FS
^XZ`;

// ?agent=http://127.0.0.1:9000 for an agent on another port.
const agentUrl = new URLSearchParams(location.search).get("agent") ?? DEFAULT_URL;
const agent = new PrintAgent({ url: agentUrl });

const $ = (id) => document.getElementById(id);
const fields = { ip: $("ip"), port: $("port") };
const picker = $("printer-choice");
// The choice as localStorage keeps it: "network", or "installed:" and a name.
const CHOICE_KEY = "zpl-agent.printer";
const NETWORK = "network";
// The agent's defaults as its last health answer gave them; the fields left
// empty mean these.
let defaults;

for (const [name, input] of Object.entries(fields)) {
  input.value = localStorage.getItem(`zpl-agent.${name}`) ?? "";
  input.addEventListener("change", () => localStorage.setItem(`zpl-agent.${name}`, input.value.trim()));
}
$("zpl").value = SAMPLE_LABEL;

function log(text, kind = "") {
  const item = document.createElement("li");
  const time = document.createElement("time");
  time.textContent = new Date().toLocaleTimeString();
  item.append(time, text);
  if (kind) item.className = kind;
  $("log").prepend(item);
}

function show(id, text, kind = "") {
  $(id).textContent = text;
  $(id).className = `state ${kind}`;
}

const ACCESS = {
  granted: ["allowed", "good", ""],
  prompt: ["not decided yet", "ask", "If the browser asks whether this site may access apps on this device, choose Allow."],
  denied: [
    "blocked",
    "bad",
    "Click the site-information icon left of the address, allow access to apps on this device " +
      "(local network access), and reload the page. On a managed PC, ask your administrator to " +
      "allow this site with the LoopbackNetworkAllowedForUrls policy (Chrome, Edge) or the " +
      "LocalNetworkAccess policy (Firefox).",
  ],
  unsupported: ["not needed", "good", ""],
};

// The agent's administrator decides which sites and printers it serves
// (zpl_agent_policy.json); what each refusal means, and whom to ask.
const POLICY_ADVICE = {
  "origin-not-allowed":
    `The print agent on this PC does not serve this site (${location.origin}). Ask your IT ` +
    "administrator to add it to allowed_origins in the agent's policy file.",
  "printer-not-allowed":
    "The print agent may not send to this printer address or port. Choose a printer that your " +
    "IT administrator has allowed, or ask them to add it to allowed_printers in the agent's policy file.",
  "policy-error":
    "The print agent's policy file cannot be read, so the agent refuses requests until it is " +
    "repaired. Ask your IT administrator; the agent's log says what is wrong with the file.",
};

/** One line per code, in the module's words; a code it does not know gets its generic line and the code. */
function lines(codes, describe, texts) {
  return codes.map((code) => {
    const item = document.createElement("li");
    const line = describe(code);
    item.textContent = line === texts["*"] ? `${line} (${code})` : line;
    return item;
  });
}

function showPrinter(text, kind, problems, detail, warnings = []) {
  show("printer-state", text, kind);
  $("printer-problems").replaceChildren(...lines(problems, describeProblem, PROBLEM_TEXTS));
  // Advice only: a warning never holds a label back.
  $("printer-warnings").replaceChildren(...lines(warnings, describeWarning, WARNING_TEXTS));
  $("printer-detail").textContent = detail;
}

function waiting({ formatsInBuffer, labelsRemaining, jobsWaiting }) {
  if (jobsWaiting !== undefined) {
    return jobsWaiting > 0 ? `${jobsWaiting} ${jobsWaiting === 1 ? "job" : "jobs"} waiting in its queue.` : "Nothing waiting in its queue.";
  }
  if (formatsInBuffer === null && labelsRemaining === null) return "";
  const parts = [];
  if (formatsInBuffer > 0) parts.push(`${formatsInBuffer} ${formatsInBuffer === 1 ? "label" : "labels"} waiting in the printer`);
  if (labelsRemaining > 0) parts.push(`${labelsRemaining} ${labelsRemaining === 1 ? "label" : "labels"} still to print`);
  return parts.length > 0 ? `${parts.join(", ")}.` : "Nothing waiting in the printer.";
}

/**
 * Asks the printer for its state and shows it; true when nothing stands in
 * the way of a print (or nothing can be known: the print itself will say).
 */
async function askPrinter(target) {
  if (target.printer !== undefined) return askInstalled(target);
  let state;
  try {
    state = await agent.status(target);
  } catch (error) {
    if (error.code !== "agent-too-old") throw error;
    showPrinter("not known", "", [], "This print agent cannot ask the printer; update it to see the printer's state here.");
    return true;
  }
  if (!state.ok && state.error === "missing ip") {
    showPrinter("none chosen", "ask", [], state.hint ?? "");
    return true;
  }
  if (!state.ok) {
    showPrinter(`not answering (${state.error})`, "bad", [], `At ${describe({ ...target, ...state })}. ${state.hint ?? ""}`);
    return false;
  }
  const left = waiting(state);
  if (!state.ready) {
    const held = (state.formatsInBuffer ?? 0) + (state.labelsRemaining ?? 0) > 0 ? ` ${left} It prints once this is solved.` : "";
    showPrinter("not ready", "bad", state.problems, `At ${describe(target)}.${held}`, state.warnings);
    return false;
  }
  showPrinter("ready", "good", [], `At ${describe(target)}.${left ? ` ${left}` : ""}`, state.warnings);
  return true;
}

/** The same for a printer installed on this PC: the spooler's word. */
async function askInstalled(target) {
  const state = await agent.status(target);
  if (!state.ok && state.error === "printer not found") {
    showPrinter("not found", "bad", [], `No printer named "${target.printer}" is installed on this PC any more: choose another.`);
    return false;
  }
  if (!state.ok) {
    showPrinter(`not answering (${state.error})`, "bad", [], state.hint ?? "");
    return false;
  }
  const where = `${state.printer}, installed on this PC.`;
  if (!state.ready) {
    const held = state.jobsWaiting > 0 ? ` ${waiting(state)} They print once this is solved.` : "";
    showPrinter("not ready", "bad", state.problems, `${where}${held}`);
    return false;
  }
  showPrinter("ready", "good", [], `${where} ${waiting(state)}`);
  return true;
}

/**
 * Fills the picker: the network printer (the agent's default, or the address
 * below), then the printers installed on this PC; the remembered choice is
 * chosen again when it is still there.
 */
async function fillPicker() {
  let result;
  try {
    result = await agent.printers();
  } catch (error) {
    if (error.code !== "agent-too-old") throw error;
    result = undefined;
  }
  const network = document.createElement("option");
  network.value = NETWORK;
  network.textContent = defaults?.ip ? `Network printer (default ${defaults.ip}:${defaults.port})` : "Network printer";
  const options = [network];
  for (const printer of result?.ok ? result.printers : []) {
    const option = document.createElement("option");
    option.value = `installed:${printer.name}`;
    option.textContent = printer.default ? `${printer.name} (this PC's default)` : printer.name;
    options.push(option);
  }
  picker.replaceChildren(...options);
  const remembered = localStorage.getItem(CHOICE_KEY) ?? NETWORK;
  picker.value = options.some((option) => option.value === remembered) ? remembered : NETWORK;
  if (picker.value !== remembered) log(`The printer chosen last time ("${remembered.replace(/^installed:/, "")}") is not installed any more.`, "ask");
  $("picker-detail").textContent =
    result === undefined
      ? "This print agent lists no printers installed on this PC; update it to print to a USB printer."
      : !result.ok
        ? `Printers installed on this PC cannot be listed (${result.error}). ${asSentence(result.hint)}`
        : result.printers.length === 0
          ? "No printer installed on this PC is available (none is, or the agent's policy allows none); the network printer is used."
          : "";
  showFields();
}

// The agent's hints are written as clauses ("start the system's print
// spooler …"); after a sentence of the page's they start one of their own.
function asSentence(text) {
  if (!text) return "";
  return text[0].toUpperCase() + text.slice(1) + (/[.!?]$/.test(text) ? "" : ".");
}

// The address fields and the probe belong to the network printer.
function showFields() {
  for (const element of document.querySelectorAll(".network")) element.hidden = picker.value !== NETWORK;
}

picker.addEventListener("change", () => {
  localStorage.setItem(CHOICE_KEY, picker.value);
  showFields();
  confirmedFor = undefined;
  setPrintButton(false);
  setConfirmButton(undefined);
  run(picker, () => askPrinter(printerTarget()));
});

async function refreshStatus() {
  // The health call first: on a page that needs the local-network
  // permission, it is what makes the browser ask.
  let reached = false;
  try {
    const health = await agent.health();
    reached = true;
    defaults = { ip: health.defaultIp, port: health.defaultPort };
    show("agent-state", `running, version ${health.version}`, "good");
    $("agent-detail").textContent = health.defaultIp
      ? `Default printer: ${health.defaultIp}:${health.defaultPort}`
      : "No default printer configured: enter the printer's address below.";
    fields.ip.placeholder = health.defaultIp || "printer address";
    fields.port.placeholder = String(health.defaultPort);
  } catch (error) {
    const [text, advice] = describeAgentFailure(error);
    show("agent-state", text, "bad");
    $("agent-detail").textContent = advice;
  }
  if (reached) {
    try {
      await fillPicker();
      await askPrinter(printerTarget());
    } catch (error) {
      showPrinter("not known", "", [], error.message);
    }
  }
  let access = await agent.access().catch(() => "unsupported");
  // Reached without being asked: this page needs no permission (it comes
  // from this machine, or the browser does not check).
  if (reached && access === "prompt") access = "unsupported";
  const [accessText, accessKind, accessAdvice] = ACCESS[access] ?? [access, "", ""];
  show("access-state", accessText, accessKind);
  $("access-detail").textContent = accessAdvice;
}

// Every refresh ends here, so that a failure shows in the log rather than as
// a promise that nobody handles.
function refresh() {
  return refreshStatus().catch((error) => log(`The status could not be shown: ${error.message}`, "bad"));
}

function describeAgentFailure(error) {
  switch (error.code) {
    case "agent-unreachable":
      return ["not running", `Nothing answered at ${agent.url}. Start the Halvora print agent on this PC.`];
    case "browser-blocked":
      return ["blocked by the browser", ACCESS.denied[2]];
    case "timeout":
      return ["not answering", `${agent.url} took no answer in time.`];
    case "agent-error":
      return ["not found", `Another program answered at ${agent.url} (HTTP ${error.status}).`];
    case "origin-not-allowed":
      return ["not allowed for this site", POLICY_ADVICE[error.code]];
    case "policy-error":
      return ["locked: policy file unreadable", POLICY_ADVICE[error.code]];
    default:
      return ["unavailable", error.message];
  }
}

/** The chosen printer: an installed one by name, or the form's address and port (empty fields: the agent's default). */
function printerTarget() {
  if (picker.value.startsWith("installed:")) return { printer: picker.value.slice("installed:".length) };
  const ip = fields.ip.value.trim();
  const portText = fields.port.value.trim();
  const port = portText === "" ? undefined : Number(portText);
  if (port !== undefined && !(Number.isInteger(port) && port >= 1 && port <= 65535)) {
    throw new TypeError(`The port must be a number from 1 to 65535, not "${portText}".`);
  }
  return { ip: ip === "" ? undefined : ip, port };
}

/** The printer as the agent will use it: the form's fields, else the agent's defaults. */
function describe({ ip, port, printer }) {
  if (printer !== undefined) return `"${printer}"`;
  const address = ip ?? (defaults?.ip || undefined);
  if (address === undefined) return "the default printer";
  const where = port ?? defaults?.port;
  const named = where === undefined ? `${address} (on the agent's default port)` : `${address}:${where}`;
  return ip === undefined ? `the default printer, ${named}` : named;
}

async function run(button, action) {
  button.disabled = true;
  try {
    await action();
  } catch (error) {
    if (isPrintAgentError(error)) {
      const advice = POLICY_ADVICE[error.code];
      log(`${error.message} [${error.code}]${advice ? ` ${advice}` : ""}`, "bad");
      if (error.code === "browser-blocked" || error.code === "agent-unreachable") refresh();
    } else {
      log(error.message, "bad");
    }
  } finally {
    button.disabled = false;
  }
}

$("check").addEventListener("click", () =>
  run($("check"), async () => {
    const target = printerTarget();
    const result = await agent.probe(target);
    if (result.ok) log(`Printer reachable: ${result.ip}:${result.port}`, "good");
    // The agent's answer names the printer it tried, where it got that far.
    else log(`Printer not reachable (${result.error}) at ${describe({ ...target, ...result })}. ${result.hint ?? ""}`, "bad");
  }),
);

// The printer whose state the person saw as not ready: a second Print
// ("Print anyway") sends the label all the same.
let confirmedFor;

function setPrintButton(anyway) {
  $("print").textContent = anyway ? "Print anyway" : "Print";
}

$("print").addEventListener("click", () =>
  run($("print"), async () => {
    const target = printerTarget();
    const key = JSON.stringify(target);
    if (confirmedFor !== key && !(await askPrinter(target))) {
      confirmedFor = key;
      setPrintButton(true);
      log(`Not printed: ${describe(target)} is not ready (see above). Press Print anyway to send the label all the same.`, "ask");
      return;
    }
    confirmedFor = undefined;
    setPrintButton(false);
    await agent.print({ ...target, zpl: $("zpl").value });
    log(`Sent to ${describe(target)}.`, "good");
    // What the printer makes of it: printing, or holding it.
    await askPrinter(target);
  }),
);

// Print and confirm: the agent sends the label and follows it until the
// printer has counted it (a network printer), or its spooler has passed it
// on (an installed one). The printer whose confirm answered not-sent: the
// same button then reads "Print anyway" and sends the label all the same.
let anywayFor;

function setConfirmButton(key) {
  anywayFor = key;
  $("confirm").textContent = key === undefined ? "Print and confirm" : "Print anyway";
}

/**
 * The labels that a job prints: each format (^XA … ^XZ) once, or as many
 * times as its ^PQ asks. What the printer's counter must rise by.
 */
function labelsIn(zpl) {
  let labels = 0;
  for (const format of zpl.split(/\^XA/i).slice(1)) {
    const quantity = /\^PQ\s*(\d+)/i.exec(format);
    labels += quantity === null ? 1 : Math.max(1, Number(quantity[1]));
  }
  return Math.min(Math.max(labels, 1), 1000000);
}

const OUTCOME_KIND = { printed: "good", delivered: "good", unconfirmed: "ask", timeout: "ask", failed: "bad", "not-sent": "bad" };

function showOutcome(result, target) {
  const sentence = describeOutcome(result);
  show("outcome", sentence, OUTCOME_KIND[result.outcome] ?? "");
  const parts = [];
  if ("labels" in result && result.outcome !== "not-sent") {
    parts.push(
      result.labelsPrinted === null
        ? `Labels counted: none (the printer cannot count them); ${result.labels} expected.`
        : `Labels counted: ${result.labelsPrinted} of ${result.labels}.`,
    );
  } else if (result.outcome === "delivered") {
    parts.push("The spooler cannot see the paper: look at the printer, or print to it by its network address to have the labels counted.");
  }
  parts.push(...result.problems.map((code) => describeProblem(code)));
  if (result.hint) parts.push(result.hint);
  if (result.outcome !== "not-sent") parts.push(`Followed for ${(result.waitedMs / 1000).toFixed(1)} s after sending.`);
  $("outcome-detail").textContent = parts.join(" ");
  log(`${sentence} (${describe(target)})`, OUTCOME_KIND[result.outcome] ?? "");
}

$("confirm").addEventListener("click", () =>
  run($("confirm"), async () => {
    const target = printerTarget();
    const key = JSON.stringify(target);
    const zpl = $("zpl").value;
    if (anywayFor === key) {
      setConfirmButton(undefined);
      await agent.print({ ...target, zpl });
      show("outcome", "Sent anyway: it prints once the printer is ready; nothing follows it.", "ask");
      $("outcome-detail").textContent = "";
      log(`Sent anyway to ${describe(target)}.`, "good");
      return;
    }
    setConfirmButton(undefined);
    const job = target.printer === undefined ? { ...target, zpl, labels: labelsIn(zpl) } : { ...target, zpl };
    show("outcome", "Printing, and following the label to the printer…", "");
    $("outcome-detail").textContent = "labels" in job ? `${job.labels} ${job.labels === 1 ? "label" : "labels"} to count.` : "";
    let result;
    try {
      result = await agent.printAndConfirm(job);
    } catch (error) {
      // The log says why; no outcome to show.
      show("outcome", "");
      $("outcome-detail").textContent = "";
      throw error;
    }
    showOutcome(result, target);
    if (result.outcome === "not-sent") {
      setConfirmButton(key);
      log(`Press Print anyway to send the label to ${describe(target)} all the same.`, "ask");
    }
    // What the printer says now: done, or what stopped it.
    await askPrinter(target);
  }),
);

$("refresh").addEventListener("click", () => run($("refresh"), refresh));
// Enter in a field would submit the form and reload the page.
$("printer").addEventListener("submit", (event) => event.preventDefault());

refresh();
