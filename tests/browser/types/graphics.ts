// The graphics entry's hand-written declarations against the types that tsc
// reads from its JavaScript, as declarations.ts does for the main entry.
import type * as Declared from "../../../web/graphics.js";
import type * as Built from "../../../build/types/graphics.js";
import { decodeGraphic, graphicField, imageToZpl, zplGraphicToImageData } from "../../../web/graphics.js";

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
type Holds<T extends true> = T;

export type GraphicsChecks = [
  Holds<Same<Declared.RgbaImage, Built.RgbaImage>>,
  Holds<Same<Declared.GraphicImage, Built.GraphicImage>>,
  Holds<Same<Declared.GraphicDither, Built.GraphicDither>>,
  Holds<Same<Declared.GraphicEncoding, Built.GraphicEncoding>>,
  Holds<Same<Declared.DecodedGraphic, Built.DecodedGraphic>>,
  Holds<Same<Declared.GraphicImageData, Built.GraphicImageData>>,
  Holds<Same<Required<Declared.GraphicOptions>, Required<Built.GraphicOptions>>>,
  Holds<Same<Required<Declared.LabelOptions>, Required<Built.LabelOptions>>>,
  Holds<Same<typeof Declared.MAX_GRAPHIC_SIDE, typeof Built.MAX_GRAPHIC_SIDE>>,
  Holds<Same<typeof Declared.MAX_GRAPHIC_DOTS, typeof Built.MAX_GRAPHIC_DOTS>>,
  Holds<Same<typeof Declared.MAX_GRAPHIC_LENGTH, typeof Built.MAX_GRAPHIC_LENGTH>>,
  Holds<Same<typeof Declared.MAX_FIELD_BYTES, typeof Built.MAX_FIELD_BYTES>>,
  Holds<Same<typeof Declared.graphicField, typeof Built.graphicField>>,
  Holds<Same<typeof Declared.imageToZpl, typeof Built.imageToZpl>>,
  Holds<Same<typeof Declared.decodeGraphic, typeof Built.decodeGraphic>>,
  Holds<Same<typeof Declared.zplGraphicToImageData, typeof Built.zplGraphicToImageData>>,
  Holds<Same<keyof typeof Declared, keyof typeof Built>>,
];

export async function graphicsCaller(canvas: HTMLCanvasElement): Promise<void> {
  const label = await imageToZpl(canvas, { width: 812, dither: "floyd-steinberg", x: 0, y: 0 });
  await graphicField({ width: 1, height: 1, data: [0, 0, 0, 255] }, { encoding: "acs", invert: true, threshold: 100 });
  // @ts-expect-error no such dithering
  await graphicField(canvas, { dither: "ordered" });
  // @ts-expect-error a field has no position: imageToZpl places it
  await graphicField(canvas, { x: 10 });
  // @ts-expect-error a picture needs its dots
  await imageToZpl({ width: 1, height: 1 });
  const { width, height, bits } = await decodeGraphic(label);
  bits[width * height]?.toFixed();
  const image = await zplGraphicToImageData(label);
  image.data.length.toFixed();
}
