// Gives the focus back where it was before a dialog took it; when that element
// is gone (the conversation just deleted), to the question box.
//
// Called from a dialog's cleanup as it unmounts, in the middle of the render
// that removes it: whether the element is still in the page is known only
// when that render is done, which a microtask waits for — and no key can be
// handled before it, as a frame's wait would allow.
export function returnFocus(before: HTMLElement | null): void {
  queueMicrotask(() => {
    if (before?.isConnected) before.focus();
    else document.getElementById("question")?.focus();
  });
}
