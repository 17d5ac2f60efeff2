// Pictures as labels (`@halvora/zpl-agent/graphics`): a picture turned into a
// ZPL graphic field (^GFA) in the page or in Node, and a ^GFA field read back
// into dots for a preview. No dependency: Z64 compresses with the platform's
// own zlib (CompressionStream "deflate" in browsers, node:zlib in Node). The
// main entry never loads this file. The JSDoc types are its own account of
// its interface; the browser tests hold them equal to graphics.d.ts.

/**
 * @typedef {{ readonly width: number, readonly height: number, readonly data: ArrayLike<number> }} RgbaImage
 * @typedef {RgbaImage | HTMLCanvasElement | OffscreenCanvas | ImageBitmap | HTMLImageElement} GraphicImage
 * @typedef {"none" | "floyd-steinberg" | "atkinson"} GraphicDither
 * @typedef {"z64" | "acs" | "hex"} GraphicEncoding
 * @typedef {{ threshold?: number | undefined, dither?: GraphicDither | undefined, invert?: boolean | undefined,
 *     encoding?: GraphicEncoding | undefined, width?: number | undefined, height?: number | undefined }} GraphicOptions
 * @typedef {GraphicOptions & { x?: number | undefined, y?: number | undefined }} LabelOptions
 * @typedef {{ width: number, height: number, bytesPerRow: number, bits: Uint8Array }} DecodedGraphic
 * @typedef {{ width: number, height: number, data: Uint8ClampedArray }} GraphicImageData
 */

/** The longest side, in dots, of a graphic that the module makes (the picture after fitting). */
export const MAX_GRAPHIC_SIDE = 32000;
/** The most dots a graphic may hold in all (2,000,000 bytes of bitmap). */
export const MAX_GRAPHIC_DOTS = 16000000;
/**
 * The longest field or label that the module returns, in characters: room
 * for it and the rest of a print request in the agent's 524,288-byte body.
 */
export const MAX_GRAPHIC_LENGTH = 512000;
/**
 * The most bitmap bytes in one ^GF field of imageToZpl: the largest number
 * that some models' guides allow in its numeric fields. A larger picture
 * becomes several fields, bands of whole rows one below the other.
 */
export const MAX_FIELD_BYTES = 99999;

const DITHERS = ["none", "floyd-steinberg", "atkinson"];
const ENCODINGS = ["z64", "acs", "hex"];
const GRAPHIC_OPTIONS = ["threshold", "dither", "invert", "encoding", "width", "height"];
const LABEL_OPTIONS = [...GRAPHIC_OPTIONS, "x", "y"];
const HEX = "0123456789ABCDEF";
const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Error diffusion weights: [dx, dy, share], shares over the divisor.
/** @type {Record<string, { divisor: number, spread: [number, number, number][] }>} */
const DIFFUSION = {
  "floyd-steinberg": { divisor: 16, spread: [[1, 0, 7], [-1, 1, 3], [0, 1, 5], [1, 1, 1]] },
  // Atkinson passes on 6/8 of the error only: flat greys stay clean.
  atkinson: { divisor: 8, spread: [[1, 0, 1], [2, 0, 1], [-1, 1, 1], [0, 1, 1], [1, 1, 1], [0, 2, 1]] },
};

/**
 * The ^GFA field alone, for a label of the caller's own.
 * @param {GraphicImage} image
 * @param {GraphicOptions} [options]
 * @returns {Promise<string>}
 */
export async function graphicField(image, options) {
  const settings = checkGraphicOptions(options, GRAPHIC_OPTIONS, "graphicField");
  const bitmap = toBitmap(await readImage(image), settings);
  return checkLength(await encodeRows(bitmap.bits, bitmap.bytesPerRow, bitmap.height, settings.encoding));
}

/**
 * A whole label: ^XA, the picture at x,y (one field, or bands of at most
 * MAX_FIELD_BYTES bytes each, one below the other), ^XZ.
 * @param {GraphicImage} image
 * @param {LabelOptions} [options]
 * @returns {Promise<string>}
 */
