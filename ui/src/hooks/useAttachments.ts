// The documents attached to the conversation on screen: the list read from
// the back end whenever the conversation changes, the readings' progress and
// ends from the "attachment-progress" and "attachment-finished" events, and
// what the card's buttons do (attach, stop, remove, open a page).

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  errorText,
  type AttachedDocument,
  type AttachmentFinished,
  type AttachmentProgress,
  type DocumentPage,
  type QuillonBridge,
} from "../bridge";
import { explainError, type ExplainedError } from "../lib/error-sentences";

export interface AttachmentCard {
  attachment: string;
  name: string;
  // While it is read: pages done and in all (0 of 0 before the first page).
  reading: { done: number; total: number } | null;
  document: AttachedDocument | null;
  // A refusal or a failure, in the back end's words.
  error: string | null;
}

export interface Attachments {
  cards: AttachmentCard[];
  attach: () => void;
  stop: (attachment: string) => void;
  remove: (attachment: string) => void;
  // Drops a refused file's card.
  dismiss: (attachment: string) => void;
  openPage: (attachment: string, page: number, passage?: number) => void;
  page: DocumentPage | null;
  closePage: () => void;
  problem: ExplainedError | null;
}

export function useAttachments(quillon: QuillonBridge, conversation: string): Attachments {
  const [cards, setCards] = useState<AttachmentCard[]>([]);
  const [page, setPage] = useState<DocumentPage | null>(null);
  const [problem, setProblem] = useState<ExplainedError | null>(null);
  const fail = (action: string, error: unknown) => setProblem(explainError(action, errorText(error)));
  const current = useRef(conversation);
  current.current = conversation;
  // Events of readings whose card is not there yet: a short file can be
  // read to its end before attach_document's answer reaches the page.
  const early = useRef(new Map<string, AttachmentProgress | AttachmentFinished>());
  // Which request for a page is the one to show: a page that arrives after
  // the reader was closed, or after another page was asked for, opens
  // nothing (a slow answer must not bring the reader back unasked).
  const pageAsked = useRef(0);

  const update = (attachment: string, change: (card: AttachmentCard) => AttachmentCard | null) =>
    setCards((list) => list.flatMap((card) => (card.attachment === attachment ? [change(card)].filter((c): c is AttachmentCard => c !== null) : [card])));

  useEffect(() => {
    setCards([]);
    ++pageAsked.current;
    setPage(null);
    setProblem(null);
    let live = true;
    quillon.invoke("list_documents", { conversation }).then(
      (list) => {
        if (!live) return;
        setCards([
          ...list.documents.map((d) => ({ attachment: d.attachment, name: d.name, reading: null, document: d, error: null })),
          ...list.reading.map((r) => ({
            attachment: r.attachment,
            name: r.name,
            reading: { done: r.done, total: r.total },
            document: null,
            error: null,
          })),
        ]);
        if (list.problems.length > 0)
          setProblem({
            sentence: "Часть документов этой беседы не читается с диска; их записи оставлены как есть.",
            details: null,
          });
      },
      (error) => live && fail("Не удалось получить документы беседы", error),
    );
    return () => {
      live = false;
    };
  }, [conversation]);

  useEffect(() => {
    const offProgress = quillon.listen("attachment-progress", (p) => {
      if (p.conversation !== current.current) return;
      if (!early.current.has(p.attachment) || !("stopped" in early.current.get(p.attachment)!))
        early.current.set(p.attachment, p);
      update(p.attachment, (card) => ({ ...card, reading: { done: p.done, total: p.total } }));
    });
    const offFinished = quillon.listen("attachment-finished", (f) => {
      if (f.conversation !== current.current) return;
      early.current.set(f.attachment, f);
      update(f.attachment, (card) =>
        f.stopped ? null : { ...card, reading: null, document: f.document, error: f.error },
      );
    });
    return () => {
      offProgress();
      offFinished();
    };
  }, []);

  const attach = useCallback(() => {
    const asked = current.current;
    quillon.invoke("attach_document", { conversation: asked }).then(
      (begun) => {
        if (!begun || asked !== current.current) return;
        const cardOf = (b: { attachment: string; name: string }): AttachmentCard | null => {
          const seen = early.current.get(b.attachment);
          early.current.delete(b.attachment);
          if (seen && "stopped" in seen) {
            if (seen.stopped) return null;
            return { attachment: b.attachment, name: b.name, reading: null, document: seen.document, error: seen.error };
          }
          const reading = seen ? { done: seen.done, total: seen.total } : { done: 0, total: 0 };
          return { attachment: b.attachment, name: b.name, reading, document: null, error: null };
        };
        setCards((list) => [
          ...list,
          ...begun
            .filter((b) => !list.some((c) => c.attachment === b.attachment))
            .map(cardOf)
            .filter((c): c is AttachmentCard => c !== null),
        ]);
      },
      (error) => fail("Не удалось прикрепить документ", error),
    );
  }, []);

  const stop = useCallback((attachment: string) => {
    void quillon.invoke("cancel_attachment", { attachment }).catch(() => undefined);
  }, []);

  const remove = useCallback((attachment: string) => {
    const asked = current.current;
    quillon.invoke("remove_document", { conversation: asked, attachment }).then(
      () => update(attachment, () => null),
      (error) => fail("Не удалось убрать документ", error),
    );
  }, []);

  const dismiss = useCallback((attachment: string) => update(attachment, () => null), []);

  const openPage = useCallback((attachment: string, pageNumber: number, passage?: number) => {
    const args = { conversation: current.current, attachment, page: pageNumber, ...(passage !== undefined ? { passage } : {}) };
    const asked = ++pageAsked.current;
    quillon.invoke("get_document_page", args).then(
      (shown) => asked === pageAsked.current && setPage(shown),
      (error) => asked === pageAsked.current && fail("Не удалось открыть страницу документа", error),
    );
  }, []);

  const closePage = useCallback(() => {
    ++pageAsked.current;
    setPage(null);
  }, []);

  return { cards, attach, stop, remove, dismiss, openPage, page, closePage, problem };
}
