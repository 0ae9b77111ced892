// The profile record: read at start, saved when the user saves the form.

import { useCallback, useLayoutEffect, useState } from "preact/hooks";
import { errorText, type QuillonBridge } from "../bridge";
import { emptyProfile, parseProfile, serializeProfile, type Profile } from "../lib/records";
import { type Notify, notifyFailure } from "./useToasts";

export interface ProfileStore {
  profile: Profile;
  // Gives the error text of a failed save, or null; the profile shown
  // changes only once it is saved.
  save: (next: Profile) => Promise<string | null>;
}

export function useProfile(quillon: QuillonBridge, notify: Notify): ProfileStore {
  const [profile, setProfile] = useState<Profile>(emptyProfile);

  useLayoutEffect(() => {
    quillon.invoke("load_profile").then(
      (text) => setProfile(parseProfile(text)),
      (error) => notifyFailure(notify, "Не удалось прочитать профиль", error),
    );
  }, []);

  const save = useCallback(
    async (next: Profile): Promise<string | null> => {
      try {
        await quillon.invoke("save_profile", { data: serializeProfile(next) });
        setProfile(next);
        return null;
      } catch (error) {
        return errorText(error);
      }
    },
    [quillon],
  );

  return { profile, save };
}
