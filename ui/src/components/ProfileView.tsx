import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Profile } from "../lib/records";
import { ErrorNotice } from "./ErrorNotice";

interface Props {
  profile: Profile;
  onSave: (profile: Profile) => Promise<string | null>;
}

export function ProfileView({ profile, onSave }: Props) {
  const [draft, setDraft] = useState<Profile>(profile);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [edited, setEdited] = useState(false);
  // Opened from the side list, the keyboard and a screen reader start at the
  // page's heading.
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => heading.current?.focus(), []);
  // The stored profile fills the form only until the user starts typing, so a
  // profile that arrives late never throws away what was typed.
  useLayoutEffect(() => {
    if (!edited) setDraft(profile);
  }, [profile]);

  // The assistant reads at most 256 characters of each value; a longer one
  // is cut there, so the form takes no more than that (a date far less).
  const field = (key: keyof Profile, label: string, hint: string, maxLength: number, multiline = false) => {
    const onInput = (e: Event) => {
      setDraft({ ...draft, [key]: (e.target as HTMLInputElement).value });
      setEdited(true);
      setResult(null);
    };
    return (
      <div class="field">
        <label for={`profile-${key}`}>{label}</label>
        {multiline ? (
          <textarea
            id={`profile-${key}`}
            rows={2}
            maxLength={maxLength}
            value={draft[key]}
            onInput={onInput}
            aria-describedby={`profile-${key}-hint`}
          />
        ) : (
          <input
            id={`profile-${key}`}
            maxLength={maxLength}
            value={draft[key]}
            onInput={onInput}
            aria-describedby={`profile-${key}-hint`}
          />
        )}
        <p class="muted field-hint" id={`profile-${key}-hint`}>{hint}</p>
      </div>
    );
  };

  return (
    <section class="page" aria-labelledby="profile-title">
      <h1 id="profile-title" tabIndex={-1} ref={heading}>
        Профиль
      </h1>
      <p class="lead privacy-note" id="profile-privacy">
        Профиль хранится только на этом компьютере и никуда не отправляется. Ассистент использует его, чтобы
        заполнять за вас документы — заявления, претензии, обращения.
      </p>
      <form
        class="form"
        id="profile-form"
        onSubmit={async (e) => {
          e.preventDefault();
          if (saving) return;
          setSaving(true);
          const error = await onSave(draft);
          setSaving(false);
          setResult(error === null ? { ok: true, text: "Профиль сохранён." } : { ok: false, text: error });
        }}
      >
        {field("fullName", "ФИО", "Как в паспорте, например: Иванова Мария Петровна", 256)}
        {field("birthDate", "Дата рождения", "Например: 01.02.1990", 32)}
        {field("address", "Адрес регистрации", "Как в паспорте, с индексом, если помните", 256, true)}
        <div class="form-actions">
          {/* Marked, not disabled, while saving: a disabled button would drop the focus. */}
          <button type="submit" class="button primary" id="save-profile" aria-disabled={saving ? "true" : undefined}>
            Сохранить
          </button>
          {result?.ok === true && (
            <p id="profile-result" class="success-text" role="status">
              {result.text}
            </p>
          )}
          {result?.ok === false && (
            <ErrorNotice action="Не удалось сохранить профиль" error={result.text} id="profile-result" alert />
          )}
        </div>
      </form>
    </section>
  );
}
