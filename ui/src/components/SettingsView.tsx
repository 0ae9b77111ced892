import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { countOf, tokens, tokensGenitive } from "../lib/plural";
import type { ComputeDevice, ModelSize, TierState } from "../bridge";
import type { ModelImport } from "../hooks/useModelImport";
import { computeDeviceText } from "../lib/compute-device";
import { describeImport, describeImportProgress, tierFileText } from "../lib/own-model";
import { answerLengths, type Settings, type Theme, type TierChoice } from "../lib/records";
import { Shortcuts } from "./Shortcuts";
import { Details, ErrorNotice } from "./ErrorNotice";

interface Props {
  settings: Settings;
  tierState: TierState | null;
  tierError: string | null;
  // Where the loaded model computes; null while no model is ready.
  computeDevice: ComputeDevice | null;
  // The model's state, so that the note on an applied choice follows the reload.
  modelState?: string;
  siteHost: string;
  // Saves the choice of size and reloads the model; gives an error text or null.
  onApplyTier: (tier: TierChoice) => Promise<string | null>;
  // A model file of the person's own for a size.
  modelImport: ModelImport;
  onChange: (settings: Settings) => void;
  onSite: () => void;
}

const tierLabels: Record<TierChoice, string> = { auto: "Автоматически", small: "Малая", medium: "Средняя" };
const sizeNames = { small: "малая", medium: "средняя" } as const;
const themeLabels: Record<Theme, string> = { system: "Как в системе", light: "Светлая", dark: "Тёмная" };

