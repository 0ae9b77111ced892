import { bridge, type ModelStatus } from "./bridge";
import { startChat } from "./chat";
import { describeStatus } from "./status";

const statusText = document.getElementById("model-status") as HTMLParagraphElement;
const progress = document.getElementById("model-progress") as HTMLProgressElement;

function show(status: ModelStatus): void {
  statusText.dataset.state = status.state;
  statusText.textContent = describeStatus(status);
  const known = status.state === "downloading" && status.total > 0;
  progress.hidden = status.state !== "downloading";
  if (known) {
    progress.value = status.percent;
  } else {
    progress.removeAttribute("value");
  }
}

async function start(): Promise<void> {
  try {
    const quillon = bridge();
    // Listen first, so that a change between the query and the subscription is not missed.
    let seenEvent = false;
    quillon.listen<ModelStatus>("model-status", (status) => {
      seenEvent = true;
      show(status);
    });
    startChat();
    const current = await quillon.invoke<ModelStatus>("get_model_status");
    if (!seenEvent) show(current);
  } catch (error) {
    statusText.dataset.state = "failed";
    statusText.textContent = String(error instanceof Error ? error.message : error);
  }
}

void start();
