// What the reference view works out by itself: the words of a search to
// mark in a snippet, the section a passage belongs to, and the question that
// «Спросить об этом» starts a conversation with.

import type { ReferenceDocument } from "../bridge";
import type { TopicId } from "./topics";

// A piece of a snippet, marked when it is a word of the query. The snippet
// is the back end's plain text and is shown as text, piece by piece: none of
// it is ever read as markup.
export interface SnippetPart {
  text: string;
  mark: boolean;
}

// Words as retrieval sees them: letters and digits of any script, with
// hyphens and apostrophes inside a word; case and ё/е do not matter.
const word = /[\p{L}\p{N}]+(?:['’-][\p{L}\p{N}]+)*/gu;

function fold(text: string): string {
  return text.toLocaleLowerCase("ru-RU").replace(/ё/g, "е");
}

// The words of a query worth marking, each once: those of four characters or
// more, as retrieval counts them, and shorter ones only when they are
// abbreviations typed in capitals («ИП», «НДС») or numbers («354»), so that
// prepositions and particles («за», «для») stay unmarked.
export function queryWords(query: string): string[] {
  const words = new Set<string>();
  for (const match of query.matchAll(word)) {
    const typed = match[0];
    const abbreviation = typed.length >= 2 && typed === typed.toLocaleUpperCase("ru-RU") && /\p{L}/u.test(typed);
    const number = typed.length >= 2 && /\p{N}/u.test(typed);
    if (typed.length >= 4 || abbreviation || number) words.add(fold(typed));
  }
  return [...words];
}

function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a[i] === b[i]) i++;
  return i;
}

// Retrieval matches a query word with a passage word that starts with it or
// that it starts with («налог» and «налоговый»); Russian endings change more
// than that («лечение», «лечения»), so a word also counts when the two differ
// only in their last two letters and share at least four. Short words count
// only as the start of a longer one.
export function wordMatches(snippetWord: string, queryWord: string): boolean {
  const w = fold(snippetWord);
  if (w.startsWith(queryWord)) return true;
  if (w.length < 4) return false;
  if (queryWord.startsWith(w)) return true;
  const shared = commonPrefix(w, queryWord);
  return shared >= 4 && shared >= Math.min(w.length, queryWord.length) - 2;
}

// The snippet cut into plain and marked pieces; joined, they are the snippet.
export function highlightSnippet(snippet: string, query: string): SnippetPart[] {
  const words = queryWords(query);
  const parts: SnippetPart[] = [];
  const push = (text: string, mark: boolean) => {
    if (text === "") return;
    const previous = parts[parts.length - 1];
    if (previous && previous.mark === mark && !mark) previous.text += text;
    else parts.push({ text, mark });
  };
  let last = 0;
  if (words.length > 0) {
    for (const match of snippet.matchAll(word)) {
      if (!words.some((q) => wordMatches(match[0], q))) continue;
      push(snippet.slice(last, match.index), false);
      push(match[0], true);
      last = match.index + match[0].length;
    }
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
