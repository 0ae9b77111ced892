// What the page says about the chat model, and the download's speed and time
// left, which the back end does not report: the page measures them from the
// progress values as they arrive.

import type { ModelStatus } from "../bridge";
import { explainError } from "./error-sentences";
import { formatBytes, formatSpeed, formatTimeLeft } from "./format";

const modelFailed = "Не удалось подготовить модель";

export function describeStatus(status: ModelStatus): string {
  switch (status.state) {
    case "loading":
      return "Модель загружается…";
    case "downloading":
      if (status.total > 0) {
        return `Скачиваем модель: ${formatBytes(status.downloaded)} из ${formatBytes(status.total)} (${status.percent} %)`;
      }
      return `Скачиваем модель: ${formatBytes(status.downloaded)}`;
    case "ready":
      return "Модель готова к работе.";
    case "failed":
      return explainError(modelFailed, status.error).sentence;
  }
}

// The technical text of a failed model, for «Подробности», or null.
export function statusDetails(status: ModelStatus | null): string | null {
  return status?.state === "failed" ? explainError(modelFailed, status.error).details : null;
}

// Why a question cannot be sent yet, or null when it can.
export function sendBlockedReason(status: ModelStatus | null): string | null {
  if (status === null) return "Узнаём состояние модели…";
  switch (status.state) {
    case "ready":
      return null;
    case "loading":
      return "Вопрос можно будет отправить, когда модель загрузится.";
    case "downloading":
      return "Вопрос можно будет отправить, когда модель скачается и загрузится.";
    case "failed":
      return "Модель не готова: попробуйте подготовить её снова.";
  }
}

export interface DownloadEstimate {
  // Bytes per second, or null until two values are far enough apart.
  bytesPerSecond: number | null;
  // Seconds until the end, or null when the total or the speed is unknown.
  secondsLeft: number | null;
}

interface Sample {
  at: number;
  downloaded: number;
}

// Speed over the last `windowMs` of progress values. The back end reports
// about every 8 MiB, so the window holds a handful of values on a fast line
// and the first one only on a slow line; both give a fair average.
export class DownloadMeter {
  private samples: Sample[] = [];

  constructor(private readonly windowMs = 30_000) {}

  reset(): void {
    this.samples = [];
  }

  // Takes a status as it arrives at time `now` (milliseconds) and gives the
  // estimate for it. Any status other than downloading ends the measurement.
  update(status: ModelStatus, now: number): DownloadEstimate {
    if (status.state !== "downloading") {
      this.reset();
      return { bytesPerSecond: null, secondsLeft: null };
    }
    const last = this.samples[this.samples.length - 1];
    // A count that goes back is a new download (a retry or another file).
    if (last && status.downloaded < last.downloaded) this.reset();
    this.samples.push({ at: now, downloaded: status.downloaded });
    while (this.samples.length > 2 && now - this.samples[1].at >= this.windowMs) this.samples.shift();

    const first = this.samples[0];
    const elapsed = (now - first.at) / 1000;
    const gained = status.downloaded - first.downloaded;
    if (this.samples.length < 2 || elapsed <= 0 || gained <= 0) return { bytesPerSecond: null, secondsLeft: null };
    const bytesPerSecond = gained / elapsed;
    const secondsLeft =
      status.total > 0 ? Math.max(0, status.total - status.downloaded) / bytesPerSecond : null;
    return { bytesPerSecond, secondsLeft };
  }
}

// The line under the progress bar: speed and time left, as far as known.
export function describeEstimate(status: ModelStatus, estimate: DownloadEstimate): string {
  if (status.state !== "downloading") return "";
  const parts: string[] = [];
  if (estimate.bytesPerSecond !== null) parts.push(formatSpeed(estimate.bytesPerSecond));
  if (status.total > 0 && estimate.secondsLeft !== null) {
    parts.push(`осталось ${formatTimeLeft(estimate.secondsLeft)}`);
  } else if (status.total === 0) {
    parts.push("размер файла сервер не сообщил");
  }
  if (parts.length === 0) return "Оцениваем скорость…";
  return parts.join(" · ");
}
