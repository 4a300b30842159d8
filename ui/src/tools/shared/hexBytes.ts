// The bytes fields of the developer tools: typed hex text to values and back.

/**
 * Reads "09 9A,0x03" style text: pieces cut at runs of blanks and commas, each
 * read as base 16 with an optional sign and "0x" prefix, trailing junk after the
 * digits ignored ("9z" is 9). No range check: the shell refuses non-bytes, and
 * the tools show its refusal. Null when a piece holds no hex digit.
 */
export function parseHexBytes(text: string): number[] | null {
  const trimmed = text.trim();
  if (trimmed === "") return [];
  const values: number[] = [];
  for (const piece of trimmed.split(/[\s,]+/)) {
    if (piece === "") continue;
    // parseInt with radix 16 reads exactly this: sign, optional 0x, leading digits.
    const value = Number.parseInt(piece, 16);
    if (Number.isNaN(value)) return null;
    values.push(value);
  }
  return values;
}

/** Values as upper-case hex, two digits at least, joined by single blanks: [10, 255] is "0A FF". */
export function formatHexBytes(bytes: readonly number[]): string {
  return bytes.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

/** The preview line under a bytes field. */
export function bytesPreviewText(text: string): string {
  const parsed = parseHexBytes(text);
  return `Parsed: ${parsed === null ? "—" : formatHexBytes(parsed)}`;
}
