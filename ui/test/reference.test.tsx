// The reference view: the words of a search marked in the snippets (and
// nothing of a snippet read as markup), the hook against a stand-in bridge
// (the contents asked for once, sections and searches whose answers come out
// of order, a failure, the pause before a search), and the view in a DOM.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ReferenceDocument, ReferenceHit, SnippetMark } from "../src/bridge";
import { ReferenceView } from "../src/components/ReferenceView";
import { searchPauseMs, useReference, type Reference } from "../src/hooks/useReference";
import {
  askAboutQuestion,
  headingOfMarkdown,
  highlightSnippet,
  passageOfSource,
  sectionOf,
  topicOfDocument,
  type SectionPlace,
} from "../src/lib/reference";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, settle, type RenderedHook } from "./support/render-hook";

const documents: ReferenceDocument[] = [
  {
    document: 1,
    title: "Покупка товаров",
    sections: [
      { heading: "Возврат товара надлежащего качества", passage: 0 },
      { heading: "Претензия продавцу", passage: 1 },
    ],
  },
  { document: 4, title: "Налоговые вычеты", sections: [{ heading: "Вычет за лечение", passage: 30 }] },
];

const marked = (snippet: string, marks: SnippetMark[]) =>
  highlightSnippet(snippet, marks)
    .filter((p) => p.mark)
    .map((p) => p.text);

describe("marking the words the search matched in a snippet", () => {
  // Each case: the snippet, the back end's marks, and the words marked.
  const cases: [string, string, SnippetMark[], string[]][] = [
    ["none", "Вычет за лечение", [], []],
    ["words in order", "Вычет за лечение", [{ start: 0, end: 5 }, { start: 9, end: 16 }], ["Вычет", "лечение"]],
    // UTF-16 offsets: a character beyond the Basic Multilingual Plane is two.
    ["after an emoji", "💰 вычет", [{ start: 3, end: 8 }], ["вычет"]],
    ["the whole snippet", "вычет", [{ start: 0, end: 5 }], ["вычет"]],
    // Marks that do not fit the snippet are left out, not trusted.
    ["beyond the end", "вычет", [{ start: 2, end: 9 }], []],
    ["overlapping the one before", "вычет лечение", [{ start: 0, end: 5 }, { start: 3, end: 8 }], ["вычет"]],
    ["out of order", "вычет лечение", [{ start: 6, end: 13 }, { start: 0, end: 5 }], ["лечение"]],
    ["empty or not whole numbers", "вычет", [{ start: 2, end: 2 }, { start: 0.5, end: 3 }], []],
  ];
  it.each(cases)("%s", (_, snippet, marks, words) => {
    expect(marked(snippet, marks)).toEqual(words);
    // The pieces put together are the snippet.
    expect(highlightSnippet(snippet, marks).map((p) => p.text).join("")).toBe(snippet);
  });
});

describe("sections and questions", () => {
  it("finds a passage's document and heading, or the heading in the Markdown", () => {
    expect(sectionOf(documents, 30)).toEqual({ document: 4, title: "Налоговые вычеты", heading: "Вычет за лечение" });
    expect(sectionOf(documents, 99)).toBeNull();
    expect(headingOfMarkdown("## Претензия продавцу\n\nТекст")).toBe("Претензия продавцу");
    expect(headingOfMarkdown("Текст без заголовка")).toBeNull();
  });

  // Each case: the source as kept with an answer, and the passage opened.
  const moved: [string, { document: number; heading: string; passage: number }, number][] = [
    ["a number that holds its heading", { document: 1, heading: "Претензия продавцу", passage: 1 }, 1],
    ["a number that moved", { document: 1, heading: "Претензия продавцу", passage: 5 }, 1],
    ["a number now of another section", { document: 4, heading: "Претензия продавцу", passage: 30 }, 1],
    ["a heading no longer there", { document: 4, heading: "Вычет на спорт", passage: 30 }, 30],
  ];
  it.each(moved)("opens for a source with %s", (_, source, passage) => {
    expect(passageOfSource(documents, source)).toBe(passage);
  });

  it("asks about a section in the topic of its document", () => {
    expect(askAboutQuestion("Вычет за лечение")).toBe("Расскажите подробнее: Вычет за лечение");
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].map(topicOfDocument)).toEqual([
      "general",
      "general",
      "tax",
      "tax",
      "tax",
      "gov",
      "gov",
      "general",
      "finance",
      "finance",
      "general",
    ]);
  });
});

