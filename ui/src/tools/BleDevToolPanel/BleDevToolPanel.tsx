// Placeholder until the BLE developer tool is built: shows nothing.
export function BleDevToolPanel(_props: { deviceId: string }) {
  return null;
}
