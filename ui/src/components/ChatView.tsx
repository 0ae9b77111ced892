import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { isContextOverflow } from "../lib/answer-errors";
import { waitAnnouncement, waitStarted, type AnswerWait } from "../lib/answer-wait";
import { displayTitle, noSourcesNote, untitled, type Conversation, type Message } from "../lib/conversations";
import { finishedSentences } from "../lib/markdown";
import type { Source } from "../lib/sources";
import { topicById, topics, type TopicId } from "../lib/topics";
import type { Attachments } from "../hooks/useAttachments";
import { AnswerWaitView } from "./AnswerWaitView";
import { AttachmentsPanel } from "./AttachmentsPanel";
import { DocumentReader } from "./DocumentReader";
import { Markdown } from "./Markdown";
import { SourcesList } from "./SourcesList";
import { CopyIcon, MarkdownIcon, PencilIcon, PrintIcon, RetryIcon } from "./icons";
import { ErrorNotice } from "./ErrorNotice";
import { explainError } from "../lib/error-sentences";

const examples: Record<TopicId, string> = {
  general: "Как вернуть деньги за товар, который сломался через неделю?",
  tax: "Как получить налоговый вычет за лечение?",
  gov: "Как оформить пособие на ребёнка через Госуслуги?",
  finance: "Можно ли досрочно погасить кредит без комиссии?",
};

export interface Streaming {
  text: string;
  // What the back end last said it is doing, until the first piece.
  wait?: AnswerWait;
}

interface Props {
  conversation: Conversation | null;
  topic: TopicId;
  // The answer being written for this conversation, if any.
  streaming: Streaming | null;
  // Another conversation is being answered.
  busyElsewhere: boolean;
  blockedReason: string | null;
  onSend: (text: string) => void;
  // The question box changed (typed, pasted, or a question put in from
  // elsewhere), with its whole text.
  onDraft?: (text: string) => void;
  onStop: () => void;
  onTopic: (topic: TopicId) => void;
  onRegenerate: () => void;
  onResend: (text: string) => void;
  onCopy: (text: string) => void;
  onCopyMarkdown: () => void;
  onPrint: () => void;
  onLink: (url: string) => void;
  // Starts a new, empty conversation in the topic of this one; offered when
  // the conversation has grown too long for the model.
  onNewConversation?: () => void;
  // Opens a source of an answer in the reference.
  onSource?: (source: Source) => void;
  // A question put into the composer from elsewhere (the reference's «Спросить
  // об этом»), once: `onDraftTaken` is told when it is in.
  draft?: { text: string; seq: number } | null;
  onDraftTaken?: () => void;
  // The documents of the conversation (or of the new one before its first
  // question), with «Прикрепить документ» beside the question box.
  attachments?: Attachments;
  // The question sent while a document was read waits for it; the person
  // may ask without it.
  questionWaits?: boolean;
  onAskWithoutDocument?: () => void;
  // What is typed in each conversation's composer and not sent, by the
  // conversation's id ("" for a new one): kept by the window, so that a
  // question begun in one conversation stays there and shows in no other.
  drafts?: Map<string, string>;
}

// The words of a failed answer, for the answer and for the state line.
const answerFailed = "Не удалось получить ответ";

function answerState(conversation: Conversation | null, streaming: Streaming | null): [string, string] {
  if (streaming) {
    return ["streaming", streaming.text === "" ? waitAnnouncement(streaming.wait ?? waitStarted) : "Пишем ответ…"];
  }
  const last = conversation?.messages[conversation.messages.length - 1];
  if (last?.role === "assistant" && last.error !== undefined && isContextOverflow(last.error)) {
    return ["failed", "Беседа стала слишком длинной для модели: начните новую беседу."];
  }
  if (last?.role === "assistant" && last.error !== undefined)
    return ["failed", explainError(answerFailed, last.error).sentence];
  if (last?.role === "assistant" && last.stopped) return ["stopped", "Ответ остановлен."];
  if (last?.role === "assistant") return ["done", ""];
  return ["idle", ""];
}

