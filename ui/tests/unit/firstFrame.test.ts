import { describe, expect, it } from "vitest";
import { MAKER_ICON, PROTOCOL_IMAGES } from "../../src/constants";
import { firstPictures } from "../../src/firstFrame";
import type { SavedDevice } from "../../src/types";

const device = (protocol: string) => ({ id: protocol, name: protocol, protocol }) as SavedDevice;

describe("firstPictures", () => {
  it.each([
    [[], [MAKER_ICON]],
    [["ProtocolKR28", "ProtocolKR28"], [MAKER_ICON, PROTOCOL_IMAGES.ProtocolKR28]],
    [["ProtocolPEXA", "ProtocolTolvar"], [MAKER_ICON, PROTOCOL_IMAGES.ProtocolPEXA, PROTOCOL_IMAGES.ProtocolTolvar]],
    // A protocol without a picture shows the drawn placeholder: nothing to fetch.
    [["ProtocolOther"], [MAKER_ICON]],
  ])("for saved devices of %j: %j", (protocols, pictures) => {
    expect(firstPictures(protocols.map(device))).toEqual(pictures);
  });
});
