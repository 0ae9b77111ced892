import { describe, expect, it } from "vitest";
import { defaultMaxTokens, parseProfile, parseSettings, serializeProfile, serializeSettings } from "../src/lib/records";

describe("settings", () => {
  it("keeps keys it does not know and writes its own", () => {
    const { settings, readable } = parseSettings('{"modelTier":"medium","window":{"w":900},"theme":"dark"}');
    expect(readable).toBe(true);
    expect(settings.modelTier).toBe("medium");
    expect(settings.theme).toBe("dark");
    expect(settings.maxTokens).toBe(defaultMaxTokens);
    expect(JSON.parse(serializeSettings({ ...settings, modelTier: "auto", maxTokens: 2048 }))).toEqual({
      window: { w: 900 },
      modelTier: "auto",
      maxTokens: 2048,
      theme: "dark",
      prepareWhileTyping: true,
    });
  });

  it("prepares answers while typing unless it was turned off", () => {
    expect(parseSettings("").settings.prepareWhileTyping).toBe(true);
    expect(parseSettings('{"prepareWhileTyping":"no"}').settings.prepareWhileTyping).toBe(true);
    const off = parseSettings('{"prepareWhileTyping":false}').settings;
    expect(off.prepareWhileTyping).toBe(false);
    expect(JSON.parse(serializeSettings(off)).prepareWhileTyping).toBe(false);
  });

  const tiers: [string, string][] = [
    ['{"modelTier":"small"}', "small"],
    ['{"modelTier":"Medium"}', "auto"],
    ['{"modelTier":null}', "auto"],
    ["", "auto"],
  ];
  it.each(tiers)("%s gives the choice %s", (text, tier) => {
    expect(parseSettings(text).settings.modelTier).toBe(tier);
  });

  it("says when the text cannot be read", () => {
    expect(parseSettings("not json").readable).toBe(false);
    expect(parseSettings('["medium"]').readable).toBe(false);
    expect(parseSettings("").readable).toBe(true);
  });

  it("refuses an answer length that the back end would not take", () => {
    for (const bad of [-1, 1.5, "1024", 2 ** 32]) {
      expect(parseSettings(JSON.stringify({ maxTokens: bad })).settings.maxTokens).toBe(defaultMaxTokens);
    }
    expect(parseSettings('{"maxTokens":300}').settings.maxTokens).toBe(300);
  });
});

describe("profile", () => {
  it("writes the three keys in order", () => {
    expect(serializeProfile({ address: "г. Казань", fullName: "Иванова М. П.", birthDate: "01.02.1990" })).toBe(
      '{"fullName":"Иванова М. П.","birthDate":"01.02.1990","address":"г. Казань"}',
    );
  });

  const reads: [string, object][] = [
    ['{"birthDate":"1990"}', { fullName: "", birthDate: "1990", address: "" }],
    ['["Иванова","1990"]', { fullName: "Иванова", birthDate: "1990", address: "" }],
    ["", { fullName: "", birthDate: "", address: "" }],
    ["{broken", { fullName: "", birthDate: "", address: "" }],
  ];
  it.each(reads)("reads %s", (text, profile) => {
    expect(parseProfile(text)).toEqual(profile);
  });
});
