// A reader of ^GFA fields written for the tests from the printers'
// programming guide alone, so that the module's encoder is checked against
// the published format and not against its own decoder. Node only.
import zlib from "node:zlib";

/** CRC-16, polynomial 0x1021, initial value 0, not reflected, table-driven. */
const TABLE = Array.from({ length: 256 }, (_, byte) => {
  let value = byte << 8;
  for (let bit = 0; bit < 8; bit++) value = (value & 0x8000 ? (value << 1) ^ 0x1021 : value << 1) & 0xffff;
  return value;
});
export function crc16(text) {
  let crc = 0;
  for (const byte of Buffer.from(text, "latin1")) crc = ((crc << 8) & 0xffff) ^ TABLE[(crc >> 8) ^ byte];
  return crc;
}

// The repeat counts: G=1 … Y=19, g=20 … z=400.
const countOf = (char) => (char >= "G" && char <= "Y" ? char.charCodeAt(0) - 70 : char >= "g" && char <= "z" ? (char.charCodeAt(0) - 102) * 20 : 0);

/** The rows of hex digits that the alternative compression (or plain hex) spells. */
function expandAscii(data, rowDigits, rows) {
  const out = [];
  let row = "";
  let repeat = 0;
  for (const char of data) {
    if (countOf(char) > 0) {
      repeat += countOf(char);
    } else if (char === ",") {
      out.push(row.padEnd(rowDigits, "0"));
      row = "";
    } else if (char === "!") {
      out.push(row.padEnd(rowDigits, "F"));
      row = "";
    } else if (char === ":") {
      if (row !== "" || out.length === 0) throw new Error("':' not at the start of a row after the first");
      out.push(out[out.length - 1]);
    } else if (/^[0-9A-Fa-f]$/.test(char)) {
      row += char.toUpperCase().repeat(repeat || 1);
      repeat = 0;
      if (row.length > rowDigits) throw new Error(`row ${out.length + 1} has ${row.length} digits, more than ${rowDigits}`);
      if (row.length === rowDigits) {
        out.push(row);
        row = "";
      }
    } else {
      throw new Error(`unexpected ${JSON.stringify(char)}`);
    }
  }
  if (row !== "" || repeat !== 0) throw new Error("data ends inside a row");
  if (out.length !== rows) throw new Error(`${out.length} rows, not ${rows}`);
  return Buffer.from(out.join(""), "hex");
}

/**
 * One ^GFA field, from "^GFA," to its end: {total, bytesPerRow, width,
 * height, bits (a Buffer), encoding ("hex", "acs", "z64", "b64"), crcOk}.
 * Throws on anything the format does not allow.
 */
export function readField(field) {
  const match = /^\^GFA,(\d+),(\d+),(\d+),([^^~]*)$/.exec(field);
  if (!match) throw new Error(`not a ^GFA field: ${field.slice(0, 40)}`);
  const [total, graphic, bytesPerRow] = match.slice(1, 4).map(Number);
  if (total !== graphic) throw new Error("b and c differ");
  if (graphic % bytesPerRow !== 0) throw new Error("c is not whole rows");
  const height = graphic / bytesPerRow;
  const data = match[4];
  const base64 = /^:(Z64|B64):([A-Za-z0-9+/=]+):([0-9A-F]{4})$/.exec(data);
  let bits;
  let encoding;
  let crcOk = null;
  if (base64) {
    crcOk = crc16(base64[2]) === parseInt(base64[3], 16);
    const raw = Buffer.from(base64[2], "base64");
    encoding = base64[1].toLowerCase();
    bits = encoding === "z64" ? zlib.inflateSync(raw) : raw;
  } else {
    encoding = /^[0-9A-F]*$/.test(data) ? "hex" : "acs";
    if (encoding === "hex" && data.length !== graphic * 2) throw new Error(`${data.length} hex digits, not ${graphic * 2}`);
    bits = expandAscii(data, bytesPerRow * 2, height);
  }
  if (bits.length !== graphic) throw new Error(`${bits.length} bytes, not ${graphic}`);
  return { total, bytesPerRow, width: bytesPerRow * 8, height, bits, encoding, crcOk };
}

/** Every ^FO…^GFA…^FS of a label: [{x, y, ...readField}]. */
export function readLabel(zpl) {
  const fields = [];
  for (const match of zpl.matchAll(/\^FO(\d+),(\d+)(\^GFA,[^^~]*)\^FS/g)) {
    fields.push({ x: Number(match[1]), y: Number(match[2]), ...readField(match[3]) });
  }
  return fields;
}

/** Dot (x, y) of packed rows: 1 black. */
export const dotAt = (bits, bytesPerRow, x, y) => (bits[y * bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1;

/**
 * A label's fields stacked into one picture: {width, height, dots}, dots a
 * 0/1 array per dot (fields placed at their ^FO; x 0 assumed).
 */
export function labelDots(zpl) {
  const fields = readLabel(zpl);
  const width = Math.max(...fields.map((field) => field.width));
  const height = Math.max(...fields.map((field) => field.y + field.height));
  const dots = new Uint8Array(width * height);
  for (const field of fields) {
    for (let y = 0; y < field.height; y++) {
      for (let x = 0; x < field.width; x++) dots[(field.y + y) * width + x] = dotAt(field.bits, field.bytesPerRow, x, y);
    }
  }
  return { width, height, dots, fields };
}
