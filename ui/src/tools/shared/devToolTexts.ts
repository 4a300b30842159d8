// Texts both developer tools show.
export const TEXTS = {
  title: "Dev Tool",
  notConnected: "Not connected",
  selectCharacteristic: "Select a characteristic",
  invalidHex: "Invalid hex bytes",
  subscribing: "Subscribing…",
  subscribed: "✓ Subscribed",
  subscribeFailed: "✗ Subscribe failed",
  sending: "Sending…",
  send: "Send",
  refresh: "Refresh",
  fetching: "Fetching…",
  subscribe: "Subscribe",
  connectFirst: "Connect a device first.",
  clickRefresh: "Click Refresh to discover characteristics.",
  bytesPlaceholder: "09 9A 03 35 00",
  cmdsPrompt: "cmds…",
} as const;

/** "3 chars", "1 char". */
export function charCount(count: number): string {
  return `${count} char${count === 1 ? "" : "s"}`;
}

/** Why an action on a characteristic cannot start, or null when it can. */
export function actionRefusal(isConnected: boolean, charUuid: string): string | null {
  if (!isConnected) return TEXTS.notConnected;
  return charUuid ? null : TEXTS.selectCharacteristic;
}