export function SettingsView({
  settings,
  tierState,
  tierError,
  computeDevice,
  modelState,
  siteHost,
  onApplyTier,
  modelImport,
  onChange,
  onSite,
}: Props) {
  const [tier, setTier] = useState<TierChoice>(settings.modelTier);
  const [applying, setApplying] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string; reloading?: boolean } | null>(null);
  // A layout effect runs before the user can touch the form, so it never
  // undoes a choice made right after the page opened.
  useLayoutEffect(() => setTier(settings.modelTier), [settings.modelTier]);
  // After a choice is applied the model loads anew: the note says so until
  // the load ends, then that the model is loaded; a load that fails is said
  // by the status bar, and the note goes. The reload reports its loading
  // before the command returns, so the state seen with the answer is the
  // reload's own.
  useEffect(() => {
    if (!result?.reloading) return;
    if (modelState === "ready") setResult({ ok: true, text: "Выбор сохранён, модель загружена." });
    else if (modelState === "failed") setResult(null);
  }, [modelState, result]);

  const sizes: ModelSize[] = ["small", "medium"];
  const importing = modelImport.busy !== null;
  // Opened from the side list, the keyboard and a screen reader start at the
  // page's heading.
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => heading.current?.focus(), []);
  const importNote = modelImport.startedFrom !== "in-use" ? describeImport(modelImport.outcome) : null;
  return (
    <section class="page" aria-labelledby="settings-title">
      <h1 id="settings-title" tabIndex={-1} ref={heading}>
        Настройки
      </h1>

      <section class="card" aria-labelledby="tier-title">
        <h2 id="tier-title">Размер модели</h2>
        <p class="muted">
          Средняя модель отвечает точнее, но ей нужно больше памяти и места на диске. «Автоматически» выбирает
          среднюю при 16{"\u00a0"}ГБ памяти и больше.
        </p>
        {/* The facts keep their place while they are asked for, so nothing
            below them moves under the pointer when the answer comes. */}
        <dl class="facts" id="tier-state" data-known={tierState ? "true" : "false"}>
          <dt>Установлено памяти</dt>
          <dd id="tier-ram">{tierState ? (tierState.ramGb > 0 ? `${tierState.ramGb} ГБ` : "не удалось узнать") : "…"}</dd>
          <dt>Сейчас выбрана</dt>
          <dd id="tier-current">
            {tierState ? `${sizeNames[tierState.current]} модель${tierState.auto ? " (автоматически)" : ""}` : "…"}
          </dd>
          <dt>Файлы на диске</dt>
          <dd id="tier-files">
            {tierState ? `малая — ${tierFileText(tierState, "small")}, средняя — ${tierFileText(tierState, "medium")}` : "…"}
          </dd>
          <dt>Вычисления</dt>
          <dd id="compute-device" data-device={computeDevice?.device ?? ""}>
            {computeDeviceText(computeDevice)}
          </dd>
        </dl>
        {tierError && <ErrorNotice action="Не удалось узнать состояние модели" error={tierError} />}
        <fieldset class="choices">
          <legend class="visually-hidden">Размер модели</legend>
          {(Object.keys(tierLabels) as TierChoice[]).map((choice) => (
            <label key={choice} class="choice">
              <input
                type="radio"
                name="tier"
                id={`tier-${choice}`}
                value={choice}
                checked={tier === choice}
                onChange={() => {
                  setTier(choice);
                  setResult(null);
                }}
              />
              <span>{tierLabels[choice]}</span>
            </label>
          ))}
        </fieldset>
        <div class="form-actions">
          <button
            type="button"
            class="button primary"
            id="apply-tier"
            disabled={applying || tier === settings.modelTier}
            onClick={async () => {
              setApplying(true);
              const error = await onApplyTier(tier);
              setApplying(false);
              setResult(
                error === null
                  ? { ok: true, text: "Выбор сохранён, модель загружается заново.", reloading: true }
                  : { ok: false, text: error },
              );
            }}
          >
            Применить
          </button>
          {result?.ok === true && (
            <p id="tier-result" class="success-text" role="status">
              {result.text}
            </p>
          )}
          {result?.ok === false && (
            <ErrorNotice action="Не удалось применить выбор модели" error={result.text} id="tier-result" alert />
          )}
        </div>
      </section>

      <section class="card" aria-labelledby="own-model-title">
        <h2 id="own-model-title">Своя модель</h2>
        <p class="muted">
          Если сервер моделей недоступен или вы хотите другую модель, выберите файл GGUF на диске. Подойдёт
          чат-модель в формате ChatML (например, Qwen); файл проверяется, прежде чем заменить модель этого размера.
        </p>
        <div class="form-actions">
          {sizes.map((size) => (
            <button
              key={size}
              type="button"
              class="button"
              id={`import-${size}`}
              // Marked, not disabled, while a file is copied: a disabled
              // button would drop the focus of the one just pressed.
              aria-disabled={importing ? "true" : undefined}
              onClick={() => {
                if (!importing) void modelImport.run(size);
              }}
            >
              {size === "small" ? "Своя модель… (малая)" : "Своя модель… (средняя)"}
            </button>
          ))}
        </div>
        {modelImport.busy !== null && (
          <div class="download" id="import-busy">
            <progress
              id="import-progress"
              max={100}
              value={modelImport.progress?.percent ?? undefined}
              aria-label="Установка своей модели"
            />
            <p class="muted">{describeImportProgress(modelImport.progress)}</p>
          </div>
        )}
        {importNote && (
          <div id="import-result" role={importNote.ok ? "status" : "alert"}>
            <p class={importNote.ok ? "success-text" : "error-text"}>{importNote.text}</p>
            {importNote.details !== null && <Details text={importNote.details} />}
            {importNote.warning && <p class="error-text" id="import-warning">{importNote.warning}</p>}
          </div>
        )}
      </section>

      <section class="card" aria-labelledby="length-title">
        <h2 id="length-title">Длина ответа</h2>
        <label for="max-tokens" class="muted">
          Чем длиннее ответ, тем дольше он пишется.
        </label>
        <select
          id="max-tokens"
          value={String(settings.maxTokens)}
          onChange={(e) => onChange({ ...settings, maxTokens: Number((e.target as HTMLSelectElement).value) })}
        >
          {!answerLengths.some((l) => l.tokens === settings.maxTokens) && (
            <option value={String(settings.maxTokens)}>{countOf(settings.maxTokens, tokens)}</option>
          )}
          {answerLengths.map((l) => (
            <option key={l.tokens} value={String(l.tokens)}>
              {l.label} — до {countOf(l.tokens, tokensGenitive)}
            </option>
          ))}
        </select>
      </section>

      <section class="card" aria-labelledby="prepare-title">
        <h2 id="prepare-title">Подготовка ответа</h2>
        <label class="choice">
          <input
            type="checkbox"
            id="prepare-while-typing"
            checked={settings.prepareWhileTyping}
            onChange={(e) => onChange({ ...settings, prepareWhileTyping: (e.target as HTMLInputElement).checked })}
            aria-describedby="prepare-hint"
          />
          <span>Готовить ответ, пока я печатаю</span>
        </label>
        <p id="prepare-hint" class="muted">
          Ответ начинается сразу после отправки, но процессор работает и над черновиками; на батарее это можно выключить.
        </p>
      </section>

      <section class="card" aria-labelledby="theme-title">
        <h2 id="theme-title">Оформление</h2>
        <fieldset class="choices">
          <legend class="visually-hidden">Тема оформления</legend>
          {(Object.keys(themeLabels) as Theme[]).map((theme) => (
            <label key={theme} class="choice">
              <input
                type="radio"
                name="theme"
                id={`theme-${theme}`}
                value={theme}
                checked={settings.theme === theme}
                onChange={() => onChange({ ...settings, theme })}
              />
              <span>{themeLabels[theme]}</span>
            </label>
          ))}
        </fieldset>
      </section>

      <section class="card" aria-labelledby="about-title">
        <h2 id="about-title">О программе</h2>
        <p class="muted">
          Quillon Almanar — локальный ИИ-ассистент по правам потребителя, налогам, госуслугам и личным финансам.
          Ответы пишет модель на этом компьютере; сеть нужна только, чтобы скачать модель. Ответы ассистента —
          справка, а не юридическая консультация.
        </p>
        <p>
          Сайт:{" "}
          <a
            href={`https://${siteHost}/`}
            id="about-site-link"
            onClick={(e) => {
              e.preventDefault();
              onSite();
            }}
          >
            {siteHost}
          </a>
        </p>
      </section>

      <Shortcuts />
    </section>
  );
}
