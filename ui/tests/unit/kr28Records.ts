// One KR28 as the engine lists it and as the settings file saves it; tests that need
// another record pass the members that differ.
import type { Device, SavedDevice } from "../../src/types";

export const ID = "AA:BB:CC:00:11:22";

export const listedKR28 = (status = "disconnected"): Device => ({
  id: ID,
  name: "KR28-7",
  status,
  protocol: "ProtocolKR28",
  connection_state: "",
  os_status: "Connected",
});

export const savedKR28 = (members: Partial<SavedDevice> = {}): SavedDevice => ({
  id: ID,
  name: "KR28-7",
  status: "disconnected",
  protocol: "ProtocolKR28",
  osStatus: "Connected",
  connectionState: "",
  enableLsl: true,
  enableInterpolation: false,
  enableDcOffset: false,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  lslStreamName: "",
  ...members,
});
