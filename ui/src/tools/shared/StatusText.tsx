import { statusTextColor } from "./statusText";

export function StatusText({ text, className = "" }: { text: string; className?: string }) {
  if (text === "") return null;
  return <span role="status" className={`text-xs ${statusTextColor(text)} ${className}`}>{text}</span>;
}
