// Placeholder until the settings panel is built.
export function SettingsPanel(_props: { activeRecording: boolean | null }) {
  return <p className="text-sm text-gray-500">The settings panel is not built yet.</p>;
}
