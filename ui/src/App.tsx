// The whole window: conversations on the left; the conversation, the
// reference, the documents, the profile or the settings on the right; the model's state and the update notice above.
// Each concern keeps its own state in a hook under hooks/; this is where they
// meet, and where what the user does becomes a change of the conversations or
// a request for an answer.
//
// Start-up: each hook that follows an event listens before it asks for the
// current value, so that nothing sent between a query and its subscription is
// missed. No query waits for another, and the window is drawn before any
// answer comes. The hooks start in layout effects, which run inside the first
// render while the page's script still runs, so the listeners are there when
// the bridge hands over the events it held back during loading.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { bridge, errorText } from "./bridge";
import { ChatView } from "./components/ChatView";
import { DocumentsView } from "./components/DocumentsView";
import { DeleteConversationDialog, ReplaceStoreDialog } from "./components/Confirmations";
import { ModelStatusBar } from "./components/ModelStatusBar";
import { ProfileView } from "./components/ProfileView";
import { ReferenceView } from "./components/ReferenceView";
import { SettingsView } from "./components/SettingsView";
import { Sidebar, type View } from "./components/Sidebar";
import { StoreProblem } from "./components/StoreProblem";
import { Toasts } from "./components/Toasts";
import { UpdateNotice } from "./components/UpdateNotice";
import { useAnswerPreparation } from "./hooks/useAnswerPreparation";
import { useComputeDevice } from "./hooks/useComputeDevice";
import { useConversationStore } from "./hooks/useConversationStore";
import { useDocuments } from "./hooks/useDocuments";
import { useAttachments } from "./hooks/useAttachments";
import { useGeneration } from "./hooks/useGeneration";
import { useModelStatus } from "./hooks/useModelStatus";
import { useModelImport } from "./hooks/useModelImport";
import { useModelTier } from "./hooks/useModelTier";
import { useModelUpdate } from "./hooks/useModelUpdate";
import { useProfile } from "./hooks/useProfile";
import { useReference } from "./hooks/useReference";
import { useSettings } from "./hooks/useSettings";
import { notifyFailure, useToasts } from "./hooks/useToasts";
import { copyText } from "./lib/clipboard";
import {
  addAnswer,
  addConversation,
  addQuestion,
  changeTopic,
  dropLastAnswer,
  removeConversation,
  rename,
  replaceLastQuestion,
} from "./lib/conversation-changes";
import { conversationMarkdown, newConversation, turnsForModel, type Message } from "./lib/conversations";
import { ownFileOf } from "./lib/own-model";
import { askAboutQuestion, topicOfDocument, type SectionPlace } from "./lib/reference";
import { isDocumentSource, type Source } from "./lib/sources";
import { sendBlockedReason } from "./lib/status";
import { defaultTopic, generateArgs, type GenerateArgs, type TopicId } from "./lib/topics";

declare const __SITE_HOST__: string;
const siteHost = __SITE_HOST__;