export async function imageToZpl(image, options) {
  const settings = checkGraphicOptions(options, LABEL_OPTIONS, "imageToZpl");
  const x = checkPosition(settings.given.x, "x");
  const y = checkPosition(settings.given.y, "y");
  const { bits, bytesPerRow, height } = toBitmap(await readImage(image), settings);
  const rowsPerBand = Math.max(1, Math.floor(MAX_FIELD_BYTES / bytesPerRow));
  let zpl = "^XA";
  for (let row = 0; row < height; row += rowsPerBand) {
    const rows = Math.min(rowsPerBand, height - row);
    const band = bits.subarray(row * bytesPerRow, (row + rows) * bytesPerRow);
    zpl += `^FO${x},${y + row}${await encodeRows(band, bytesPerRow, rows, settings.encoding)}^FS`;
    checkLength(zpl);
  }
  return checkLength(`${zpl}^XZ`);
}

/**
 * Reads a ^GFA field (the command from ^GF on, in any of the three
 * encodings, hex, the alternative compression or :Z64:/:B64:) back to its
 * rows of dots: one bit a dot, most significant first, 1 black. Its width
 * is bytes per row × 8, the dots that the printer prints. A malformed
 * field, or a Z64 field whose CRC is wrong, is a RangeError.
 * @param {string} field
 * @returns {Promise<DecodedGraphic>}
 */
export async function decodeGraphic(field) {
  if (typeof field !== "string") throw new TypeError("field must be a string, a ^GFA command");
  const match = /^\s*\^GFA,(\d{1,9}),(\d{1,9}),(\d{1,9}),/i.exec(field);
  if (match === null) throw new RangeError("field must begin ^GFA,total,total,bytes per row,");
  const [total, graphic, bytesPerRow] = [match[1], match[2], match[3]].map(Number);
  if (bytesPerRow < 1 || graphic < 1 || graphic % bytesPerRow !== 0 || total !== graphic) {
    throw new RangeError(`field: ${graphic} bytes are not whole rows of ${bytesPerRow}, or the totals differ`);
  }
  if (graphic > MAX_GRAPHIC_DOTS / 8) throw new RangeError(`field: ${graphic} bytes, more than ${MAX_GRAPHIC_DOTS / 8}`);
  const height = graphic / bytesPerRow;
  // The data runs to the next command, or to the end.
  const data = field.slice(match[0].length).replace(/[\^~][\s\S]*$/, "").replace(/\s+/g, "");
  const bits = /^:(Z64|B64):/i.test(data)
    ? await decodeBase64Data(data, graphic)
    : decodeAscii(data, bytesPerRow, height);
  return { width: bytesPerRow * 8, height, bytesPerRow, bits };
}

/**
 * The field as a picture for a canvas: black and white RGBA, dot for dot.
 * An ImageData where the platform has one; the same shape otherwise.
 * @param {string} field
 * @returns {Promise<ImageData | GraphicImageData>}
 */
export async function zplGraphicToImageData(field) {
  const { width, height, bytesPerRow, bits } = await decodeGraphic(field);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const black = (bits[y * bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1;
      const at = (y * width + x) * 4;
      data[at] = data[at + 1] = data[at + 2] = black ? 0 : 255;
      data[at + 3] = 255;
    }
  }
  return typeof ImageData === "function" ? new ImageData(data, width, height) : { width, height, data };
}

// ---- Options and pictures ----------------------------------------------------

/**
 * @param {unknown} options
 * @param {string[]} known
 * @param {string} what
 */
