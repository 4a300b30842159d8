// Canned entries of the bytes fields' "cmds…" drop-downs. The inner blanks of
// the labels line the hex and "(Tolvar)" columns up in a monospace list.

export interface CannedCommand {
  label: string;
  /** Hex text put into the bytes field; empty empties it. */
  value: string;
}

const named = (label: string): CannedCommand => ({ label, value: "" });

export const DEV_TOOL_COMMANDS: readonly CannedCommand[] = [
  { label: "start_session  (09 9A 03 35 00)", value: "09 9A 03 35 00" },
  { label: "stop_session   (09 9A 03 36 00)", value: "09 9A 03 36 00" },
  ...[
    "enable_eeg",
    "get_eeg_mode",
    "get_current_state",
    "enable_raw_mode",
    "disable_raw_mode",
    "enable_metrics_mode",
    "disable_metrics_mode",
    "start_metrics_stream",
    "get_battery_level",
    "get_clock",
    "update_clock",
    "get_connected_devices",
    "get_application_ver",
  ].map(named),
];

export const BLE_DEV_TOOL_COMMANDS: readonly CannedCommand[] = [
  ...DEV_TOOL_COMMANDS,
  named("get_clock              (Tolvar)"),
  named("update_clock           (Tolvar)"),
  named("get_battery_level      (Tolvar)"),
];
