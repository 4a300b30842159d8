// The page's one way to write diagnostic lines.
//
// Debug lines are for development builds only. Warnings and errors name real
// faults, so production builds keep them (the shell can pass the page's
// console to its standard output). Unit tests write nothing: they read the
// lines by spying on these methods.

type Write = (...args: unknown[]) => void;

const testing = import.meta.env.MODE === "test";
const chatty = import.meta.env.DEV && !testing;

const quiet: Write = () => {};

export const log: { debug: Write; warn: Write; error: Write } = {
  debug: chatty ? (...args) => console.log(...args) : quiet,
  warn: testing ? quiet : (...args) => console.warn(...args),
  error: testing ? quiet : (...args) => console.error(...args),
};
