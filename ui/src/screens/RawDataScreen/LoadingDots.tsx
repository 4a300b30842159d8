/** Three dots after a waiting text, appearing in turn. */
export function LoadingDots() {
  return (
    <span aria-hidden>
      <span className="animate-dot-1">.</span>
      <span className="animate-dot-2">.</span>
      <span className="animate-dot-3">.</span>
    </span>
  );
}
