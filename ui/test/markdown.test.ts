import { describe, expect, it } from "vitest";
import { finishedSentences, renderMarkdown } from "../src/lib/markdown";

function render(source: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = renderMarkdown(source);
  return box;
}

describe("answers as Markdown", () => {
  it("renders the usual Markdown", () => {
    const box = render("**Срок** — 10 дней.\n\n- претензия\n- суд\n\n[ФНС](https://www.nalog.gov.ru/)");
    expect(box.querySelector("strong")?.textContent).toBe("Срок");
    expect(box.querySelectorAll("li")).toHaveLength(2);
    const link = box.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("https://www.nalog.gov.ru/");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
  });

  // Whatever HTML the text holds is shown as text: no element of it survives.
  const hostile: [string, string][] = [
    ["<script>window.ran = 1</script>", "<script>window.ran = 1</script>"],
    ['<img src="x" onerror="window.ran = 2">', '<img src="x" onerror="window.ran = 2">'],
    ['Текст <b onmouseover="x()">жирный</b>', 'Текст <b onmouseover="x()">жирный</b>'],
    ['<iframe src="https://example.org/"></iframe>', '<iframe src="https://example.org/"></iframe>'],
  ];
  it.each(hostile)("shows %s as text", (source, text) => {
    const box = render(source);
    expect(box.querySelector("script, img, iframe, b")).toBeNull();
    expect(box.textContent).toContain(text);
  });

  it("drops script addresses and turns images into links", () => {
    const box = render("[нажми](javascript:alert(1)) ![схема](https://example.org/a.png)");
    const links = Array.from(box.querySelectorAll("a"));
    expect(links.map((a) => a.getAttribute("href"))).toEqual([null, "https://example.org/a.png"]);
    expect(box.querySelector("img")).toBeNull();
    expect(links[1].textContent).toBe("схема");
  });

  it("keeps no attribute that could run code", () => {
    const box = render("[a](https://example.org/ \"t\")\n\n```\n<script>x</script>\n```");
    for (const el of Array.from(box.querySelectorAll("*"))) {
      for (const attr of Array.from(el.attributes)) expect(attr.name.startsWith("on")).toBe(false);
    }
    expect(box.querySelector("code")?.textContent).toBe("<script>x</script>\n");
  });
});

describe("sentences for a screen reader", () => {
  const cases: [string, string[]][] = [
    ["", []],
    ["Пишем", []],
    ["Срок — 10 дней. Дальше", ["Срок — 10 дней."]],
    ["Да! Нет? Может… ", ["Да!", "Нет?", "Может…"]],
    ["**Шаг 1**\n- претензия\n", ["Шаг 1", "- претензия"]],
    ["ст. 18 ЗоЗПП", ["ст."]],
    ["3.5 процента", []],
  ];
  it.each(cases)("%j gives %j", (text, sentences) => {
    expect(finishedSentences(text)).toEqual(sentences);
  });
});
