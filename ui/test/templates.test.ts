// Templates as forms: which markers are fields, the fields in order, what
// the profile fills, and the finished text.

import { describe, expect, it } from "vitest";
import { emptyProfile, type Profile } from "../src/lib/records";
import {
  fieldValues,
  fillTemplate,
  parseTemplate,
  profileFillNote,
  suggestedFileName,
  templateLabels,
  unfilledLabels,
  type TemplatePart,
} from "../src/lib/templates";

const claim =
  "Кому: {{Название продавца}}\nОт: {{ФИО}}, {{Дата рождения}} г. р., адрес: {{Адрес}}\n" +
  "ПРЕТЕНЗИЯ\n{{Дата покупки}} купил товар за {{Сумма, руб.}} руб. Прошу вернуть {{Сумма, руб.}} руб.\n" +
  "{{ФИО}}, подпись";

const profile: Profile = { fullName: "Иванова Мария Петровна", birthDate: "01.02.1990", address: "Москва, ул. Ленина, д. 1" };

describe("markers", () => {
  // Each case: the text, and the parts it reads as.
  const cases: [string, string, TemplatePart[]][] = [
    ["plain text", "Без полей.", [{ kind: "text", text: "Без полей." }]],
    [
      "one marker between text",
      "От: {{ФИО}}.",
      [
        { kind: "text", text: "От: " },
        { kind: "blank", label: "ФИО" },
        { kind: "text", text: "." },
      ],
    ],
    [
      "a label with a comma and blanks around it",
      "{{ Сумма, руб. }}",
      [{ kind: "blank", label: "Сумма, руб." }],
    ],
    [
      "two markers side by side",
      "{{Дата}}{{Подпись}}",
      [
        { kind: "blank", label: "Дата" },
        { kind: "blank", label: "Подпись" },
      ],
    ],
    ["an empty marker", "Поле {{}} пустое", [{ kind: "text", text: "Поле {{}} пустое" }]],
    ["a marker of blanks", "Поле {{   }} пустое", [{ kind: "text", text: "Поле {{   }} пустое" }]],
    ["one brace", "{ФИО} и {ФИО}}", [{ kind: "text", text: "{ФИО} и {ФИО}}" }]],
    ["no end", "Сумма {{Сумма, руб. и дальше", [{ kind: "text", text: "Сумма {{Сумма, руб. и дальше" }]],
    ["a label over two lines", "{{Название\nпродавца}}", [{ kind: "text", text: "{{Название\nпродавца}}" }]],
    [
      "a brace inside, then a real marker",
      "{{a{b}} {{ФИО}}",
      [
        { kind: "text", text: "{{a{b}} " },
        { kind: "blank", label: "ФИО" },
      ],
    ],
    [
      "a marker in a third brace",
      "{{{ФИО}}}",
      [
        { kind: "text", text: "{" },
        { kind: "blank", label: "ФИО" },
        { kind: "text", text: "}" },
      ],
    ],
  ];
  it.each(cases)("%s", (_, text, parts) => {
    expect(parseTemplate(text)).toEqual(parts);
    // Nothing is lost: an empty form gives the text back with [Label] for each blank.
    expect(fillTemplate(parts, {})).toBe(parts.map((p) => (p.kind === "text" ? p.text : `[${p.label}]`)).join(""));
  });
});

