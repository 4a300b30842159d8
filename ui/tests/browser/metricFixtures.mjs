// The KR28 of the metric screen's browser test and benchmark, listed as connected and saved.
import { ID, listedKR28, savedKR28 } from "../kr28Records.mjs";

export { ID };

export const listed = listedKR28("disconnected", { name: "KR28 Focus" });

export const saved = savedKR28({ name: listed.name });

export const storage = (saveToPath = "/home/tester/Desktop/Quenza/Recordings") =>
  JSON.stringify({ config: { saveToPath, lastSelectedDevice: null, lastSelectedProtocol: null }, devices: [saved] });