export function ChatView(props: Props) {
  const { conversation, streaming } = props;
  const draftKey = conversation?.id ?? "";
  const shownKey = useRef(draftKey);
  const [text, setShownText] = useState(() => props.drafts?.get(draftKey) ?? "");
  const setText = (value: string) => {
    setShownText(value);
    if (value === "") props.drafts?.delete(shownKey.current);
    else props.drafts?.set(shownKey.current, value);
  };
  const [editing, setEditing] = useState<string | null>(null);
  const question = useRef<HTMLTextAreaElement>(null);
  const log = useRef<HTMLDivElement>(null);
  const messages = conversation?.messages ?? [];
  const generating = streaming !== null || props.busyElsewhere;
  const canSend = props.blockedReason === null && !generating;
  const [state, stateLine] = answerState(conversation, streaming);

  let lastUser = -1;
  messages.forEach((m, i) => {
    if (m.role === "user") lastUser = i;
  });
  const lastIndex = messages.length - 1;

  // Follow the answer as it grows, unless the user has scrolled up to read.
  const pinned = useRef(true);
  useEffect(() => {
    const el = log.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [messages.length, streaming?.text, conversation?.id]);

  useLayoutEffect(() => {
    setEditing(null);
    question.current?.focus();
  }, [conversation?.id]);

  // Stop goes away with the answer it ended: the keyboard, left nowhere,
  // comes back to the question box.
  const answering = streaming !== null;
  useLayoutEffect(() => {
    const focus = document.activeElement;
    // WebKit may still name the removed Stop button as focused here.
    if (!answering && (focus === null || focus === document.body || !focus.isConnected)) {
      question.current?.focus();
    }
  }, [answering]);

  // Another conversation: its own draft in the composer. Before the draft
  // from the reference below, which may come with the new conversation.
  // Starting anew from a conversation grown too long takes its composer along.
  const carryDraft = useRef(false);
  useLayoutEffect(() => {
    if (shownKey.current === draftKey) return;
    const carried = carryDraft.current;
    carryDraft.current = false;
    if (carried) props.drafts?.delete(shownKey.current);
    shownKey.current = draftKey;
    if (carried) setText(text);
    else setShownText(props.drafts?.get(draftKey) ?? "");
  }, [draftKey]);

  useLayoutEffect(() => {
    if (!props.draft) return;
    setText(props.draft.text);
    props.onDraft?.(props.draft.text);
    const area = question.current;
    if (area) {
      area.focus();
      area.setSelectionRange(props.draft.text.length, props.draft.text.length);
    }
    props.onDraftTaken?.();
  }, [props.draft?.seq]);

  const submit = () => {
    const value = text.trim();
    if (!value || !canSend) return;
    props.onSend(value);
    setText("");
    pinned.current = true;
  };

  const renderMessage = (m: Message, i: number) => {
    if (m.role === "user") {
      const editable = i === lastUser && !generating;
      if (editing !== null && i === lastUser) {
        return (
          <article key={i} class="message user editing" data-role="user">
            <label class="visually-hidden" for="edit-question">
              Изменить вопрос
            </label>
            <textarea
              id="edit-question"
              class="edit-area"
              value={editing}
              rows={3}
              ref={(el) => el?.focus()}
              onInput={(e) => setEditing((e.target as HTMLTextAreaElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  e.stopPropagation();
                  setEditing(null);
                }
              }}
            />
            <div class="message-actions">
              <button
                type="button"
                class="button primary small"
                id="resend"
                disabled={!canSend || editing.trim() === ""}
                onClick={() => {
                  props.onResend(editing.trim());
                  setEditing(null);
                }}
              >
                Отправить заново
              </button>
              <button type="button" class="button small" onClick={() => setEditing(null)}>
                Отмена
              </button>
            </div>
          </article>
        );
      }
      return (
        <article key={i} class="message user" data-role="user">
          <h2 class="visually-hidden">Ваш вопрос</h2>
          <div class="message-body plain">{m.content}</div>
          {editable && (
            <div class="message-actions">
              <button type="button" class="text-button" data-action="edit" onClick={() => setEditing(m.content)}>
                <PencilIcon /> Изменить
              </button>
            </div>
          )}
        </article>
      );
    }
    const last = i === lastIndex && !generating;
    if (m.error !== undefined) {
      const tooLong = isContextOverflow(m.error);
      // Starting anew is possible even while another conversation is being
      // answered; the question that did not fit goes into the empty composer.
      const offerNew = tooLong && i === lastIndex && props.onNewConversation !== undefined;
      return (
        <article key={i} class="message assistant failed" data-role="assistant" data-error="true">
          <h2 class="visually-hidden">Ошибка ответа</h2>
          <div class="message-body">
            {tooLong && (
              <div class="too-long" id="too-long">
                <p class="notice-title">Беседа стала слишком длинной для модели</p>
                <p>
                  Модель не может удержать в памяти всю беседу вместе с ответом. Задайте вопрос в новой беседе
                  на ту же тему; эта беседа останется в списке.
                </p>
                {offerNew && (
                  <button
                    type="button"
                    class="button primary small"
                    id="start-new-conversation"
                    data-action="new-conversation"
                    onClick={() => {
                      if (text.trim() === "" && lastUser >= 0) setText(messages[lastUser].content);
                      carryDraft.current = true;
                      props.onNewConversation?.();
                    }}
                  >
                    Начать новую беседу
                  </button>
                )}
              </div>
            )}
            <ErrorNotice action={answerFailed} error={m.error} />
          </div>
          {last && (
            <div class="message-actions">
              <button
                type="button"
                class="button small"
                data-action="retry"
                disabled={!canSend}
                onClick={() => props.onRegenerate()}
              >
                <RetryIcon /> Повторить
              </button>
            </div>
          )}
        </article>
      );
    }
    return (
      <article key={i} class="message assistant" data-role="assistant">
        <h2 class="visually-hidden">Ответ</h2>
        {m.content.trim() === "" ? (
          <div class="message-body muted">Ответ пуст.</div>
        ) : (
          <Markdown text={m.content} class="message-body" onLink={props.onLink} />
        )}
        {m.stopped && <p class="muted stopped-note">Ответ остановлен.</p>}
        {m.shortened && <p class="muted shortened-note">{m.shortened}</p>}
        {m.sources && <SourcesList sources={m.sources} onOpen={props.onSource} />}
        {m.noSources && !m.sources?.length && <p class="muted no-sources-note">{noSourcesNote}</p>}
        <div class="message-actions">
          <button type="button" class="text-button" data-action="copy" onClick={() => props.onCopy(m.content)}>
            <CopyIcon /> Копировать
          </button>
          {last && (
            <button
              type="button"
              class="text-button"
              data-action="regenerate"
              disabled={!canSend}
              onClick={() => props.onRegenerate()}
            >
              <RetryIcon /> Ответить иначе
            </button>
          )}
        </div>
      </article>
    );
  };

  const topic = topicById(props.topic);
  return (
    <section
      class="chat"
      aria-label="Беседа"
      // Files dropped onto the conversation open the same dialog as the
      // button: the page never takes a path, nor a file's bytes.
      onDragOver={(e) => {
        if (!props.attachments || !e.dataTransfer?.types.includes("Files")) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
      }}
      onDrop={(e) => {
        if (!props.attachments || !e.dataTransfer?.types.includes("Files")) return;
        e.preventDefault();
        props.attachments.attach();
      }}
    >
      <header class="chat-header">
        <h1 class="chat-title" id="chat-title">
          {conversation ? displayTitle(conversation) : untitled}
        </h1>
        {conversation && conversation.messages.length > 0 && (
          <div class="chat-tools">
            <button
              type="button"
              class="text-button"
              id="copy-markdown"
              title="Копировать беседу как Markdown"
              onClick={() => props.onCopyMarkdown()}
            >
              <MarkdownIcon /> <span class="tool-label">Копировать как Markdown</span>
            </button>
            <button type="button" class="text-button" id="print" title="Напечатать беседу" onClick={() => props.onPrint()}>
              <PrintIcon /> <span class="tool-label">Печать</span>
            </button>
          </div>
        )}
      </header>
      <fieldset class="topics" disabled={generating}>
        <legend class="visually-hidden">Тема беседы</legend>
        {topics.map((t) => (
          <label key={t.id} class={`topic${t.id === props.topic ? " selected" : ""}`}>
            <input
              type="radio"
              name="topic"
              id={`topic-${t.id}`}
              value={t.id}
              checked={t.id === props.topic}
              onChange={() => props.onTopic(t.id)}
            />
            <span>{t.label}</span>
          </label>
        ))}
      </fieldset>
      <div class="messages" id="messages" ref={log} onScroll={() => {
        const el = log.current;
        if (el) pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
      }}>
        {messages.length === 0 && !streaming && (
          <div class="welcome">
            <h2>{topic.label}</h2>
            <p class="muted">{topic.hint}. Ответы пишет модель на этом компьютере; ничего из беседы не уходит в сеть.</p>
            <button type="button" class="example" onClick={() => {
              setText(examples[topic.id]);
              question.current?.focus();
            }}>
              {examples[topic.id]}
            </button>
          </div>
        )}
        {messages.map(renderMessage)}
        {streaming && (
          <article class="message assistant streaming" data-role="assistant" data-streaming="true">
            <h2 class="visually-hidden">Ответ</h2>
            {/* The Markdown is drawn anew with every piece, which a screen
                reader would read from the start each time; it hears the
                finished sentences instead, each once, as they are added. */}
            {streaming.text === "" ? (
              <AnswerWaitView wait={streaming.wait ?? waitStarted} />
            ) : (
              <div aria-hidden="true">
                <Markdown text={streaming.text} class="message-body" onLink={props.onLink} />
              </div>
            )}
            <div
              class="visually-hidden"
              id="streaming-answer"
              role="region"
              aria-label="Ответ пишется"
              aria-live="polite"
              aria-relevant="additions"
            >
              {finishedSentences(streaming.text).map((sentence, i) => (
                <span key={i}>{sentence} </span>
              ))}
            </div>
          </article>
        )}
      </div>
      {/* A stopped answer says so under itself; the line then speaks only to
          a screen reader, which hears the stop as it happens. */}
      <p
        id="answer-state"
        class={state === "stopped" ? "answer-state visually-hidden" : "answer-state"}
        data-state={state}
        role="status"
        aria-label="Состояние ответа"
        aria-live="polite"
      >
        {/* A failure is said at once, as an alert, when it appears. */}
        {state === "failed" ? <span role="alert">{stateLine}</span> : stateLine}
      </p>
      {props.attachments && <AttachmentsPanel attachments={props.attachments} />}
      {props.questionWaits && (
        <p id="question-waits" class="question-waits" role="status">
          Вопрос ждёт, пока документ будет прочитан.{" "}
          <button type="button" class="text-button" id="ask-without-document" onClick={() => props.onAskWithoutDocument?.()}>
            Спросить без него
          </button>
        </p>
      )}
      {props.attachments && <DocumentReader attachments={props.attachments} />}
      <form
        class="composer"
        id="ask"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label for="question" class="visually-hidden">
          Ваш вопрос
        </label>
        <textarea
          id="question"
          ref={question}
          rows={Math.min(8, Math.max(2, text.split("\n").length))}
          placeholder="Задайте вопрос…"
          value={text}
          onInput={(e) => {
            const value = (e.target as HTMLTextAreaElement).value;
            setText(value);
            props.onDraft?.(value);
          }}
          onKeyDown={(e) => {
            // Enter sends, Shift+Enter starts a new line.
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
          aria-describedby="composer-hint"
        />
        <div class="composer-actions">
          {props.attachments && (
            <button
              type="button"
              id="attach-document"
              class="button"
              title="PDF, DOCX, ODT или текст; читается на этом компьютере"
              onClick={() => props.attachments?.attach()}
            >
              Прикрепить документ
            </button>
          )}
          {streaming ? (
            // Keyed apart, so that Stop is not reused as Send (disabled, it
            // would drop the focus).
            <button key="stop" type="button" id="stop" class="button danger" onClick={() => props.onStop()}>
              Остановить
            </button>
          ) : (
            <button key="send" type="submit" id="send" class="button primary" disabled={!canSend || text.trim() === ""}>
              Отправить
            </button>
          )}
        </div>
      </form>
      <p id="composer-hint" class="composer-hint muted">
        {props.blockedReason !== null ? (
          <span id="send-blocked" class="blocked">{props.blockedReason}</span>
        ) : props.busyElsewhere ? (
          <span id="send-blocked" class="blocked">Идёт ответ в другой беседе; дождитесь его или остановите.</span>
        ) : (
          "Enter — отправить, Shift+Enter — новая строка, Esc — остановить ответ."
        )}
      </p>
    </section>
  );
}
