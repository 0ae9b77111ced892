import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ReferenceDocument, ReferenceHit, SnippetMark } from "../bridge";
import type { Reference } from "../hooks/useReference";
import { headingOfMarkdown, highlightSnippet, sectionOf, type SectionPlace } from "../lib/reference";
import { Markdown } from "./Markdown";
import { ErrorNotice } from "./ErrorNotice";

interface Props {
  reference: Reference;
  // Starts a conversation about the open section.
  onAsk: (section: SectionPlace) => void;
  onLink: (url: string) => void;
}

// A snippet with the words the search matched marked. Every piece is a text
// node: the snippet is never read as markup.
function Snippet({ text, marks }: { text: string; marks: readonly SnippetMark[] }) {
  return (
    <span class="reference-snippet">
      {highlightSnippet(text, marks).map((part, i) => (part.mark ? <mark key={i}>{part.text}</mark> : part.text))}
    </span>
  );
}

function Results(props: {
  hits: ReferenceHit[];
  documents: readonly ReferenceDocument[];
  openPassage: number | null;
  onOpen: (passage: number) => void;
}) {
  return (
    <ol class="reference-results" id="reference-results" aria-label="Найдено в справочнике">
      {props.hits.map((hit) => {
        const title = props.documents.find((d) => d.document === hit.document)?.title;
        const current = hit.passage === props.openPassage;
        return (
          <li key={hit.passage}>
            <button
              type="button"
              class={`reference-result${current ? " current" : ""}`}
              data-passage={hit.passage}
              data-document={hit.document}
              aria-current={current ? "true" : undefined}
              onClick={() => props.onOpen(hit.passage)}
            >
              <span class="reference-result-heading">{hit.heading}</span>
              {title && <span class="reference-result-document">{title}</span>}
              <Snippet text={hit.snippet} marks={hit.marks} />
            </button>
          </li>
        );
      })}
    </ol>
  );
}