function checkGraphicOptions(options, known, what) {
  if (options !== undefined && options !== null && (typeof options !== "object" || Array.isArray(options))) {
    throw new TypeError(`options of ${what} must be an object, or absent`);
  }
  /** @type {Record<string, unknown>} */
  const given = {};
  for (const [name, value] of Object.entries(options ?? {})) {
    // A misspelt option would otherwise be ignored without a word.
    if (!known.includes(name)) throw new TypeError(`options.${name}: unknown option of ${what}; the options are ${known.join(", ")}`);
    if (value !== undefined) given[name] = value;
  }
  const threshold = given.threshold ?? 128;
  if (typeof threshold !== "number") throw new TypeError("options.threshold must be a number from 0 to 255");
  if (!(threshold >= 0 && threshold <= 255)) throw new RangeError(`options.threshold must be from 0 to 255, not ${threshold}`);
  const dither = given.dither ?? "none";
  if (typeof dither !== "string" || !DITHERS.includes(dither)) {
    throw new TypeError(`options.dither must be one of ${DITHERS.join(", ")}, not ${String(dither)}`);
  }
  const invert = given.invert ?? false;
  if (typeof invert !== "boolean") throw new TypeError("options.invert must be true or false");
  const encoding = given.encoding ?? "z64";
  if (typeof encoding !== "string" || !ENCODINGS.includes(encoding)) {
    throw new TypeError(`options.encoding must be one of ${ENCODINGS.join(", ")}, not ${String(encoding)}`);
  }
  return {
    given,
    threshold,
    dither,
    invert,
    encoding,
    width: checkSide(given.width, "options.width"),
    height: checkSide(given.height, "options.height"),
  };
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {number | undefined}
 */
function checkSide(value, name) {
  if (value === undefined) return undefined;
  if (typeof value !== "number") throw new TypeError(`${name} must be a whole number of dots`);
  if (!Number.isInteger(value) || value < 1 || value > MAX_GRAPHIC_SIDE) {
    throw new RangeError(`${name} must be a whole number of dots from 1 to ${MAX_GRAPHIC_SIDE}, not ${value}`);
  }
  return value;
}

/**
 * @param {unknown} value
 * @param {string} name
 */
function checkPosition(value, name) {
  if (value === undefined) return 0;
  if (typeof value !== "number") throw new TypeError(`options.${name} must be a whole number of dots`);
  // The printer's own limit on ^FO.
  if (!Number.isInteger(value) || value < 0 || value > 32000) {
    throw new RangeError(`options.${name} must be a whole number of dots from 0 to 32000, not ${value}`);
  }
  return value;
}

/** @param {string} text */
function checkLength(text) {
  if (text.length > MAX_GRAPHIC_LENGTH) {
    throw new RangeError(
      `image: encoded it is ${text.length} characters or more, more than the ${MAX_GRAPHIC_LENGTH} that go in one print; ` +
        "make it smaller, or use the z64 encoding",
    );
  }
  return text;
}

/**
 * The picture's RGBA dots: given, or drawn once onto a canvas.
 * @param {unknown} image
 * @returns {Promise<RgbaImage>}
 */
async function readImage(image) {
  if (image === null || typeof image !== "object") throw new TypeError("image must be an ImageData, a canvas, an ImageBitmap or an image");
  const candidate = /** @type {Record<string, any>} */ (image);
  if (candidate.data !== undefined) {
    const { width, height, data } = candidate;
    checkPictureSize(width, height);
    if (data === null || typeof data !== "object" || typeof data.length !== "number") {
      throw new TypeError("image.data must be an array of RGBA bytes");
    }
    if (data.length !== width * height * 4) {
      throw new RangeError(`image.data holds ${data.length} bytes, not width × height × 4 = ${width * height * 4}`);
    }
    return /** @type {RgbaImage} */ (image);
  }
  const isImage = typeof HTMLImageElement === "function" && image instanceof HTMLImageElement;
  // An <img> with no source counts as complete, with no size.
  const element = /** @type {HTMLImageElement} */ (image);
  if (isImage && (!element.complete || element.naturalWidth === 0)) {
    throw new TypeError("image has not loaded, or could not be decoded: await image.decode() first");
  }
  const width = isImage ? /** @type {HTMLImageElement} */ (image).naturalWidth : candidate.width;
  const height = isImage ? /** @type {HTMLImageElement} */ (image).naturalHeight : candidate.height;
  const drawable =
    isImage ||
    (typeof HTMLCanvasElement === "function" && image instanceof HTMLCanvasElement) ||
    (typeof OffscreenCanvas === "function" && image instanceof OffscreenCanvas) ||
    (typeof ImageBitmap === "function" && image instanceof ImageBitmap);
  if (!drawable) throw new TypeError("image must be an ImageData (width, height, RGBA data), a canvas, an ImageBitmap or an image");
  checkPictureSize(width, height);
  const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(width, height) : document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = /** @type {CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null} */ (canvas.getContext("2d"));
  if (context === null) throw new TypeError("image: this browser gives no 2D canvas to read it with");
  context.drawImage(/** @type {CanvasImageSource} */ (image), 0, 0);
  return context.getImageData(0, 0, width, height);
}

/**
 * @param {unknown} width
 * @param {unknown} height
 */
function checkPictureSize(width, height) {
  for (const [name, side] of /** @type {[string, unknown][]} */ ([["width", width], ["height", height]])) {
    if (typeof side !== "number") throw new TypeError(`image.${name} must be a number`);
    if (!Number.isInteger(side) || side < 1) throw new RangeError(`image.${name} must be a whole number of at least 1, not ${side}`);
  }
}

// ---- Dots ----------------------------------------------------------------------

/**
 * The picture fitted, grey, then black and white: rows of bits, each row
 * padded with white to whole bytes.
 * @param {RgbaImage} image
 * @param {{ threshold: number, dither: string, invert: boolean, width: number | undefined, height: number | undefined }} settings
 */
function toBitmap(image, settings) {
  const [width, height] = fittedSize(image.width, image.height, settings.width, settings.height);
  if (width > MAX_GRAPHIC_SIDE || height > MAX_GRAPHIC_SIDE || width * height > MAX_GRAPHIC_DOTS) {
    throw new RangeError(
      `image: ${width} × ${height} dots, more than ${MAX_GRAPHIC_SIDE} a side or ${MAX_GRAPHIC_DOTS} in all; ` +
        "give options.width to fit it to the label",
    );
  }
  const grey = greyLevels(image, width, height);
  const bytesPerRow = Math.ceil(width / 8);
  const bits = new Uint8Array(bytesPerRow * height);
  const diffusion = DIFFUSION[settings.dither];
  const { threshold, invert } = settings;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const level = grey[y * width + x];
      const black = level < threshold;
      if (diffusion !== undefined) {
        const error = (level - (black ? 0 : 255)) / diffusion.divisor;
        const { spread } = diffusion;
        for (let k = 0; k < spread.length; k++) {
          const tx = x + spread[k][0];
          const ty = y + spread[k][1];
          if (tx >= 0 && tx < width && ty < height) grey[ty * width + tx] += error * spread[k][2];
        }
      }
      if (black !== invert) bits[y * bytesPerRow + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { bits, bytesPerRow, height };
}

/**
 * The size after fitting: width alone or height alone scales the other side
 * with the aspect kept; both, the largest size inside the two.
 * @param {number} width
 * @param {number} height
 * @param {number | undefined} wanted
 * @param {number | undefined} tall
 * @returns {[number, number]}
 */
function fittedSize(width, height, wanted, tall) {
  if (wanted === undefined && tall === undefined) return [width, height];
  const scale = Math.min(wanted === undefined ? Infinity : wanted / width, tall === undefined ? Infinity : tall / height);
  return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
}

/**
 * Luminance 0–255 per dot of the fitted size, transparency read as white
 * paper. Smaller: the mean over the source dots that each covers; larger:
 * the source dot under its centre.
 * @param {RgbaImage} image
 * @param {number} width
 * @param {number} height
 */
function greyLevels(image, width, height) {
  const { width: sourceWidth, height: sourceHeight, data } = image;
  // In thousandths and 255ths, whole numbers until the one division: a
  // grey of 128 is 128, not 127.99999999999999, and stays white at 128.
  /** @param {number} at */
  const level = (at) => {
    const alpha = data[at + 3];
    return ((299 * data[at] + 587 * data[at + 1] + 114 * data[at + 2]) * alpha + 255000 * (255 - alpha)) / 255000;
  };
  const grey = new Float64Array(width * height);
  if (width === sourceWidth && height === sourceHeight) {
    for (let i = 0; i < grey.length; i++) grey[i] = level(i * 4);
    return grey;
  }
  const [sx, sy] = [sourceWidth / width, sourceHeight / height];
  for (let y = 0; y < height; y++) {
    const [top, bottom] = span(y, sy, sourceHeight);
    for (let x = 0; x < width; x++) {
      const [left, right] = span(x, sx, sourceWidth);
      let sum = 0;
      for (let v = top; v < bottom; v++) for (let u = left; u < right; u++) sum += level((v * sourceWidth + u) * 4);
      grey[y * width + x] = sum / ((bottom - top) * (right - left));
    }
  }
  return grey;
}

/**
 * The source dots [first, end) under target dot `at`.
 * @param {number} at
 * @param {number} scale source dots per target dot
 * @param {number} limit
 * @returns {[number, number]}
 */
function span(at, scale, limit) {
  if (scale <= 1) {
    const centre = Math.min(limit - 1, Math.floor((at + 0.5) * scale));
    return [centre, centre + 1];
  }
  const first = Math.min(limit - 1, Math.floor(at * scale));
  return [first, Math.max(first + 1, Math.min(limit, Math.floor((at + 1) * scale)))];
}

// ---- Encodings -----------------------------------------------------------------

/**
 * @param {Uint8Array} bits
 * @param {number} bytesPerRow
 * @param {number} height
 * @param {string} encoding
 */
async function encodeRows(bits, bytesPerRow, height, encoding) {
  const head = `^GFA,${bits.length},${bits.length},${bytesPerRow},`;
  if (encoding === "hex") return head + hexOf(bits, 0, bits.length);
  if (encoding === "acs") return head + compressedAscii(bits, bytesPerRow, height);
  const base64 = toBase64(await deflate(bits));
  return `${head}:Z64:${base64}:${crc16(base64).toString(16).toUpperCase().padStart(4, "0")}`;
}

/**
 * @param {Uint8Array} bytes
 * @param {number} from
 * @param {number} to
 */
function hexOf(bytes, from, to) {
  let text = "";
  for (let i = from; i < to; i++) text += HEX[bytes[i] >> 4] + HEX[bytes[i] & 15];
  return text;
}

/**
 * The alternative compression: ":" for a row equal to the one above, ","
 * and "!" for a row's end of 0s or of 1s, a count letter before a repeated
 * digit.
 * @param {Uint8Array} bits
 * @param {number} bytesPerRow
 * @param {number} height
 */
function compressedAscii(bits, bytesPerRow, height) {
  let out = "";
  let previous = "";
  for (let row = 0; row < height; row++) {
    const digits = hexOf(bits, row * bytesPerRow, (row + 1) * bytesPerRow);
    if (row > 0 && digits === previous) {
      out += ":";
      continue;
    }
    previous = digits;
    let end = digits.length;
    const last = digits[end - 1];
    if (last === "0" || last === "F") while (end > 0 && digits[end - 1] === last) end--;
    for (let i = 0; i < end; ) {
      let run = 1;
      while (i + run < end && digits[i + run] === digits[i]) run++;
      out += run > 2 ? repeatCount(run) + digits[i] : digits[i].repeat(run);
      i += run;
    }
    if (end < digits.length) out += last === "0" ? "," : "!";
  }
  return out;
}

/**
 * g–z for 20–400 in twenties, G–Y for 1–19, summed.
 * @param {number} run
 */
function repeatCount(run) {
  let count = "z".repeat(Math.floor(run / 400));
  const rest = run % 400;
  if (rest >= 20) count += String.fromCharCode(0x66 + Math.floor(rest / 20));
  if (rest % 20 > 0) count += String.fromCharCode(0x46 + (rest % 20));
  return count;
}

/**
 * CRC-16 with polynomial 0x1021 from 0, not reflected, over the Base64 text.
 * @param {string} text
 */
function crc16(text) {
  let crc = 0;
  for (let i = 0; i < text.length; i++) {
    crc ^= text.charCodeAt(i) << 8;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

/** @param {Uint8Array} bytes */
function toBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const chunk = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    text += BASE64[chunk >> 18] + BASE64[(chunk >> 12) & 63];
    text += i + 1 < bytes.length ? BASE64[(chunk >> 6) & 63] : "=";
    text += i + 2 < bytes.length ? BASE64[chunk & 63] : "=";
  }
  return text;
}

/**
 * @param {string} text
 * @returns {Uint8Array}
 */
function fromBase64(text) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) throw new RangeError("field: the Base64 data is malformed");
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const bytes = new Uint8Array((text.length / 4) * 3 - padding);
  for (let i = 0, at = 0; i < text.length; i += 4) {
    const chunk = [0, 1, 2, 3].reduce((sum, k) => (sum << 6) | Math.max(0, BASE64.indexOf(text[i + k])), 0);
    for (const shift of [16, 8, 0]) if (at < bytes.length) bytes[at++] = (chunk >> shift) & 255;
  }
  return bytes;
}

