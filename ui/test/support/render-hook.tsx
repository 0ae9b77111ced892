// Runs a hook inside a component rendered into a detached element, with
// Preact's own act(), so that its effects run as they do in the window.

import { render } from "preact";
import { act } from "preact/test-utils";

export interface RenderedHook<T> {
  // What the hook returned at its last render.
  readonly current: T;
  // Renders the component again, for a hook whose inputs the test changed.
  rerender: () => void;
  unmount: () => void;
}

export function renderHook<T>(use: () => T): RenderedHook<T> {
  const root = document.createElement("div");
  let last: T | undefined;
  function Probe() {
    last = use();
    return null;
  }
  act(() => render(<Probe />, root));
  return {
    get current() {
      return last as T;
    },
    rerender: () => act(() => render(<Probe />, root)),
    unmount: () => act(() => render(null, root)),
  };
}

// Lets promise callbacks run and the renders they cause happen.
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
