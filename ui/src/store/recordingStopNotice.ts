// What the library said about a recording's stop. A stop that ended the recording but lost rows
// answers false, as a refused one does; only the library's notice tells the two apart: it begins
// with "Stopped recording" whenever the recording ended, alone or followed by what was lost.
// The library raises that notice before it answers, and the shell hands events and answers to
// the page in the order they came, so the notice is in by the time the answer is.
import { addListener, createAction, type Dispatch, type UnsubscribeListener } from "@reduxjs/toolkit";
import type { NotificationMessage } from "../types";

/** Every application notification, as it arrives (its toast and log entry follow). */
export const notificationArrived = createAction<NotificationMessage>("notifications/arrived");

export const RECORDING_STOPPED = "Stopped recording";

export const saysRecordingStopped = (message: string) => message === RECORDING_STOPPED || message.startsWith(`${RECORDING_STOPPED};`);

export interface StopNoticeWatch {
  /** The first notice since the watch began that says the recording ended, or null. */
  readonly notice: NotificationMessage | null;
  end(): void;
}

/** Notes the library's word on a stop from now until `end`; begin it before the stop is sent. */
export function watchStopNotice(dispatch: Dispatch): StopNoticeWatch {
  let notice: NotificationMessage | null = null;
  // The listener middleware answers its add action with the listener's removal.
  const end = dispatch(
    addListener({
      actionCreator: notificationArrived,
      effect: ({ payload }) => {
        if (notice === null && saysRecordingStopped(payload.message)) notice = payload;
      },
    }),
  ) as unknown as UnsubscribeListener;
  return {
    get notice() {
      return notice;
    },
    end: () => end(),
  };
}
