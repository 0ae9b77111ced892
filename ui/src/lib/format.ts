// Sizes, speeds and durations as the page writes them, in Russian.

const oneDecimal = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });
const byteUnits = ["Б", "КБ", "МБ", "ГБ", "ТБ"];

function scaled(bytes: number): [string, string] {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return [oneDecimal.format(value), byteUnits[unit]];
}

export function formatBytes(bytes: number): string {
  const [value, unit] = scaled(bytes);
  return `${value} ${unit}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  const [value, unit] = scaled(bytesPerSecond);
  return `${value} ${unit}/с`;
}

// "меньше минуты", "около 7 мин", "около 1 ч 05 мин". Durations are rounded
// up to whole minutes: a promise of "2 мин" that takes 2 min 40 s disappoints.
export function formatTimeLeft(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  if (seconds < 60) return "меньше минуты";
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `около ${minutes} мин`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `около ${hours} ч` : `около ${hours} ч ${String(rest).padStart(2, "0")} мин`;
}

export function formatDate(ms: number, now: number = Date.now()): string {
  const date = new Date(ms);
  const today = new Date(now);
  if (date.toDateString() === today.toDateString()) {
    return date.toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit" });
  }
  const sameYear = date.getFullYear() === today.getFullYear();
  return date.toLocaleDateString("ru-RU", sameYear ? { day: "numeric", month: "short" } : { dateStyle: "short" });
}
