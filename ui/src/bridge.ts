// Typed access to the bridge that the native shell injects before any page
// script runs. Commands answer with their JSON value or reject with a string.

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

interface QuillonBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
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
