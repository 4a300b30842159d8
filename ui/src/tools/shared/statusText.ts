// Status texts of the developer tools carry their outcome in the first character.
export const STATUS_OK = "✓";
export const STATUS_FAILED = "✗";

export function statusTextColor(text: string): string {
  if (text.startsWith(STATUS_OK)) return "text-green-600";
  if (text.startsWith(STATUS_FAILED)) return "text-red-600";
  return "text-gray-500";
}
