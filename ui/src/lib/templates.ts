// The sample documents of the reference as forms. A template's text marks
// each blank as {{Label}}, the label being what the user is asked for
// («ФИО», «Сумма, руб.»); the same label twice is the same field. The labels
// «ФИО», «Дата рождения» and «Адрес» are filled from the profile.
//
// A marker is "{{", a label of at least one character other than a brace or
// a line break (blanks around it do not count), and "}}". Anything else that
// looks like one — "{{}}", "{{ }}", a label broken over two lines, a brace
// inside — is ordinary text and stays as it is.

import type { Profile } from "./records";

export type TemplatePart = { kind: "text"; text: string } | { kind: "blank"; label: string };

const marker = /\{\{([^{}\r\n]+)\}\}/g;

export function parseTemplate(text: string): TemplatePart[] {
  const parts: TemplatePart[] = [];
  let literal = "";
  let last = 0;
  for (const match of text.matchAll(marker)) {
    const label = match[1].trim();
    literal += text.slice(last, match.index);
    last = match.index + match[0].length;
    if (label === "") {
      literal += match[0];
      continue;
    }
    if (literal !== "") parts.push({ kind: "text", text: literal });
    literal = "";
    parts.push({ kind: "blank", label });
  }
  literal += text.slice(last);
  if (literal !== "") parts.push({ kind: "text", text: literal });
  return parts;
}

// The fields of a template: each label once, in the order it first appears.
export function templateLabels(parts: readonly TemplatePart[]): string[] {
  const labels: string[] = [];
  for (const part of parts) {
    if (part.kind === "blank" && !labels.includes(part.label)) labels.push(part.label);
  }
  return labels;
}

const profileFields: Readonly<Record<string, keyof Profile>> = {
  ФИО: "fullName",
  "Дата рождения": "birthDate",
  Адрес: "address",
};

// Whether the field is one the profile fills.
export function isProfileLabel(label: string): boolean {
  return Object.hasOwn(profileFields, label);
}

// What each field holds: what the user typed in it, or else, for the
// profile's fields, the saved profile. A field the user emptied stays empty.
export function fieldValues(
  labels: readonly string[],
  profile: Profile,
  typed: Readonly<Record<string, string>>,
): Record<string, string> {
  const values: Record<string, string> = {};
  for (const label of labels) {
    if (Object.hasOwn(typed, label)) values[label] = typed[label];
    else values[label] = isProfileLabel(label) ? profile[profileFields[label]] : "";
  }
  return values;
}

function filled(value: string | undefined): value is string {
  return value !== undefined && value.trim() !== "";
}

// The document's text: each blank replaced with its field's value, or shown
// as [Label] while the field is empty.
export function fillTemplate(parts: readonly TemplatePart[], values: Readonly<Record<string, string>>): string {
  return parts.map((part) => (part.kind === "text" ? part.text : blankText(part.label, values[part.label]))).join("");
}

export function blankText(label: string, value: string | undefined): string {
  return filled(value) ? value.trim() : `[${label}]`;
}

// The fields still empty, in the form's order.
export function unfilledLabels(labels: readonly string[], values: Readonly<Record<string, string>>): string[] {
  return labels.filter((label) => !filled(values[label]));
}

// What the documents page says the profile fills: the profile's fields that
// some template asks for, in the profile's order, as words of a sentence; an
// empty text when none does (or before the templates are known).
export function profileFillNote(texts: readonly string[]): string {
  const asked = new Set(texts.flatMap((text) => templateLabels(parseTemplate(text))));
  const names = Object.keys(profileFields)
    .filter((label) => asked.has(label))
    .map((label, i) => (i === 0 || label === "ФИО" ? label : label.toLowerCase()));
  if (names.length === 0) return "";
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} и ${names[names.length - 1]}`;
  return `${listed} ${names.length === 1 ? "подставляется" : "подставляются"} из профиля, остальное впишите сами.`;
}

// The name offered in the save dialog: the title, without the characters that
// file systems refuse.
export function suggestedFileName(title: string): string {
  const name = title.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").replace(/\s+/g, " ").trim();
  return `${name === "" ? "Документ" : name}.txt`;
}
