// Russian nouns after a number take one of three forms: "1 токен",
// "2 токена" (2–4), "5 токенов" (5–20, and 0); the last two digits decide,
// so 11–14 take the third form and 21 the first again.

export interface NounForms {
  one: string;
  few: string;
  many: string;
}

// The form of the noun that goes with n.
export function pluralForm(n: number, forms: NounForms): string {
  const lastTwo = Math.abs(Math.trunc(n)) % 100;
  const last = lastTwo % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return forms.many;
  if (last === 1) return forms.one;
  if (last >= 2 && last <= 4) return forms.few;
  return forms.many;
}

// "{n} {form}", as "21 токен" or "1024 токена".
export function countOf(n: number, forms: NounForms): string {
  return `${n} ${pluralForm(n, forms)}`;
}

export const tokens: NounForms = { one: "токен", few: "токена", many: "токенов" };

export const pages: NounForms = { one: "страница", few: "страницы", many: "страниц" };

// After "до": "до 1 токена", "до 2 токенов", "до 21 токена".
export const tokensGenitive: NounForms = { one: "токена", few: "токенов", many: "токенов" };
