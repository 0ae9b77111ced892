import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { displayTitle, searchConversations, type Conversation } from "../lib/conversations";
import { formatDate } from "../lib/format";
import { topicById } from "../lib/topics";
import { PencilIcon, TrashIcon } from "./icons";

export type View = "chat" | "reference" | "documents" | "profile" | "settings";

interface Props {
  conversations: Conversation[];
  activeId: string | null;
  view: View;
  generatingId: string | null;
  siteHost: string;
  onNew: () => void;
  onOpen: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (id: string) => void;
  onView: (view: View) => void;
  onSite: () => void;
}

// The rename field starts with the whole title selected, so typing replaces it.
function focusAndSelect(input: HTMLInputElement | null): void {
  if (input && document.activeElement !== input) {
    input.focus();
    input.select();
  }
}

export function Sidebar(props: Props) {
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const shown = searchConversations(props.conversations, query);

  const startRename = (c: Conversation) => {
    setRenaming(c.id);
    setDraft(displayTitle(c));
  };
  // The field goes when the rename ends; the keyboard goes back to the
  // conversation's Rename button, where it came from.
  const renamed = useRef<string | null>(null);
  const finishRename = (id: string, keep: boolean) => {
    if (renaming === null) return;
    if (keep && draft.trim() !== "") props.onRename(id, draft.trim());
    renamed.current = id;
    setRenaming(null);
  };
  useLayoutEffect(() => {
    if (renaming !== null || renamed.current === null) return;
    const id = renamed.current;
    renamed.current = null;
    const focus = document.activeElement;
    if (focus === null || focus === document.body || !focus.isConnected) {
      const item = Array.from(document.querySelectorAll<HTMLElement>(".conversation")).find((li) => li.dataset.id === id);
      item?.querySelector<HTMLElement>("[data-action=rename]")?.focus();
    }
  }, [renaming]);

  return (
    <aside class="sidebar" aria-label="Беседы">
      <div class="brand">
        <span class="brand-mark" aria-hidden="true">Q</span>
        <span class="brand-name">Quillon Almanar</span>
      </div>
      <button type="button" class="button primary wide" id="new-conversation" onClick={props.onNew}>
        Новая беседа
      </button>
      <label class="visually-hidden" for="search">
        Поиск по беседам
      </label>
      <input
        id="search"
        type="search"
        class="search"
        placeholder="Поиск по беседам"
        value={query}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
      />
      <nav class="conversation-list" aria-label="Список бесед">
        {shown.length === 0 && (
          <p class="muted list-empty">{query.trim() ? "Ничего не нашлось." : "Бесед пока нет."}</p>
        )}
        <ul>
          {shown.map((c) => {
            const active = props.view === "chat" && c.id === props.activeId;
            return (
              <li key={c.id} class={`conversation${active ? " active" : ""}`} data-id={c.id}>
                {renaming === c.id ? (
                  <form
                    class="rename"
                    onSubmit={(e) => {
                      e.preventDefault();
                      finishRename(c.id, true);
                    }}
                  >
                    <label class="visually-hidden" for={`rename-${c.id}`}>
                      Новое название беседы
                    </label>
                    <input
                      id={`rename-${c.id}`}
                      class="rename-input"
                      value={draft}
                      maxLength={120}
                      ref={focusAndSelect}
                      onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
                      onKeyDown={(e) => {
                        if (e.key === "Escape") {
                          e.preventDefault();
                          e.stopPropagation();
                          finishRename(c.id, false);
                        }
                      }}
                      onBlur={() => finishRename(c.id, true)}
                    />
                  </form>
                ) : (
                  <>
                    <button
                      type="button"
                      class="conversation-open"
                      aria-current={active ? "page" : undefined}
                      onClick={() => props.onOpen(c.id)}
                    >
                      <span class="conversation-title">{displayTitle(c)}</span>
                      <span class="conversation-meta">
                        {topicById(c.topic).label} · {formatDate(c.updatedAt)}
                        {props.generatingId === c.id && " · пишем ответ…"}
                      </span>
                    </button>
                    <span class="conversation-actions">
                      <button
                        type="button"
                        class="icon-button"
                        data-action="rename"
                        aria-label={`Переименовать «${displayTitle(c)}»`}
                        title="Переименовать"
                        onClick={() => startRename(c)}
                      >
                        <PencilIcon />
                      </button>
                      <button
                        type="button"
                        class="icon-button"
                        data-action="delete"
                        aria-label={`Удалить «${displayTitle(c)}»`}
                        title="Удалить"
                        onClick={() => props.onDelete(c.id)}
                      >
                        <TrashIcon />
                      </button>
                    </span>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      </nav>
      <div class="sidebar-footer">
        <button
          type="button"
          id="open-reference"
          class={`nav-button${props.view === "reference" ? " active" : ""}`}
          aria-current={props.view === "reference" ? "page" : undefined}
          onClick={() => props.onView("reference")}
        >
          Справочник
        </button>
        <button
          type="button"
          id="open-documents"
          class={`nav-button${props.view === "documents" ? " active" : ""}`}
          aria-current={props.view === "documents" ? "page" : undefined}
          onClick={() => props.onView("documents")}
        >
          Документы
        </button>
        <button
          type="button"
          id="open-profile"
          class={`nav-button${props.view === "profile" ? " active" : ""}`}
          aria-current={props.view === "profile" ? "page" : undefined}
          onClick={() => props.onView("profile")}
        >
          Профиль
        </button>
        <button
          type="button"
          id="open-settings"
          class={`nav-button${props.view === "settings" ? " active" : ""}`}
          aria-current={props.view === "settings" ? "page" : undefined}
          onClick={() => props.onView("settings")}
        >
          Настройки
        </button>
        <a
          href={`https://${props.siteHost}/`}
          class="site-link"
          id="site-link"
          onClick={(e) => {
            e.preventDefault();
            props.onSite();
          }}
        >
          {props.siteHost}
        </a>
      </div>
    </aside>
  );
}
