// The conversations and their saving. The list is read once at start; every
// change after that is saved whole with save_conversations, one save at a
// time and in the order of the changes, so the file always ends up holding
// the last list. A stored text that cannot be read is kept as it is and
// nothing is saved over it until the user chooses to start a new list.

import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, type QuillonBridge } from "../bridge";
import type { Change } from "../lib/conversation-changes";
import { parseConversations, serializeConversations, type Conversation } from "../lib/conversations";
import { type Notify, notifyFailure } from "./useToasts";

export type StoreState =
  | { kind: "loading" }
  | { kind: "ok" }
  // `text` is the stored text as it was read, for the user to copy.
  | { kind: "unreadable"; reason: string; text: string }
  | { kind: "failed"; error: string };

export interface ConversationStore {
  conversations: Conversation[];
  store: StoreState;
  // The list as of the last change, also between a change and the render
  // that shows it.
  current: () => Conversation[];
  // Applies a change to the list and saves the result when saving is allowed.
  change: (change: Change) => void;
  // Replaces an unreadable stored text with the list as it is now.
  startNewList: () => void;
}

export function useConversationStore(quillon: QuillonBridge, notify: Notify): ConversationStore {
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const listRef = useRef<Conversation[]>([]);
  const [store, setStore] = useState<StoreState>({ kind: "loading" });
  const storeRef = useRef<StoreState>(store);
  const saveChain = useRef<Promise<void>>(Promise.resolve());

  const setList = (next: Conversation[]) => {
    listRef.current = next;
    setConversations(next);
  };
  const setStoreState = (next: StoreState) => {
    storeRef.current = next;
    setStore(next);
  };

  const change = useCallback(
    (edit: Change) => {
      const next = edit(listRef.current);
      setList(next);
      if (storeRef.current.kind !== "ok") return;
      const text = serializeConversations(next);
      saveChain.current = saveChain.current.then(() =>
        quillon.invoke("save_conversations", { data: text }).then(
          () => undefined,
          (error) => notifyFailure(notify, "Не удалось сохранить беседы", error),
        ),
      );
    },
    [quillon, notify],
  );

  const startNewList = useCallback(() => {
    setStoreState({ kind: "ok" });
    change((list) => list);
  }, [change]);

  const current = useCallback(() => listRef.current, []);

  // Asked for inside the first render, with the rest of the start-up queries
  // (see App.tsx).
  useLayoutEffect(() => {
    quillon.invoke("load_conversations").then(
      (text) => {
        const loaded = parseConversations(text);
        if (loaded.kind === "unreadable") {
          setStoreState({ kind: "unreadable", reason: loaded.reason, text });
          return;
        }
        setStoreState({ kind: "ok" });
        if (loaded.kind === "ok") setList(loaded.conversations);
      },
      (error) => setStoreState({ kind: "failed", error: errorText(error) }),
    );
  }, []);

  return { conversations, store, current, change, startNewList };
}
