// What the shell sends is not trusted to have the shape the page expects.

/** A field from the shell as text: numbers and booleans are written out, anything else has none. */
export function shellText(value: unknown): string | null {
  if (typeof value === "string") return value;
  if ((typeof value === "number" && Number.isFinite(value)) || typeof value === "boolean") return String(value);
  return null;
}
