// The documents of a conversation in the window: the card's progress while
// a file is read, the page count when it is, a refusal's sentence with its
// details apart, Stop and «Убрать из беседы»; a document's page among an
// answer's sources, read strictly and opened in the reader with its passage
// marked.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AttachedDocument, DocumentPage } from "../src/bridge";
import { AttachmentsPanel } from "../src/components/AttachmentsPanel";
import { DocumentReader } from "../src/components/DocumentReader";
import { SourcesList } from "../src/components/SourcesList";
import { useAttachments, type Attachments } from "../src/hooks/useAttachments";
import { sourceLine, sourcesFromEvent, sourcesFromRecord } from "../src/lib/sources";
import { FakeBridge } from "./support/fake-bridge";
import { renderHook, settle, type RenderedHook } from "./support/render-hook";

const conversation = "c-1";
const contract: AttachedDocument = {
  attachment: "00112233445566ff",
  name: "Кредитный договор.pdf",
  size: 1000,
  pages: 12,
  format: "pdf",
  sha256: "a".repeat(64),
  addedAt: 1,
  ocrPages: [],
};

describe("the attachments of a conversation", () => {
  let fake: FakeBridge;
  let hook: RenderedHook<Attachments>;
  let root: HTMLElement;

  beforeEach(async () => {
    fake = new FakeBridge({ cancel_attachment: true, remove_document: null });
    hook = renderHook(() => useAttachments(fake.bridge, conversation));
    root = document.body.appendChild(document.createElement("div"));
    fake.resolve("list_documents", { documents: [], reading: [], problems: [] });
    await settle();
  });
  afterEach(() => {
    hook.unmount();
    render(null, root);
    root.remove();
  });

  const draw = async () => {
    await act(() => render(<AttachmentsPanel attachments={hook.current} />, root));
  };
  const card = () => root.querySelector<HTMLElement>(`[data-attachment="${contract.attachment}"]`);

  it("shows the reading page by page, then the page count, and removes it", async () => {
    hook.current.attach();
    await settle();
    expect(fake.argsOf("attach_document")).toEqual([{ conversation }]);
    fake.resolve("attach_document", [{ attachment: contract.attachment, name: contract.name }]);
    await settle();
    fake.emit("attachment-progress", { conversation, attachment: contract.attachment, done: 2, total: 12 });
    fake.emit("attachment-progress", { conversation: "other", attachment: contract.attachment, done: 9, total: 12 });
    await settle();
    await draw();
    expect(card()?.dataset.state).toBe("reading");
    expect(card()?.querySelector(".attachment-progress-text")?.textContent).toBe("Читаем документ: стр. 3 из 12");
    expect(card()?.querySelector<HTMLProgressElement>("progress")?.value).toBe(2);

    await act(() => card()?.querySelector<HTMLButtonElement>(".attachment-stop")?.click());
    expect(fake.argsOf("cancel_attachment")).toEqual([{ attachment: contract.attachment }]);

    fake.emit("attachment-finished", {
      conversation,
      attachment: contract.attachment,
      name: contract.name,
      document: contract,
      error: null,
      stopped: false,
    });
    await settle();
    await draw();
    expect(card()?.dataset.state).toBe("read");
    expect(card()?.querySelector(".attachment-pages")?.textContent).toBe("12 страниц");
    expect(card()?.querySelector(".attachment-ocr")).toBeNull();

    await act(() => card()?.querySelector<HTMLButtonElement>(".attachment-remove")?.click());
    await settle();
    expect(fake.argsOf("remove_document")).toEqual([{ conversation, attachment: contract.attachment }]);
    await draw();
    expect(card()).toBeNull();
  });

  it("says which pages were read from an image", async () => {
    hook.current.attach();
    await settle();
    fake.resolve("attach_document", [{ attachment: contract.attachment, name: contract.name }]);
    await settle();
    for (const [ocrPages, line] of [
      [[2, 5], "распознано с изображения: стр. 2, 5"],
      [[1], "распознано с изображения"],
    ] as const) {
      const pages = ocrPages.length === 1 ? 1 : 12;
      fake.emit("attachment-finished", {
        conversation,
        attachment: contract.attachment,
        name: contract.name,
        document: { ...contract, pages, ocrPages: [...ocrPages] },
        error: null,
        stopped: false,
      });
      await settle();
      await draw();
      expect(card()?.querySelector(".attachment-ocr")?.textContent).toBe(line);
    }
  });

  it("says a refusal in one sentence and keeps the library's words under «Подробности»", async () => {
    hook.current.attach();
    await settle();
    fake.resolve("attach_document", [{ attachment: contract.attachment, name: "фото.png" }]);
    await settle();
    fake.emit("attachment-finished", {
      conversation,
      attachment: contract.attachment,
      name: "фото.png",
      document: null,
      error: "Файл «фото.png» не в кодировке UTF-8 или Windows-1251: сохраните его в одной из них и прикрепите снова.\nПодробности: ICU: ISO-8859-1",
      stopped: false,
    });
    await settle();
    await draw();
    expect(card()?.dataset.state).toBe("refused");
    expect(card()?.querySelector(".attachment-error")?.textContent).toBe(
      "Файл «фото.png» не в кодировке UTF-8 или Windows-1251: сохраните его в одной из них и прикрепите снова.",
    );
    expect(card()?.querySelector("details pre")?.textContent).toBe("ICU: ISO-8859-1");
  });

  it("keeps the end of a reading that came before the attach's answer", async () => {
    hook.current.attach();
    await settle();
    fake.emit("attachment-finished", {
      conversation,
      attachment: contract.attachment,
      name: "пустой.pdf",
      document: null,
      error: "Файл «пустой.pdf» пуст: в нём нечего читать.",
      stopped: false,
    });
    await settle();
    fake.resolve("attach_document", [{ attachment: contract.attachment, name: "пустой.pdf" }]);
    await settle();
    await draw();
    expect(card()?.dataset.state).toBe("refused");
    expect(card()?.querySelector(".attachment-error")?.textContent).toBe("Файл «пустой.pdf» пуст: в нём нечего читать.");
  });

  it("drops a stopped reading's card and a cancel adds none", async () => {
    hook.current.attach();
    await settle();
    fake.resolve("attach_document", null);
    await settle();
    await draw();
    expect(root.querySelectorAll(".attachment-card")).toHaveLength(0);
    hook.current.attach();
    await settle();
    fake.resolve("attach_document", [{ attachment: contract.attachment, name: contract.name }]);
    await settle();
    fake.emit("attachment-finished", {
      conversation,
      attachment: contract.attachment,
      name: contract.name,
      document: null,
      error: null,
      stopped: true,
    });
    await settle();
    await draw();
    expect(card()).toBeNull();
  });

  it("opens a page with the passage marked, built from text", async () => {
    hook.current.openPage(contract.attachment, 3, 5);
    await settle();
    expect(fake.argsOf("get_document_page")).toEqual([
      { conversation, attachment: contract.attachment, page: 3, passage: 5 },
    ]);
    const page: DocumentPage = {
      attachment: contract.attachment,
      name: contract.name,
      page: 3,
      pages: 12,
      text: "до <b>жирного</b> 5. Страхование после",
      marked: { before: "до <b>жирного</b> ", passage: "5. Страхование", after: " после" },
    };
    fake.resolve("get_document_page", page);
    await settle();
    await act(() => render(<DocumentReader attachments={hook.current} />, root));
    const reader = root.querySelector<HTMLElement>("#document-reader");
    expect(reader?.dataset.page).toBe("3");
    expect(reader?.querySelector("mark")?.textContent).toBe("5. Страхование");
    expect(reader?.querySelector("b")).toBeNull();
    expect(reader?.querySelector(".document-reader-text")?.textContent).toBe(page.text);
  });

  // A page a slow back end sends after the person moved on.
  const pageOf = (n: number): DocumentPage => ({
    attachment: contract.attachment,
    name: contract.name,
    page: n,
    pages: 12,
    text: `страница ${n}`,
    marked: null,
  });

  it("opens nothing once the reader was closed, and only the page asked for last", async () => {
    hook.current.openPage(contract.attachment, 1);
    hook.current.closePage();
    fake.resolve("get_document_page", pageOf(1));
    await settle();
    expect(hook.current.page).toBeNull();

    hook.current.openPage(contract.attachment, 2);
    hook.current.openPage(contract.attachment, 3);
    fake.resolveNewest("get_document_page", pageOf(3));
    await settle();
    fake.resolve("get_document_page", pageOf(2));
    await settle();
    expect(hook.current.page?.page).toBe(3);
  });
});

