/**
 * Pictures as labels (`@halvora/zpl-agent/graphics`): a picture turned into
 * a ZPL graphic field (`^GFA`), in the page or in Node, and such a field read
 * back into dots for a preview. No dependency; never loaded by the main entry.
 */

/** Anything with a size and RGBA dots: an `ImageData`, or the same shape in Node. */
export interface RgbaImage {
  readonly width: number;
  readonly height: number;
  /** width × height × 4 bytes: red, green, blue, alpha per dot, row by row. */
  readonly data: ArrayLike<number>;
}

/** A picture: RGBA dots, or in browsers a canvas, an `ImageBitmap` or a loaded `<img>` (drawn once onto a canvas). */
export type GraphicImage = RgbaImage | HTMLCanvasElement | OffscreenCanvas | ImageBitmap | HTMLImageElement;

/** `"none"`: a hard threshold (text, bar codes); error diffusion for photographs. */
export type GraphicDither = "none" | "floyd-steinberg" | "atkinson";

/** `"z64"`: zlib and Base64 with a CRC (smallest); `"acs"`: the alternative compression of hex; `"hex"`: plain hex. */
export type GraphicEncoding = "z64" | "acs" | "hex";

export interface GraphicOptions {
  /**
   * A dot is black where its luminance (0.299 R + 0.587 G + 0.114 B,
   * transparency read as white paper) is below this; 0–255, default 128.
   * With dithering, the level at which each dot is cut.
   */
  threshold?: number | undefined;
  /** Default `"none"`. */
  dither?: GraphicDither | undefined;
  /** Black dots white and white black (the padding past the width stays white). Default false. */
  invert?: boolean | undefined;
  /** Default `"z64"`. */
  encoding?: GraphicEncoding | undefined;
  /**
   * The width in dots to fit the picture to, the height scaled with the
   * aspect kept (a 4 in label at 203 dpi: 812). With `height` as well: the
   * largest size inside both. Neither: dot for dot.
   */
  width?: number | undefined;
  /** The height in dots to fit the picture to; see `width`. */
  height?: number | undefined;
}

export type LabelOptions = GraphicOptions & {
  /** The picture's left edge on the label, in dots; default 0. */
  x?: number | undefined;
  /** The picture's top edge on the label, in dots; default 0. */
  y?: number | undefined;
};

/** A graphic field's rows of dots. */
export interface DecodedGraphic {
  /** bytes per row × 8: the dots the printer prints, the padding included. */
  width: number;
  height: number;
  bytesPerRow: number;
  /** Row after row, one bit a dot, the most significant first, 1 black. */
  bits: Uint8Array;
}

/** The same shape as an `ImageData`, where the platform has none. */
export interface GraphicImageData {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** The longest side, in dots, of a graphic that the module makes: 32,000. */
export declare const MAX_GRAPHIC_SIDE: 32000;
/** The most dots in one graphic: 16,000,000 (2,000,000 bytes of bitmap). */
export declare const MAX_GRAPHIC_DOTS: 16000000;
/** The longest field or label returned, in characters: 512,000 (the agent takes 524,288 bytes a request). */
export declare const MAX_GRAPHIC_LENGTH: 512000;
/** The most bitmap bytes in one field of `imageToZpl`: 99,999; a larger picture becomes bands. */
export declare const MAX_FIELD_BYTES: 99999;

/**
 * The `^GFA,…` command alone, one field whatever its size. Bad input is a
 * TypeError or RangeError naming the argument.
 */
export declare function graphicField(image: GraphicImage, options?: GraphicOptions): Promise<string>;

/**
 * A whole label: `^XA^FO{x},{y}` + the field + `^FS^XZ`; a picture of more
 * than 99,999 bytes as bands of whole rows, each with its own `^FO`.
 */
export declare function imageToZpl(image: GraphicImage, options?: LabelOptions): Promise<string>;

/** Reads a `^GFA` field of any encoding back to its dots; a malformed one (or a wrong CRC) is a RangeError. */
export declare function decodeGraphic(field: string): Promise<DecodedGraphic>;

/** The field as black and white RGBA for a canvas, dot for dot: an `ImageData` where there is one. */
export declare function zplGraphicToImageData(field: string): Promise<ImageData | GraphicImageData>;
