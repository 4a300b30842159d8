// Named on/off switches kept in the web view's local storage.
import { useEffect, useState } from "react";
import { log } from "../log";

export const FEATURE_FLAGS_KEY = "veltrana_feature_flags";
export const FEATURE_FLAG_EVENT = "featureFlagChanged";

export type FeatureFlags = Record<string, unknown>;

/** The switch that offers the Tolvar and Pexa headsets. */
export const TOLVAR_FLAG = "tolvar";

declare global {
  interface Window {
    featureFlags?: FeatureFlags;
    setFeatureFlag?: (flag: string, value: unknown) => void;
  }
}

const DEFAULTS: FeatureFlags = { [TOLVAR_FLAG]: false };

export function loadFeatureFlags(): void {
  window.featureFlags = { ...DEFAULTS };
  try {
    const stored = window.localStorage.getItem(FEATURE_FLAGS_KEY);
    if (stored !== null) window.featureFlags = { ...DEFAULTS, ...JSON.parse(stored) };
  } catch (error) {
    log.error("Failed to load feature flags from localStorage:", error);
  }
  window.setFeatureFlag = setFeatureFlag;
  log.debug('[FeatureFlags] Dev mode: use setFeatureFlag("tolvar", true) in console');
}

export function setFeatureFlag(flag: string, value: unknown): void {
  if (!window.featureFlags) loadFeatureFlags();
  window.featureFlags![flag] = value;
  try {
    window.localStorage.setItem(FEATURE_FLAGS_KEY, JSON.stringify(window.featureFlags));
  } catch (error) {
    log.error("Failed to save feature flags to localStorage:", error);
  }
  window.dispatchEvent(new CustomEvent(FEATURE_FLAG_EVENT, { detail: { flag, value } }));
}

export function getFeatureFlag(flag: string): unknown {
  if (!window.featureFlags) loadFeatureFlags();
  return window.featureFlags![flag];
}

export function useFeatureFlag(flag: string): boolean {
  const [value, setValue] = useState(() => Boolean(getFeatureFlag(flag)));
  useEffect(() => {
    loadFeatureFlags();
    setValue(Boolean(getFeatureFlag(flag)));
    const onChange = (event: Event) => {
      const detail = (event as CustomEvent<{ flag: string; value: unknown }>).detail;
      if (detail?.flag === flag) setValue(Boolean(detail.value));
    };
    window.addEventListener(FEATURE_FLAG_EVENT, onChange);
    return () => window.removeEventListener(FEATURE_FLAG_EVENT, onChange);
  }, [flag]);
  return value;
}
