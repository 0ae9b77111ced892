import { describe, expect, it } from "vitest";
import { isContextOverflow } from "../src/lib/answer-errors";

describe("a conversation too long for the model", () => {
  const errors: [string, boolean][] = [
    [
      "Запрос не помещается в контекст модели: 40000 токенов беседы + 1024 токенов ответа + 64 больше её контекста в 32768 токенов",
      true,
    ],
    ["Запрос не помещается в контекст модели", true],
    ["Запрос не помещается в контекст модели: ", true],
    ["модель была выгружена во время генерации", false],
    ["generate: Запрос не помещается в контекст модели: 1 + 2 больше 3", false],
    ["Запрос не помещается в контекст модели эмбеддингов", false],
    ["запрос не помещается в контекст модели: 1", false],
    ["", false],
  ];
  it.each(errors)("%j is the overflow: %s", (error, overflow) => {
    expect(isContextOverflow(error)).toBe(overflow);
  });
});
