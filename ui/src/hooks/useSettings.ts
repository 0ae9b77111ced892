// The settings record: read at start, applied (the theme at once), and saved
// whole after every change.

import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, type QuillonBridge } from "../bridge";
import { defaultSettings, parseSettings, serializeSettings, type Settings } from "../lib/records";
import { applyTheme } from "../lib/theme";
import { type Notify, notifyFailure } from "./useToasts";

export interface SettingsStore {
  settings: Settings;
  // The settings as of the last change, also before the render that shows it.
  current: () => Settings;
  // Applies and saves; gives the error text of a failed save, or null.
  save: (next: Settings) => Promise<string | null>;
}

export function useSettings(quillon: QuillonBridge, notify: Notify): SettingsStore {
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const ref = useRef<Settings>(defaultSettings);
  const apply = (next: Settings) => {
    ref.current = next;
    setSettings(next);
    applyTheme(next.theme);
  };

  useLayoutEffect(() => {
    quillon.invoke("load_settings").then(
      (text) => {
        const { settings: loaded, readable } = parseSettings(text);
        apply(loaded);
        if (!readable) notify("Файл настроек не удалось прочитать; действуют настройки по умолчанию.", true);
      },
      (error) => notifyFailure(notify, "Не удалось прочитать настройки", error),
    );
  }, []);

  const save = useCallback(
    async (next: Settings): Promise<string | null> => {
      apply(next);
      try {
        await quillon.invoke("save_settings", { data: serializeSettings(next) });
        return null;
      } catch (error) {
        notifyFailure(notify, "Не удалось сохранить настройки", error);
        return errorText(error);
      }
    },
    [quillon, notify],
  );

  const current = useCallback(() => ref.current, []);
  return { settings, current, save };
}
