// A model file of the person's own: the system's dialog, the copy's progress
// and what came of it. The back end opens the dialog and installs the file;
// the page only says for which size, and hears the file's name back.

import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, type ImportedModel, type ImportProgress, type ModelSize, type QuillonBridge } from "../bridge";

export type ImportOutcome =
  | { ok: true; imported: ImportedModel }
  | { ok: false; error: string };

export interface ModelImport {
  // The size being imported, "in-use" when the page left the choice to the
  // back end, or null when nothing is being imported.
  busy: ModelSize | "in-use" | null;
  progress: ImportProgress | null;
  // The last import's outcome; a cancel leaves none.
  outcome: ImportOutcome | null;
  // What the last import was started for, so each place shows only its own.
  startedFrom: ModelSize | "in-use" | null;
  // Asks for a file and installs it for the size, or for the size in use.
  run: (tier?: ModelSize) => Promise<void>;
}

// `afterImport` runs once a file was installed.
export function useModelImport(quillon: QuillonBridge, afterImport: () => void): ModelImport {
  const [busy, setBusy] = useState<ModelSize | "in-use" | null>(null);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [outcome, setOutcome] = useState<ImportOutcome | null>(null);
  const [startedFrom, setStartedFrom] = useState<ModelSize | "in-use" | null>(null);

  useLayoutEffect(() => quillon.listen("model-import-progress", setProgress), []);

  const run = async (tier?: ModelSize) => {
    if (busy !== null) return;
    setBusy(tier ?? "in-use");
    setStartedFrom(tier ?? "in-use");
    setProgress(null);
    setOutcome(null);
    try {
      const imported = await quillon.invoke("import_model_file", tier ? { tier } : {});
      if (imported !== null) {
        setOutcome({ ok: true, imported });
        afterImport();
      }
    } catch (e) {
      setOutcome({ ok: false, error: errorText(e) });
    } finally {
      setBusy(null);
      setProgress(null);
    }
  };

  return { busy, progress, outcome, startedFrom, run };
}
