// Drawn in the page: a device name never leaves the computer for a picture service.
export function PlaceholderPicture({ name }: { name: string }) {
  return (
    <svg role="img" aria-label={name} viewBox="0 0 300 200" width="300" height="200" className="h-24 w-auto sm:h-28" data-testid="placeholder-picture">
      <rect width="300" height="200" fill="#e2e8f0" />
      <text x="150" y="100" fill="#3b82f6" fontSize="22" fontFamily="sans-serif" textAnchor="middle" dominantBaseline="middle">
        {name}
      </text>
    </svg>
  );
}
