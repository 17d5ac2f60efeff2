// The arguments and options that the module refuses before any request. A
// module of its own with no imports, so that a page loads it as it is: a NaN
// inside an argument that puppeteer passes into a Chromium page arrives as
// null.

/**
 * Calls that the module refuses with a TypeError before any request:
 * [method, ...arguments].
 */
export const BAD_CALLS = [
  ["print", { ip: "", zpl: "^XA^XZ" }],
  ["print", { ip: 42, zpl: "^XA^XZ" }],
  ["print", { ip: ["127.0.0.1"], zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1", port: 0, zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1", port: 65536, zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1", port: 9100.5, zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1", port: "9100", zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1", port: NaN, zpl: "^XA^XZ" }],
  ["print", { ip: "127.0.0.1" }],
  ["print", { ip: "127.0.0.1", zpl: 123 }],
  ["print", { ip: "127.0.0.1", zpl: null }],
  ["print", undefined],
  ["probe", { port: -1 }],
  ["probe", { ip: false }],
  ["print", { ip: " \t ", zpl: "^XA^XZ" }],
  ["probe", { ip: "   " }],
  ["status", { ip: "" }],
  ["status", { ip: "127.0.0.1", port: 0 }],
  // A bare address is not a target: it would mean the default printer.
  ["probe", "127.0.0.1"],
  ["print", { zpl: "^XA^XZ" }, { timeout: 5 }],
  ["probe", {}, { timeoutMs: 2147483648 }],
  ["status", {}, { timeoutMs: 0 }],
  ["status", {}, { timeoutMs: 1.5 }],
  ["status", {}, { signal: "stop" }],
  ["status", {}, "fast"],
  ["health", { timeoutMs: -5 }],
  ["health", { retries: 3 }],
  ["access", { timeout: 5 }],
  ["printers", { timeout: 5 }],
  // An installed printer by its name, or a network printer by address: not both.
  ["print", { printer: "Shipping Labels (USB)", ip: "127.0.0.1", zpl: "^XA^XZ" }],
  ["print", { printer: "Shipping Labels (USB)", port: 9100, zpl: "^XA^XZ" }],
  ["status", { printer: "Shipping Labels (USB)", ip: "127.0.0.1" }],
  ["print", { printer: " \t ", zpl: "^XA^XZ" }],
  ["status", { printer: 42 }],
  ["print", { printer: ["Office Laser"], zpl: "^XA^XZ" }],
  ["print", { printer: "Office Laser" }],
  // probe() reaches a network printer's port; an installed one has none.
  ["probe", { printer: "Office Laser" }],
  // An address with more than the address: the agent would say "name not known".
  ["print", { ip: "127.0.0.1:9100", zpl: "^XA^XZ" }],
  ["probe", { ip: "10.0.0.5:" }],
  ["status", { ip: "[fd00::5]:9100" }],
  ["status", { ip: "[fd00::5]" }],
  ["probe", { ip: "http://10.0.0.5" }],
  ["print", { ip: "tcp://10.0.0.5:9100", zpl: "^XA^XZ" }],
  ["status", { ip: "10.0.0.5/labels" }],
  // The list entry in place of its name.
  ["status", { printer: { name: "Office Laser", default: false } }],
  ["print", { ip: "127.0.0.1", printer: { name: "Office Laser", default: false }, zpl: "^XA^XZ" }],
  ["print", { printer: true, zpl: "^XA^XZ" }],
  ["probe", ["127.0.0.1", 9100]],
  ["features", { timeout: 5 }],
  ["features", "fast"],
  ["features", { timeoutMs: "5000" }],
  ["status", {}, { signal: null, timeoutMs: "5000" }],
  // A confirmed print: labels 1 to 1,000,000 and a follow time of 1 to 300 s,
  // whole numbers; an installed printer's spooler counts no labels.
  ["printAndConfirm", { zpl: "^XA^XZ", labels: 0 }],
  ["printAndConfirm", { zpl: "^XA^XZ", labels: 1000001 }],
  ["printAndConfirm", { zpl: "^XA^XZ", labels: 1.5 }],
  ["printAndConfirm", { zpl: "^XA^XZ", labels: "3" }],
  ["printAndConfirm", { zpl: "^XA^XZ", labels: 1e12 }],
  ["printAndConfirm", { zpl: "^XA^XZ", timeoutMs: 999 }],
  ["printAndConfirm", { zpl: "^XA^XZ", timeoutMs: 300001 }],
  ["printAndConfirm", { zpl: "^XA^XZ", timeoutMs: "30000" }],
  ["printAndConfirm", { printer: "Office Laser", zpl: "^XA^XZ", labels: 2 }],
  ["printAndConfirm", { printer: "Office Laser", ip: "127.0.0.1", zpl: "^XA^XZ" }],
  ["printAndConfirm", { ip: "127.0.0.1" }],
  ["printAndConfirm", undefined],
  ["printAndConfirm", { zpl: "^XA^XZ" }, { timeout: 5 }],
];

/** Options that the constructor refuses with a TypeError. */
export const BAD_OPTIONS = [
  { url: "http://localhost:8787" },
  { url: "http://LocalHost:8787" },
  { url: "http://printer.localhost:8787" },
  { url: "ftp://127.0.0.1:8787" },
  { url: "not a url" },
  { url: "http://127.0.0.1:8787/?x=1" },
  { url: 8787 },
  { timeoutMs: 0 },
  { timeoutMs: -1 },
  { timeoutMs: "1000" },
  { timeoutMs: NaN },
  { contentType: "" },
  { timeoutMs: 2147483648 },
  { timeoutMs: 1e12 },
  { timeoutMs: 1.5 },
  { timeoutMs: Infinity },
  { timeout: 5 },
  { url: "http://127.0.0.1:8787", timeOut: 1000 },
  { url: "http://user:s3cret@127.0.0.1:8787" },
  { url: "http://:s3cret@127.0.0.1:8787/" },
  { url: "http://127.0.0.1:8787/agent/" },
  { url: "http://127.0.0.1:8787/print" },
  { url: "http://127.0.0.1:8787/#top" },
  { url: "http://127.0.0.1:8787?" },
  "http://127.0.0.1:8787",
  // What slips past a name check, and what the agent does not serve.
  { url: "http://localhost.:8787" },
  { url: "http://LOCALHOST.:8787" },
  { url: "http://0.0.0.0:8787" },
  { url: "http://0:8787" },
  { url: "http://[::]:8787" },
  { url: "https://127.0.0.1:8787" },
  { url: ["http://127.0.0.1:8787"] },
  { contentType: 42 },
];

/**
 * Runs every bad call and bad option against `url` and returns, per case,
 * the name of what was thrown ("none" when nothing was). A message that
 * repeats the password of a URL counts as a fault of its own.
 */
export async function runBadInput(moduleUrl, url, calls = BAD_CALLS, options = BAD_OPTIONS) {
  const { PrintAgent } = await import(moduleUrl);
  const thrown = (error) =>
    error instanceof TypeError && !error.message.includes("s3cret") ? "TypeError" : `${error?.name}: ${error?.message}`;
  const results = [];
  for (const [method, ...args] of calls) {
    try {
      await new PrintAgent({ url })[method](...args);
      results.push("none");
    } catch (error) {
      results.push(thrown(error));
    }
  }
  for (const option of options) {
    try {
      new PrintAgent(option);
      results.push("none");
    } catch (error) {
      results.push(thrown(error));
    }
  }
  return results;
}
