// How the page asks for shell events. A slot holds the listeners of one use of the
// events; the shell-events middleware (shellEvents.ts) listens, routes each event
// to the store and answers every request with `slotHeld`.
import { addListener, createAction, type Dispatch, type UnsubscribeListener } from "@reduxjs/toolkit";
import { newId } from "../ids";

/** What a slot listens for; the middleware has one binding per kind. */
export type SlotKind = "deviceData" | "deviceStatus" | "signalQuality" | "notifications" | "battery" | "firmware" | "metric";

export interface SlotRequest {
  slot: string;
  kind: SlotKind;
  request: string;
  /** The device a battery slot reports on. */
  deviceId?: string;
  /** The metric session a metric slot feeds. */
  session?: string;
}

export const slotWanted = createAction<SlotRequest>("shellEvents/slotWanted");
/** The answer to one request; `error` is what the refused listen threw. */
export const slotHeld = createAction<{ request: string; error?: unknown }>("shellEvents/slotHeld");
/** Ends a slot's listeners; with a request, only while that request holds it. */
export const slotReleased = createAction<{ slot: string; request?: string }>("shellEvents/slotReleased");

/**
 * Asks for a slot and settles once its listeners are registered, rejecting with
 * the listen's error. A newer request for the same slot replaces the older one.
 */
export function holdSlot(dispatch: Dispatch, wanted: Omit<SlotRequest, "request">): Promise<string> {
  const request = newId();
  const answered = new Promise<string>((resolve, reject) => {
    const stop = dispatch(
      addListener({
        actionCreator: slotHeld,
        effect: ({ payload }) => {
          if (payload.request !== request) return;
          stop();
          if ("error" in payload) reject(payload.error);
          else resolve(request);
        },
      }),
    ) as unknown as UnsubscribeListener;
  });
  dispatch(slotWanted({ ...wanted, request }));
  return answered;
}
