// A stand-in for window.quillon, the page's boundary with the back end: it
// records every command, leaves each one waiting until the test answers it
// (or answers at once, for the commands given in `answers`), and delivers
// events the way the shell does, to every listener of the name.

import type { CommandName, Commands, EventName, Events, QuillonBridge } from "../../src/bridge";

export interface Call {
  command: CommandName;
  args: unknown;
}

interface Waiting {
  command: CommandName;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

type Answers = { [K in CommandName]?: Commands[K]["result"] };

export class FakeBridge {
  readonly calls: Call[] = [];
  private waiting: Waiting[] = [];
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly answers: Answers = {}) {}

  readonly bridge: QuillonBridge = {
    invoke: ((command: CommandName, args?: unknown) => {
      this.calls.push({ command, args });
      if (command in this.answers) return Promise.resolve(this.answers[command]);
      return new Promise<unknown>((resolve, reject) => this.waiting.push({ command, resolve, reject }));
    }) as QuillonBridge["invoke"],
    listen: ((event: EventName, handler: (payload: unknown) => void) => {
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    }) as QuillonBridge["listen"],
  };

  // The arguments of each call of `command`, in order.
  argsOf<K extends CommandName>(command: K): Commands[K]["args"][] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args as Commands[K]["args"]);
  }

  count(command: CommandName): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  // How many calls of `command` still wait for their answer.
  pending(command: CommandName): number {
    return this.waiting.filter((w) => w.command === command).length;
  }

  // Answers the oldest waiting call of `command`.
  resolve<K extends CommandName>(command: K, value: Commands[K]["result"]): void {
    this.take(command).resolve(value);
  }

  reject(command: CommandName, error: string): void {
    this.take(command).reject(error);
  }

  // Answers the newest waiting call of `command`: answers out of order.
  resolveNewest<K extends CommandName>(command: K, value: Commands[K]["result"]): void {
    this.take(command, true).resolve(value);
  }

  emit<E extends EventName>(event: E, payload: Events[E]): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  listening(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  private take(command: CommandName, newest = false): Waiting {
    const matching = this.waiting.map((w, i) => (w.command === command ? i : -1)).filter((i) => i >= 0);
    const index = matching.length === 0 ? -1 : newest ? matching[matching.length - 1] : matching[0];
    if (index < 0) throw new Error(`no call of ${command} is waiting`);
    return this.waiting.splice(index, 1)[0];
  }
}
