// Typed access to the bridge that the native shell injects before any page
// script runs. Commands answer with their JSON value or reject with a string;
// the maps below name every command and event the page uses, with what goes
// in and what comes back, so a misspelt name or a wrong argument fails the
// type check instead of the back end.

import type { GenerateArgs } from "./lib/topics";

export type ModelStatus =
  | { state: "loading" }
  | { state: "downloading"; downloaded: number; total: number; percent: number }
  | { state: "ready" }
  | { state: "failed"; error: string };

export interface TierState {
  current: "small" | "medium";
  auto: boolean;
  mediumAllowed: boolean;
  smallDownloaded: boolean;
  mediumDownloaded: boolean;
  ramGb: number;
}

// What the back end says it is doing between a question and the first piece
// of its answer. The page checks each payload before it believes it (see
// lib/answer-wait.ts): this is what is sent, not what is guaranteed.
export type GenerationProgress =
  | { stage: "rewrite" }
  | { stage: "search" }
  | { stage: "prompt"; done: number; total: number };

// A stored record travels as its whole text; the back end does not look inside.
interface RecordText {
  data: string;
}

interface Link {
  url: string;
}

// `args: undefined` marks a command that takes none.
export interface Commands {
  // The whole answer when the generation ends, also after a Stop; the pieces
  // come before it as "generation-token" events.
  generate: { args: GenerateArgs; result: string };
  cancel_generation: { args: undefined; result: null };
  get_model_status: { args: undefined; result: ModelStatus };
  retry_model_load: { args: undefined; result: null };
  get_model_tier_state: { args: undefined; result: TierState };
  // The version on offer, or null when there is nothing newer.
  get_model_update: { args: undefined; result: string | null };
  reload_model: { args: undefined; result: null };
  update_model: { args: undefined; result: null };
  // Loads give the stored text, empty on a first start.
  load_settings: { args: undefined; result: string };
  save_settings: { args: RecordText; result: null };
  load_profile: { args: undefined; result: string };
  save_profile: { args: RecordText; result: null };
  load_conversations: { args: undefined; result: string };
  save_conversations: { args: RecordText; result: null };
  // The vendor's site, and any other address from an answer.
  open_url: { args: Link; result: null };
  open_external_url: { args: Link; result: null };
}

export type CommandName = keyof Commands;

export interface Events {
  // One more piece of the answer being written.
  "generation-token": string;
  "generation-progress": GenerationProgress;
  "model-status": ModelStatus;
  // The version of the newer model on the server.
  "model-update-available": string;
}

export type EventName = keyof Events;

// The arguments of a call: none for a command that takes none.
export type CommandArgs<K extends CommandName> = Commands[K]["args"] extends undefined
  ? []
  : [args: Commands[K]["args"]];

export interface QuillonBridge {
  invoke<K extends CommandName>(command: K, ...args: CommandArgs<K>): Promise<Commands[K]["result"]>;
  // Returns the function that ends the subscription.
  listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void;
}

declare global {
  interface Window {
    quillon?: QuillonBridge;
  }
}

export function bridge(): QuillonBridge {
  if (!window.quillon) {
    throw new Error("Связь с приложением недоступна: страница открыта вне окна Quillon Almanar.");
  }
  return window.quillon;
}

// A command's error as the text to show: the back end's message as it is.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