function Contents(props: {
  documents: readonly ReferenceDocument[];
  openPassage: number | null;
  openDocument: number | null;
  onOpen: (passage: number) => void;
}) {
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(
    () => new Set(props.openDocument === null ? [] : [props.openDocument]),
  );
  // The document of a section opened from elsewhere (a source, a search hit) unfolds.
  useEffect(() => {
    if (props.openDocument !== null && !expanded.has(props.openDocument)) {
      setExpanded(new Set([...expanded, props.openDocument]));
    }
  }, [props.openDocument]);
  const toggle = (n: number) => {
    const next = new Set(expanded);
    if (!next.delete(n)) next.add(n);
    setExpanded(next);
  };
  return (
    <nav class="reference-toc" id="reference-toc" aria-label="Оглавление справочника">
      <ul>
        {props.documents.map((doc) => {
          const open = expanded.has(doc.document);
          const listId = `reference-sections-${doc.document}`;
          return (
            <li key={doc.document} class="reference-document" data-document={doc.document}>
              <button
                type="button"
                class="reference-document-toggle"
                aria-expanded={open ? "true" : "false"}
                aria-controls={listId}
                onClick={() => toggle(doc.document)}
              >
                <span class="reference-number" aria-hidden="true">
                  {doc.document}
                </span>
                <span>{doc.title}</span>
              </button>
              {open && (
                <ul class="reference-sections" id={listId}>
                  {doc.sections.map((s) => {
                    const current = s.passage === props.openPassage;
                    return (
                      <li key={s.passage}>
                        <button
                          type="button"
                          class={`reference-section${current ? " current" : ""}`}
                          data-passage={s.passage}
                          aria-current={current ? "true" : undefined}
                          onClick={() => props.onOpen(s.passage)}
                        >
                          {s.heading}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </nav>
  );
}

// The reference built into the program: its documents with their sections on
// the left (or the hits of a search), the open section on the right.
export function ReferenceView({ reference, onAsk, onLink }: Props) {
  const { contents, section, search } = reference;
  const documents = contents.kind === "ready" ? contents.documents : [];
  const place = section ? sectionOf(documents, section.passage) : null;
  const heading = place?.heading ?? (section?.markdown ? headingOfMarkdown(section.markdown) : null);
  const reader = useRef<HTMLElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const searching = search.query.trim() !== "";

  // Opened on a section (from a source under an answer), the keyboard starts
  // in the reader; opened from the side list, in the search field.
  useLayoutEffect(() => {
    reference.load();
    if (section !== null) reader.current?.focus({ preventScroll: true });
    else searchField.current?.focus();
  }, []);

  // A newly opened section is read from its top.
  useEffect(() => {
    if (reader.current) reader.current.scrollTop = 0;
  }, [section?.passage, section?.markdown !== null]);

  // Whether the contents are folded away, which only a narrow window shows
  // (see .reference-side-toggle): a section opened from them, or from an
  // answer's sources before the view is shown, folds them; a search brings
  // them back with its results.
  const [folded, setFolded] = useState(section !== null);
  const openFromSide = (passage: number) => {
    reference.open(passage);
    setFolded(true);
  };

  let side;
  if (contents.kind === "failed") {
    side = (
      <div class="reference-problem" role="alert">
        <ErrorNotice action="Не удалось открыть справочник" error={contents.error} />
        <button type="button" class="button small" onClick={() => reference.load()}>
          Повторить
        </button>
      </div>
    );
  } else if (searching) {
    const waiting = search.busy && search.hits === null && search.error === null;
    const nothing = !search.busy && search.hits !== null && search.hits.length === 0;
    side = (
      <div class="reference-found" aria-busy={search.busy ? "true" : "false"}>
        <p class="muted reference-search-state" id="reference-search-state" role="status">
          {waiting ? "Ищем…" : nothing ? "Ничего не нашлось." : ""}
        </p>
        {search.cut !== null && (
          <p class="muted reference-search-cut" id="reference-search-cut">
            {search.cut}
          </p>
        )}
        {search.error !== null && <ErrorNotice action="Поиск по справочнику не удался" error={search.error} alert />}
        {search.hits !== null && search.hits.length > 0 && (
          <Results
            hits={search.hits}
            documents={documents}
            openPassage={section?.passage ?? null}
            onOpen={openFromSide}
          />
        )}
      </div>
    );
  } else if (contents.kind === "ready") {
    side = (
      <Contents
        documents={documents}
        openPassage={section?.passage ?? null}
        openDocument={place?.document ?? null}
        onOpen={openFromSide}
      />
    );
  } else {
    side = <p class="muted">Загружаем оглавление…</p>;
  }

  return (
    <section class="reference" id="reference-view" aria-labelledby="reference-title">
      <header class="reference-header">
        <h1 id="reference-title">Справочник</h1>
        <form
          class="reference-search-form"
          role="search"
          onSubmit={(e) => {
            e.preventDefault();
            reference.submit();
          }}
        >
          <label class="visually-hidden" for="reference-search">
            Поиск по справочнику
          </label>
          <input
            id="reference-search"
            ref={searchField}
            type="search"
            class="search"
            placeholder="Поиск по справочнику"
            autocomplete="off"
            value={search.query}
            onInput={(e) => {
              reference.type((e.target as HTMLInputElement).value);
              setFolded(false);
            }}
          />
        </form>
        <button
          type="button"
          class="button small reference-side-toggle"
          id="reference-side-toggle"
          aria-controls="reference-side"
          aria-expanded={folded ? "false" : "true"}
          onClick={() => setFolded(!folded)}
        >
          Оглавление
        </button>
      </header>
      <div class="reference-body" data-side={folded ? "folded" : "shown"}>
        <div class="reference-side" id="reference-side">
          {side}
        </div>
        <article
          class="reference-reader"
          id="reference-reader"
          ref={reader}
          aria-label="Раздел справочника"
          data-passage={section?.passage}
          tabIndex={-1}
        >
          {section === null ? (
            <div class="reference-intro">
              <p>
                Справочник встроен в программу: права потребителя, налоги, госуслуги, пособия, жильё, кредиты и
                сбережения. На него опираются ответы ассистента.
              </p>
              <p class="muted">Выберите раздел в оглавлении или найдите нужное поиском.</p>
            </div>
          ) : section.error !== null ? (
            <ErrorNotice action="Раздел справочника не открылся" error={section.error} alert />
          ) : section.markdown === null ? (
            <p class="muted">Открываем раздел…</p>
          ) : (
            <>
              {place && <p class="reference-place muted">{place.title}</p>}
              <Markdown text={section.markdown} class="reference-text" onLink={onLink} />
              {heading !== null && (
                <div class="reference-actions">
                  <button
                    type="button"
                    class="button primary"
                    id="ask-about-section"
                    onClick={() => onAsk({ document: place?.document ?? 0, title: place?.title ?? "", heading })}
                  >
                    Спросить об этом
                  </button>
                  <span class="muted">Вопрос о разделе откроется в новой беседе, его можно изменить перед отправкой.</span>
                </div>
              )}
            </>
          )}
        </article>
      </div>
    </section>
  );
}
