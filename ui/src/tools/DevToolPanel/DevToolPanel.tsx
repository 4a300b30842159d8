// Placeholder until the raw-mode developer tool is built: shows nothing.
export function DevToolPanel(_props: { deviceId?: string; isConnected: boolean }) {
  return null;
}
