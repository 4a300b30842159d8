import { Component, type ErrorInfo, type ReactNode } from "react";
import { log } from "../log";

export const RENDER_FAULT_TEXT = "This part of the screen could not be shown.";

interface Props {
  /** Names the part in the console line. */
  name: string;
  children: ReactNode;
}

/**
 * Keeps a render fault inside one part of a screen: the part shows a message, and the frame, the
 * sidebar and the recording control around it stay usable.
 */
export class ErrorBoundary extends Component<Props, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    log.error(`[ErrorBoundary] ${this.props.name} failed to render:`, error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const message = this.state.error instanceof Error ? this.state.error.message : String(this.state.error);
    return (
      <div role="alert" data-testid="render-fault" className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-red-200 bg-red-50 p-3 text-sm text-red-700">
        <span>
          {RENDER_FAULT_TEXT} <span className="font-mono text-xs break-all">{message}</span>
        </span>
        <button
          type="button"
          onClick={() => this.setState({ error: null })}
          className="cursor-pointer rounded-lg border border-red-300 bg-white px-3 py-1 text-xs font-medium text-red-700 hover:bg-red-100"
        >
          Try again
        </button>
      </div>
    );
  }
}
