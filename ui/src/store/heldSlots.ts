// The shell-event listeners the store holds, by slot. Only the shell-events
// middleware owns an instance: the unlisten functions live nowhere else.
import { listen } from "../bridge/ipc";

export type Unlisten = () => void;

export interface EventHandler {
  event: string;
  handle: (payload: any) => void;
}

export class HeldSlots {
  private held = new Map<string, { request: string; unlisteners: Unlisten[] }>();
  // Counts starts and releases per slot, so a listen that answers after a newer
  // request or a release frees itself instead of taking the slot.
  private generations = new Map<string, number>();

  async hold(slot: string, request: string, handlers: EventHandler[]): Promise<void> {
    this.release(slot);
    const generation = this.generation(slot);
    const current = () => this.generation(slot) === generation;
    const unlisteners: Unlisten[] = [];
    const releaseAll = () => unlisteners.splice(0).forEach((unlisten) => unlisten());
    try {
      for (const { event, handle } of handlers) {
        unlisteners.push(await listen(event, (e) => handle(e?.payload)));
        if (!current()) return releaseAll();
      }
    } catch (error) {
      releaseAll();
      throw error;
    }
    this.held.set(slot, { request, unlisteners });
  }

  /** Ends the slot's listeners; with a request, only while that request holds the slot. */
  release(slot: string, request?: string): void {
    const held = this.held.get(slot);
    if (request !== undefined && held?.request !== request) return;
    this.generations.set(slot, this.generation(slot) + 1);
    this.held.delete(slot);
    held?.unlisteners.forEach((unlisten) => unlisten());
  }

  private generation(slot: string): number {
    return this.generations.get(slot) ?? 0;
  }
}
