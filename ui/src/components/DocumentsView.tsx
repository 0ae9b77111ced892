import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { DocumentTemplate } from "../bridge";
import type { Documents, SaveResult } from "../hooks/useDocuments";
import type { Profile } from "../lib/records";
import {
  blankText,
  fieldValues,
  fillTemplate,
  isProfileLabel,
  parseTemplate,
  profileFillNote,
  templateLabels,
  unfilledLabels,
} from "../lib/templates";
import { BackIcon, CopyIcon, PrintIcon, SaveIcon } from "./icons";
import { ErrorNotice } from "./ErrorNotice";

interface Props {
  documents: Documents;
  profile: Profile;
  onCopy: (text: string) => void;
  onPrint: () => void;
}

function TemplateList({ documents, returnTo }: { documents: Documents; returnTo: string | null }) {
  const { templates } = documents;
  // Back from a form, the keyboard is where it was: on that template; on
  // arrival, on the page's heading.
  useLayoutEffect(() => {
    if (templates.kind !== "ready") return;
    const back = returnTo === null ? null : document.querySelector<HTMLElement>(`.template-open[data-template="${returnTo}"]`);
    (back ?? document.getElementById("documents-title"))?.focus();
  }, [templates.kind]);
  if (templates.kind === "failed") {
    return (
      <div role="alert">
        <ErrorNotice action="Не удалось получить образцы документов" error={templates.error} />
        <button type="button" class="button small" onClick={() => documents.load()}>
          Повторить
        </button>
      </div>
    );
  }
  if (templates.kind !== "ready") return <p class="muted">Загружаем образцы…</p>;
  if (templates.templates.length === 0) return <p class="muted">Образцов пока нет.</p>;
  return (
    <ul class="template-list" id="document-list">
      {templates.templates.map((t) => {
        const fields = templateLabels(parseTemplate(t.text)).length;
        return (
          <li key={t.id}>
            <button type="button" class="template-open" data-template={t.id} onClick={() => documents.open(t.id)}>
              <span class="template-title">{t.title}</span>
              <span class="muted template-meta">{fieldsLine(fields)}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function fieldsLine(count: number): string {
  const mod10 = count % 10;
  const mod100 = count % 100;
  const word =
    mod10 === 1 && mod100 !== 11 ? "поле" : mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14) ? "поля" : "полей";
  return `${count} ${word} для заполнения`;
}

function quoted(labels: readonly string[]): string {
  return labels.map((l) => `«${l}»`).join(", ");
}

function TemplateForm(props: Props & { template: DocumentTemplate }) {
  const { template, documents, profile } = props;
  const parts = useMemo(() => parseTemplate(template.text), [template.text]);
  const labels = useMemo(() => templateLabels(parts), [parts]);
  const values = fieldValues(labels, profile, documents.typed[template.id] ?? {});
  const text = fillTemplate(parts, values);
  const unfilled = unfilledLabels(labels, values);
  const [saved, setSaved] = useState<SaveResult | null>(null);
  const [saving, setSaving] = useState(false);
  const title = useRef<HTMLHeadingElement>(null);

  useLayoutEffect(() => {
    setSaved(null);
    title.current?.focus();
  }, [template.id]);

  const save = async () => {
    setSaving(true);
    setSaved(null);
    const result = await documents.save(template, text);
    setSaving(false);
    setSaved(result.kind === "cancelled" ? null : result);
  };

  return (
    <>
      <div class="print-hidden">
        <button type="button" class="text-button" id="documents-back" onClick={() => documents.open(null)}>
          <BackIcon /> Все документы
        </button>
        <h1 id="document-title" tabIndex={-1} ref={title}>
          {template.title}
        </h1>
      </div>
      <div class="document-layout">
        <form
          class="form document-form print-hidden"
          id="document-form"
          aria-labelledby="document-title"
          onSubmit={(e) => e.preventDefault()}
        >
          {labels.map((label, i) => {
            const fromProfile = isProfileLabel(label);
            const id = `document-field-${i}`;
            return (
              <div class="field" key={label}>
                <label for={id}>{label}</label>
                <input
                  id={id}
                  data-label={label}
                  value={values[label]}
                  autocomplete="off"
                  aria-describedby={fromProfile ? `${id}-hint` : undefined}
                  onInput={(e) => {
                    documents.type(template.id, label, (e.target as HTMLInputElement).value);
                    setSaved(null);
                  }}
                />
                {fromProfile && (
                  <p class="muted field-hint" id={`${id}-hint`}>
                    Из профиля; исправление здесь профиль не меняет.
                  </p>
                )}
              </div>
            );
          })}
          {labels.length === 0 && <p class="muted">В этом образце нечего заполнять.</p>}
        </form>
        <div class="document-result">
          <h2 class="visually-hidden">Текст документа</h2>
          <div class="document-preview" id="document-preview" role="region" aria-label="Текст документа" tabIndex={0}>
            {parts.map((part, i) =>
              part.kind === "text" ? (
                part.text
              ) : values[part.label]?.trim() ? (
                <span key={i} class="filled" data-label={part.label}>
                  {blankText(part.label, values[part.label])}
                </span>
              ) : (
                <span key={i} class="blank" data-label={part.label}>
                  {blankText(part.label, values[part.label])}
                </span>
              ),
            )}
          </div>
          <p class="muted document-unfilled print-hidden" id="document-unfilled">
            {unfilled.length > 0 ? `Не заполнено: ${quoted(unfilled)}.` : "Все поля заполнены."}
          </p>
          <div class="document-actions print-hidden">
            <button type="button" class="button" id="copy-document" onClick={() => props.onCopy(text)}>
              <CopyIcon /> Копировать
            </button>
            <button type="button" class="button" id="print-document" onClick={() => props.onPrint()}>
              <PrintIcon /> Печать
            </button>
            {/* Not disabled while saving: a disabled button would drop the focus. */}
            <button
              type="button"
              class="button"
              id="save-document"
              aria-disabled={saving ? "true" : undefined}
              onClick={() => {
                if (!saving) void save();
              }}
            >
              <SaveIcon /> Сохранить как файл
            </button>
          </div>
          <p class="document-saved print-hidden" id="document-saved" role="status">
            {saved?.kind === "saved" ? `Сохранено: ${saved.path}` : ""}
          </p>
          {saved?.kind === "failed" && (
            <div class="print-hidden">
              <ErrorNotice action="Документ не сохранён" error={saved.error} id="document-save-error" alert />
            </div>
          )}
        </div>
      </div>
    </>
  );
}

// Documents from the reference's samples: the list of templates, and the one
// chosen as a form whose finished text is shown as it is typed.
export function DocumentsView(props: Props) {
  const { documents } = props;
  useLayoutEffect(() => documents.load(), []);
  // The template last open as a form, for the list to give the focus back to.
  const lastOpen = useRef<string | null>(null);
  if (documents.openId !== null) lastOpen.current = documents.openId;
  const open =
    documents.templates.kind === "ready"
      ? (documents.templates.templates.find((t) => t.id === documents.openId) ?? null)
      : null;
  const fillNote = useMemo(
    () => (documents.templates.kind === "ready" ? profileFillNote(documents.templates.templates.map((t) => t.text)) : ""),
    [documents.templates],
  );
  return (
    <section class="page documents-page" id="documents-view" aria-labelledby={open ? "document-title" : "documents-title"}>
      {open ? (
        <TemplateForm {...props} template={open} />
      ) : (
        <>
          <h1 id="documents-title" tabIndex={-1}>
            Документы
          </h1>
          <p class="lead privacy-note">
            Образцы претензий и заявлений из справочника. {fillNote && `${fillNote} `}Документ собирается на этом
            компьютере и никуда не отправляется.
          </p>
          <TemplateList documents={documents} returnTo={lastOpen.current} />
        </>
      )}
    </section>
  );
}
