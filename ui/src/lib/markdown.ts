// Answers are Markdown written by a model, and stored conversations may hold
// anything: raw HTML in the text is shown as text, never interpreted, and the
// HTML that the Markdown renderer makes is sanitised before it reaches the page.

import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    // HTML in the source, block or inline, is text.
    html(token: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(token.text);
    },
    // No images: the window loads nothing from outside, and a picture from a
    // model's answer is not worth a request. The alternative text stays, as a
    // link when there is an address.
    image(token: Tokens.Image) {
      const label = escapeHtml(token.text || token.href);
      return token.href ? `<a href="${escapeHtml(token.href)}">${label}</a>` : label;
    },
  },
});

const purifier = DOMPurify();
purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node.tagName === "A") {
    node.setAttribute("rel", "noopener noreferrer");
    node.removeAttribute("target");
  }
});

const sanitizeOptions = {
  FORBID_TAGS: ["img", "style", "form", "input", "button", "textarea", "select", "iframe", "svg", "math"],
  FORBID_ATTR: ["style", "class", "id"],
};

export function sanitize(html: string): string {
  return purifier.sanitize(html, sanitizeOptions) as string;
}

export function renderMarkdown(source: string): string {
  return sanitize(marked.parse(source) as string);
}

// The sentences of a text being written that are finished so far, for a
// screen reader: each one is announced once, when its end arrives. A sentence
// ends at ".", "!", "?" or "…" followed by a blank, or at a line break; the
// unfinished rest waits for more text.
export function finishedSentences(text: string): string[] {
  const sentences: string[] = [];
  const end = /[.!?…]+(?=\s)|\n+/g;
  let start = 0;
  for (let match = end.exec(text); match !== null; match = end.exec(text)) {
    const stop = match.index + match[0].length;
    const sentence = text.slice(start, stop).replace(/[*_`#>|]+/g, "").trim();
    if (sentence !== "") sentences.push(sentence);
    start = stop;
  }
  return sentences;
}
