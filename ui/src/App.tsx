// The whole window: conversations on the left; the conversation, the profile
// or the settings on the right; the model's state and the update notice above.
// Everything the page keeps goes through the back end's load and save commands.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { bridge, errorText, type ModelStatus, type TierState } from "./bridge";
import { ChatView, type Streaming } from "./components/ChatView";
import { ConfirmDialog } from "./components/ConfirmDialog";
import { ModelStatusBar } from "./components/ModelStatusBar";
import { ProfileView } from "./components/ProfileView";
import { SettingsView } from "./components/SettingsView";
import { Sidebar, type View } from "./components/Sidebar";
import { UpdateNotice } from "./components/UpdateNotice";
import { waitAfterProgress, waitStarted, type AnswerWait } from "./lib/answer-wait";
import { copyText } from "./lib/clipboard";
import {
  conversationMarkdown,
  displayTitle,
  newConversation,
  parseConversations,
  serializeConversations,
  titleFromQuestion,
  turnsForModel,
  type Conversation,
  type Message,
} from "./lib/conversations";
import {
  defaultSettings,
  emptyProfile,
  parseProfile,
  parseSettings,
  serializeProfile,
  serializeSettings,
  type Profile,
  type Settings,
  type TierChoice,
} from "./lib/records";
import { DownloadMeter, sendBlockedReason, type DownloadEstimate } from "./lib/status";
import { defaultTopic, generateArgs, type TopicId } from "./lib/topics";

declare const __SITE_HOST__: string;
const siteHost = __SITE_HOST__;

type StoreState =
  | { kind: "loading" }
  | { kind: "ok" }
  | { kind: "unreadable"; reason: string; text: string }
  | { kind: "failed"; error: string };

interface Generation {
  conversationId: string;
  text: string;
  wait: AnswerWait;
  stopRequested: boolean;
  cancelRepeated?: boolean;
}

interface Toast {
  id: number;
  text: string;
  error: boolean;
}

