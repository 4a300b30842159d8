// One KR28 as the engine lists it and as the settings file saves it, for the unit and the
// browser tests; a test that needs another record passes the members that differ.
export const ID = "AA:BB:CC:00:11:22";
const NAME = "KR28-7";

export const listedKR28 = (status = "disconnected", members = {}) => ({
  id: ID,
  name: NAME,
  status,
  protocol: "ProtocolKR28",
  connection_state: "",
  os_status: "Connected",
  ...members,
});

export const savedKR28 = (members = {}) => ({
  id: ID,
  name: NAME,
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
