// The example page's picture: a PNG or JPEG (or a PDF page, where the page
// has a PDF library) chosen or dropped, turned into a label by the graphics
// entry, shown dot for dot as the printer will print it, and put in the
// label's text box for the page's Print buttons.
import { imageToZpl, zplGraphicToImageData } from "../web/graphics.js";

const $ = (id) => document.getElementById(id);
const controls = ["picture-width", "picture-dither", "picture-threshold", "picture-encoding"].map($);
// The picture as it was read: an ImageBitmap, or the canvas a PDF page was drawn on.
let source;
let sourceName = "";
// Only the latest change's preview is shown: a slower earlier one is dropped.
let shown = 0;

// A PDF page is drawn at the printer's 203 dots an inch, by a PDF library
// that the page loads itself (pdf.js, as window.pdfjsLib): the module has none.
const pdfjs = () => globalThis.pdfjsLib;
if (pdfjs()) $("picture-file").accept += ",application/pdf";
$("picture-kinds").textContent = pdfjs() ? "PNG, JPEG or PDF (its first page)" : "PNG or JPEG";

function say(text, kind = "") {
  $("picture-detail").textContent = text;
  $("picture-detail").className = `advice ${kind}`;
}

async function readPicture(file) {
  if (file.type !== "application/pdf" && !/\.pdf$/i.test(file.name)) return createImageBitmap(file);
  if (!pdfjs()) throw new Error("This page has no PDF library to read a PDF with: choose a PNG or JPEG.");
  const pdf = await pdfjs().getDocument({ data: new Uint8Array(await file.arrayBuffer()) }).promise;
  const page = await pdf.getPage(1);
  const viewport = page.getViewport({ scale: 203 / 72 });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  const context = canvas.getContext("2d");
  // A PDF's page has no paper of its own: white, as the label is.
  context.fillStyle = "#fff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: context, viewport }).promise;
  return canvas;
}

async function choose(file) {
  if (!file) return;
  try {
    source = await readPicture(file);
    sourceName = file.name;
  } catch (error) {
    source = undefined;
    say(`${file.name} cannot be read as a picture: ${error.message}`, "bad");
    return;
  }
  await update();
}

function options() {
  const widthText = $("picture-width").value.trim();
  const width = widthText === "" ? undefined : Number(widthText);
  if (width !== undefined && !(Number.isInteger(width) && width >= 1)) {
    throw new RangeError(`The width must be a whole number of dots, not "${widthText}".`);
  }
  return {
    width,
    dither: $("picture-dither").value,
    threshold: Number($("picture-threshold").value),
    encoding: $("picture-encoding").value,
  };
}

/** The label from the picture; the preview drawn from that label's own fields, as the printer reads them. */
async function update() {
  if (source === undefined) return;
  const turn = ++shown;
  $("picture-threshold-value").textContent = $("picture-threshold").value;
  let zpl;
  let bands;
  try {
    const chosen = options();
    zpl = await imageToZpl(source, chosen);
    bands = await Promise.all(
      [...zpl.matchAll(/\^FO(\d+),(\d+)(\^GFA[^^]*)/g)].map(async ([, , y, field]) => ({ y: Number(y), image: await zplGraphicToImageData(field) })),
    );
  } catch (error) {
    if (turn === shown) say(error.message, "bad");
    return;
  }
  if (turn !== shown) return;
  const preview = $("picture-preview");
  preview.width = bands[0].image.width;
  preview.height = bands.reduce((bottom, band) => Math.max(bottom, band.y + band.image.height), 0);
  const context = preview.getContext("2d");
  for (const band of bands) context.putImageData(band.image, 0, band.y);
  preview.hidden = false;
  $("zpl").value = zpl;
  const fields = bands.length === 1 ? "one field" : `${bands.length} fields`;
  say(`${sourceName}: ${preview.width} × ${preview.height} dots, ${fields}, ${zpl.length.toLocaleString("en")} characters of ZPL (${$("picture-encoding").value}); the label below is this picture now.`);
}

$("picture-file").addEventListener("change", () => choose($("picture-file").files[0]));
for (const control of controls) control.addEventListener(control.type === "range" ? "input" : "change", update);
const dropZone = $("picture");
dropZone.addEventListener("dragover", (event) => {
  event.preventDefault();
  dropZone.classList.add("dropping");
});
dropZone.addEventListener("dragleave", () => dropZone.classList.remove("dropping"));
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("dropping");
  choose(event.dataTransfer?.files[0]);
});
