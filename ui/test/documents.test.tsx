// The documents view against a stand-in bridge: the templates asked for
// once, a template opened as a form filled from the profile, the text shown
// as it is typed, and copy, print and saving to a file.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DocumentTemplate } from "../src/bridge";
import { DocumentsView } from "../src/components/DocumentsView";
import { useDocuments } from "../src/hooks/useDocuments";
import { emptyProfile, type Profile } from "../src/lib/records";
import { FakeBridge } from "./support/fake-bridge";
import { settle } from "./support/render-hook";

const claim: DocumentTemplate = {
  id: "seller-claim",
  title: "Претензия продавцу",
  document: 1,
  passage: 12,
  text: "Кому: {{Название продавца}}\nОт: {{ФИО}}, {{Адрес}}\nКупил {{Дата покупки}} за {{Сумма, руб.}} руб.\nВерните {{Сумма, руб.}} руб.\n{{ФИО}}",
};
const refund: DocumentTemplate = {
  id: "service-refund",
  title: "Требование о возврате денег за услугу",
  document: 2,
  passage: 40,
  text: "От: {{ФИО}}, {{Дата рождения}} г. р.\nТребую вернуть {{Сумма, руб.}} руб.",
};

const profile: Profile = { fullName: "Иванова Мария Петровна", birthDate: "", address: "Москва, ул. Ленина, д. 1" };

let fake: FakeBridge;
let root: HTMLElement;
let copied: string[];
let printed: number;

function Probe({ who }: { who: Profile }) {
  const documents = useDocuments(fake.bridge);
  return <DocumentsView documents={documents} profile={who} onCopy={(t) => copied.push(t)} onPrint={() => printed++} />;
}

function show(who: Profile = profile) {
  act(() => render(<Probe who={who} />, root));
}

beforeEach(() => {
  fake = new FakeBridge();
  root = document.body.appendChild(document.createElement("div"));
  copied = [];
  printed = 0;
});

afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector);
const click = (selector: string) => act(() => $<HTMLButtonElement>(selector)!.click());
const field = (label: string) => $<HTMLInputElement>(`#document-form [data-label="${label}"]`)!;

