import { describe, expect, it } from "vitest";
import { waitAfterProgress, waitAnnouncement, waitLine, waitStarted } from "../src/lib/answer-wait";

const prompt = (done: unknown, total: unknown) => ({ stage: "prompt", done, total });

describe("the wait for the first piece", () => {
  // The events of one generation, in order, and what the page shows after
  // the last of them: the line in place of the answer and what is announced.
  const sequences: [string, unknown[], string, string][] = [
    ["no event yet", [], "Думаем над ответом…", "Думаем над ответом…"],
    ["the rewrite", [{ stage: "rewrite" }], "Уточняем вопрос…", "Уточняем вопрос…"],
    ["the search after it", [{ stage: "rewrite" }, { stage: "search" }], "Ищем в справочнике…", "Ищем в справочнике…"],
    ["the prompt from its start", [{ stage: "rewrite" }, { stage: "search" }, prompt(0, 900)], "Читаем материалы: 0 %", "Читаем материалы…"],
    ["the prompt directly, no rewrite or search", [prompt(450, 1000)], "Читаем материалы: 45 %", "Читаем материалы…"],
    ["the percent rounded down", [prompt(2, 3)], "Читаем материалы: 66 %", "Читаем материалы…"],
    ["a percent that division first would get wrong", [prompt(29, 100)], "Читаем материалы: 29 %", "Читаем материалы…"],
    ["just short of the end", [prompt(999, 1000)], "Читаем материалы: 99 %", "Читаем материалы…"],
    ["the whole prompt", [prompt(256, 512), prompt(512, 512)], "Читаем материалы: 100 %", "Читаем материалы…"],
    ["more done than the total", [prompt(700, 512)], "Читаем материалы: 100 %", "Читаем материалы…"],
    ["a prompt of one token", [prompt(0, 1)], "Читаем материалы: 0 %", "Читаем материалы…"],
    // What the page does not understand leaves the last step it knew of.
    ["an unknown stage", [{ stage: "search" }, { stage: "embedding" }], "Ищем в справочнике…", "Ищем в справочнике…"],
    ["a total of zero", [{ stage: "search" }, prompt(0, 0)], "Ищем в справочнике…", "Ищем в справочнике…"],
    ["a negative count", [prompt(10, 100), prompt(-1, 100)], "Читаем материалы: 10 %", "Читаем материалы…"],
    ["counts as text", [{ stage: "search" }, prompt("1", "2")], "Ищем в справочнике…", "Ищем в справочнике…"],
    ["counts missing", [{ stage: "rewrite" }, { stage: "prompt" }], "Уточняем вопрос…", "Уточняем вопрос…"],
    ["a count that is not a number", [prompt(10, 100), prompt(NaN, 100)], "Читаем материалы: 10 %", "Читаем материалы…"],
    ["no object at all", [{ stage: "rewrite" }, null, "search", 7], "Уточняем вопрос…", "Уточняем вопрос…"],
  ];
  it.each(sequences)("%s", (_, events, line, announcement) => {
    const wait = events.reduce(waitAfterProgress, waitStarted);
    expect(waitLine(wait)).toBe(line);
    expect(waitAnnouncement(wait)).toBe(announcement);
  });

  it("keeps the counts of the prompt's last progress", () => {
    const wait = [prompt(256, 4000), prompt(512, 4000)].reduce(waitAfterProgress, waitStarted);
    expect(wait).toEqual({ stage: "prompt", done: 512, total: 4000, percent: 12 });
  });

  it("announces the same words for every percent of the prompt", () => {
    const announced = new Set<string>();
    let wait = waitStarted;
    for (let done = 0; done <= 3000; done += 256) {
      wait = waitAfterProgress(wait, prompt(done, 3000));
      announced.add(waitAnnouncement(wait));
    }
    expect([...announced]).toEqual(["Читаем материалы…"]);
  });
});
