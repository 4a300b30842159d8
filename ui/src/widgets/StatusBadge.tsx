const STATUSES: Record<string, { label: string; look: string; dot: string; pulse: boolean }> = {
  connected: { label: "Attached", look: "bg-green-100 text-green-800", dot: "bg-green-500", pulse: false },
  recording: { label: "Recording", look: "bg-purple-100 text-purple-800", dot: "bg-purple-500", pulse: false },
  connecting: { label: "Attaching", look: "bg-amber-100 text-amber-800", dot: "bg-amber-500", pulse: true },
  stopping: { label: "Stopping", look: "bg-amber-100 text-amber-800", dot: "bg-amber-500", pulse: true },
  disconnected: { label: "Detached", look: "bg-gray-100 text-gray-800", dot: "bg-gray-500", pulse: false },
};

export function statusRow(status: string | null | undefined) {
  return status && Object.hasOwn(STATUSES, status) ? STATUSES[status] : STATUSES.disconnected;
}

export function StatusBadge({ status }: { status?: string | null }) {
  const row = statusRow(status);
  return (
    <span className={`inline-flex h-6 items-center gap-1.5 rounded-full px-2.5 text-xs font-medium whitespace-nowrap ${row.look}`}>
      <span className={`h-2 w-2 rounded-full ${row.dot} ${row.pulse ? "animate-pulse" : ""}`} aria-hidden />
      {row.label}
    </span>
  );
}