describe("the reference hook", () => {
  let fake: FakeBridge;
  let hook: RenderedHook<Reference>;

  beforeEach(() => {
    fake = new FakeBridge();
    hook = renderHook(() => useReference(fake.bridge));
    return () => hook.unmount();
  });

  it("asks for the contents once, and again only after a failure", async () => {
    expect(fake.count("list_reference")).toBe(0);
    hook.current.load();
    hook.current.load();
    await settle();
    expect(hook.current.contents).toEqual({ kind: "loading" });
    expect(fake.count("list_reference")).toBe(1);
    fake.reject("list_reference", "Справочник недоступен");
    await settle();
    expect(hook.current.contents).toEqual({ kind: "failed", error: "Справочник недоступен" });
    hook.current.load();
    fake.resolve("list_reference", documents);
    await settle();
    expect(hook.current.contents).toEqual({ kind: "ready", documents });
    hook.current.load();
    expect(fake.count("list_reference")).toBe(2);
  });

  it("shows the section asked for last, whatever order the answers come in, and reads each once", async () => {
    hook.current.open(1);
    hook.current.open(30);
    await settle();
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 1 }, { passage: 30 }]);
    expect(hook.current.section).toEqual({ passage: 30, markdown: null, error: null });
    // The first answer comes last: the later request stays shown.
    fake.resolveNewest("get_reference_passage", "## Вычет за лечение\n\nТекст");
    await settle();
    fake.resolve("get_reference_passage", "## Претензия продавцу\n\nТекст");
    await settle();
    expect(hook.current.section).toEqual({ passage: 30, markdown: "## Вычет за лечение\n\nТекст", error: null });

    // Both are kept: opening the first again asks nothing.
    hook.current.open(1);
    await settle();
    expect(hook.current.section).toEqual({ passage: 1, markdown: "## Претензия продавцу\n\nТекст", error: null });
    expect(fake.count("get_reference_passage")).toBe(2);
  });

  it("opens a source whose passage has moved by its heading, before the contents came or after", async () => {
    const source = { document: 1, title: "Покупка товаров", heading: "Претензия продавцу", passage: 7 };
    hook.current.openSource(source);
    hook.current.load();
    fake.reject("get_reference_passage", "Раздел справочника не найден: 7");
    fake.resolve("list_reference", documents);
    await settle();
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 7 }, { passage: 1 }]);
    fake.resolve("get_reference_passage", "## Претензия продавцу\n\nТекст");
    await settle();
    expect(hook.current.section).toEqual({ passage: 1, markdown: "## Претензия продавцу\n\nТекст", error: null });

    hook.current.open(30);
    hook.current.openSource({ ...source, passage: 3 });
    await settle();
    expect(hook.current.section!.passage).toBe(1);
    expect(fake.count("get_reference_passage")).toBe(3);
  });

  it("leaves a section chosen after a source alone when the contents come", async () => {
    hook.current.openSource({ document: 1, title: "Покупка товаров", heading: "Претензия продавцу", passage: 7 });
    hook.current.load();
    hook.current.open(30);
    fake.resolve("list_reference", documents);
    await settle();
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 7 }, { passage: 30 }]);
    expect(hook.current.section!.passage).toBe(30);
  });

  it("shows the back end's text for a section it cannot find", async () => {
    hook.current.open(999);
    fake.reject("get_reference_passage", "Раздел справочника не найден: 999");
    await settle();
    expect(hook.current.section).toEqual({ passage: 999, markdown: null, error: "Раздел справочника не найден: 999" });
  });

  const hit = (passage: number, snippet: string): ReferenceHit => ({
    document: 1,
    heading: "Раздел",
    passage,
    snippet,
    marks: [],
  });

  it("searches a moment after the typing stops, with the last query only", async () => {
    hook.current.type("воз");
    hook.current.type("возврат");
    await settle();
    expect(hook.current.search.query).toBe("возврат");
    expect(fake.count("search_reference")).toBe(0);
    await act(() => new Promise((resolve) => setTimeout(resolve, searchPauseMs + 50)));
    expect(fake.argsOf("search_reference")).toEqual([{ query: "возврат" }]);
    expect(hook.current.search.busy).toBe(true);
    fake.resolve("search_reference", { hits: [hit(0, "Возврат товара")], cut: null });
    await settle();
    expect(hook.current.search).toEqual({
      query: "возврат",
      hits: [hit(0, "Возврат товара")],
      cut: null,
      busy: false,
      error: null,
    });
  });

  it("drops the answer to an older search, and a blank query asks nothing", async () => {
    hook.current.type("вычет");
    hook.current.submit();
    hook.current.type("вычет за лечение");
    hook.current.submit();
    expect(fake.count("search_reference")).toBe(2);
    fake.resolveNewest("search_reference", { hits: [hit(30, "Вычет за лечение")], cut: null });
    await settle();
    fake.resolve("search_reference", { hits: [hit(31, "Вычет")], cut: null });
    await settle();
    expect(hook.current.search.hits).toEqual([hit(30, "Вычет за лечение")]);

    hook.current.type("   ");
    hook.current.submit();
    await settle();
    expect(fake.count("search_reference")).toBe(2);
    expect(hook.current.search).toEqual({ query: "   ", hits: null, cut: null, busy: false, error: null });
  });

  it("shows the back end's text when a search fails", async () => {
    hook.current.type("вычет");
    hook.current.submit();
    fake.reject("search_reference", "Введите, что искать в справочнике");
    await settle();
    expect(hook.current.search).toMatchObject({ hits: null, busy: false, error: "Введите, что искать в справочнике" });
  });
});