describe("a document's page among the sources", () => {
  const fromDocument = { attachment: contract.attachment, name: contract.name, page: 3, passage: 5 };
  const fromCorpus = { document: 1, title: "Кредиты", heading: "Страховка при кредите", passage: 40 };

  it("is read strictly from a record and leniently from the event", () => {
    expect(sourcesFromRecord([fromDocument, fromCorpus])).toEqual([fromDocument, fromCorpus]);
    expect(sourcesFromRecord([{ ...fromDocument, page: 0 }])).toBeNull();
    expect(sourcesFromRecord([{ ...fromDocument, attachment: "../x" }])).toBeNull();
    expect(sourcesFromEvent([{ ...fromDocument, name: 5 }, fromCorpus])).toEqual([fromCorpus]);
    expect(sourceLine(fromDocument)).toBe("Кредитный договор.pdf, стр. 3");
  });

  it("names the file and page and opens it", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    const opened: unknown[] = [];
    await act(() => render(<SourcesList sources={[fromDocument, fromCorpus]} onOpen={(s) => opened.push(s)} />, root));
    const button = root.querySelector<HTMLButtonElement>("button.source-attachment");
    expect(button?.dataset.page).toBe("3");
    expect(button?.textContent).toContain("Кредитный договор.pdf");
    expect(button?.textContent).toContain("стр. 3");
    await act(() => button?.click());
    expect(opened).toEqual([fromDocument]);
    render(null, root);
    root.remove();
  });
});
