// Measures the graphics entry on a full 4 × 6 in label at 203 dpi (812 ×
// 1,218 dots): imageToZpl in each encoding, and Floyd–Steinberg and
// Atkinson to Z64, in Node and in headless Chromium and Firefox (Debian's,
// driven by tests/browser's pinned puppeteer-core). Each figure is the
// median of ten runs after one warm-up, with the length of the label it
// made. Not part of CI; run after `npm ci` in tests/browser:
//
//   node bench/graphics/graphics-bench.mjs [node] [chromium] [firefox]
import { startStaticServer, launchBrowser } from "../../tests/browser/fixture.js";

const RUNS = 10;
const CASES = [
  ["threshold", "z64"],
  ["threshold", "acs"],
  ["threshold", "hex"],
  ["floyd-steinberg", "z64"],
  ["atkinson", "z64"],
];

// Runs where it is given (Node, or a page): builds the picture and times the calls.
async function measure(moduleUrl, runs, cases) {
  const { imageToZpl } = await import(moduleUrl);
  // A shipping label's kind of picture: a photograph-like shaded top third,
  // bar-code bars, blocks of "text", a frame.
  const [width, height] = [812, 1218];
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let value = 255;
      if (y < 400) value = 128 + 127 * Math.sin(x / 37) * Math.cos(y / 53);
      else if (y < 700) value = Math.floor(x / 6) % 3 === 0 || Math.floor(x / 11) % 4 === 1 ? 0 : 255;
      else if (y < 1150) value = (x % 40 < 28 && y % 48 < 30 && (x * 7 + y * 3) % 5 !== 0) ? 0 : 255;
      if (x < 6 || x >= width - 6 || y < 6 || y >= height - 6) value = 0;
      data.set([value, value, value, 255], (y * width + x) * 4);
    }
  }
  const picture = { width, height, data };
  const results = [];
  for (const [dither, encoding] of cases) {
    const options = { dither: dither === "threshold" ? "none" : dither, encoding };
    let zpl = await imageToZpl(picture, options);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      zpl = await imageToZpl(picture, options);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    results.push({ dither, encoding, median: (times[runs / 2 - 1] + times[runs / 2]) / 2, length: zpl.length, fields: zpl.split("^GF").length - 1 });
  }
  return results;
}

function report(where, results) {
  for (const { dither, encoding, median, length, fields } of results) {
    console.log(`${where.padEnd(9)} ${dither.padEnd(16)} ${encoding.padEnd(4)} median ${median.toFixed(1).padStart(7)} ms  ${String(length).padStart(7)} characters, ${fields} fields`);
  }
}

const wanted = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ["node", "chromium", "firefox"];
if (wanted.includes("node")) report("node", await measure(new URL("../../web/graphics.js", import.meta.url).href, RUNS, CASES));
for (const engine of wanted.filter((name) => name !== "node")) {
  const site = await startStaticServer();
  const browser = await launchBrowser(engine);
  try {
    const page = await browser.browser.newPage();
    await page.goto(`http://127.0.0.1:${site.port}/blank.html`);
    const source = `(${measure})`;
    report(engine, await page.evaluate(async (code, runs, cases) => (0, eval)(code)("/web/graphics.js", runs, cases), source, RUNS, CASES));
  } finally {
    await browser.close();
    await site.stop();
  }
}
