// Whether the person is using the keyboard: set by a key that moves or acts
// (Tab, the arrows, Enter, Space, Esc), cleared by a pointer. The focus ring
// follows it as well as the browser's own :focus-visible, because WebKit
// drops :focus-visible after some focus moves the page makes itself (back to
// Rename after a rename, a view's heading when it opens), which left a
// keyboard user without a ring.
const movingKeys = new Set(["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", " ", "Escape"]);

export function followKeyboardMode(root: HTMLElement = document.documentElement): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (movingKeys.has(event.key)) root.dataset.keyboard = "";
  };
  const onPointer = () => {
    delete root.dataset.keyboard;
  };
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("pointerdown", onPointer, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("pointerdown", onPointer, true);
  };
}
