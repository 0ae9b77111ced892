import type { AttachmentCard, Attachments } from "../hooks/useAttachments";
import { explainError } from "../lib/error-sentences";
import { Details } from "./ErrorNotice";
import { countOf, pages } from "../lib/plural";

// The documents of the conversation above the question box: a card each,
// with the reading's progress and Stop while it is read, the page count and
// «Открыть» and «Убрать из беседы» once read, or the refusal's sentence.
export function AttachmentsPanel({ attachments }: { attachments: Attachments }) {
  const { cards } = attachments;
  return (
    <section id="attachments" class="attachments" aria-label="Документы беседы">
      {attachments.problem && (
        <div class="error-notice">
          <p id="attachments-problem" class="error" role="alert">
            {attachments.problem.sentence}
          </p>
          {attachments.problem.details !== null && <Details text={attachments.problem.details} />}
        </div>
      )}
      {cards.length > 0 && (
        // The printout lists the documents by name under this title.
        <h3 class="attachments-title">Документы беседы</h3>
      )}
      {cards.length > 0 && (
        <ul class="attachment-cards">
          {cards.map((card) => (
            <li key={card.attachment}>
              <Card card={card} attachments={attachments} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Card({ card, attachments }: { card: AttachmentCard; attachments: Attachments }) {
  const state = card.reading ? "reading" : card.document ? "read" : "refused";
  const refusal = explainError("Документ не прочитан", card.error ?? "");
  return (
    <article class="attachment-card" data-attachment={card.attachment} data-state={state}>
      <h4 class="attachment-name">{card.name}</h4>
      {card.reading && (
        <div class="attachment-reading" role="status" aria-live="polite">
          <span class="attachment-progress-text">
            {card.reading.total > 0
              ? `Читаем документ: стр. ${Math.min(card.reading.done + 1, card.reading.total)} из ${card.reading.total}`
              : "Читаем документ…"}
          </span>
          <progress
            class="attachment-progress"
            max={Math.max(card.reading.total, 1)}
            value={card.reading.total > 0 ? card.reading.done : undefined}
          />
          <button type="button" class="text-button attachment-stop" onClick={() => attachments.stop(card.attachment)}>
            Остановить
          </button>
        </div>
      )}
      {card.document && (
        <div class="attachment-read">
          <span class="attachment-pages">{countOf(card.document.pages, pages)}</span>
          {card.document.ocrPages.length > 0 && (
            <span class="attachment-ocr">
              {card.document.ocrPages.length === card.document.pages
                ? "распознано с изображения"
                : `распознано с изображения: стр. ${card.document.ocrPages.join(", ")}`}
            </span>
          )}
          <button
            type="button"
            class="text-button attachment-open"
            onClick={() => attachments.openPage(card.attachment, 1)}
          >
            Открыть
          </button>
          <button
            type="button"
            class="text-button attachment-remove"
            onClick={() => {
              // The card goes away with its button: the keyboard goes on
              // from «Прикрепить документ» instead of from nowhere.
              attachments.remove(card.attachment);
              document.getElementById("attach-document")?.focus();
            }}
          >
            Убрать из беседы
          </button>
        </div>
      )}
      {state === "refused" && (
        <div class="attachment-refused">
          <p class="attachment-error" role="alert">
            {card.error ? refusal.sentence : "Документ не прочитан."}
          </p>
          {refusal.details !== null && <Details text={refusal.details} />}
          <button type="button" class="text-button attachment-dismiss" onClick={() => attachments.dismiss(card.attachment)}>
            Закрыть
          </button>
        </div>
      )}
    </article>
  );
}
