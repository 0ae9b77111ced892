// A fresh element in the document for each test of the calling suite, where
// the test renders a view; emptied (unmounting what it holds) and removed
// after each test.

import { render } from "preact";
import { afterEach, beforeEach } from "vitest";

export function mountPoint(): () => HTMLElement {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    root = document.body.appendChild(document.createElement("div"));
  });
  afterEach(() => {
    if (root) {
      render(null, root);
      root.remove();
    }
    root = null;
  });
  return () => {
    if (!root) throw new Error("mountPoint() is used outside a test");
    return root;
  };
}
