// The chat model's state as the back end reports it, with the download's
// speed and time left measured here from the progress values.

import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ModelStatus, QuillonBridge } from "../bridge";
import { DownloadMeter, type DownloadEstimate } from "../lib/status";

export interface ModelStatusView {
  // Null until the back end has said.
  status: ModelStatus | null;
  estimate: DownloadEstimate;
  // Tries again to download and load a model that failed.
  retry: () => void;
}

export function useModelStatus(quillon: QuillonBridge): ModelStatusView {
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [estimate, setEstimate] = useState<DownloadEstimate>({ bytesPerSecond: null, secondsLeft: null });
  const meter = useRef(new DownloadMeter());

  const show = useCallback((next: ModelStatus) => {
    setStatus(next);
    setEstimate(meter.current.update(next, performance.now()));
  }, []);

  // Listen first, then ask, so that nothing sent in between is missed; an
  // event that comes before the answer is newer than the answer.
  useLayoutEffect(() => {
    let seen = false;
    const off = quillon.listen("model-status", (next) => {
      seen = true;
      show(next);
    });
    quillon.invoke("get_model_status").then(
      (current) => seen || show(current),
      () => undefined,
    );
    return off;
  }, []);

  const retry = useCallback(() => void quillon.invoke("retry_model_load"), [quillon]);
  return { status, estimate, retry };
}
