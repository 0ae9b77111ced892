// The settings and profile records as the interface reads and writes them.
// The back end reads "modelTier" from the settings and the three profile
// fields; every other settings key is the interface's own, and keys that this
// version does not know are kept when it saves.

export type TierChoice = "auto" | "small" | "medium";
export type Theme = "system" | "light" | "dark";

export interface Settings {
  modelTier: TierChoice;
  maxTokens: number;
  theme: Theme;
  // Whether the back end prepares the answer while a question is typed.
  prepareWhileTyping: boolean;
  // Keys this version does not use, kept as they were.
  other: Record<string, unknown>;
}

export const answerLengths: readonly { tokens: number; label: string }[] = [
  { tokens: 512, label: "Короткий" },
  { tokens: 1024, label: "Обычный" },
  { tokens: 2048, label: "Подробный" },
  { tokens: 4096, label: "Очень подробный" },
];
export const defaultMaxTokens = 1024;

export const defaultSettings: Settings = {
  modelTier: "auto",
  maxTokens: defaultMaxTokens,
  theme: "system",
  prepareWhileTyping: true,
  other: {},
};

function asObject(text: string): Record<string, unknown> | null {
  if (text.trim() === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

// Reads the settings text; unreadable text gives the defaults and
// `readable: false`, so the page can say so.
export function parseSettings(text: string): { settings: Settings; readable: boolean } {
  const object = asObject(text);
  if (object === null) return { settings: { ...defaultSettings, other: {} }, readable: false };
  const { modelTier, maxTokens, theme, prepareWhileTyping, ...other } = object;
  return {
    settings: {
      modelTier: modelTier === "small" || modelTier === "medium" ? modelTier : "auto",
      maxTokens:
        typeof maxTokens === "number" && Number.isInteger(maxTokens) && maxTokens > 0 && maxTokens <= 0xffffffff
          ? maxTokens
          : defaultMaxTokens,
      theme: theme === "light" || theme === "dark" ? theme : "system",
      prepareWhileTyping: prepareWhileTyping !== false,
      other,
    },
    readable: true,
  };
}

export function serializeSettings(settings: Settings): string {
  return JSON.stringify({
    ...settings.other,
    modelTier: settings.modelTier,
    maxTokens: settings.maxTokens,
    theme: settings.theme,
    prepareWhileTyping: settings.prepareWhileTyping,
  });
}

export interface Profile {
  fullName: string;
  birthDate: string;
  address: string;
}

export const emptyProfile: Profile = { fullName: "", birthDate: "", address: "" };

// Reads the profile in either form the back end accepts: an object, or an
// array of the three values in order.
export function parseProfile(text: string): Profile {
  if (text.trim() === "") return { ...emptyProfile };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...emptyProfile };
  }
  const field = (v: unknown) => (typeof v === "string" ? v : "");
  if (Array.isArray(value)) return { fullName: field(value[0]), birthDate: field(value[1]), address: field(value[2]) };
  if (typeof value === "object" && value !== null) {
    const o = value as Record<string, unknown>;
    return { fullName: field(o.fullName), birthDate: field(o.birthDate), address: field(o.address) };
  }
  return { ...emptyProfile };
}

export function serializeProfile(profile: Profile): string {
  return JSON.stringify({ fullName: profile.fullName, birthDate: profile.birthDate, address: profile.address });
}
