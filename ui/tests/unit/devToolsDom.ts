// Mounting and driving the developer tools in jsdom.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";
import { settle } from "./helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function useMount() {
  const ctx = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    ctx.host = document.createElement("div");
    document.body.appendChild(ctx.host);
    ctx.root = createRoot(ctx.host);
  });
  afterEach(async () => {
    await act(async () => ctx.root.unmount());
    ctx.host.remove();
  });
  return ctx;
}

export const flush = () => act(async () => settle(40));

export async function render(root: Root, element: ReactElement): Promise<void> {
  await act(async () => root.render(element));
  await flush();
}

export function buttonNamed(scope: ParentNode, text: string): HTMLButtonElement {
  const found = [...scope.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

export function section(scope: ParentNode, title: string): HTMLElement {
  const found = scope.querySelector<HTMLElement>(`section[aria-label="${title}"]`);
  if (!found) throw new Error(`no section "${title}"`);
  return found;
}

export async function click(el: HTMLElement): Promise<void> {
  await act(async () => el.click());
  await flush();
}

function setNative(el: HTMLInputElement | HTMLSelectElement, value: string): void {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
}

export async function type(input: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    setNative(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** An option's text with the no-break spaces that keep its blanks read as blanks. */
const optionText = (o: HTMLOptionElement) => o.textContent?.replace(/\u00a0/g, " ") ?? "";

/** Chooses the option whose text is `text` exactly. */
export async function choose(select: HTMLSelectElement, text: string): Promise<void> {
  const option = [...select.options].find((o) => optionText(o) === text);
  if (!option) throw new Error(`no option "${text}"`);
  await act(async () => {
    setNative(select, option.value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await flush();
}

export const optionTexts = (select: HTMLSelectElement) => [...select.options].map(optionText);
