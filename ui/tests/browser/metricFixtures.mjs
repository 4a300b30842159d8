// One KR28 listed as connected and saved, for the browser tests and the metric screen's benchmark;
// tests that need another saved record pass the members that differ to `savedKR28`.
export const ID = "AA:BB:CC:00:11:22";

export const listed = { id: ID, name: "KR28 Focus", status: "disconnected", protocol: "ProtocolKR28", connection_state: "", os_status: "Connected" };

const { os_status: _os, connection_state: _state, ...members } = listed;
export const saved = {
  ...members,
  osStatus: "Connected",
  connectionState: "",
  enableLsl: true,
  enableInterpolation: false,
  enableDcOffset: false,
  savePacketLossForAttachment: false,
  savePacketLossPerRecording: false,
  lslStreamName: "",
};

export const savedKR28 = (members = {}) => ({ ...saved, ...members });

export const storage = (saveToPath = "/home/tester/Desktop/Quenza/Recordings") =>
  JSON.stringify({ config: { saveToPath, lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [saved] });
