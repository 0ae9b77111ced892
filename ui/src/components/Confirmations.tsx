// The two questions the window asks before it throws something away.

import { displayTitle, type Conversation } from "../lib/conversations";
import { ConfirmDialog } from "./ConfirmDialog";

interface Answers {
  onConfirm: () => void;
  onCancel: () => void;
}

export function DeleteConversationDialog({ conversation, ...answers }: { conversation: Conversation } & Answers) {
  return (
    <ConfirmDialog
      title="Удалить беседу?"
      text={`Беседа «${displayTitle(conversation)}» будет удалена с этого компьютера. Вернуть её будет нельзя.`}
      confirmLabel="Удалить"
      {...answers}
    />
  );
}

export function ReplaceStoreDialog(answers: Answers) {
  return (
    <ConfirmDialog
      title="Заменить файл бесед?"
      text="Нечитаемый файл бесед будет заменён новым списком. Если в нём было что-то важное, сначала скопируйте его текст."
      confirmLabel="Заменить"
      {...answers}
    />
  );
}