describe("the reference view", () => {
  let fake: FakeBridge;
  let root: HTMLElement;
  let asked: SectionPlace[];
  let links: string[];

  // The view with its hook, as the window holds them.
  function Probe() {
    const reference = useReference(fake.bridge);
    return <ReferenceView reference={reference} onAsk={(s) => asked.push(s)} onLink={(url) => links.push(url)} />;
  }

  beforeEach(() => {
    fake = new FakeBridge();
    root = document.body.appendChild(document.createElement("div"));
    asked = [];
    links = [];
    act(() => render(<Probe />, root));
  });

  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector);
  const click = (selector: string) => act(() => $<HTMLButtonElement>(selector)!.click());

  async function search(query: string, hits: ReferenceHit[], cut: string | null = null) {
    const input = $<HTMLInputElement>("#reference-search")!;
    act(() => {
      input.value = query;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => {
      $("#reference-view form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    fake.resolve("search_reference", { hits, cut });
    await settle();
  }

  it("says when only the beginning of a long query was searched", async () => {
    fake.resolve("list_reference", documents);
    await settle();
    const cut = "Запрос длинный: искали по первым 24 словам.";
    const hit = (passage: number, snippet: string): ReferenceHit => ({
      document: 4,
      heading: "Вычет за лечение",
      passage,
      snippet,
      marks: [],
    });
    await search("вычет ".repeat(30), [hit(30, "Вычет за лечение")], cut);
    expect($("#reference-search-cut")!.textContent).toBe(cut);
    await search("вычет", [hit(30, "Вычет за лечение")]);
    expect($("#reference-search-cut")).toBeNull();
  });

  it("opens a section from the contents and asks about it", async () => {
    expect(fake.count("list_reference")).toBe(1);
    fake.resolve("list_reference", documents);
    await settle();
    const toc = $("#reference-toc")!;
    expect(Array.from(toc.querySelectorAll(".reference-document-toggle")).map((b) => b.textContent)).toEqual([
      "1Покупка товаров",
      "4Налоговые вычеты",
    ]);
    // Folded until asked; unfolded by the keyboard as by a click.
    expect(toc.querySelector(".reference-section")).toBeNull();
    click("[data-document='4'] .reference-document-toggle");
    expect($("[data-document='4'] .reference-document-toggle")!.getAttribute("aria-expanded")).toBe("true");
    click(".reference-section[data-passage='30']");
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 30 }]);
    fake.resolve("get_reference_passage", "## Вычет за лечение\n\nДо **150 000** руб. [ФНС](https://www.nalog.gov.ru/) <script>window.ran=1</script>");
    await settle();

    const reader = $("#reference-reader")!;
    expect(reader.dataset.passage).toBe("30");
    expect(reader.querySelector("h2")!.textContent).toBe("Вычет за лечение");
    expect(reader.querySelector("strong")!.textContent).toBe("150 000");
    // Through the same sanitiser as answers: markup in the text stays text.
    expect(reader.querySelector("script")).toBeNull();
    expect(reader.textContent).toContain("<script>window.ran=1</script>");
    expect(reader.querySelector(".reference-place")!.textContent).toBe("Налоговые вычеты");
    expect($(".reference-section[data-passage='30']")!.getAttribute("aria-current")).toBe("true");

    act(() => reader.querySelector("a")!.click());
    expect(links).toEqual(["https://www.nalog.gov.ru/"]);
    click("#ask-about-section");
    expect(asked).toEqual([{ document: 4, title: "Налоговые вычеты", heading: "Вычет за лечение" }]);
  });

  it("shows the hits of a search instead of the contents, with the words marked and no markup of a snippet", async () => {
    fake.resolve("list_reference", documents);
    await settle();
    const hostile = 'Вычет <img src="x" onerror="window.ran = 1"> за <b>лечение</b> &amp; зубов';
    await search("вычет лечение", [
      {
        document: 4,
        heading: "Вычет за лечение",
        passage: 30,
        snippet: hostile,
        marks: [
          { start: 0, end: 5 },
          { start: hostile.indexOf("лечение"), end: hostile.indexOf("лечение") + 7 },
        ],
      },
      { document: 1, heading: "Претензия продавцу", passage: 1, snippet: "Ничего общего", marks: [] },
    ]);
    expect($("#reference-toc")).toBeNull();
    const results = $("#reference-results")!;
    const items = Array.from(results.querySelectorAll<HTMLButtonElement>(".reference-result"));
    expect(items.map((b) => b.dataset.passage)).toEqual(["30", "1"]);
    expect(items[0].querySelector(".reference-result-document")!.textContent).toBe("Налоговые вычеты");
    const snippet = items[0].querySelector(".reference-snippet")!;
    expect(snippet.querySelector("img, b")).toBeNull();
    expect(snippet.textContent).toBe(hostile);
    expect(Array.from(snippet.children).map((m) => [m.tagName, m.textContent])).toEqual([
      ["MARK", "Вычет"],
      ["MARK", "лечение"],
    ]);
    expect(items[1].querySelector("mark")).toBeNull();

    act(() => items[0].click());
    expect(fake.argsOf("get_reference_passage")).toEqual([{ passage: 30 }]);
  });

  it("says when nothing was found and brings the contents back when the query is cleared", async () => {
    fake.resolve("list_reference", documents);
    await settle();
    await search("ипотека", []);
    expect($("#reference-search-state")!.textContent).toBe("Ничего не нашлось.");
    expect($("#reference-results")).toBeNull();
    const input = $<HTMLInputElement>("#reference-search")!;
    act(() => {
      input.value = "";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect($("#reference-toc")).not.toBeNull();
  });

  it("offers to try again when the contents cannot be had", async () => {
    fake.reject("list_reference", "Справочник недоступен");
    await settle();
    expect($("#reference-view [role=alert]")!.textContent).toContain("Справочник недоступен.");
    click("#reference-view [role=alert] button");
    expect(fake.count("list_reference")).toBe(2);
  });
});
