// The graphics entry in Node: pictures encoded in each encoding and read
// back by the tests' own reader of the published format (gf-reader.js), the
// options' effect on the dots, the bands of a large picture, bad input, and
// the test kit reading a printed picture back.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import * as graphics from "../../web/graphics.js";
import { PrintAgent } from "../../web/zpl-agent.js";
import { startFakeAgent } from "../../web/testing.js";
import { crc16, dotAt, labelDots, readField } from "./gf-reader.js";

const { decodeGraphic, graphicField, imageToZpl, zplGraphicToImageData } = graphics;
const ENCODINGS = ["z64", "acs", "hex"];

/** A picture from a function (x, y) → [r, g, b, a?]. */
function picture(width, height, colour) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = colour(x, y);
      data.set([r, g, b, a], (y * width + x) * 4);
    }
  }
  return { width, height, data };
}
const BLACK = [0, 0, 0];
const WHITE = [255, 255, 255];
const bw = (width, height, isBlack) => picture(width, height, (x, y) => (isBlack(x, y) ? BLACK : WHITE));
// A fixed pseudo-random sequence: the same pictures every run.
function noise(seed) {
  let state = seed;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) & 1;
  };
}

/** The dots that a black-and-white picture must become: 1 where it is black, padding white. */
function expectedDots(image) {
  const dots = [];
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) dots.push(image.data[(y * image.width + x) * 4] === 0 ? 1 : 0);
  }
  return dots;
}
function fieldDots(field, width = field.width) {
  const dots = [];
  for (let y = 0; y < field.height; y++) for (let x = 0; x < width; x++) dots.push(dotAt(field.bits, field.bytesPerRow, x, y));
  return dots;
}
function padding(field, width) {
  let black = 0;
  for (let y = 0; y < field.height; y++) for (let x = width; x < field.width; x++) black += dotAt(field.bits, field.bytesPerRow, x, y);
  return black;
}
const share = (dots) => dots.reduce((sum, dot) => sum + dot, 0) / dots.length;

const random = noise(7);
const PICTURES = [
  ["one dot, black", bw(1, 1, () => true)],
  ["7 wide, a diagonal", bw(7, 7, (x, y) => x === y)],
  ["9 wide, all white rows and all black rows", bw(9, 6, (x, y) => y % 3 === 1)],
  ["13 wide, repeated rows between others", bw(13, 8, (x, y) => (y < 4 ? x % 3 === 0 : x > 9))],
  ["33 wide, noise", bw(33, 17, () => random() === 1)],
  ["a row of 1,720 black dots, then white: a run of 430 digits", bw(1800, 3, (x, y) => y !== 1 && x < 1720)],
  ["a run of 425 white digits between black ones", bw(1712, 2, (x) => x < 4 || x >= 1704)],
  ["all white", bw(64, 10, () => false)],
  ["all black, 812 wide", bw(812, 4, () => true)],
  ["black to the right edge of an odd width", bw(21, 3, (x) => x >= 10)],
];

