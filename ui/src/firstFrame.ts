// The device list's first frame waits for its pictures: drawn before they
// have arrived and been decoded, the list would be drawn once without them and
// again, in software, with them.
import { MAKER_ICON, PROTOCOL_IMAGES } from "./constants";
import type { SavedDevice } from "./types";

/** The pictures the device list shows at once: the side bar's mark and each saved device's headset. */
export function firstPictures(savedDevices: readonly SavedDevice[]): string[] {
  const headsets = savedDevices.map((device) => PROTOCOL_IMAGES[device.protocol]).filter((url): url is string => Boolean(url));
  return [...new Set([MAKER_ICON, ...headsets])];
}

/** Loads and decodes each picture; resolves when all are ready or have failed. */
export function decodePictures(urls: readonly string[]): Promise<unknown> {
  return Promise.allSettled(
    urls.map((url) => {
      const image = new Image();
      image.src = url;
      return image.decode();
    }),
  );
}