// Node when it is Node: its zlib is there, and faster than the web stream.
const inNode = typeof (/** @type {any} */ (globalThis).process?.versions?.node) === "string";
// Out of a bundler's sight: a page's bundle has no node:zlib to resolve.
const NODE_ZLIB = "node:zlib";

/**
 * zlib (RFC 1950) compression.
 * @param {Uint8Array} bytes
 * @returns {Promise<Uint8Array>}
 */
async function deflate(bytes) {
  if (inNode) {
    const zlib = await import(/* webpackIgnore: true */ /* @vite-ignore */ NODE_ZLIB);
    return new Uint8Array(zlib.deflateSync(bytes));
  }
  return streamThrough(new CompressionStream("deflate"), bytes);
}

/**
 * @param {Uint8Array} bytes
 * @returns {Promise<Uint8Array>}
 */
async function inflate(bytes) {
  if (inNode) {
    const zlib = await import(/* webpackIgnore: true */ /* @vite-ignore */ NODE_ZLIB);
    return new Uint8Array(zlib.inflateSync(bytes));
  }
  return streamThrough(new DecompressionStream("deflate"), bytes);
}

/**
 * @param {CompressionStream | DecompressionStream} stream
 * @param {Uint8Array} bytes
 */
async function streamThrough(stream, bytes) {
  const writer = stream.writable.getWriter();
  // The writes settle as the reader drains; their failure is the reader's too.
  writer.write(/** @type {Uint8Array<ArrayBuffer>} */ (bytes)).catch(() => {});
  writer.close().catch(() => {});
  const output = new Uint8Array(await new Response(stream.readable).arrayBuffer());
  return output;
}