describe("the graphics entry in Node", () => {
  test("every picture, in every encoding, reads back dot for dot by the published format; the CRC is right", async (t) => {
    for (const [name, image] of PICTURES) {
      for (const encoding of ENCODINGS) {
        await t.test(`${name}: ${encoding}`, async () => {
          const text = await graphicField(image, { encoding });
          const field = readField(text);
          assert.equal(field.encoding, encoding);
          if (encoding === "z64") assert.equal(field.crcOk, true, "wrong CRC");
          assert.equal(field.bytesPerRow, Math.ceil(image.width / 8));
          assert.equal(field.height, image.height);
          assert.deepEqual(fieldDots(field, image.width), expectedDots(image));
          assert.equal(padding(field, image.width), 0, "the padding past the width is not white");
          // The module's own reader, the preview's, agrees.
          const decoded = await decodeGraphic(text);
          assert.deepEqual(Buffer.from(decoded.bits), field.bits);
          assert.equal(decoded.width, field.width);
        });
      }
    }
  });

  test("the alternative compression spells rows as the guide does: ',' '!' ':' and counts summed past 400", async () => {
    const cases = [
      [bw(16, 1, () => false), ","],
      [bw(16, 1, () => true), "!"],
      [bw(16, 2, (x) => x < 4), "F,:"],
      // 430 F digits, then 20 zeros: z (400) + h? no: g (20) + P (10).
      [bw(1800, 1, (x) => x < 1720), "zgPF,"],
    ];
    for (const [image, data] of cases) {
      const text = await graphicField(image, { encoding: "acs" });
      assert.equal(text.slice(text.indexOf(",", text.indexOf(",", text.indexOf(",", 5) + 1) + 1) + 1), data);
    }
  });

  test("the CRC is CRC-16/XMODEM over the Base64 text: the check value, and a field whose CRC is off is refused", async () => {
    assert.equal(crc16("123456789"), 0x31c3);
    const text = await graphicField(bw(40, 40, (x, y) => (x ^ y) & 4), { encoding: "z64" });
    const crc = text.slice(-4);
    const wrong = ((parseInt(crc, 16) + 1) & 0xffff).toString(16).toUpperCase().padStart(4, "0");
    await assert.rejects(decodeGraphic(text.slice(0, -4) + wrong), RangeError);
    // Z64 is zlib: the header byte 0x78.
    assert.equal(Buffer.from(text.split(":")[2], "base64")[0], 0x78);
  });

  test("threshold: black where the luminance 0.299 R + 0.587 G + 0.114 B is below it", async () => {
    const colours = [
      [[255, 0, 0], 128, 1], // 76.2
      [[0, 255, 0], 128, 0], // 149.7
      [[0, 0, 255], 128, 1], // 29.1
      [[0, 255, 0], 150, 1],
      [[100, 100, 100], 100, 0], // not below
      [[128, 128, 128], 128, 0], // 128 exactly, however the sum is rounded
      [[128, 128, 127], 128, 1], // 127.886
      [[100, 100, 100], 101, 1],
      [[0, 0, 0], 0, 0], // nothing is below 0
      [[254, 254, 254], 255, 1],
      [[255, 255, 255], 255, 0],
    ];
    for (const [colour, threshold, black] of colours) {
      const field = readField(await graphicField(picture(8, 1, () => colour), { threshold, encoding: "hex" }));
      assert.deepEqual(fieldDots(field), Array(8).fill(black), `${colour} at ${threshold}`);
    }
  });

  test("transparency is white paper: a black dot's alpha decides", async () => {
    const alphas = [[0, 0], [127, 0], [128, 1], [255, 1]]; // luminance 255 - alpha: below 128 from alpha 128
    for (const [alpha, black] of alphas) {
      const field = readField(await graphicField(picture(8, 1, () => [0, 0, 0, alpha]), { encoding: "hex" }));
      assert.deepEqual(fieldDots(field), Array(8).fill(black), `alpha ${alpha}`);
    }
  });

  test("invert swaps black and white dots and leaves the padding white", async () => {
    const image = bw(13, 5, (x, y) => (x + y) % 3 === 0);
    for (const encoding of ENCODINGS) {
      const field = readField(await graphicField(image, { invert: true, encoding }));
      assert.deepEqual(fieldDots(field, 13), expectedDots(image).map((dot) => 1 - dot));
      assert.equal(padding(field, 13), 0);
    }
  });

  test("dithering keeps a grey's share of black dots; solid black and white stay solid", async () => {
    const blackOf = async (level, dither) =>
      share(fieldDots(readField(await graphicField(picture(200, 200, () => [level, level, level]), { dither, encoding: "hex" })), 200));
    for (const [level, black] of [[128, 0.5], [64, 0.75], [192, 0.25]]) {
      const seen = await blackOf(level, "floyd-steinberg");
      assert.ok(Math.abs(seen - black) < 0.03, `Floyd–Steinberg on grey ${level}: ${seen} black, not near ${black}`);
    }
    // Atkinson passes on 3/4 of the error: a mid grey stays half black, the
    // darker and lighter ones go further out, in order.
    const atkinson = [await blackOf(64, "atkinson"), await blackOf(128, "atkinson"), await blackOf(192, "atkinson")];
    assert.ok(Math.abs(atkinson[1] - 0.5) < 0.03, `Atkinson on grey 128: ${atkinson[1]} black`);
    assert.ok(atkinson[0] > 0.75 && atkinson[2] < 0.25, `Atkinson: ${atkinson}`);
    for (const dither of ["floyd-steinberg", "atkinson"]) {
      const solid = bw(40, 10, (x) => x < 20);
      assert.deepEqual(fieldDots(readField(await graphicField(solid, { dither })), 40), expectedDots(solid));
    }
    // Without dithering a mid grey is all one or the other.
    assert.equal(share(fieldDots(readField(await graphicField(picture(16, 4, () => [127, 127, 127]))), 16)), 1);
  });

  test("width and height fit the picture with its aspect kept", async () => {
    // 2 × 2 squares of black and white, halved: one dot each, the checkerboard kept.
    const board = bw(40, 20, (x, y) => ((x >> 1) + (y >> 1)) % 2 === 0);
    const halved = bw(20, 10, (x, y) => (x + y) % 2 === 0);
    const cases = [
      [{ width: 20 }, 20, 10, halved],
      [{ height: 10 }, 20, 10, halved],
      [{ width: 20, height: 100 }, 20, 10, halved],
      [{ width: 400, height: 10 }, 20, 10, halved],
      [{ width: 80 }, 80, 40, bw(80, 40, (x, y) => ((x >> 2) + (y >> 2)) % 2 === 0)],
      [{ width: 812 }, 812, 406, undefined],
    ];
    for (const [options, width, height, expected] of cases) {
      const field = readField(await graphicField(board, { ...options, encoding: "acs" }));
      assert.equal(field.bytesPerRow, Math.ceil(width / 8), JSON.stringify(options));
      assert.equal(field.height, height, JSON.stringify(options));
      if (expected) assert.deepEqual(fieldDots(field, width), expectedDots(expected), JSON.stringify(options));
    }
  });

  test("a 4 × 6 in label at 203 dpi goes in bands of at most 99,999 bytes, one below the other, in every encoding", async () => {
    const next = noise(3);
    const image = bw(812, 1218, (x, y) => (y < 600 ? next() === 1 : x % 7 === 0));
    for (const encoding of ENCODINGS) {
      const zpl = await imageToZpl(image, { x: 0, y: 0, encoding });
      assert.match(zpl, /^\^XA\^FO0,0\^GFA,[\s\S]*\^FS\^XZ$/);
      assert.ok(zpl.length <= graphics.MAX_GRAPHIC_LENGTH);
      const { width, height, dots, fields } = labelDots(zpl);
      assert.deepEqual(fields.map((field) => [field.y, field.total]), [[0, 980 * 102], [980, 238 * 102]]);
      assert.equal(width, 816);
      assert.equal(height, 1218);
      const wanted = expectedDots(image);
      const got = [];
      for (let y = 0; y < height; y++) for (let x = 0; x < 812; x++) got.push(dots[y * width + x]);
      assert.deepEqual(got, wanted, encoding);
      console.log(`# 812 × 1218, half noise: ${encoding} ${zpl.length} characters`);
    }
  });

  test("imageToZpl places the picture at x, y; a small one is one field", async () => {
    const zpl = await imageToZpl(bw(10, 2, () => true), { x: 30, y: 45, encoding: "hex" });
    assert.equal(zpl, "^XA^FO30,45^GFA,4,4,2,FFC0FFC0^FS^XZ");
  });

  test("zplGraphicToImageData gives black and white RGBA dot for dot, the padding white", async () => {
    const image = bw(11, 3, (x, y) => x === y * 2);
    const preview = await zplGraphicToImageData(await graphicField(image));
    assert.equal(preview.width, 16);
    assert.equal(preview.height, 3);
    for (let y = 0; y < 3; y++) {
      for (let x = 0; x < 16; x++) {
        const black = x < 11 && x === y * 2;
        assert.deepEqual([...preview.data.slice((y * 16 + x) * 4, (y * 16 + x) * 4 + 4)], black ? [0, 0, 0, 255] : [255, 255, 255, 255]);
      }
    }
  });

  const tiny = bw(2, 2, () => true);
  const BAD = [
    [() => graphicField(null), TypeError, /image/],
    [() => graphicField({ width: 0, height: 2, data: [] }), RangeError, /image\.width/],
    [() => graphicField({ width: 2, height: -1, data: [] }), RangeError, /image\.height/],
    [() => graphicField({ width: 2.5, height: 1, data: new Uint8Array(10) }), RangeError, /image\.width/],
    [() => graphicField({ width: "2", height: 2, data: new Uint8Array(16) }), TypeError, /image\.width/],
    [() => graphicField({ width: 2, height: 2, data: new Uint8Array(15) }), RangeError, /image\.data/],
    [() => graphicField({ width: 2, height: 2, data: new Uint8Array(17) }), RangeError, /image\.data/],
    [() => graphicField({ width: 2, height: 2, data: 5 }), TypeError, /image\.data/],
    [() => graphicField(tiny, { threshold: 256 }), RangeError, /options\.threshold/],
    [() => graphicField(tiny, { threshold: -1 }), RangeError, /options\.threshold/],
    [() => graphicField(tiny, { threshold: NaN }), RangeError, /options\.threshold/],
    [() => graphicField(tiny, { threshold: "128" }), TypeError, /options\.threshold/],
    [() => graphicField(tiny, { dither: "ordered" }), TypeError, /options\.dither/],
    [() => graphicField(tiny, { encoding: "b64" }), TypeError, /options\.encoding/],
    [() => graphicField(tiny, { invert: 1 }), TypeError, /options\.invert/],
    [() => graphicField(tiny, { width: 0 }), RangeError, /options\.width/],
    [() => graphicField(tiny, { width: Infinity }), RangeError, /options\.width/],
    [() => graphicField(tiny, { height: 32001 }), RangeError, /options\.height/],
    [() => graphicField(tiny, { x: 5 }), TypeError, /options\.x/],
    [() => graphicField(tiny, "fast"), TypeError, /options/],
    [() => imageToZpl(tiny, { x: -1 }), RangeError, /options\.x/],
    [() => imageToZpl(tiny, { y: 1.5 }), RangeError, /options\.y/],
    [() => imageToZpl(tiny, { y: Infinity }), RangeError, /options\.y/],
    [() => imageToZpl(tiny, { dithering: "atkinson" }), TypeError, /options\.dithering/],
    // Larger than the limits once fitted: refused before any dot is made.
    [() => graphicField(tiny, { width: 32000 }), RangeError, /image: 32000 × 32000 dots/],
    [() => graphicField({ width: 40000, height: 1, data: { length: 160000 } }), RangeError, /image: 40000 × 1/],
    // Noise in hex: 2 × 312,000 characters, more than one print takes.
    [() => graphicField(bw(2496, 1000, noise(5)), { encoding: "hex" }), RangeError, /image: encoded/],
    [() => decodeGraphic(42), TypeError, /field/],
    [() => decodeGraphic("^GFA,3,3,2,FFFFFF"), RangeError, /field/],
    [() => decodeGraphic("^GFA,2,2,1,FFF"), RangeError, /field/],
    [() => decodeGraphic("^GFA,2,2,1,:FF"), RangeError, /field/],
    [() => decodeGraphic("^GFA,2,2,1,FFFFFF"), RangeError, /field/],
    [() => decodeGraphic("^GFA,99999999,99999999,1,"), RangeError, /field/],
    [() => decodeGraphic("^GFA,2,2,1,:Z64:eJz7/x8AAv8B/w==:0000"), RangeError, /field/],
  ];
  test("bad input is a TypeError or RangeError naming the argument, and never a field", async () => {
    for (const [call, type, message] of BAD) {
      await assert.rejects(call(), (error) => error instanceof type && message.test(error.message), String(call));
    }
  });

  test("the test kit reads each printed job's graphics: position, size, and the bits as the printer reads them", async () => {
    const kit = await startFakeAgent({ defaultIp: "127.0.0.1" });
    try {
      const image = bw(812, 1218, (x, y) => (x * y) % 11 === 0);
      for (const encoding of ENCODINGS) {
        kit.clear();
        const zpl = await imageToZpl(image, { x: 8, y: 16, encoding });
        await new PrintAgent({ url: kit.url }).print({ zpl: `^XA^FO5,5^A0N,20,20^FDabc^FS^XZ${zpl}` });
        const [job] = kit.jobs;
        assert.deepEqual(job.graphics.map(({ x, y, width, height }) => ({ x, y, width, height })), [
          { x: 8, y: 16, width: 816, height: 980 },
          { x: 8, y: 996, width: 816, height: 238 },
        ]);
        const { fields } = labelDots(zpl);
        job.graphics.forEach((graphic, i) => assert.deepEqual(Buffer.from(graphic.bits), fields[i].bits));
      }
      kit.clear();
      await new PrintAgent({ url: kit.url }).print({ zpl: "^XA^FO1,2^GFA,2,2,1,FFF^FS^XZ" });
      assert.equal(kit.jobs[0].graphics.length, 1);
      assert.match(kit.jobs[0].graphics[0].error, /field/);
    } finally {
      await kit.stop();
    }
  });
});
