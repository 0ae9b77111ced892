// The whole window against a stand-in bridge, for the documents of a
// conversation: attached before the first question, the question waits for
// a document being read (or goes on without it), the answer's request names
// the conversation, and deleting the conversation deletes its documents.

import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AttachedDocument } from "../src/bridge";
import { FakeBridge } from "./support/fake-bridge";
import { renderWindow, type RenderedWindow } from "./support/window-app";
import { settle } from "./support/render-hook";

let fake: FakeBridge;
let shown: RenderedWindow;

const contract: AttachedDocument = {
  attachment: "00112233445566ff",
  name: "Кредитный договор.pdf",
  size: 1000,
  pages: 3,
  format: "pdf",
  sha256: "a".repeat(64),
  addedAt: 1,
  ocrPages: [],
};

beforeEach(async () => {
  fake = new FakeBridge({
    get_model_status: { state: "ready" },
    get_model_update: null,
    load_settings: "",
    load_profile: "",
    load_conversations: "",
    save_conversations: null,
    list_documents: { documents: [], reading: [], problems: [] },
  });
  shown = await renderWindow(fake);
});

afterEach(() => shown.unmount());

const $ = <T extends Element = HTMLElement>(selector: string) => shown.$<T>(selector);
const click = (selector: string) => shown.click(selector);

async function ask(text: string) {
  const area = $<HTMLTextAreaElement>("#question")!;
  await act(() => {
    area.value = text;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  click("#send");
  await settle();
}

async function attachReading() {
  click("#attach-document");
  await settle();
  const [{ conversation }] = fake.argsOf("attach_document");
  fake.resolve("attach_document", [{ attachment: contract.attachment, name: contract.name }]);
  await settle();
  return conversation;
}

describe("the window's documents", () => {
  it("holds a question until the document is read, then asks with the conversation", async () => {
    const conversation = await attachReading();
    expect($(".attachment-card")!.dataset.state).toBe("reading");

    await ask("Можно ли отказаться от страховки?");
    expect(fake.count("generate")).toBe(0);
    expect($("#question-waits")).not.toBeNull();

    fake.emit("attachment-finished", {
      conversation,
      attachment: contract.attachment,
      name: contract.name,
      document: contract,
      error: null,
      stopped: false,
    });
    await settle();
    expect($("#question-waits")).toBeNull();
    expect(fake.argsOf("generate")).toHaveLength(1);
    expect(fake.argsOf("generate")[0].conversation).toBe(conversation);
  });

  it("asks without the document when the person chooses so", async () => {
    await attachReading();
    await ask("Что в договоре?");
    expect(fake.count("generate")).toBe(0);
    click("#ask-without-document");
    await settle();
    expect(fake.count("generate")).toBe(1);
    expect($(".attachment-card")!.dataset.state).toBe("reading");
  });

  it("deletes the conversation's documents with the conversation", async () => {
    const conversation = await attachReading();
    await ask("Что в договоре?");
    click("#ask-without-document");
    await settle();
    click("[data-action=delete]");
    click("[data-action=confirm]");
    await settle();
    expect(fake.argsOf("remove_conversation_documents")).toEqual([{ conversation }]);
  });
});
