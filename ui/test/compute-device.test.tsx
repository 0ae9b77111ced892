// Where the model computes, as the settings page says it: the line for each
// answer of get_compute_device, and when the page asks.

import { render } from "preact";
import { describe, expect, it } from "vitest";
import type { ComputeDevice } from "../src/bridge";
import { SettingsView } from "../src/components/SettingsView";
import { useComputeDevice } from "../src/hooks/useComputeDevice";
import type { ModelImport } from "../src/hooks/useModelImport";
import { defaultSettings } from "../src/lib/records";
import { FakeBridge } from "./support/fake-bridge";
import { mountPoint } from "./support/mount-point";
import { renderHook, settle } from "./support/render-hook";

const idleImport: ModelImport = { busy: null, progress: null, outcome: null, startedFrom: null, run: async () => undefined };

describe("the settings page's line", () => {
  const mount = mountPoint();

  const shown = (computeDevice: ComputeDevice | null) => {
    render(
      <SettingsView
        settings={defaultSettings}
        tierState={null}
        tierError={null}
        computeDevice={computeDevice}
        siteHost="quillon.ru"
        onApplyTier={async () => null}
        onChange={() => undefined}
        onSite={() => undefined}
        modelImport={idleImport}
      />,
      mount(),
    );
    const line = mount().querySelector("#compute-device");
    return [line?.previousElementSibling?.textContent, line?.textContent];
  };

  const cases: [string, unknown, string][] = [
    ["a GPU", { device: "gpu", name: "llvmpipe (LLVM 15.0.6, 256 bits)" }, "Видеокарта: llvmpipe (LLVM 15.0.6, 256 bits)"],
    ["the processor", { device: "cpu", cpuVariant: "zen4" }, "Процессор (zen4)"],
    ["processor code built for the build machine", { device: "cpu", cpuVariant: "native" }, "Процессор"],
    ["no model", { device: null }, "—"],
    ["no answer yet", null, "—"],
    ["a GPU without a name", { device: "gpu", name: " " }, "—"],
    ["a device the page does not know", { device: "npu", name: "X" }, "—"],
    ["a variant that is not text", { device: "cpu", cpuVariant: 4 }, "—"],
  ];
  it.each(cases)("for %s", (_, device, text) => {
    expect(shown(device as ComputeDevice | null)).toEqual(["Вычисления", text]);
  });
});

describe("asking the back end", () => {
  const gpu: ComputeDevice = { device: "gpu", name: "Radeon RX 6600" };
  const cpu: ComputeDevice = { device: "cpu", cpuVariant: "haswell" };

  function mount(fake: FakeBridge, initial: string | undefined) {
    let state = initial;
    const hook = renderHook(() => useComputeDevice(fake.bridge, state));
    return {
      hook,
      // A new state, as useModelStatus hands it down, and the render after it.
      async become(next: string) {
        state = next;
        hook.rerender();
        await settle();
      },
    };
  }

  it("asks once the model is ready, and not before", async () => {
    const fake = new FakeBridge();
    const { hook, become } = mount(fake, undefined);
    await become("downloading");
    await become("loading");
    expect(fake.count("get_compute_device")).toBe(0);
    expect(hook.current).toBeNull();

    await become("ready");
    expect(fake.count("get_compute_device")).toBe(1);
    fake.resolve("get_compute_device", cpu);
    await settle();
    expect(hook.current).toEqual(cpu);
    hook.unmount();
  });

  it("forgets the device when the model loads again and asks anew when it is ready", async () => {
    const fake = new FakeBridge();
    const { hook, become } = mount(fake, "ready");
    await settle();
    fake.resolve("get_compute_device", gpu);
    await settle();
    expect(hook.current).toEqual(gpu);

    await become("loading");
    expect(hook.current).toBeNull();
    await become("ready");
    expect(fake.count("get_compute_device")).toBe(2);
    fake.resolve("get_compute_device", cpu);
    await settle();
    expect(hook.current).toEqual(cpu);
    hook.unmount();
  });

  it("drops an answer that comes after the model went on to load again", async () => {
    const fake = new FakeBridge();
    const { hook, become } = mount(fake, "ready");
    await settle();
    await become("loading");
    fake.resolve("get_compute_device", gpu);
    await settle();
    expect(hook.current).toBeNull();
    hook.unmount();
  });
});
