// The two modal dialogs give the focus back the moment they close: a Tab
// pressed right after must go on from the button that opened them, not from
// wherever a late cleanup finds it (Preact runs passive effects' cleanups a
// frame after the unmount).

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it } from "vitest";
import type { DocumentPage } from "../src/bridge";
import { ConfirmDialog } from "../src/components/ConfirmDialog";
import { DocumentReader } from "../src/components/DocumentReader";
import type { Attachments } from "../src/hooks/useAttachments";

let root: HTMLElement;
let opener: HTMLButtonElement;

beforeEach(() => {
  opener = document.body.appendChild(document.createElement("button"));
  opener.textContent = "Открыть";
  root = document.body.appendChild(document.createElement("div"));
  opener.focus();
});

afterEach(() => {
  render(null, root);
  root.remove();
  opener.remove();
});

const page: DocumentPage = {
  attachment: "a".repeat(32),
  name: "Договор.pdf",
  page: 1,
  pages: 1,
  text: "Текст",
  marked: null,
};
const attachments = { page, closePage: () => {}, openPage: () => {} } as unknown as Attachments;

const dialogs = [
  { name: "the document reader", show: () => <DocumentReader attachments={attachments} />, first: "#document-close" },
  {
    name: "a confirmation",
    show: () => <ConfirmDialog title="Удалить?" text="Беседа" confirmLabel="Удалить" onConfirm={() => {}} onCancel={() => {}} />,
    first: "button",
  },
];

it.each(dialogs)("$name takes the focus at once and gives it back as soon as it closes", async ({ show, first }) => {
  act(() => render(show(), root));
  expect(document.activeElement).toBe(root.querySelector(first));
  // Closed outside act(), as a key press closes it: nothing waits for a frame.
  render(null, root);
  await Promise.resolve();
  expect(document.activeElement).toBe(opener);
});
