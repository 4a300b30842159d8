// A label in full on wide windows and in short below the large breakpoint.
export function ResponsiveLabel({ full, short }: { full: string; short?: string }) {
  return (
    <>
      <span className="hidden lg:inline" data-label="full">
        {full}
      </span>
      <span className="lg:hidden" data-label="short">
        {short ?? full}
      </span>
    </>
  );
}
