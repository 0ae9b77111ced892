import { useMemo } from "preact/hooks";
import { renderMarkdown } from "../lib/markdown";

interface Props {
  text: string;
  // Classes of the block besides "markdown".
  class?: string;
  // Links are handed over instead of followed: the window navigates nowhere.
  onLink: (url: string) => void;
}

// Markdown from a model's answer or from the reference, drawn as sanitised HTML.
export function Markdown({ text, class: extra, onLink }: Props) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return (
    <div
      class={extra ? `${extra} markdown` : "markdown"}
      // Sanitised: see lib/markdown.ts. Raw HTML in the text never survives as markup.
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={(event) => {
        const link = (event.target as Element).closest("a");
        if (!link) return;
        event.preventDefault();
        onLink(link.getAttribute("href") ?? "");
      }}
    />
  );
}
