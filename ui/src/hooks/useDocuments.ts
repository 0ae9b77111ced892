// The documents view's state: the templates (asked for once, the first time
// the view is shown, and again after a failure), the one open as a form, what
// the user typed in each template's fields, and saving the finished text to a
// file. What is typed stays in memory while the window is open; nothing of it
// is stored or sent anywhere but to the file the user chooses.

import { useCallback, useRef, useState } from "preact/hooks";
import { errorText, type DocumentTemplate, type QuillonBridge } from "../bridge";
import { suggestedFileName } from "../lib/templates";

export type Templates =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready"; templates: DocumentTemplate[] }
  | { kind: "failed"; error: string };

export type SaveResult =
  | { kind: "saved"; path: string }
  | { kind: "cancelled" }
  | { kind: "failed"; error: string };

export interface Documents {
  templates: Templates;
  // The template open as a form, or null for the list.
  openId: string | null;
  // What the user typed, per template and label.
  typed: Record<string, Record<string, string>>;
  load: () => void;
  open: (id: string | null) => void;
  type: (id: string, label: string, value: string) => void;
  // Asks where to save the text under the template's title.
  save: (template: DocumentTemplate, text: string) => Promise<SaveResult>;
}

export function useDocuments(quillon: QuillonBridge): Documents {
  const [templates, setTemplates] = useState<Templates>({ kind: "idle" });
  const templatesRef = useRef<Templates>(templates);
  const [openId, setOpenId] = useState<string | null>(null);
  const [typed, setTyped] = useState<Record<string, Record<string, string>>>({});

  const load = useCallback(() => {
    const kind = templatesRef.current.kind;
    if (kind === "loading" || kind === "ready") return;
    const set = (next: Templates) => {
      templatesRef.current = next;
      setTemplates(next);
    };
    set({ kind: "loading" });
    quillon.invoke("list_templates").then(
      (list) => set({ kind: "ready", templates: list }),
      (error) => set({ kind: "failed", error: errorText(error) }),
    );
  }, [quillon]);

  const type = useCallback((id: string, label: string, value: string) => {
    setTyped((all) => ({ ...all, [id]: { ...all[id], [label]: value } }));
  }, []);

  const save = useCallback(
    async (template: DocumentTemplate, text: string): Promise<SaveResult> => {
      try {
        const path = await quillon.invoke("save_text_file", { suggestedName: suggestedFileName(template.title), text });
        return path === null ? { kind: "cancelled" } : { kind: "saved", path };
      } catch (error) {
        return { kind: "failed", error: errorText(error) };
      }
    },
    [quillon],
  );

  return { templates, openId, typed, load, open: setOpenId, type, save };
}