function randomSeed(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

export function App() {
  const quillon = bridge();
  const { toasts, notify, dismiss } = useToasts();
  const model = useModelStatus(quillon);
  const conversationStore = useConversationStore(quillon, notify);
  const { conversations, store, change } = conversationStore;
  const onAnswered = useCallback((id: string, answer: Message) => change(addAnswer(id, answer)), [change]);
  const generation = useGeneration(quillon, onAnswered);
  const update = useModelUpdate(quillon, generation.markStopped);
  const settings = useSettings(quillon, notify);
  const profile = useProfile(quillon, notify);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [draftTopic, setDraftTopic] = useState<TopicId>(defaultTopic);
  // The id the next new conversation will have, so that documents can be
  // attached to it before its first question.
  const [draftId, setDraftId] = useState<string>(() => crypto.randomUUID());
  const [view, setView] = useState<View>("chat");
  const reference = useReference(quillon);
  const attachments = useAttachments(quillon, activeId ?? draftId);
  // The conversation whose question waits for a document being read.
  const [heldQuestion, setHeldQuestion] = useState<string | null>(null);
  const reading = attachments.cards.some((card) => card.reading !== null);
  const documents = useDocuments(quillon);
  // A question put into the composer from the reference; each one is new.
  const [draft, setDraft] = useState<{ text: string; seq: number } | null>(null);
  const draftSeq = useRef(0);
  const drafts = useRef(new Map<string, string>());
  const tier = useModelTier(quillon, {
    // The update notice also needs to know whether the model in use is the
    // person's own.
    shown: view === "settings" || update.offered,
    modelState: model.status?.state,
    saveChoice: (modelTier) => settings.save({ ...settings.current(), modelTier }),
    beforeReload: generation.markStopped,
  });
  const modelImport = useModelImport(quillon, tier.refresh);
  const computeDevice = useComputeDevice(quillon, model.status?.state);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);

  // Asks for an answer to a conversation whose last message is the question.
  // The list is read as of the last change, which may not be drawn yet.
  const ask = (conversationId: string, seed?: number) => {
    const conversation = conversationStore.current().find((c) => c.id === conversationId);
    if (!conversation) return;
    const maxTokens = settings.current().maxTokens;
    generation.answer(
      conversationId,
      generateArgs(turnsForModel(conversation.messages), maxTokens, conversation.topic, seed, conversationId),
    );
  };

  // What `send` would ask `generate` for with this question, for the answer
  // prepared while it is typed; null when no answer could start now.
  const preparedArgs = (text: string): GenerateArgs | null => {
    const value = text.trim();
    if (value === "" || !settings.current().prepareWhileTyping) return null;
    if (generation.answering() !== null || model.status?.state !== "ready") return null;
    const conversation =
      activeId === null ? undefined : conversationStore.current().find((c) => c.id === activeId);
    const messages: Message[] = [...(conversation?.messages ?? []), { role: "user", content: value, at: 0 }];
    return generateArgs(turnsForModel(messages), settings.current().maxTokens, conversation?.topic ?? draftTopic);
  };
  const draftText = useRef("");
  const preparation = useAnswerPreparation(quillon, () => preparedArgs(draftText.current));
  const draftChanged = (text: string) => {
    draftText.current = text;
    if (text.trim() === "") preparation.forget();
    else preparation.changed();
  };

  const send = (text: string) => {
    preparation.forget();
    draftText.current = "";
    const question: Message = { role: "user", content: text, at: Date.now() };
    let id = activeId;
    if (id === null || !conversationStore.current().some((c) => c.id === id)) {
      const created = newConversation(draftId, draftTopic, question.at);
      id = created.id;
      setDraftId(crypto.randomUUID());
      setActiveId(id);
      change(addConversation(created, question));
    } else {
      change(addQuestion(id, question));
    }
    // A document still being read: the question waits for it, unless the
    // person asks without it.
    if (reading) {
      setHeldQuestion(id);
      return;
    }
    ask(id);
  };

  // The last answer again: with a fresh seed, so that it is not the same
  // text; a failed answer is asked for as it was.
  const regenerate = () => {
    if (activeId === null) return;
    const last = conversationStore.current().find((c) => c.id === activeId)?.messages.at(-1);
    const retryOfError = last?.role === "assistant" && last.error !== undefined;
    change(dropLastAnswer(activeId));
    ask(activeId, retryOfError ? undefined : randomSeed());
  };

  // The last question, edited: it replaces the old one and everything after it.
  const resend = (text: string) => {
    if (activeId === null) return;
    change(replaceLastQuestion(activeId, { role: "user", content: text, at: Date.now() }));
    ask(activeId);
  };

  // A new conversation exists once its first question is sent; until then
  // the view is empty, in the topic it was started with.
  const startConversation = (inTopic: TopicId) => {
    // A new conversation starts with an empty composer; the drafts of the
    // conversations in the list stay theirs.
    drafts.current.delete("");
    setActiveId(null);
    setDraftTopic(inTopic);
    setView("chat");
  };

  // «Спросить об этом»: a new conversation, in the topic of the section's
  // document, with a question about the section ready in the composer. It is
  // not sent: the user may change it, and sends it when the model is ready.
  const askAbout = (section: SectionPlace) => {
    startConversation(topicOfDocument(section.document));
    setDraft({ text: askAboutQuestion(section.heading), seq: ++draftSeq.current });
  };

  useEffect(() => {
    if (heldQuestion === null || reading) return;
    const id = heldQuestion;
    setHeldQuestion(null);
    ask(id);
  }, [heldQuestion, reading]);

  const openSource = (source: Source) => {
    if (isDocumentSource(source)) {
      attachments.openPage(source.attachment, source.page, source.passage);
      return;
    }
    reference.openSource(source);
    setView("reference");
  };

  const active = conversations.find((c) => c.id === activeId) ?? null;
  const topic = active ? active.topic : draftTopic;
  const setTopic = (next: TopicId) => {
    if (!active) setDraftTopic(next);
    else change(changeTopic(active.id, next));
  };

  const deleteConversation = (id: string) => {
    setPendingDelete(null);
    if (generation.answering() === id) generation.stop();
    if (activeId === id) setActiveId(null);
    change(removeConversation(id));
    // Its documents go with it (and any reading of one stops).
    quillon.invoke("remove_conversation_documents", { conversation: id }).catch((error) =>
      notifyFailure(notify, "Документы беседы не удалось удалить", error),
    );
  };

  const openLink = (url: string, command: "open_url" | "open_external_url") => {
    quillon.invoke(command, { url }).then(
      () => undefined,
      (error) => notifyFailure(notify, "Не удалось открыть ссылку", error),
    );
  };
  const openSite = () => openLink(`https://${siteHost}/`, "open_url");

  const copy = async (text: string, copied: string) =>
    notify((await copyText(text)) ? copied : "Скопировать не удалось.", false);

  const running = generation.generation;
  return (
    <div class="app">
      <Sidebar
        conversations={conversations}
        activeId={activeId}
        view={view}
        generatingId={running?.conversationId ?? null}
        siteHost={siteHost}
        onNew={() => startConversation(defaultTopic)}
        onOpen={(id) => {
          setActiveId(id);
          setView("chat");
        }}
        onRename={(id, title) => change(rename(id, title))}
        onDelete={(id) => setPendingDelete(id)}
        onView={setView}
        onSite={openSite}
      />
      <main class="main">
        <ModelStatusBar status={model.status} estimate={model.estimate} onRetry={model.retry} modelImport={modelImport} />
        {update.offered && (
          <UpdateNotice
            ownFile={tier.tierState ? ownFileOf(tier.tierState, tier.tierState.current) : null}
            busy={update.updating}
            error={update.error}
            onUpdate={update.run}
            onLater={update.later}
          />
        )}
        <StoreProblem
          store={store}
          onCopy={(text) => void copy(text, "Текст файла скопирован.")}
          onReset={() => setConfirmReset(true)}
        />
        {view === "chat" && (
          <ChatView
            conversation={active}
            topic={topic}
            streaming={running && running.conversationId === activeId ? { text: running.text, wait: running.wait } : null}
            busyElsewhere={running !== null && running.conversationId !== activeId}
            blockedReason={sendBlockedReason(model.status)}
            onSend={send}
            onDraft={draftChanged}
            onStop={generation.stop}
            onTopic={setTopic}
            onRegenerate={regenerate}
            onResend={resend}
            onCopy={(text) => void copy(text, "Ответ скопирован.")}
            onCopyMarkdown={() => {
              const attached = attachments.cards.flatMap((c) => (c.document ? [c.document.name] : []));
              if (active) void copy(conversationMarkdown(active, attached), "Беседа скопирована как Markdown.");
            }}
            onPrint={() => window.print()}
            onLink={(url) => openLink(url, "open_external_url")}
            onNewConversation={() => startConversation(topic)}
            onSource={openSource}
            draft={draft}
            onDraftTaken={() => setDraft(null)}
            attachments={attachments}
            questionWaits={heldQuestion !== null && heldQuestion === activeId}
            onAskWithoutDocument={() => {
              const id = heldQuestion;
              setHeldQuestion(null);
              if (id !== null) ask(id);
            }}
            drafts={drafts.current}
          />
        )}
        {view === "reference" && (
          <ReferenceView reference={reference} onAsk={askAbout} onLink={(url) => openLink(url, "open_external_url")} />
        )}
        {view === "documents" && (
          <DocumentsView
            documents={documents}
            profile={profile.profile}
            onCopy={(text) => void copy(text, "Документ скопирован.")}
            onPrint={() => window.print()}
          />
        )}
        {view === "profile" && <ProfileView profile={profile.profile} onSave={profile.save} />}
        {view === "settings" && (
          <SettingsView
            settings={settings.settings}
            tierState={tier.tierState}
            tierError={tier.tierError}
            modelState={model.status?.state}
            computeDevice={computeDevice}
            siteHost={siteHost}
            onApplyTier={tier.apply}
            modelImport={modelImport}
            onChange={(next) => void settings.save(next)}
            onSite={openSite}
          />
        )}
      </main>
      <Toasts toasts={toasts} onDismiss={dismiss} />
      {pendingDelete !== null && (
        <DeleteConversationDialog
          conversation={
            conversations.find((c) => c.id === pendingDelete) ?? newConversation("", defaultTopic, 0)
          }
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => deleteConversation(pendingDelete)}
        />
      )}
      {confirmReset && store.kind === "unreadable" && (
        <ReplaceStoreDialog
          onCancel={() => setConfirmReset(false)}
          onConfirm={() => {
            setConfirmReset(false);
            conversationStore.startNewList();
          }}
        />
      )}
    </div>
  );
}
