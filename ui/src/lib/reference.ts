// What the reference view works out by itself: a snippet cut into its marked
// and plain pieces, the section a passage belongs to, and the question that
// «Спросить об этом» starts a conversation with.

import type { ReferenceDocument, SnippetMark } from "../bridge";
import type { TopicId } from "./topics";

// A piece of a snippet, marked when it is a word the search matched. The
// snippet is the back end's plain text and is shown as text, piece by piece:
// none of it is ever read as markup.
export interface SnippetPart {
  text: string;
  mark: boolean;
}

// The snippet cut into plain and marked pieces; joined, they are the snippet.
// The back end names the words to mark, by the same terms the search found
// the section by («кадастровую» marks «Кадастровая», «банк» does not mark
// «банкротом»); a mark outside the snippet, or over one before it, is left
// out rather than trusted.
export function highlightSnippet(snippet: string, marks: readonly SnippetMark[]): SnippetPart[] {
  const parts: SnippetPart[] = [];
  const push = (text: string, mark: boolean) => {
    if (text === "") return;
    const previous = parts[parts.length - 1];
    if (previous && previous.mark === mark && !mark) previous.text += text;
    else parts.push({ text, mark });
  };
  let last = 0;
  for (const { start, end } of marks) {
    if (!Number.isInteger(start) || !Number.isInteger(end) || start < last || end <= start || end > snippet.length) continue;
    push(snippet.slice(last, start), false);
    push(snippet.slice(start, end), true);
    last = end;
  }
  push(snippet.slice(last), false);
  return parts;
}

export interface SectionPlace {
  document: number;
  title: string;
  heading: string;
}

// The document and heading of a passage, from the table of contents.
export function sectionOf(documents: readonly ReferenceDocument[], passage: number): SectionPlace | null {
  for (const doc of documents) {
    const section = doc.sections.find((s) => s.passage === passage);
    if (section) return { document: doc.document, title: doc.title, heading: section.heading };
  }
  return null;
}

// The passage to open for a source kept with an answer. Passages are
// numbered by their place in the corpus, which a later version of the
// program may have changed: when the number no longer holds the source's
// heading, the section of that heading is taken, in the same document first.
// Nothing found by heading leaves the number as it was.
export function passageOfSource(
  documents: readonly ReferenceDocument[],
  source: { document: number; heading: string; passage: number },
): number {
  if (sectionOf(documents, source.passage)?.heading === source.heading) return source.passage;
  const ordered = [
    ...documents.filter((d) => d.document === source.document),
    ...documents.filter((d) => d.document !== source.document),
  ];
  for (const doc of ordered) {
    const section = doc.sections.find((s) => s.heading === source.heading);
    if (section) return section.passage;
  }
  return source.passage;
}

// The heading of a section's Markdown: its first "## " line.
export function headingOfMarkdown(markdown: string): string | null {
  const line = markdown.split("\n").find((l) => l.startsWith("## "));
  return line ? line.slice(3).trim() : null;
}

// The question a conversation about a section starts with; the user may
// change it before sending.
export function askAboutQuestion(heading: string): string {
  return `Расскажите подробнее: ${heading}`;
}

// The topic of a conversation about a section, by the document it is in: the
// two documents on purchases and services and the one on housing are the
// general topic; income tax, deductions and property taxes are taxes; public
// services and benefits are public services; credit and savings are finance.
const documentTopics: Readonly<Record<number, TopicId>> = {
  1: "general",
  2: "general",
  3: "tax",
  4: "tax",
  5: "tax",
  6: "gov",
  7: "gov",
  8: "general",
  9: "finance",
  10: "finance",
};

export function topicOfDocument(document: number): TopicId {
  return documentTopics[document] ?? "general";
}
