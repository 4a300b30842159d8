// The types of kr28Records.mjs, for the unit tests.
import type { Device, SavedDevice } from "../src/types";

export declare const ID: string;
export declare function listedKR28(status?: string, members?: Partial<Device>): Device;
export declare function savedKR28(members?: Partial<SavedDevice>): SavedDevice;
