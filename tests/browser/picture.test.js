// The example page's picture in headless Chromium and Firefox: a PNG chosen
// with the file input and a JPEG dropped on the page, previewed, printed
// through the real agent in each encoding and with dithering; the bytes that
// reach the fake printer, decoded by the tests' own reader, are the
// preview's dots, and the picture's own pixels where there is no dithering.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, describe, test } from "node:test";
import * as fixture from "./fixture.js";
import { dotAt, labelDots } from "./gf-reader.js";
import { startFakeAgent } from "../../web/testing.js";

// Where each encoding's preview-beside-printed picture goes.
const SHOTS = path.join(fixture.REPO, "build/browser");

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
/** An RGBA PNG file of the picture. */
function png({ width, height, data }) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, "latin1"), body]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(data.buffer, y * width * 4, width * 4).copy(rows, y * (width * 4 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A label-like picture, 301 wide (not whole bytes): a grey ramp, bars, a
// ring, and a corner of transparency.
const WIDTH = 301;
const HEIGHT = 180;
function sample() {
  const data = new Uint8ClampedArray(WIDTH * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      let value = 255;
      let alpha = 255;
      if (y < 60) value = Math.round((x / (WIDTH - 1)) * 255);
      else if (y < 120) value = [3, 1, 2, 1, 4, 2][Math.floor(x / 5) % 6] % 2 ? 0 : 255;
      else if (Math.abs(Math.hypot(x - 80, y - 150) - 22) < 5) value = 20;
      else if (x > 200) [value, alpha] = [0, x > 250 ? 40 : 255];
      data.set([value, value, value, alpha], (y * WIDTH + x) * 4);
    }
  }
  return { width: WIDTH, height: HEIGHT, data };
}
const PICTURE = sample();
// Black where the luminance, over white paper, is below 128: the published rule, for the test's own side.
const expected = (image, x, y) => {
  const at = (y * image.width + x) * 4;
  const [r, g, b, alpha] = image.data.slice(at, at + 4);
  // Exactly, in thousandths and 255ths of a level.
  return (299 * r + 587 * g + 114 * b) * alpha + 255000 * (255 - alpha) < 128 * 255000 ? 1 : 0;
};

for (const engine of fixture.ENGINES) describe(`${engine}: a picture on the example page`, () => {
  let printer, agent, site, browser, page, file;

  before(async () => {
    printer = await fixture.startPrinter();
    agent = await fixture.startAgent({ defaults: { default_ip: "127.0.0.1", default_port: printer.port } });
    site = await fixture.startStaticServer();
    browser = await fixture.launchBrowser(engine);
    const folder = fixture.tempDir("picture");
    file = path.join(folder, "label.png");
    fs.writeFileSync(file, png(PICTURE));
    fs.mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    if (file) fs.rmSync(path.dirname(file), { recursive: true, force: true });
    await browser?.close();
    for (const part of [site, agent, printer]) await part?.stop();
  });

  const detail = () => page.$eval("#picture-detail", (element) => element.textContent);
  /** Waits for the preview of the chosen settings; the label then holds them. */
  async function settled(encoding) {
    await page.waitForFunction(
      (wanted) => document.querySelector("#picture-detail").textContent.includes(`(${wanted})`),
      { timeout: 10000 },
      encoding,
    );
    // The text box's label is what the preview was drawn from.
    return page.$eval("#zpl", (area) => area.value);
  }
  /** The preview canvas as dots, 1 black. */
  const previewDots = () =>
    page.$eval("#picture-preview", (canvas) => {
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      return { width: canvas.width, height: canvas.height, dots: Array.from({ length: data.length / 4 }, (_, i) => (data[i * 4] < 128 ? 1 : 0)) };
    });
  async function printAndRead(zpl) {
    printer.clear();
    await page.click("#print");
    const [bytes] = await printer.waitForJobs(1);
    assert.equal(bytes.toString("latin1"), zpl, "the printer got other bytes than the label");
    return labelDots(bytes.toString("latin1"));
  }
  /** The preview and the printed dots side by side, for the closing notes. */
  async function shot(name, printed) {
    const handle = await page.evaluate(({ width, height, dots }) => {
      const holder = document.createElement("div");
      holder.id = "shot";
      holder.style.cssText = "display:flex;gap:16px;padding:8px;background:#fff;font:12px sans-serif;width:max-content";
      const printedCanvas = document.createElement("canvas");
      [printedCanvas.width, printedCanvas.height] = [width, height];
      const image = new ImageData(width, height);
      dots.forEach((dot, i) => image.data.set(dot ? [0, 0, 0, 255] : [255, 255, 255, 255], i * 4));
      printedCanvas.getContext("2d").putImageData(image, 0, 0);
      const preview = document.querySelector("#picture-preview");
      const copy = document.createElement("canvas");
      [copy.width, copy.height] = [preview.width, preview.height];
      copy.getContext("2d").drawImage(preview, 0, 0);
      for (const [title, canvas] of [["preview on the page", copy], ["received by the printer, decoded", printedCanvas]]) {
        const figure = document.createElement("figure");
        figure.style.margin = "0";
        const caption = document.createElement("figcaption");
        caption.textContent = title;
        canvas.style.border = "1px solid #999";
        figure.append(caption, canvas);
        holder.append(figure);
      }
      document.body.prepend(holder);
    }, { width: printed.width, height: printed.height, dots: Array.from(printed.dots) });
    void handle;
    const element = await page.$("#shot");
    await element.screenshot({ path: path.join(SHOTS, `picture-${engine}-${name}.png`) });
    await page.evaluate(() => document.querySelector("#shot").remove());
  }

  test("every form of picture a page has gives the same field: ImageData, canvas, OffscreenCanvas, ImageBitmap, <img>", async () => {
    const tab = await browser.browser.newPage();
    try {
      await tab.goto(`http://127.0.0.1:${site.port}/blank.html`);
      const seen = await tab.evaluate(async () => {
        const { graphicField } = await import("/web/graphics.js");
        const canvas = document.createElement("canvas");
        [canvas.width, canvas.height] = [37, 21];
        const context = canvas.getContext("2d");
        context.fillStyle = "#fff";
        context.fillRect(0, 0, 37, 21);
        context.fillStyle = "#000";
        context.fillRect(3, 2, 20, 5);
        context.fillRect(30, 0, 7, 21);
        const offscreen = new OffscreenCanvas(37, 21);
        offscreen.getContext("2d").drawImage(canvas, 0, 0);
        const image = new Image();
        image.src = canvas.toDataURL("image/png");
        await image.decode();
        const unloaded = new Image();
        const forms = [context.getImageData(0, 0, 37, 21), canvas, offscreen, await createImageBitmap(canvas), image];
        const fields = await Promise.all(forms.map((form) => graphicField(form, { encoding: "hex" })));
        const refused = await graphicField(unloaded).catch((error) => `${error.name}: ${error.message}`);
        const notAPicture = await graphicField(document.body).catch((error) => error.name);
        return { fields, refused, notAPicture };
      });
      assert.equal(new Set(seen.fields).size, 1, seen.fields.join("\n"));
      const [field] = labelDots(`^FO0,0${seen.fields[0]}^FS`).fields;
      for (let y = 0; y < 21; y++) {
        for (let x = 0; x < 37; x++) {
          const black = (x >= 3 && x < 23 && y >= 2 && y < 7) || x >= 30;
          assert.equal(dotAt(field.bits, field.bytesPerRow, x, y), black ? 1 : 0, `dot ${x}, ${y}`);
        }
      }
      assert.match(seen.refused, /^TypeError: image has not loaded/);
      assert.equal(seen.notAPicture, "TypeError");
    } finally {
      await tab.close();
    }
  });

  test("a PNG chosen, in each encoding: the printer's dots are the preview's and the picture's own", async () => {
    page = await browser.browser.newPage();
    await page.setViewport({ width: 860, height: 900 });
    await page.goto(`http://127.0.0.1:${site.port}/examples/print.html?agent=${encodeURIComponent(agent.url)}`);
    const input = await page.$("#picture-file");
    await input.uploadFile(file);
    for (const encoding of ["z64", "acs", "hex"]) {
      await page.select("#picture-encoding", encoding);
      const zpl = await settled(encoding);
      assert.match(await detail(), /^label\.png: 304 × 180 dots, one field, /);
      const printed = await printAndRead(zpl);
      assert.equal(printed.fields[0].encoding, encoding);
      if (encoding === "z64") assert.equal(printed.fields[0].crcOk, true);
      const preview = await previewDots();
      assert.deepEqual([printed.width, printed.height], [preview.width, preview.height]);
      assert.deepEqual([...printed.dots], preview.dots, `${encoding}: the printer's dots differ from the preview`);
      let differ = 0;
      for (let y = 0; y < HEIGHT; y++) for (let x = 0; x < WIDTH; x++) differ += printed.dots[y * printed.width + x] !== expected(PICTURE, x, y);
      assert.equal(differ, 0, `${encoding}: ${differ} dots differ from the picture's pixels`);
      await shot(encoding, printed);
    }
  });

  test("dithering and a width: the printer's dots are the preview's, the ramp about half black", async () => {
    // The width last: only the preview with all three shows 608 dots.
    await page.select("#picture-encoding", "z64");
    await page.select("#picture-dither", "floyd-steinberg");
    await page.type("#picture-width", "602");
    await page.$eval("#picture-width", (input) => input.blur());
    await page.waitForFunction(() => document.querySelector("#picture-detail").textContent.startsWith("label.png: 608 × 360 dots"), { timeout: 10000 });
    const zpl = await settled("z64");
    const printed = await printAndRead(zpl);
    const preview = await previewDots();
    assert.deepEqual([...printed.dots], preview.dots);
    let black = 0;
    for (let y = 0; y < 120; y++) for (let x = 0; x < 602; x++) black += printed.dots[y * printed.width + x];
    assert.ok(Math.abs(black / (120 * 602) - 0.5) < 0.03, `the dithered ramp is ${black / (120 * 602)} black`);
    await shot("z64-floyd-steinberg", printed);
    await page.select("#picture-dither", "none");
    await page.$eval("#picture-width", (input) => (input.value = ""));
    await page.$eval("#picture-width", (input) => input.dispatchEvent(new Event("change")));
    await page.waitForFunction(() => document.querySelector("#picture-detail").textContent.startsWith("label.png: 304 × 180 dots"), { timeout: 10000 });
  });

  test("a JPEG dropped on the page: printed as previewed, and as the browser decodes the JPEG", async () => {
    const wanted = await page.evaluate(async ({ width, height, data }) => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      context.fillStyle = "#fff";
      context.fillRect(0, 0, width, height);
      const picture = new ImageData(new Uint8ClampedArray(data), width, height);
      context.drawImage(await createImageBitmap(picture), 0, 0);
      const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
      // What the page will see of it: the JPEG decoded by this browser.
      const decoded = new OffscreenCanvas(width, height).getContext("2d");
      decoded.drawImage(await createImageBitmap(blob), 0, 0);
      const pixels = decoded.getImageData(0, 0, width, height).data;
      const transfer = new DataTransfer();
      transfer.items.add(new File([blob], "label.jpg", { type: "image/jpeg" }));
      document.querySelector("#picture").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      return Array.from(pixels);
    }, { width: WIDTH, height: HEIGHT, data: Array.from(PICTURE.data) });
    await page.waitForFunction(() => /^label\.jpg: 304 × 180 dots/.test(document.querySelector("#picture-detail").textContent), { timeout: 10000 });
    const zpl = await settled("z64");
    const printed = await printAndRead(zpl);
    assert.deepEqual([...printed.dots], (await previewDots()).dots);
    const jpeg = { width: WIDTH, height: HEIGHT, data: wanted };
    let differ = 0;
    for (let y = 0; y < HEIGHT; y++) for (let x = 0; x < WIDTH; x++) differ += printed.dots[y * printed.width + x] !== expected(jpeg, x, y);
    assert.equal(differ, 0, `${differ} dots differ from the decoded JPEG's pixels`);
    assert.deepEqual(await page.evaluate(() => document.querySelector("#picture-detail").className), "advice ");
    await page.close();
  });

  test("Print and confirm a picture in bands: the test kit's graphics are the preview's dots, band by band", async () => {
    const kit = await startFakeAgent({ defaultIp: "127.0.0.1" });
    try {
      page = await browser.browser.newPage();
      await page.goto(`http://127.0.0.1:${site.port}/examples/print.html?agent=${encodeURIComponent(kit.url)}`);
      await page.waitForFunction(() => /^running/.test(document.querySelector("#agent-state").textContent), { timeout: 10000 });
      await page.type("#picture-width", "1600");
      await (await page.$("#picture-file")).uploadFile(file);
      // 200 bytes a row: 499 rows a field, the 957 rows in two.
      await page.waitForFunction(() => /^label\.png: 1600 × 957 dots, 2 fields/.test(document.querySelector("#picture-detail").textContent), {
        timeout: 10000,
      });
      const zpl = await page.$eval("#zpl", (area) => area.value);
      await page.click("#confirm");
      await page.waitForFunction(() => document.querySelector("#outcome").textContent === "Printed 1 label.", { timeout: 10000 });
      assert.equal(kit.jobs.length, 1);
      assert.equal(kit.jobs[0].zpl, zpl);
      const { graphics } = kit.jobs[0];
      assert.deepEqual(graphics.map(({ x, y, width, height }) => [x, y, width, height]), [[0, 0, 1600, 499], [0, 499, 1600, 458]]);
      const preview = await previewDots();
      let differ = 0;
      for (const graphic of graphics) {
        for (let y = 0; y < graphic.height; y++) {
          for (let x = 0; x < graphic.width; x++) differ += dotAt(graphic.bits, graphic.width / 8, x, y) !== preview.dots[(graphic.y + y) * preview.width + x];
        }
      }
      assert.equal(differ, 0, `${differ} of the kit's dots differ from the preview`);
      await page.close();
    } finally {
      await kit.stop();
    }
  });
});
