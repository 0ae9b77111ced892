// What the page says when something fails: one Russian sentence that tells
// what happened and what to do, with the back end's exact text kept under
// «Подробности». The back end's errors stay as they are (callers and tests
// rely on them); many come from the layers below in English (libcurl, the C
// library's file errors, llama.cpp, the bridge), and those a person must not
// be left with alone.

import { networkHint } from "./network-errors";

export interface ExplainedError {
  // The sentence to show, ending with a full stop.
  sentence: string;
  // The technical text, for «Подробности»; null when the sentence already
  // says all there is.
  details: string | null;
}

// A kind of failure recognised in the technical text, and what it means for
// the person: the reason and the way on, joined after the action's words.
interface ErrorKind {
  kind: string;
  matches: (technical: string) => boolean;
  advice: string;
}

const byPattern = (pattern: RegExp) => (technical: string) => pattern.test(technical);

// The first kind that matches wins: the file system's own reasons come
// before the general ones, because "GET …: Failed writing received data to
// disk" with "No space left on device" is about the disk, not the network.
export const errorKinds: readonly ErrorKind[] = [
  {
    kind: "disk-full",
    matches: byPattern(/No space left on device|Disk quota exceeded|Insufficient Space/i),
    advice: "на диске закончилось место; освободите место и повторите",
  },
  {
    kind: "read-only",
    matches: byPattern(/Read-only file system/i),
    advice: "это место открыто только для чтения; выберите другую папку",
  },
  {
    kind: "no-access",
    matches: byPattern(/Permission denied|Operation not permitted|Access denied/i),
    advice: "нет прав на этот файл или папку; выберите другое место или проверьте права доступа",
  },
  {
    kind: "not-found",
    matches: byPattern(/No such file or directory/i),
    advice: "файл не найден, возможно, его переместили или удалили; выберите его снова",
  },
  {
    kind: "folder-in-the-way",
    matches: byPattern(/Is a directory|Not a directory/i),
    advice: "на месте файла оказалась папка; выберите другое имя или место",
  },
  {
    kind: "disk-error",
    matches: byPattern(/Input\/output error/i),
    advice: "диск не отвечает или повреждён; проверьте диск и повторите",
  },
  {
    kind: "no-memory",
    matches: byPattern(/Cannot allocate memory|bad_alloc|out of memory|failed to allocate|no memory/i),
    advice: "не хватило памяти; закройте другие программы или выберите модель поменьше",
  },
  {
    kind: "network",
    matches: (technical) => networkHint(technical) !== null,
    advice: "нет связи с сервером моделей; проверьте интернет, VPN или прокси",
  },
  {
    kind: "server",
    matches: byPattern(/\bHTTP(\/[\d.]+)? [45]\d\d\b|returned error: [45]\d\d|response too large/i),
    advice: "сервер моделей ответил ошибкой; повторите позже",
  },
  {
    kind: "model-file",
    matches: byPattern(/null result from llama|null reference from llama|load_from_file|failed to load model|gguf_init/i),
    advice: "файл модели повреждён или не подходит программе; скачайте модель заново или выберите другой файл",
  },
  {
    kind: "too-large",
    matches: byPattern(/malformed message|nested too deep|too deep|message too large|needs more than/i),
    advice: "запрос слишком велик или повреждён; сократите текст и повторите",
  },
];

// What is said when no kind matches.
export const unknownErrorAdvice = "повторите ещё раз; если не выйдет, перезапустите программу";

const detailsMark = "\nПодробности: ";

// Whether a text is written for a person in Russian: no word of Latin letters
// in lower case outside «…» (a file's name), where a word with a digit (a
// checksum, a size) and an acronym in capitals (GGUF, VPN) do not count.
export function isRussianText(text: string): boolean {
  if (!/[А-Яа-яЁё]/.test(text)) return false;
  const outsideQuotes = text.replace(/«[^»]*»/g, " ");
  const words = outsideQuotes.match(/[A-Za-z0-9_./:\\-]+/g) ?? [];
  return !words.some((word) => /[a-z]/.test(word) && !/\d/.test(word) && /[A-Za-z]{2}/.test(word));
}

const startsUpperCyrillic = (text: string) => /^[А-ЯЁ]/.test(text);
const withStop = (text: string) => (/[.!?…]$/.test(text) ? text : `${text}.`);

// The sentence for a failure of `action` ("Не удалось сохранить настройки")
// whose technical text the back end gave.
export function explainError(action: string, technical: string): ExplainedError {
  const text = technical.trim();
  // A sentence of the back end's own, perhaps with its details after it.
  const mark = text.indexOf(detailsMark);
  const head = mark >= 0 ? text.slice(0, mark) : text;
  const tail = mark >= 0 ? text.slice(mark + detailsMark.length).trim() : "";
  if (head !== "" && isRussianText(head)) {
    const sentence = startsUpperCyrillic(head) ? withStop(head) : withStop(`${action}: ${head}`);
    return { sentence, details: tail === "" ? null : tail };
  }
  const kind = errorKinds.find((k) => k.matches(text));
  const advice = kind?.advice ?? unknownErrorAdvice;
  return { sentence: `${action}: ${advice}.`, details: text === "" ? null : text };
}

// The name of the kind that a technical text is recognised as, or null.
export function errorKindOf(technical: string): string | null {
  return errorKinds.find((k) => k.matches(technical))?.kind ?? null;
}
