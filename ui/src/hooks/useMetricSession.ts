// The metric screen's session, kept in the store (metricSessionSlice.ts): this hook
// opens one record per mounted screen, reads what it shows and binds its operations.
import { useEffect, useMemo, useState } from "react";
import { newId } from "../ids";
import { useAppDispatch, useAppSelector } from "../store/hooks";
import { metricSessionActions, selectMetricView, type MetricSessionView } from "../store/metricSessionSlice";
import {
  closeMetricSession,
  connectMetricDevice,
  detachMetricDevice,
  now,
  startMetricRecording,
  stopMetricRecording,
} from "../store/metricSessionThunks";

export { ENGINE_CHECK_GAP_MS, ENGINE_POLL_MS, PUBLISH_MS } from "../store/metricSessionEffects";
export { INITIAL_METRIC_VIEW, type MetricSessionView } from "../store/metricSessionSlice";

export interface MetricSessionOperations {
  connectBLE(deviceId: string): Promise<boolean>;
  startSession(deviceId: string, folder: string, sessionName: string): Promise<boolean>;
  endSession(deviceId: string): Promise<boolean>;
  /** Rejects with the shell's error when the detach is refused. */
  disconnectBLE(deviceId: string): Promise<void>;
  closeSession(deviceId: string): Promise<void>;
  clearError(): void;
  clearLog(): void;
  addToLog(type: string, message: string): void;
}

export type MetricSessionApi = MetricSessionView & MetricSessionOperations;

export function useMetricSession(): MetricSessionApi {
  const dispatch = useAppDispatch();
  const [session] = useState(newId);
  useEffect(() => {
    dispatch(metricSessionActions.sessionOpened({ session }));
  }, [dispatch, session]);
  const view = useAppSelector((s) => selectMetricView(s, session));
  const operations = useMemo<MetricSessionOperations>(
    () => ({
      connectBLE: (deviceId) => dispatch(connectMetricDevice({ session, deviceId })).unwrap(),
      startSession: (deviceId, folder, sessionName) => dispatch(startMetricRecording({ session, deviceId, folder, sessionName })).unwrap(),
      endSession: (deviceId) => dispatch(stopMetricRecording({ session, deviceId })).unwrap(),
      disconnectBLE: (deviceId) => dispatch(detachMetricDevice({ session, deviceId })).unwrap(),
      closeSession: (deviceId) => dispatch(closeMetricSession({ session, deviceId })).unwrap(),
      clearError: () => void dispatch(now(metricSessionActions.errorCleared({ session }))),
      clearLog: () => void dispatch(now(metricSessionActions.logCleared({ session }))),
      addToLog: (type, message) => void dispatch(now(metricSessionActions.logAdded({ session, type, message }))),
    }),
    [dispatch, session],
  );
  return { ...view, ...operations };
}
