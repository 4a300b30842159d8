// Draws the interface's headset pictures and maker marks into public/assets,
// under the fixed names the interface refers to. Run: node tools/draw-pictures.mjs
import { deflateSync } from "node:zlib";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "assets");

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA PNG whose pixel (x, y) is paint(x / width, y / height) as [r, g, b, a]. */
function png(width, height, paint) {
  const stride = width * 4 + 1;
  const raw = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    raw[y * stride] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b, a] = paint((x + 0.5) / width, (y + 0.5) / height, width, height);
      const o = y * stride + 1 + x * 4;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
      raw[o + 3] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const CLEAR = [0, 0, 0, 0];

/** A headset seen from the front: a headband arc, two ear pads and electrode dots. */
function headset({ band, pad, dot, electrodes }) {
  return (u, v, w, h) => {
    // Work in a square frame centred on the picture so the drawing keeps its shape.
    const s = Math.min(w, h);
    const x = ((u - 0.5) * w) / s;
    const y = ((v - 0.5) * h) / s;
    const cx = 0;
    const cy = 0.12;
    const rOuter = 0.4;
    const rInner = 0.33;
    const d = Math.hypot(x - cx, y - cy);
    if (y <= cy && d <= rOuter && d >= rInner) {
      for (let i = 0; i < electrodes; i++) {
        const t = Math.PI * (0.15 + (0.7 * i) / Math.max(1, electrodes - 1));
        const ex = cx - Math.cos(t) * (rOuter + rInner) / 2;
        const ey = cy - Math.sin(t) * (rOuter + rInner) / 2;
        if (Math.hypot(x - ex, y - ey) < 0.022) return dot;
      }
      return band;
    }
    for (const side of [-1, 1]) {
      const px = cx + side * (rOuter + rInner) / 2;
      const dx = Math.abs(x - px) / 0.06;
      const dy = Math.abs(y - (cy + 0.06)) / 0.11;
      if (dx ** 4 + dy ** 4 <= 1) return pad;
    }
    return CLEAR;
  };
}

/** The maker's mark: a line rising into one rounded peak, ending in a small ring. */
function makerMark(ink) {
  const samples = [];
  for (let i = 0; i <= 600; i++) {
    const x = 0.08 + (0.68 * i) / 600;
    samples.push([x, 0.72 - 0.5 * Math.exp(-(((x - 0.45) / 0.11) ** 2))]);
  }
  const ring = [0.84, 0.72];
  return (u, v) => {
    let best = Infinity;
    for (const [sx, sy] of samples) best = Math.min(best, (u - sx) ** 2 + (v - sy) ** 2);
    if (Math.sqrt(best) < 0.03) return ink;
    const r = Math.hypot(u - ring[0], v - ring[1]);
    if (r > 0.045 && r < 0.075) return ink;
    return CLEAR;
  };
}

function brandLogo() {
  const mark = makerMark([20, 24, 38, 255]);
  return (u, v) => {
    // The mark on the left third, three bars of a word mark beside it.
    if (u < 0.33) return mark(u / 0.33, v);
    const bars = [0.3, 0.5, 0.7];
    for (let i = 0; i < bars.length; i++) {
      if (Math.abs(v - bars[i]) < 0.06 && u > 0.38 && u < 0.95 - i * 0.12) return [20, 24, 38, 255];
    }
    return CLEAR;
  };
}

mkdirSync(out, { recursive: true });
const pictures = [
  ["kr28-headset-Dmj4NZKj.png", 618, 404, headset({ band: [37, 99, 235, 255], pad: [30, 41, 59, 255], dot: [226, 232, 240, 255], electrodes: 12 })],
  ["tolvar-headset-1dxvqu0b.png", 3840, 2160, headset({ band: [15, 118, 110, 255], pad: [51, 65, 85, 255], dot: [250, 204, 21, 255], electrodes: 6 })],
  ["pexa-headset-ZN8-w_F7.png", 730, 720, headset({ band: [147, 51, 234, 255], pad: [55, 48, 63, 255], dot: [244, 244, 245, 255], electrodes: 12 })],
  ["veltrana-icon-BTAjpiyN.png", 310, 335, makerMark([0, 0, 0, 255])],
];
for (const [name, w, h, paint] of pictures) {
  writeFileSync(join(out, name), png(w, h, paint));
  console.log(`${name}: ${w} x ${h}`);
}
const logo = png(357, 142, brandLogo()).toString("base64");
writeFileSync(
  join(out, "brand-logo-BUM7Z-Lf.svg"),
  `<svg xmlns="http://www.w3.org/2000/svg" width="159" height="63" viewBox="0 0 159 63"><image width="159" height="63" href="data:image/png;base64,${logo}"/></svg>\n`,
);
console.log("brand-logo-BUM7Z-Lf.svg: 159 x 63");