describe("fields", () => {
  it("are each label once, in the order it first appears", () => {
    expect(templateLabels(parseTemplate(claim))).toEqual([
      "Название продавца",
      "ФИО",
      "Дата рождения",
      "Адрес",
      "Дата покупки",
      "Сумма, руб.",
    ]);
  });

  const labels = ["Название продавца", "ФИО", "Дата рождения", "Адрес", "Сумма, руб."];
  // Each case: the profile, what was typed, and the values of the fields.
  const cases: [string, Profile, Record<string, string>, Record<string, string>][] = [
    [
      "a full profile fills its three fields, the rest are empty",
      profile,
      {},
      { "Название продавца": "", ФИО: profile.fullName, "Дата рождения": profile.birthDate, Адрес: profile.address, "Сумма, руб.": "" },
    ],
    [
      "a profile without a birth date leaves that field empty",
      { ...profile, birthDate: "" },
      {},
      { "Название продавца": "", ФИО: profile.fullName, "Дата рождения": "", Адрес: profile.address, "Сумма, руб.": "" },
    ],
    [
      "no profile fills nothing",
      emptyProfile,
      {},
      { "Название продавца": "", ФИО: "", "Дата рождения": "", Адрес: "", "Сумма, руб.": "" },
    ],
    [
      "what is typed wins over the profile, an emptied field stays empty",
      profile,
      { ФИО: "Петров П. П.", Адрес: "", "Сумма, руб.": "15 990" },
      { "Название продавца": "", ФИО: "Петров П. П.", "Дата рождения": profile.birthDate, Адрес: "", "Сумма, руб.": "15 990" },
    ],
  ];
  it.each(cases)("%s", (_, who, typed, values) => {
    expect(fieldValues(labels, who, typed)).toEqual(values);
  });

  it("fill only the labels named exactly as the profile's", () => {
    expect(fieldValues(["фио", "Адрес регистрации", "Дата"], profile, {})).toEqual({
      фио: "",
      "Адрес регистрации": "",
      Дата: "",
    });
  });
});

describe("the finished text", () => {
  const parts = parseTemplate(claim);
  const labels = templateLabels(parts);

  it("puts each value in every place of its label and shows the rest as [Label]", () => {
    const values = fieldValues(labels, profile, { "Сумма, руб.": " 15 990 " });
    expect(fillTemplate(parts, values)).toBe(
      "Кому: [Название продавца]\nОт: Иванова Мария Петровна, 01.02.1990 г. р., адрес: Москва, ул. Ленина, д. 1\n" +
        "ПРЕТЕНЗИЯ\n[Дата покупки] купил товар за 15 990 руб. Прошу вернуть 15 990 руб.\n" +
        "Иванова Мария Петровна, подпись",
    );
    expect(unfilledLabels(labels, values)).toEqual(["Название продавца", "Дата покупки"]);
  });

  it("counts a field of blanks as empty and keeps braces in a value as typed", () => {
    const values = fieldValues(labels, emptyProfile, { ФИО: "   ", "Название продавца": "ООО «{{Адрес}}»" });
    const text = fillTemplate(parts, values);
    expect(text.startsWith("Кому: ООО «{{Адрес}}»\nОт: [ФИО], [Дата рождения] г. р., адрес: [Адрес]\n")).toBe(true);
    expect(unfilledLabels(labels, values)).toEqual(["ФИО", "Дата рождения", "Адрес", "Дата покупки", "Сумма, руб."]);
  });
});

describe("the file name offered", () => {
  const cases: [string, string][] = [
    ["Претензия продавцу", "Претензия продавцу.txt"],
    ["Заявление: возврат / перерасчёт", "Заявление возврат перерасчёт.txt"],
    ["  ", "Документ.txt"],
  ];
  it.each(cases)("for %j is %j", (title, name) => {
    expect(suggestedFileName(title)).toBe(name);
  });
});

describe("what the page says the profile fills", () => {
  const cases: [string, string[], string][] = [
    ["only the fields some template asks for", ["От: {{ФИО}}, {{Адрес}}", "{{ФИО}}, подпись"],
      "ФИО и адрес подставляются из профиля, остальное впишите сами."],
    ["all three, in the profile's order", ["{{Адрес}} {{Дата рождения}}", "{{ФИО}}"],
      "ФИО, дата рождения и адрес подставляются из профиля, остальное впишите сами."],
    ["one", ["{{Дата рождения}} г. р."], "Дата рождения подставляется из профиля, остальное впишите сами."],
    ["nothing when no template asks for the profile", ["{{Сумма}}", "Текст"], ""],
    ["nothing before the templates are known", [], ""],
  ];
  it.each(cases)("names %s", (_, texts, note) => {
    expect(profileFillNote(texts)).toBe(note);
  });
});
