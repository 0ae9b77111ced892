// The passages of the reference an answer drew on. They arrive with the
// "generation-sources" event while the answer is written and are kept with
// the answer in the conversation record, so both an event payload and a
// stored list are checked here before they are believed.

import type { AnswerSource, DocumentSource, Source } from "../bridge";

export type { AnswerSource, DocumentSource, Source };

export function isDocumentSource(source: Source): source is DocumentSource {
  return "attachment" in source;
}

function isCount(value: unknown, least: number): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= least;
}

// One source, or null when the value is not of its shape. Keys the page does
// not know are dropped.
export function readSource(value: unknown): Source | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { document, title, heading, passage, attachment, name, page } = value as Record<string, unknown>;
  if (attachment !== undefined) {
    if (typeof attachment !== "string" || !/^[0-9a-f]{16}$/.test(attachment)) return null;
    if (typeof name !== "string" || !isCount(page, 1) || !isCount(passage, 0)) return null;
    return { attachment, name, page, passage };
  }
  if (!isCount(document, 1) || !isCount(passage, 0)) return null;
  if (typeof title !== "string" || typeof heading !== "string") return null;
  return { document, title, heading, passage };
}

// The sources of a "generation-sources" payload: what cannot be read is left
// out, a payload that is not a list gives none.
export function sourcesFromEvent(payload: unknown): Source[] {
  if (!Array.isArray(payload)) return [];
  return payload.map(readSource).filter((s): s is Source => s !== null);
}

// A stored list read strictly: null when any entry is broken, so that the
// record is reported instead of losing the entry on the next save.
export function sourcesFromRecord(value: unknown): Source[] | null {
  if (!Array.isArray(value)) return null;
  const sources = value.map(readSource);
  return sources.every((s) => s !== null) ? (sources as Source[]) : null;
}

// How a source is named in text: the document, then its section.
export function sourceLine(source: Source): string {
  if (isDocumentSource(source)) return `${source.name}, стр. ${source.page}`;
  return `${source.title} — ${source.heading}`;
}

// The sources under an answer in the Markdown copy of a conversation.
export function sourcesMarkdown(sources: readonly Source[]): string {
  return `**Источники:**\n\n${sources.map((s) => `- ${sourceLine(s)}`).join("\n")}`;
}
