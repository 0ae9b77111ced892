// The reference view's state: the table of contents (asked for once, the
// first time the view is shown, and again after a failure), the section open
// in the reader, and the search. It lives with the window rather than the
// view, so that the view opens where it was left and a source under an answer
// can open its section from the conversation.
//
// Sections and searches may be asked for faster than the back end answers:
// only the answer to the latest request is shown, whatever order they come in.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, type AnswerSource, type QuillonBridge, type ReferenceDocument, type ReferenceHit } from "../bridge";
import { passageOfSource } from "../lib/reference";

export type Contents =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready"; documents: ReferenceDocument[] }
  | { kind: "failed"; error: string };

export interface OpenSection {
  passage: number;
  // The section's Markdown once it has come; null while it is on its way or
  // when it could not be read.
  markdown: string | null;
  error: string | null;
}

export interface Search {
  // The query as typed.
  query: string;
  // The hits of the last query searched; null before any answer.
  hits: ReferenceHit[] | null;
  // The back end's sentence when it searched only the beginning of a long
  // query; null when it searched all of it.
  cut: string | null;
  busy: boolean;
  error: string | null;
}

export interface Reference {
  contents: Contents;
  section: OpenSection | null;
  search: Search;
  // Asks for the table of contents unless it is there or on its way.
  load: () => void;
  open: (passage: number) => void;
  // Opens the section of an answer's source, found by its heading when the
  // passage's number has changed since the answer (see passageOfSource).
  openSource: (source: AnswerSource) => void;
  // Changes the query; the search runs a moment after the typing stops.
  type: (query: string) => void;
  // Searches the query as it is now, at once.
  submit: () => void;
}

// How long typing may pause before the query is searched.
export const searchPauseMs = 300;

const noSearch: Search = { query: "", hits: null, cut: null, busy: false, error: null };

export function useReference(quillon: QuillonBridge): Reference {
  const [contents, setContents] = useState<Contents>({ kind: "idle" });
  const contentsRef = useRef<Contents>(contents);
  const [section, setSection] = useState<OpenSection | null>(null);
  const [search, setSearch] = useState<Search>(noSearch);
  const queryRef = useRef("");
  // Sequence numbers of the latest requests; an answer to an older one is dropped.
  const openSeq = useRef(0);
  const searchSeq = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Sections read once are kept: the corpus does not change while the window runs.
  const passages = useRef(new Map<number, string>());
  // A source opened before the contents came, to be checked against them;
  // with the open request's number, so that a later choice is left alone.
  const unchecked = useRef<{ source: AnswerSource; seq: number } | null>(null);

  const setContentsState = (next: Contents) => {
    contentsRef.current = next;
    setContents(next);
  };

  const open = useCallback(
    (passage: number) => {
      const seq = ++openSeq.current;
      const known = passages.current.get(passage);
      if (known !== undefined) {
        setSection({ passage, markdown: known, error: null });
        return;
      }
      setSection({ passage, markdown: null, error: null });
      quillon.invoke("get_reference_passage", { passage }).then(
        (markdown) => {
          passages.current.set(passage, markdown);
          if (seq === openSeq.current) setSection({ passage, markdown, error: null });
        },
        (error) => {
          if (seq === openSeq.current) setSection({ passage, markdown: null, error: errorText(error) });
        },
      );
    },
    [quillon],
  );

  const load = useCallback(() => {
    const kind = contentsRef.current.kind;
    if (kind === "loading" || kind === "ready") return;
    setContentsState({ kind: "loading" });
    quillon.invoke("list_reference").then(
      (documents) => {
        setContentsState({ kind: "ready", documents });
        const waiting = unchecked.current;
        unchecked.current = null;
        if (waiting && waiting.seq === openSeq.current) {
          const passage = passageOfSource(documents, waiting.source);
          if (passage !== waiting.source.passage) open(passage);
        }
      },
      (error) => setContentsState({ kind: "failed", error: errorText(error) }),
    );
  }, [quillon, open]);

  const openSource = useCallback(
    (source: AnswerSource) => {
      const contents = contentsRef.current;
      if (contents.kind === "ready") {
        open(passageOfSource(contents.documents, source));
        return;
      }
      open(source.passage);
      unchecked.current = { source, seq: openSeq.current };
    },
    [open],
  );

  const run = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const query = queryRef.current;
    const seq = ++searchSeq.current;
    // A blank query is no search: the table of contents comes back.
    if (query.trim() === "") {
      setSearch({ ...noSearch, query });
      return;
    }
    setSearch((s) => ({ ...s, busy: true }));
    quillon.invoke("search_reference", { query }).then(
      ({ hits, cut }) => {
        if (seq === searchSeq.current) {
          setSearch((s) => ({ ...s, hits, cut: cut ?? null, busy: false, error: null }));
        }
      },
      (error) => {
        if (seq === searchSeq.current) {
          setSearch((s) => ({ ...s, hits: null, cut: null, busy: false, error: errorText(error) }));
        }
      },
    );
  }, [quillon]);

  const type = useCallback(
    (query: string) => {
      queryRef.current = query;
      setSearch((s) => ({ ...s, query }));
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(run, searchPauseMs);
    },
    [run],
  );

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return { contents, section, search, load, open, openSource, type, submit: run };
}
