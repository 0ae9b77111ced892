import type { Attachments } from "../hooks/useAttachments";

// A page of an attached document's extracted text, the passage an answer
// drew on marked; built from text, never from markup.
export function DocumentReader({ attachments }: { attachments: Attachments }) {
  const page = attachments.page;
  if (!page) return null;
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && attachments.closePage()}>
      <section
        id="document-reader"
        class="dialog document-reader"
        role="dialog"
        aria-modal="true"
        aria-label={`${page.name}, стр. ${page.page}`}
        data-attachment={page.attachment}
        data-page={page.page}
      >
        <header class="document-reader-header">
          <h3>{page.name}</h3>
          <span class="muted">{`стр. ${page.page} из ${page.pages}`}</span>
        </header>
        <pre class="document-reader-text">
          {page.marked ? (
            <>
              {page.marked.before}
              <mark id="document-passage">{page.marked.passage}</mark>
              {page.marked.after}
            </>
          ) : (
            page.text
          )}
        </pre>
        <footer class="dialog-actions">
          <button
            type="button"
            class="text-button"
            id="document-previous"
            disabled={page.page <= 1}
            onClick={() => attachments.openPage(page.attachment, page.page - 1)}
          >
            Предыдущая страница
          </button>
          <button
            type="button"
            class="text-button"
            id="document-next"
            disabled={page.page >= page.pages}
            onClick={() => attachments.openPage(page.attachment, page.page + 1)}
          >
            Следующая страница
          </button>
          <button type="button" class="button primary" id="document-close" onClick={attachments.closePage}>
            Закрыть
          </button>
        </footer>
      </section>
    </div>
  );
}
