import type { ModelStatus } from "./bridge";

const bytesFormat = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });

export function formatBytes(bytes: number): string {
  const units = ["Б", "КБ", "МБ", "ГБ"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${bytesFormat.format(value)} ${units[unit]}`;
}

// The sentence the start page shows for a model status.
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
      return `Не удалось подготовить модель: ${status.error}`;
  }
}
