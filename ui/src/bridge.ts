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
  // The original name of the person's own model file installed for a size,
  // or null when that size has the server's model or none.
  smallOwnFile: string | null;
  mediumOwnFile: string | null;
}

export type ModelSize = "small" | "medium";

// A model file of the person's own, installed: by a clone of their file (no
// second copy of the data on btrfs or XFS) or by a copy of it; a warning when it is larger than the size is meant for.
export interface ImportedModel {
  tier: ModelSize;
  name: string;
  method: "reflink" | "copy";
  warning: string | null;
  // The size is the one in use: its model is being loaded anew.
  reloading: boolean;
}

// How far the copy (or the reading of a linked file) has got.
export interface ImportProgress {
  tier: ModelSize;
  done: number;
  total: number;
  percent: number;
}

// Where the loaded chat model computes: a GPU (the driver's name for it), or
// the processor with the variant of ggml's processor code in use ("zen4",
// "haswell", …); no device while no model is loaded. Checked before it is
// shown (lib/compute-device.ts).
export type ComputeDevice =
  | { device: "gpu"; name: string }
  | { device: "cpu"; cpuVariant: string }
  | { device: null };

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

// A passage of the built-in reference that an answer drew on, as the back end
// names it in "generation-sources": its document (1–10) with the document's
// title, the section's heading, and the passage's index in the corpus.
export interface AnswerSource {
  document: number;
  title: string;
  heading: string;
  passage: number;
}

// A passage of the person's own document that an answer drew on: the
// attachment (its record in the conversation), the file's name, the page
// and the passage's index among the document's passages.
export interface DocumentSource {
  attachment: string;
  name: string;
  page: number;
  passage: number;
}

// What an answer drew on: the person's documents come first.
export type Source = AnswerSource | DocumentSource;

// A document attached to a conversation, as the back end lists it.
export interface AttachedDocument {
  attachment: string;
  name: string;
  size: number;
  pages: number;
  format: string;
  sha256: string;
  addedAt: number;
  // The pages read by OCR, from 1.
  ocrPages: number[];
}

export interface DocumentReading {
  attachment: string;
  name: string;
  done: number;
  total: number;
}

export interface DocumentList {
  documents: AttachedDocument[];
  reading: DocumentReading[];
  problems: { attachment: string; error: string }[];
}

// One page of a document's extracted text; `marked` splits it around the
// passage asked for.
export interface DocumentPage {
  attachment: string;
  name: string;
  page: number;
  pages: number;
  text: string;
  marked: { before: string; passage: string; after: string } | null;
}

export interface AttachmentProgress {
  conversation: string;
  attachment: string;
  done: number;
  total: number;
}

export interface AttachmentFinished {
  conversation: string;
  attachment: string;
  name: string;
  document: AttachedDocument | null;
  error: string | null;
  stopped: boolean;
}

// The reference's table of contents: each document with its sections in order.
export interface ReferenceDocument {
  document: number;
  title: string;
  sections: { heading: string; passage: number }[];
}

// Where a word the search matched stands in a snippet: offsets in UTF-16
// code units, as String.prototype.slice takes them.
export interface SnippetMark {
  start: number;
  end: number;
}

// One search hit, best first; the snippet is plain text, never markup, and
// its marks are in order, apart.
export interface ReferenceHit {
  document: number;
  heading: string;
  passage: number;
  snippet: string;
  marks: SnippetMark[];
}

// A sample document of the corpus; blanks in `text` are marked {{Label}}
// (see lib/templates.ts).
export interface DocumentTemplate {
  id: string;
  title: string;
  document: number;
  passage: number;
  text: string;
}

// `args: undefined` marks a command that takes none.
export interface Commands {
  // The whole answer when the generation ends, also after a Stop; the pieces
  // come before it as "generation-token" events.
  generate: { args: GenerateArgs; result: string };
  // Does silently what `generate` with the same arguments does before its
  // first piece, so that the answer begins the moment it is sent.
  prepare_answer: { args: GenerateArgs; result: null };
  cancel_generation: { args: undefined; result: null };
  get_model_status: { args: undefined; result: ModelStatus };
  retry_model_load: { args: undefined; result: null };
  get_model_tier_state: { args: undefined; result: TierState };
  get_compute_device: { args: undefined; result: ComputeDevice };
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
  // The built-in reference: its contents, one section's Markdown (starting
  // with its "## " heading line), and up to ten hits of the same retrieval
  // the answers use.
  list_reference: { args: undefined; result: ReferenceDocument[] };
  get_reference_passage: { args: { passage: number }; result: string };
  // "cut": the sentence that says only the beginning of a long query was
  // searched, or null.
  search_reference: { args: { query: string }; result: { hits: ReferenceHit[]; cut: string | null } };
  list_templates: { args: undefined; result: DocumentTemplate[] };
  // Asks where to save with the system's dialog and writes the text as
  // UTF-8: the path written, or null when the user cancelled.
  save_text_file: { args: { suggestedName: string; text: string }; result: string | null };
  // Opens the system's dialog for a GGUF file and installs the chosen file
  // as the model of the size (absent: the size in use); null when the user
  // cancelled. The page never sees or sends the file's path.
  import_model_file: { args: { tier?: ModelSize }; result: ImportedModel | null };
  // Opens the system's dialog for documents (several at once) and reads the
  // chosen ones in the background: the readings begun, or null on a cancel.
  attach_document: { args: { conversation: string }; result: { attachment: string; name: string }[] | null };
  cancel_attachment: { args: { attachment: string }; result: boolean };
  list_documents: { args: { conversation: string }; result: DocumentList };
  get_document_page: {
    args: { conversation: string; attachment: string; page: number; passage?: number };
    result: DocumentPage;
  };
  remove_document: { args: { conversation: string; attachment: string }; result: null };
  remove_conversation_documents: { args: { conversation: string }; result: null };
}

export type CommandName = keyof Commands;

export interface Events {
  // One more piece of the answer being written.
  "generation-token": string;
  "generation-progress": GenerationProgress;
  // The passages the answer being written draws on, in the prompt's order;
  // sent once, before the first piece, and [] when none was used.
  "generation-sources": Source[];
  // What was cut so that the request fits the model's context.
  "generation-shortened": { passages: number; found: number; maxTokens: number; requestedMaxTokens: number };
  "model-status": ModelStatus;
  // The version of the newer model on the server.
  "model-update-available": string;
  "model-import-progress": ImportProgress;
  "attachment-progress": AttachmentProgress;
  "attachment-finished": AttachmentFinished;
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
