import type { AnswerSource } from "../lib/sources";
import { BookIcon } from "./icons";

interface Props {
  sources: readonly AnswerSource[];
  // Opens the section in the reference; without it the sources are text.
  onOpen?: (source: AnswerSource) => void;
}

// «Источники» under an answer: the sections of the reference it drew on, each
// named by its heading and its document's title.
export function SourcesList({ sources, onOpen }: Props) {
  if (sources.length === 0) return null;
  return (
    <section class="sources" aria-label="Источники">
      <h3 class="sources-title">Источники</h3>
      <ol class="sources-list">
        {sources.map((s, i) => (
          <li key={`${s.passage}-${i}`}>
            <button
              type="button"
              class="source"
              data-passage={s.passage}
              data-document={s.document}
              disabled={onOpen === undefined}
              title={`Открыть в справочнике: ${s.heading}`}
              onClick={() => onOpen?.(s)}
            >
              <BookIcon />
              <span class="source-text">
                <span class="source-heading">{s.heading}</span>
                <span class="source-document">{s.title}</span>
              </span>
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}
