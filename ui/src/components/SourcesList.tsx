import { isDocumentSource, type Source } from "../lib/sources";
import { BookIcon } from "./icons";

interface Props {
  sources: readonly Source[];
  // Opens the section in the reference, or the document's page in the
  // reader; without it the sources are text.
  onOpen?: (source: Source) => void;
}

// «Источники» under an answer: the pages of the person's own documents it
// drew on, each named by the file and its page, then the sections of the
// reference, each named by its heading and its document's title.
export function SourcesList({ sources, onOpen }: Props) {
  if (sources.length === 0) return null;
  return (
    <section class="sources" aria-label="Источники">
      <h3 class="sources-title">Источники</h3>
      <ol class="sources-list">
        {sources.map((s, i) =>
          isDocumentSource(s) ? (
            <li key={`${s.attachment}-${s.passage}-${i}`}>
              <button
                type="button"
                class="source source-attachment"
                data-attachment={s.attachment}
                data-page={s.page}
                data-passage={s.passage}
                disabled={onOpen === undefined}
                title={`Открыть документ «${s.name}» на стр. ${s.page}`}
                onClick={() => onOpen?.(s)}
              >
                <BookIcon />
                <span class="source-text">
                  <span class="source-heading">{`Ваш документ, стр. ${s.page}`}</span>
                  <span class="source-document">{s.name}</span>
                </span>
              </button>
            </li>
          ) : (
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
          ),
        )}
      </ol>
    </section>
  );
}
