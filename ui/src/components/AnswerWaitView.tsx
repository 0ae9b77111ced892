import { waitLine, type AnswerWait } from "../lib/answer-wait";

// The step the back end is at, in place of the answer until its first piece;
// a progress bar while the prompt is read. Nothing here is a live region: the
// conversation's status line announces each step once (see waitAnnouncement),
// and the bar is read when the user comes to it.
export function AnswerWaitView({ wait }: { wait: AnswerWait }) {
  return (
    <div class="message-body answer-wait" id="answer-wait" data-stage={wait.stage}>
      <p class="typing muted">{waitLine(wait)}</p>
      {wait.stage === "prompt" && (
        <progress id="prompt-progress" max={100} value={wait.percent} aria-label="Чтение материалов" />
      )}
    </div>
  );
}