function randomSeed(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

// The theme also goes into the page's local storage, only so that the next
// start can draw its first frame in it before the settings have been read.
export const themeHintKey = "quillon.theme";

export function applyTheme(theme: Settings["theme"]): void {
  if (theme === "system") delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = theme;
  try {
    localStorage.setItem(themeHintKey, theme);
  } catch {
    // Without local storage the first frame follows the system.
  }
}

export function App() {
  const quillon = bridge();
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const conversationsRef = useRef<Conversation[]>([]);
  const [store, setStore] = useState<StoreState>({ kind: "loading" });
  const storeRef = useRef<StoreState>(store);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [draftTopic, setDraftTopic] = useState<TopicId>(defaultTopic);
  const [view, setView] = useState<View>("chat");
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const settingsRef = useRef<Settings>(defaultSettings);
  const [profile, setProfile] = useState<Profile>(emptyProfile);
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [estimate, setEstimate] = useState<DownloadEstimate>({ bytesPerSecond: null, secondsLeft: null });
  const meter = useRef(new DownloadMeter());
  const [update, setUpdate] = useState<string | null>(null);
  const [updateDismissed, setUpdateDismissed] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [tierState, setTierState] = useState<TierState | null>(null);
  const [tierError, setTierError] = useState<string | null>(null);
  const [generation, setGeneration] = useState<Generation | null>(null);
  const generationRef = useRef<Generation | null>(null);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const toastSeq = useRef(0);
  const saveChain = useRef<Promise<void>>(Promise.resolve());

  const toast = useCallback((text: string, error = false) => {
    const id = ++toastSeq.current;
    setToasts((list) => [...list.slice(-2), { id, text, error }]);
    setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), error ? 8000 : 3000);
  }, []);

  const showStatus = useCallback((next: ModelStatus) => {
    setStatus(next);
    setEstimate(meter.current.update(next, performance.now()));
  }, []);

  // Conversations change only here: the state, then a save in order of the
  // changes. Nothing is saved while the stored text could not be read.
  const changeConversations = useCallback(
    (change: (list: Conversation[]) => Conversation[]) => {
      const next = change(conversationsRef.current);
      conversationsRef.current = next;
      setConversations(next);
      if (storeRef.current.kind !== "ok") return;
      const text = serializeConversations(next);
      saveChain.current = saveChain.current.then(() =>
        quillon.invoke("save_conversations", { data: text }).then(
          () => undefined,
          (error) => toast(`Не удалось сохранить беседы: ${errorText(error)}`, true),
        ),
      );
    },
    [quillon, toast],
  );

  const setStoreState = (next: StoreState) => {
    storeRef.current = next;
    setStore(next);
  };

  // Start-up: listen first, so that nothing sent between a query and its
  // subscription is missed; then ask for the current values. No step waits
  // for another, and the window is drawn before any answer comes. A layout
  // effect runs inside the first render, while the page's script still runs,
  // so the listeners are there when the bridge hands over the events it held
  // back during loading.
  useLayoutEffect(() => {
    let statusSeen = false;
    const offStatus = quillon.listen<ModelStatus>("model-status", (next) => {
      statusSeen = true;
      showStatus(next);
    });
    const offUpdate = quillon.listen<string>("model-update-available", (value) => {
      setUpdate(value);
      setUpdateDismissed(false);
    });
    // Both events of a running generation go through here.
    const advance = (change: (current: Generation) => Generation) => {
      const current = generationRef.current;
      if (!current) return;
      // A generation clears the cancel flag when it starts; a Stop that came
      // before that was lost, so an event after a Stop asks once more.
      if (current.stopRequested && !current.cancelRepeated) {
        current.cancelRepeated = true;
        void quillon.invoke("cancel_generation");
      }
      const next = change(current);
      generationRef.current = next;
      setGeneration(next);
    };
    const offProgress = quillon.listen<unknown>("generation-progress", (payload) =>
      advance((current) => ({ ...current, wait: waitAfterProgress(current.wait, payload) })),
    );
    const offToken = quillon.listen<string>("generation-token", (piece) =>
      advance((current) => ({ ...current, text: current.text + piece })),
    );

    quillon.invoke<ModelStatus>("get_model_status").then(
      (current) => statusSeen || showStatus(current),
      () => undefined,
    );
    quillon.invoke<string | null>("get_model_update").then(
      (value) => value !== null && setUpdate((seen) => seen ?? value),
      () => undefined,
    );
    quillon.invoke<string>("load_settings").then(
      (text) => {
        const { settings: loaded, readable } = parseSettings(text);
        settingsRef.current = loaded;
        setSettings(loaded);
        applyTheme(loaded.theme);
        if (!readable) toast("Файл настроек не удалось прочитать; действуют настройки по умолчанию.", true);
      },
      (error) => toast(`Не удалось прочитать настройки: ${errorText(error)}`, true),
    );
    quillon.invoke<string>("load_profile").then(
      (text) => setProfile(parseProfile(text)),
      (error) => toast(`Не удалось прочитать профиль: ${errorText(error)}`, true),
    );
    quillon.invoke<string>("load_conversations").then(
      (text) => {
        const loaded = parseConversations(text);
        if (loaded.kind === "unreadable") {
          setStoreState({ kind: "unreadable", reason: loaded.reason, text });
          return;
        }
        setStoreState({ kind: "ok" });
        if (loaded.kind === "ok") {
          conversationsRef.current = loaded.conversations;
          setConversations(loaded.conversations);
        }
      },
      (error) => setStoreState({ kind: "failed", error: errorText(error) }),
    );
    return () => {
      offStatus();
      offUpdate();
      offProgress();
      offToken();
    };
  }, []);

  const stop = useCallback(() => {
    const current = generationRef.current;
    if (!current) return;
    generationRef.current = { ...current, stopRequested: true };
    void quillon.invoke("cancel_generation");
  }, [quillon]);

  // Esc stops an answer from anywhere in the window (dialogs take it first).
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && generationRef.current && !event.defaultPrevented) {
        event.preventDefault();
        stop();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [stop]);

  // Asks for an answer to a conversation whose last message is the question.
  const answer = useCallback(
    (conversationId: string, seed?: number) => {
      if (generationRef.current) return;
      const conversation = conversationsRef.current.find((c) => c.id === conversationId);
      if (!conversation) return;
      const started: Generation = { conversationId, text: "", wait: waitStarted, stopRequested: false };
      generationRef.current = started;
      setGeneration(started);
      const args = generateArgs(
        turnsForModel(conversation.messages),
        settingsRef.current.maxTokens,
        conversation.topic,
        seed,
      );
      const finish = (message: Message) => {
        generationRef.current = null;
        setGeneration(null);
        changeConversations((list) =>
          list.map((c) =>
            c.id === conversationId ? { ...c, updatedAt: message.at, messages: [...c.messages, message] } : c,
          ),
        );
      };
      quillon.invoke<string>("generate", { ...args }).then(
        (whole) => {
          const stopped = generationRef.current?.stopRequested ?? false;
          finish({ role: "assistant", content: whole, at: Date.now(), ...(stopped ? { stopped: true } : {}) });
        },
        (error) => finish({ role: "assistant", content: "", error: errorText(error), at: Date.now() }),
      );
    },
    [quillon, changeConversations],
  );

  const send = (text: string) => {
    const now = Date.now();
    let id = activeId;
    const question: Message = { role: "user", content: text, at: now };
    if (id === null || !conversationsRef.current.some((c) => c.id === id)) {
      const created = newConversation(crypto.randomUUID(), draftTopic, now);
      id = created.id;
      setActiveId(id);
      changeConversations((list) => [
        ...list,
        { ...created, title: titleFromQuestion(text), messages: [question] },
      ]);
    } else {
      changeConversations((list) =>
        list.map((c) =>
          c.id === id
            ? { ...c, title: c.title || titleFromQuestion(text), updatedAt: now, messages: [...c.messages, question] }
            : c,
        ),
      );
    }
    answer(id);
  };

  // The last answer again: with a fresh seed, so that it is not the same text.
  const regenerate = () => {
    if (activeId === null) return;
    const id = activeId;
    let retryOfError = false;
    changeConversations((list) =>
      list.map((c) => {
        if (c.id !== id) return c;
        const last = c.messages[c.messages.length - 1];
        if (last?.role !== "assistant") return c;
        retryOfError = last.error !== undefined;
        return { ...c, messages: c.messages.slice(0, -1) };
      }),
    );
    answer(id, retryOfError ? undefined : randomSeed());
  };

  // The last question, edited: it replaces the old one and everything after it.
  const resend = (text: string) => {
    if (activeId === null) return;
    const id = activeId;
    const now = Date.now();
    changeConversations((list) =>
      list.map((c) => {
        if (c.id !== id) return c;
        let last = -1;
        c.messages.forEach((m, i) => m.role === "user" && (last = i));
        if (last < 0) return c;
        return { ...c, updatedAt: now, messages: [...c.messages.slice(0, last), { role: "user", content: text, at: now }] };
      }),
    );
    answer(id);
  };

  // A new conversation exists once its first question is sent; until then
  // the view is empty, in the topic it was started with.
  const startConversation = (inTopic: TopicId) => {
    setActiveId(null);
    setDraftTopic(inTopic);
    setView("chat");
  };

  const active = conversations.find((c) => c.id === activeId) ?? null;
  const topic = active ? active.topic : draftTopic;
  const setTopic = (next: TopicId) => {
    if (!active) setDraftTopic(next);
    else changeConversations((list) => list.map((c) => (c.id === active.id ? { ...c, topic: next } : c)));
  };

  const openLink = (url: string, command: "open_url" | "open_external_url") => {
    quillon.invoke(command, { url }).then(
      () => undefined,
      (error) => toast(`Не удалось открыть ссылку: ${errorText(error)}`, true),
    );
  };

  const saveSettings = async (next: Settings): Promise<string | null> => {
    settingsRef.current = next;
    setSettings(next);
    applyTheme(next.theme);
    try {
      await quillon.invoke("save_settings", { data: serializeSettings(next) });
      return null;
    } catch (error) {
      toast(`Не удалось сохранить настройки: ${errorText(error)}`, true);
      return errorText(error);
    }
  };

  const refreshTier = useCallback(() => {
    quillon.invoke<TierState>("get_model_tier_state").then(
      (state) => {
        setTierState(state);
        setTierError(null);
      },
      (error) => setTierError(errorText(error)),
    );
  }, [quillon]);

  useEffect(() => {
    if (view === "settings") refreshTier();
  }, [view, status?.state]);

  // Reloading or updating the model ends a running answer the way Stop does.
  const markStopped = () => {
    const current = generationRef.current;
    if (current) generationRef.current = { ...current, stopRequested: true };
  };

  const applyTier = async (tier: TierChoice): Promise<string | null> => {
    const error = await saveSettings({ ...settingsRef.current, modelTier: tier });
    if (error !== null) return error;
    try {
      markStopped();
      await quillon.invoke("reload_model");
    } catch (e) {
      return errorText(e);
    }
    refreshTier();
    return null;
  };

  const runUpdate = async () => {
    setUpdating(true);
    setUpdateError(null);
    try {
      markStopped();
      await quillon.invoke("update_model");
      await quillon.invoke("reload_model");
      setUpdate(null);
    } catch (error) {
      setUpdateError(errorText(error));
    } finally {
      setUpdating(false);
    }
  };

  const resetStore = () => {
    setConfirmReset(false);
    setStoreState({ kind: "ok" });
    changeConversations((list) => list);
  };

  const blocked = sendBlockedReason(status);
  return (
    <div class="app">
      <Sidebar
        conversations={conversations}
        activeId={activeId}
        view={view}
        generatingId={generation?.conversationId ?? null}
        siteHost={siteHost}
        onNew={() => startConversation(defaultTopic)}
        onOpen={(id) => {
          setActiveId(id);
          setView("chat");
        }}
        onRename={(id, title) => changeConversations((list) => list.map((c) => (c.id === id ? { ...c, title } : c)))}
        onDelete={(id) => setPendingDelete(id)}
        onView={setView}
        onSite={() => openLink(`https://${siteHost}/`, "open_url")}
      />
      <main class="main">
        <ModelStatusBar status={status} estimate={estimate} onRetry={() => void quillon.invoke("retry_model_load")} />
        {update !== null && !updateDismissed && (
          <UpdateNotice busy={updating} error={updateError} onUpdate={runUpdate} onLater={() => setUpdateDismissed(true)} />
        )}
        {store.kind === "unreadable" && (
          <section class="notice warning" id="store-problem" role="alert">
            <div>
              <p class="notice-title">Сохранённые беседы не удалось прочитать</p>
              <p>
                Причина: {store.reason}. Файл бесед оставлен как есть; новые беседы не сохраняются, пока вы не
                решите, что с ним делать.
              </p>
            </div>
            <div class="notice-actions">
              <button type="button" class="button" onClick={async () => toast((await copyText(store.text)) ? "Текст файла скопирован." : "Скопировать не удалось.", false)}>
                Скопировать текст файла
              </button>
              <button type="button" class="button danger" id="reset-store" onClick={() => setConfirmReset(true)}>
                Начать новый список
              </button>
            </div>
          </section>
        )}
        {store.kind === "failed" && (
          <section class="notice warning" id="store-problem" role="alert">
            <p>Не удалось прочитать беседы: {store.error}. Новые беседы не сохраняются.</p>
          </section>
        )}
        {view === "chat" && (
          <ChatView
            conversation={active}
            topic={topic}
            streaming={
              generation && generation.conversationId === activeId
                ? ({ text: generation.text, wait: generation.wait } as Streaming)
                : null
            }
            busyElsewhere={generation !== null && generation.conversationId !== activeId}
            blockedReason={blocked}
            onSend={send}
            onStop={stop}
            onTopic={setTopic}
            onRegenerate={regenerate}
            onResend={resend}
            onCopy={async (text) => toast((await copyText(text)) ? "Ответ скопирован." : "Скопировать не удалось.", false)}
            onCopyMarkdown={async () => {
              if (!active) return;
              toast((await copyText(conversationMarkdown(active))) ? "Беседа скопирована как Markdown." : "Скопировать не удалось.");
            }}
            onPrint={() => window.print()}
            onLink={(url) => openLink(url, "open_external_url")}
            onNewConversation={() => startConversation(topic)}
          />
        )}
        {view === "profile" && (
          <ProfileView
            profile={profile}
            onSave={async (next) => {
              try {
                await quillon.invoke("save_profile", { data: serializeProfile(next) });
                setProfile(next);
                return null;
              } catch (error) {
                return errorText(error);
              }
            }}
          />
        )}
        {view === "settings" && (
          <SettingsView
            settings={settings}
            tierState={tierState}
            tierError={tierError}
            siteHost={siteHost}
            onApplyTier={applyTier}
            onChange={(next) => void saveSettings(next)}
            onSite={() => openLink(`https://${siteHost}/`, "open_url")}
          />
        )}
      </main>
      <div class="toasts" aria-live="polite">
        {toasts.map((t) => (
          <p key={t.id} class={`toast${t.error ? " error" : ""}`} role={t.error ? "alert" : "status"}>
            {t.text}
          </p>
        ))}
      </div>
      {pendingDelete !== null && (
        <ConfirmDialog
          title="Удалить беседу?"
          text={`Беседа «${displayTitle(conversations.find((c) => c.id === pendingDelete) ?? newConversation("", defaultTopic, 0))}» будет удалена с этого компьютера. Вернуть её будет нельзя.`}
          confirmLabel="Удалить"
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => {
            const id = pendingDelete;
            setPendingDelete(null);
            if (generationRef.current?.conversationId === id) stop();
            if (activeId === id) setActiveId(null);
            changeConversations((list) => list.filter((c) => c.id !== id));
          }}
        />
      )}
      {confirmReset && store.kind === "unreadable" && (
        <ConfirmDialog
          title="Заменить файл бесед?"
          text="Нечитаемый файл бесед будет заменён новым списком. Если в нём было что-то важное, сначала скопируйте его текст."
          confirmLabel="Заменить"
          onCancel={() => setConfirmReset(false)}
          onConfirm={resetStore}
        />
      )}
    </div>
  );
}
