import type { ModelStatus } from "../bridge";
import type { ModelImport } from "../hooks/useModelImport";
import { describeImport, describeImportProgress } from "../lib/own-model";
import { describeEstimate, describeStatus, statusDetails, type DownloadEstimate } from "../lib/status";
import { Details } from "./ErrorNotice";

interface Props {
  status: ModelStatus | null;
  estimate: DownloadEstimate;
  onRetry: () => void;
  // A model file of the person's own, for the size in use: the way in when
  // the model server cannot be reached.
  modelImport: ModelImport;
}

// The model's state above the conversation: a slim line when all is well, a
// progress bar while the model downloads, the error and the ways on: try
// again, or choose a model file on the disk.
export function ModelStatusBar({ status, estimate, onRetry, modelImport }: Props) {
  const state = status?.state ?? "";
  const downloading = status?.state === "downloading" ? status : null;
  const details = statusDetails(status);
  const importing = modelImport.busy !== null;
  // Only what the notice's own button started: the settings page shows its own.
  const importNote = modelImport.startedFrom === "in-use" ? describeImport(modelImport.outcome) : null;
  return (
    <section class={`model-status state-${state || "unknown"}`} aria-label="Состояние модели">
      <div class="model-status-row">
        <span class="status-dot" aria-hidden="true" />
        <p id="model-status" data-state={state} role="status" aria-live="polite">
          {/* A failure is said at once, as an alert, when it appears. */}
          {status?.state === "failed" ? (
            <span role="alert">{describeStatus(status)}</span>
          ) : status ? (
            describeStatus(status)
          ) : (
            "Узнаём состояние модели…"
          )}
        </p>
        {status?.state === "failed" && (
          <div class="model-status-actions">
            <button type="button" class="button small" id="retry-model" onClick={onRetry} disabled={importing}>
              Повторить
            </button>
            <button
              type="button"
              class="button small"
              id="choose-model-file"
              onClick={() => void modelImport.run()}
              disabled={importing}
            >
              Выбрать файл модели…
            </button>
          </div>
        )}
      </div>
      {details !== null && <Details text={details} id="model-status-details" />}
      {modelImport.busy === "in-use" && (
        <div class="download">
          <progress id="model-import-progress" max={100} value={modelImport.progress?.percent ?? undefined} aria-label="Установка своей модели" />
          <p class="muted">{describeImportProgress(modelImport.progress)}</p>
        </div>
      )}
      {importNote && !importNote.ok && (
        <div class="model-import-failed">
          <p id="model-import-error" class="error-text" role="alert">
            {importNote.text}
          </p>
          {importNote.details !== null && <Details text={importNote.details} />}
        </div>
      )}
      {downloading && (
        <div class="download">
          {downloading.total > 0 ? (
            <progress key="known" id="model-progress" max={100} value={downloading.percent} aria-label="Скачивание модели" />
          ) : (
            <progress key="unknown" id="model-progress" max={100} aria-label="Скачивание модели, размер неизвестен" />
          )}
          <p id="model-estimate" class="muted">
            {describeEstimate(downloading, estimate)}
          </p>
        </div>
      )}
    </section>
  );
}
