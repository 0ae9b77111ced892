// The model size shown on the settings page: what the back end chose and
// why, asked for again whenever the page is opened or the model's state
// changes while it is open; and the user's choice, which is saved with the
// settings and takes effect by reloading the model.

import { useCallback, useEffect, useState } from "preact/hooks";
import { errorText, type QuillonBridge, type TierState } from "../bridge";
import type { TierChoice } from "../lib/records";

export interface ModelTier {
  tierState: TierState | null;
  tierError: string | null;
  // Saves the choice and reloads the model; gives an error text or null.
  apply: (tier: TierChoice) => Promise<string | null>;
  // Asks for the state again (after a model file was installed).
  refresh: () => void;
}

interface Options {
  // Whether the state is shown: the settings page is open, or the update
  // notice needs it.
  shown: boolean;
  // The model's state, so that a load that ends refreshes what is shown.
  modelState: string | undefined;
  // Saves the choice with the settings; gives an error text or null.
  saveChoice: (tier: TierChoice) => Promise<string | null>;
  // Runs before the reload, which ends a running answer.
  beforeReload: () => void;
}

export function useModelTier(quillon: QuillonBridge, options: Options): ModelTier {
  const { shown, modelState, saveChoice, beforeReload } = options;
  const [tierState, setTierState] = useState<TierState | null>(null);
  const [tierError, setTierError] = useState<string | null>(null);

  const refresh = useCallback(() => {
    quillon.invoke("get_model_tier_state").then(
      (state) => {
        setTierState(state);
        setTierError(null);
      },
      (error) => setTierError(errorText(error)),
    );
  }, [quillon]);

  useEffect(() => {
    if (shown) refresh();
  }, [shown, modelState]);

  const apply = async (tier: TierChoice): Promise<string | null> => {
    const error = await saveChoice(tier);
    if (error !== null) return error;
    try {
      beforeReload();
      await quillon.invoke("reload_model");
    } catch (e) {
      return errorText(e);
    }
    refresh();
    return null;
  };

  return { tierState, tierError, apply, refresh };
}
