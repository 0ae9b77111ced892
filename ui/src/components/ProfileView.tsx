import { useLayoutEffect, useState } from "preact/hooks";
import type { Profile } from "../lib/records";

interface Props {
  profile: Profile;
  onSave: (profile: Profile) => Promise<string | null>;
}

export function ProfileView({ profile, onSave }: Props) {
  const [draft, setDraft] = useState<Profile>(profile);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [edited, setEdited] = useState(false);
  // The stored profile fills the form only until the user starts typing, so a
  // profile that arrives late never throws away what was typed.
  useLayoutEffect(() => {
    if (!edited) setDraft(profile);
  }, [profile]);

  const field = (key: keyof Profile, label: string, hint: string, multiline = false) => {
    const onInput = (e: Event) => {
      setDraft({ ...draft, [key]: (e.target as HTMLInputElement).value });
      setEdited(true);
      setResult(null);
    };
    return (
      <div class="field">
        <label for={`profile-${key}`}>{label}</label>
        {multiline ? (
          <textarea id={`profile-${key}`} rows={2} value={draft[key]} onInput={onInput} aria-describedby={`profile-${key}-hint`} />
        ) : (
          <input id={`profile-${key}`} value={draft[key]} onInput={onInput} aria-describedby={`profile-${key}-hint`} />
        )}
        <p class="muted field-hint" id={`profile-${key}-hint`}>{hint}</p>
      </div>
    );
  };

  return (
    <section class="page" aria-labelledby="profile-title">
      <h1 id="profile-title">Профиль</h1>
      <p class="lead privacy-note" id="profile-privacy">
        Профиль хранится только на этом компьютере и никуда не отправляется. Ассистент использует его, чтобы
        заполнять за вас документы — заявления, претензии, обращения.
      </p>
      <form
        class="form"
        id="profile-form"
        onSubmit={async (e) => {
          e.preventDefault();
          setSaving(true);
          const error = await onSave(draft);
          setSaving(false);
          setResult(error === null ? { ok: true, text: "Профиль сохранён." } : { ok: false, text: `Не удалось сохранить профиль: ${error}` });
        }}
      >
        {field("fullName", "ФИО", "Как в паспорте, например: Иванова Мария Петровна")}
        {field("birthDate", "Дата рождения", "Например: 01.02.1990")}
        {field("address", "Адрес регистрации", "Как в паспорте, с индексом, если помните", true)}
        <div class="form-actions">
          <button type="submit" class="button primary" id="save-profile" disabled={saving}>
            Сохранить
          </button>
          {result && (
            <p id="profile-result" class={result.ok ? "success-text" : "error-text"} role={result.ok ? "status" : "alert"}>
              {result.text}
            </p>
          )}
        </div>
      </form>
    </section>
  );
}
