import { describe, expect, it } from "vitest";
import { countOf, tokens } from "../src/lib/plural";

describe("countOf", () => {
  const cases: [number, string][] = [
    [0, "0 токенов"],
    [1, "1 токен"],
    [2, "2 токена"],
    [5, "5 токенов"],
    [11, "11 токенов"],
    [12, "12 токенов"],
    [14, "14 токенов"],
    [21, "21 токен"],
    [22, "22 токена"],
    [25, "25 токенов"],
    [101, "101 токен"],
    [111, "111 токенов"],
    [1024, "1024 токена"],
  ];
  for (const [n, expected] of cases) {
    it(String(n), () => expect(countOf(n, tokens)).toBe(expected));
  }
});
