import { describe, expect, it } from "vitest";
import { errorKindOf, explainError, unknownErrorAdvice } from "../src/lib/error-sentences";

// Each kind of failure a person meets, as the layer below words it, and the
// sentence the page says instead; the exact text goes under «Подробности».
const kinds: { technical: string; action: string; kind: string | null; sentence: string }[] = [
  {
    technical: "GET http://127.0.0.1:9/main-m.gguf: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
    action: "Не удалось подготовить модель",
    kind: "network",
    sentence: "Не удалось подготовить модель: нет связи с сервером моделей; проверьте интернет, VPN или прокси.",
  },
  {
    technical: "GET https://models.quillon.ru/almanar/main-m.gguf: The requested URL returned error: 404",
    action: "Не удалось подготовить модель",
    kind: "server",
    sentence: "Не удалось подготовить модель: сервер моделей ответил ошибкой; повторите позже.",
  },
  {
    technical: "load_from_file(/home/u/.local/share/ru.quillon.almanar/models/model-m.gguf): null result from llama cpp",
    action: "Не удалось подготовить модель",
    kind: "model-file",
    sentence:
      "Не удалось подготовить модель: файл модели повреждён или не подходит программе; скачайте модель заново или выберите другой файл.",
  },
  {
    technical: "write(/media/usb/claim.json.tmp): Read-only file system",
    action: "Документ не сохранён",
    kind: "read-only",
    sentence: "Документ не сохранён: это место открыто только для чтения; выберите другую папку.",
  },
  {
    technical: "Не удалось открыть «missing.gguf»: No such file or directory",
    action: "Не удалось установить модель",
    kind: "not-found",
    sentence: "Не удалось установить модель: файл не найден, возможно, его переместили или удалили; выберите его снова.",
  },
  {
    technical: "malformed message",
    action: "Не удалось получить ответ",
    kind: "too-large",
    sentence: "Не удалось получить ответ: запрос слишком велик или повреждён; сократите текст и повторите.",
  },
  {
    // The disk comes before the network: curl's write failed for want of space.
    technical: "GET https://x/main-s.gguf: Failed writing received data to disk/application: No space left on device",
    action: "Не удалось подготовить модель",
    kind: "disk-full",
    sentence: "Не удалось подготовить модель: на диске закончилось место; освободите место и повторите.",
  },
  {
    technical: "open(/home/u/Документы/x.txt): Permission denied",
    action: "Документ не сохранён",
    kind: "no-access",
    sentence: "Документ не сохранён: нет прав на этот файл или папку; выберите другое место или проверьте права доступа.",
  },
  {
    technical: "read(/home/u/.local/share/ru.quillon.almanar/settings.json): Is a directory",
    action: "Не удалось прочитать настройки",
    kind: "folder-in-the-way",
    sentence: "Не удалось прочитать настройки: на месте файла оказалась папка; выберите другое имя или место.",
  },
  {
    technical: "read(conversations.json): Input/output error",
    action: "Не удалось прочитать беседы",
    kind: "disk-error",
    sentence: "Не удалось прочитать беседы: диск не отвечает или повреждён; проверьте диск и повторите.",
  },
  {
    technical: "std::bad_alloc",
    action: "Не удалось подготовить модель",
    kind: "no-memory",
    sentence: "Не удалось подготовить модель: не хватило памяти; закройте другие программы или выберите модель поменьше.",
  },
  {
    technical: "task failed: unknown exception",
    action: "Не удалось получить ответ",
    kind: null,
    sentence: `Не удалось получить ответ: ${unknownErrorAdvice}.`,
  },
];

describe("a failure from the layers below", () => {
  it.each(kinds)("$technical reads as one Russian sentence", ({ technical, action, kind, sentence }) => {
    expect(errorKindOf(technical)).toBe(kind);
    expect(explainError(action, technical)).toEqual({ sentence, details: technical });
  });
});

describe("a failure the back end already words in Russian", () => {
  const cases: { technical: string; sentence: string; details: string | null }[] = [
    // A sentence of its own stands alone.
    {
      technical: "Запрос не помещается в контекст модели: 3000 токенов беседы больше её контекста в 2048 токенов",
      sentence: "Запрос не помещается в контекст модели: 3000 токенов беседы больше её контекста в 2048 токенов.",
      details: null,
    },
    // A reason follows the action's words.
    {
      technical: "загрузка оборвалась: получено 1,2 МБ из 2,0 ГБ",
      sentence: "Не удалось подготовить модель: загрузка оборвалась: получено 1,2 МБ из 2,0 ГБ.",
      details: null,
    },
    // Checksums, acronyms and file names in «» do not make it technical.
    {
      technical: "контрольная сумма не сошлась (ожидался 3fa9c0e1, получен 9be1a2f7) — файл повреждён",
      sentence: "Не удалось подготовить модель: контрольная сумма не сошлась (ожидался 3fa9c0e1, получен 9be1a2f7) — файл повреждён.",
      details: null,
    },
    {
      technical: "«my model.gguf» — не файл GGUF: в его начале нет подписи GGUF",
      sentence: "Не удалось подготовить модель: «my model.gguf» — не файл GGUF: в его начале нет подписи GGUF.",
      details: null,
    },
    // Its own details, after the line that names them, go under «Подробности».
    {
      technical: "Документ «скан.pdf» не удалось прочитать.\nПодробности: poppler: PDF file is damaged",
      sentence: "Документ «скан.pdf» не удалось прочитать.",
      details: "poppler: PDF file is damaged",
    },
  ];
  it.each(cases)("$technical", ({ technical, sentence, details }) => {
    expect(explainError("Не удалось подготовить модель", technical)).toEqual({ sentence, details });
  });

  it("says what failed even when the back end gave no text", () => {
    expect(explainError("Не удалось сохранить беседы", "")).toEqual({
      sentence: `Не удалось сохранить беседы: ${unknownErrorAdvice}.`,
      details: null,
    });
  });
});
