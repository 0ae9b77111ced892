// The whole window rendered against a stand-in bridge, as the page runs in
// the real one, and the two ways the window tests reach into it.

import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "../../src/App";
import type { FakeBridge } from "./fake-bridge";
import { settle } from "./render-hook";

export interface RenderedWindow {
  root: HTMLElement;
  $: <T extends Element = HTMLElement>(selector: string) => T | null;
  click: (selector: string) => void;
  unmount: () => void;
}

export async function renderWindow(fake: FakeBridge): Promise<RenderedWindow> {
  window.quillon = fake.bridge;
  const root = document.body.appendChild(document.createElement("div"));
  act(() => render(<App />, root));
  await settle();
  const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector);
  return {
    root,
    $,
    click: (selector) => act(() => $<HTMLButtonElement>(selector)!.click()),
    unmount: () => {
      act(() => render(null, root));
      root.remove();
      delete window.quillon;
    },
  };
}
