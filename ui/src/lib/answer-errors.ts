// Failed answers the page can do more about than show the back end's text.

// The back end refuses a request whose conversation, answer budget and
// reserve do not fit in the model's context; its text starts with this and
// goes on with ": " and the numbers.
const contextOverflowPrefix = "Запрос не помещается в контекст модели";

// Whether a `generate` error says that the conversation is too long for the
// model: only a new, shorter conversation can be answered then.
export function isContextOverflow(error: string): boolean {
  if (!error.startsWith(contextOverflowPrefix)) return false;
  const rest = error.slice(contextOverflowPrefix.length);
  return rest === "" || rest.startsWith(":");
}
