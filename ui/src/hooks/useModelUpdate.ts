// A newer model on the server: the notice, "Later", and the update itself,
// which downloads the new model and loads it in place of the old one.

import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, type QuillonBridge } from "../bridge";

export interface ModelUpdate {
  // Whether the notice is shown: an update is on offer and not put off.
  offered: boolean;
  updating: boolean;
  error: string | null;
  run: () => Promise<void>;
  later: () => void;
}

// `beforeUpdate` runs as the update starts: the update ends a running answer.
export function useModelUpdate(quillon: QuillonBridge, beforeUpdate: () => void): ModelUpdate {
  const [available, setAvailable] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Listen first, then ask; a newer offer brings the notice back after "Later".
  useLayoutEffect(() => {
    const off = quillon.listen("model-update-available", (value) => {
      setAvailable(value);
      setDismissed(false);
    });
    quillon.invoke("get_model_update").then(
      (value) => value !== null && setAvailable((seen) => seen ?? value),
      () => undefined,
    );
    return off;
  }, []);

  const run = async () => {
    setUpdating(true);
    setError(null);
    try {
      beforeUpdate();
      await quillon.invoke("update_model");
      await quillon.invoke("reload_model");
      setAvailable(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setUpdating(false);
    }
  };

  return { offered: available !== null && !dismissed, updating, error, run, later: () => setDismissed(true) };
}
