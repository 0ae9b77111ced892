// Where the chat model computes, asked of the back end each time the model
// becomes ready (a load, a reload after a change of size, an update), and
// forgotten as soon as it is anything else: a model being loaded anew may
// land elsewhere.

import { useEffect, useRef, useState } from "preact/hooks";
import type { ComputeDevice, QuillonBridge } from "../bridge";

export function useComputeDevice(quillon: QuillonBridge, modelState: string | undefined): ComputeDevice | null {
  const [device, setDevice] = useState<ComputeDevice | null>(null);
  // Each change of state starts a new question; an answer to an older one
  // (the model went on to load again meanwhile) is dropped.
  const asked = useRef(0);

  useEffect(() => {
    const ask = ++asked.current;
    setDevice(null);
    if (modelState !== "ready") return;
    quillon.invoke("get_compute_device").then(
      (answer) => ask === asked.current && setDevice(answer),
      () => undefined,
    );
  }, [modelState]);

  return device;
}