function typeInto(label: string, value: string) {
  const input = field(label);
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function openClaim(who: Profile = profile) {
  show(who);
  fake.resolve("list_templates", [claim, refund]);
  await settle();
  click("[data-template='seller-claim']");
}

describe("the documents view", () => {
  it("says the profile fills only what the templates ask of it", async () => {
    show();
    fake.resolve("list_templates", [claim]);
    await settle();
    const lead = $(".privacy-note")!.textContent!;
    expect(lead).toContain("ФИО и адрес подставляются из профиля");
    expect(lead).not.toContain("рождения");
  });

  it("lists the templates by title, asked for once", async () => {
    show();
    expect($("#documents-view")!.textContent).toContain("Загружаем образцы…");
    show();
    expect(fake.count("list_templates")).toBe(1);
    fake.resolve("list_templates", [claim, refund]);
    await settle();
    const items = Array.from(root.querySelectorAll<HTMLButtonElement>("#document-list .template-open"));
    expect(items.map((b) => [b.dataset.template, b.querySelector(".template-title")!.textContent])).toEqual([
      ["seller-claim", "Претензия продавцу"],
      ["service-refund", "Требование о возврате денег за услугу"],
    ]);
    expect(items.map((b) => b.querySelector(".template-meta")!.textContent)).toEqual([
      "5 полей для заполнения",
      "3 поля для заполнения",
    ]);
  });

  it("opens a template as a form with a field per label, the profile's filled in", async () => {
    await openClaim();
    const inputs = Array.from(root.querySelectorAll<HTMLInputElement>("#document-form input"));
    expect(inputs.map((i) => [i.dataset.label, i.value])).toEqual([
      ["Название продавца", ""],
      ["ФИО", "Иванова Мария Петровна"],
      ["Адрес", "Москва, ул. Ленина, д. 1"],
      ["Дата покупки", ""],
      ["Сумма, руб.", ""],
    ]);
    // Each field has its label.
    expect(inputs.map((i) => root.querySelector(`label[for="${i.id}"]`)!.textContent)).toEqual(
      inputs.map((i) => i.dataset.label),
    );
    expect($("#document-title")!.textContent).toBe("Претензия продавцу");
    expect($("#document-preview")!.textContent).toBe(
      "Кому: [Название продавца]\nОт: Иванова Мария Петровна, Москва, ул. Ленина, д. 1\n" +
        "Купил [Дата покупки] за [Сумма, руб.] руб.\nВерните [Сумма, руб.] руб.\nИванова Мария Петровна",
    );
    expect(Array.from(root.querySelectorAll("#document-preview .blank")).map((b) => b.getAttribute("data-label"))).toEqual([
      "Название продавца",
      "Дата покупки",
      "Сумма, руб.",
      "Сумма, руб.",
    ]);
    expect($("#document-unfilled")!.textContent).toBe("Не заполнено: «Название продавца», «Дата покупки», «Сумма, руб.».");
  });

  it("shows the text as it is typed, and keeps it when the list is opened and the form again", async () => {
    await openClaim();
    typeInto("Сумма, руб.", "15 990");
    typeInto("ФИО", "Петров П. П.");
    const preview = $("#document-preview")!.textContent!;
    expect(preview).toContain("за 15 990 руб.\nВерните 15 990 руб.\nПетров П. П.");
    expect(preview).toContain("От: Петров П. П., Москва");

    click("#documents-back");
    expect($("#document-form")).toBeNull();
    click("[data-template='seller-claim']");
    expect(field("Сумма, руб.").value).toBe("15 990");
    expect($("#document-preview")!.textContent).toBe(preview);
  });

  it("leaves the profile's fields empty when the profile has nothing", async () => {
    show(emptyProfile);
    fake.resolve("list_templates", [claim, refund]);
    await settle();
    click("[data-template='service-refund']");
    expect(Array.from(root.querySelectorAll<HTMLInputElement>("#document-form input")).map((i) => i.value)).toEqual(["", "", ""]);
    expect($("#document-preview")!.textContent).toBe("От: [ФИО], [Дата рождения] г. р.\nТребую вернуть [Сумма, руб.] руб.");
    // A profile that comes later fills what the user has not typed in.
    typeInto("ФИО", "Петров П. П.");
    show({ ...profile, birthDate: "01.02.1990" });
    expect($("#document-preview")!.textContent).toBe("От: Петров П. П., 01.02.1990 г. р.\nТребую вернуть [Сумма, руб.] руб.");
  });

  it("copies and prints the finished text", async () => {
    await openClaim();
    typeInto("Название продавца", "ООО «Ромашка»");
    click("#copy-document");
    expect(copied).toEqual([$("#document-preview")!.textContent]);
    expect(copied[0].startsWith("Кому: ООО «Ромашка»\n")).toBe(true);
    click("#print-document");
    expect(printed).toBe(1);
  });

  it("saves under the title and shows where, nothing when cancelled, the error when it fails", async () => {
    await openClaim();
    click("#save-document");
    expect(fake.argsOf("save_text_file")).toEqual([
      { suggestedName: "Претензия продавцу.txt", text: $("#document-preview")!.textContent },
    ]);
    // One save at a time; the button keeps the focus, so it is marked, not disabled.
    expect($("#save-document")!.getAttribute("aria-disabled")).toBe("true");
    click("#save-document");
    expect(fake.argsOf("save_text_file")).toHaveLength(1);
    fake.resolve("save_text_file", "/home/user/Документы/Претензия продавцу.txt");
    await settle();
    expect($("#document-saved")!.textContent).toBe("Сохранено: /home/user/Документы/Претензия продавцу.txt");

    click("#save-document");
    fake.resolve("save_text_file", null);
    await settle();
    expect($("#document-saved")!.textContent).toBe("");
    expect($("#document-save-error")).toBeNull();

    click("#save-document");
    fake.reject("save_text_file", "write(/media/usb/Претензия продавцу.txt): Read-only file system");
    await settle();
    expect($("#document-save-error")!.textContent).toBe(
      "Документ не сохранён: это место открыто только для чтения; выберите другую папку.",
    );
    expect($("#documents-view .error-details pre")!.textContent).toBe(
      "write(/media/usb/Претензия продавцу.txt): Read-only file system",
    );
    expect($("#document-save-error")!.getAttribute("role")).toBe("alert");
  });

  it("offers to try again when the templates cannot be had", async () => {
    show();
    fake.reject("list_templates", "read(templates): Input/output error");
    await settle();
    expect($("#documents-view [role=alert]")!.textContent).toContain(
      "Не удалось получить образцы документов: диск не отвечает или повреждён; проверьте диск и повторите.",
    );
    click("#documents-view [role=alert] button");
    expect(fake.count("list_templates")).toBe(2);
  });
});