// ---- Reading a field back ------------------------------------------------------

/**
 * @param {string} data ":Z64:" or ":B64:", Base64, ":" and the CRC
 * @param {number} size
 */
async function decodeBase64Data(data, size) {
  const match = /^:(Z64|B64):([^:]*):([0-9A-Fa-f]{4})$/.exec(data);
  if (match === null) throw new RangeError("field: the Z64/B64 data must end with : and a four-digit CRC");
  if (crc16(match[2]) !== parseInt(match[3], 16)) throw new RangeError("field: the CRC does not match the Base64 data");
  const raw = fromBase64(match[2]);
  let bits;
  try {
    bits = match[1].toUpperCase() === "Z64" ? await inflate(raw) : raw;
  } catch {
    throw new RangeError("field: the Z64 data does not inflate");
  }
  if (bits.length !== size) throw new RangeError(`field: the data holds ${bits.length} bytes, not ${size}`);
  return bits;
}

/**
 * Hex, with or without the alternative compression.
 * @param {string} data
 * @param {number} bytesPerRow
 * @param {number} height
 */
function decodeAscii(data, bytesPerRow, height) {
  const rowDigits = bytesPerRow * 2;
  const digits = new Uint8Array(rowDigits * height);
  let row = 0;
  let column = 0;
  let count = 0;
  const endRow = () => {
    row++;
    column = 0;
  };
  for (let i = 0; i < data.length; i++) {
    if (row >= height) throw new RangeError(`field: more data than ${height} rows`);
    const char = data[i];
    const code = char.charCodeAt(0);
    if (code >= 0x47 && code <= 0x59) count += code - 0x46;
    else if (code >= 0x67 && code <= 0x7a) count += (code - 0x66) * 20;
    else if (count !== 0 && (char === "," || char === "!" || char === ":")) {
      throw new RangeError(`field: a count with no digit before "${char}"`);
    } else if (char === "," || char === "!") {
      digits.fill(char === "," ? 0 : 15, row * rowDigits + column, (row + 1) * rowDigits);
      endRow();
    } else if (char === ":") {
      if (row === 0 || column !== 0) throw new RangeError("field: ':' repeats a row only at a row's start, after the first");
      digits.copyWithin(row * rowDigits, (row - 1) * rowDigits, row * rowDigits);
      endRow();
    } else {
      const value = HEX.indexOf(char.toUpperCase());
      if (value < 0) throw new RangeError(`field: "${char}" is not in a ^GFA field's data`);
      const times = count || 1;
      count = 0;
      if (column + times > rowDigits) throw new RangeError(`field: a run crosses the end of row ${row + 1}`);
      digits.fill(value, row * rowDigits + column, row * rowDigits + column + times);
      column += times;
      if (column === rowDigits) endRow();
    }
  }
  if (row !== height || count !== 0) throw new RangeError(`field: the data makes ${row} rows, not ${height}`);
  const bits = new Uint8Array(bytesPerRow * height);
  for (let i = 0; i < bits.length; i++) bits[i] = (digits[2 * i] << 4) | digits[2 * i + 1];
  return bits;
}
