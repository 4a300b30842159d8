// Where the eight pills of a sensor ring sit, in CSS pixels at the ring's 1.2 scale.
export const RING = {
  box: { width: 160, height: 240 },
  back: { width: 138.24, height: 207.36 },
  band: { width: 169.44, height: 238.56 },
  inner: { width: 91.04, height: 160.16 },
  pill: { width: 21.26, height: 37.2 },
  /** Half-axes of the ellipse through the middle of the band. */
  track: { x: 65.12, y: 99.68 },
  pushOut: 1.05,
  firstAngle: -67.5,
  step: 45,
} as const;

export interface PillPlacement {
  /** Degrees from the positive x axis, y pointing down. */
  angle: number;
  dx: number;
  dy: number;
}

export function pillPlacement(position: number): PillPlacement {
  const angle = RING.firstAngle + position * RING.step;
  const a = (angle * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const r = RING.pushOut / Math.sqrt((cos * cos) / RING.track.x ** 2 + (sin * sin) / RING.track.y ** 2);
  return { angle, dx: r * cos, dy: r * sin };
}

/**
 * The size of everything a ring draws: the band and the turned pills reach past the 160 px box,
 * so the layout keeps this much room for a ring, or a neighbour would be drawn over.
 */
export function ringExtent(): { width: number; height: number } {
  let x = Math.max(RING.band.width, RING.back.width) / 2;
  let y = Math.max(RING.band.height, RING.back.height) / 2;
  for (let position = 0; position < 8; position++) {
    const { angle, dx, dy } = pillPlacement(position);
    const turn = ((angle + 90) * Math.PI) / 180;
    const [cos, sin] = [Math.abs(Math.cos(turn)), Math.abs(Math.sin(turn))];
    x = Math.max(x, Math.abs(dx) + (cos * RING.pill.width + sin * RING.pill.height) / 2);
    y = Math.max(y, Math.abs(dy) + (sin * RING.pill.width + cos * RING.pill.height) / 2);
  }
  return { width: Math.ceil(2 * x), height: Math.max(RING.box.height, Math.ceil(2 * y)) };
}
