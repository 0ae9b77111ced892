// What the page says about a model file of the person's own: which file each
// size has, how far an import has got, and what came of it.

import type { ImportProgress, ModelSize, TierState } from "../bridge";
import type { ImportOutcome } from "../hooks/useModelImport";
import { formatBytes } from "./format";
import { explainError } from "./error-sentences";

const sizeNames: Record<ModelSize, string> = { small: "малая", medium: "средняя" };

// The person's own file of a size, by its original name, or null.
export function ownFileOf(state: TierState, size: ModelSize): string | null {
  return size === "small" ? state.smallOwnFile : state.mediumOwnFile;
}

// "своя: qwen.gguf", "скачана" or "не скачана".
export function tierFileText(state: TierState, size: ModelSize): string {
  const own = ownFileOf(state, size);
  if (own !== null) return `своя: ${own}`;
  const present = size === "small" ? state.smallDownloaded : state.mediumDownloaded;
  return present ? "скачана" : "не скачана";
}

export function describeImportProgress(progress: ImportProgress | null): string {
  if (progress === null) return "Проверяем файл…";
  return `Устанавливаем модель: ${formatBytes(progress.done)} из ${formatBytes(progress.total)} (${progress.percent} %)`;
}

export interface ImportNote {
  ok: boolean;
  text: string;
  // The technical text of a failure, for «Подробности».
  details: string | null;
  warning: string | null;
}

export function describeImport(outcome: ImportOutcome | null): ImportNote | null {
  if (outcome === null) return null;
  if (!outcome.ok) {
    const { sentence, details } = explainError("Не удалось установить модель", outcome.error);
    return { ok: false, text: sentence, details, warning: null };
  }
  const { imported } = outcome;
  // Either way the program keeps a file of its own; only a copy takes the
  // space on the disk again.
  const how = imported.method === "reflink" ? "" : " (скопирован в папку программы)";
  const next = imported.reloading ? " Модель загружается заново." : "";
  return {
    ok: true,
    text: `Файл «${imported.name}» установлен как ${sizeNames[imported.tier]} модель${how}.${next}`,
    details: null,
    warning: imported.warning,
  };
}
