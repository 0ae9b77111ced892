// What the settings page says about where the chat model computes. The
// payload is checked before it is believed: anything but a known device with
// its name reads as not known.

import type { ComputeDevice } from "../bridge";

// Shown while no model is loaded, or while the answer is not in.
export const unknownDevice = "—";

// A build for its build machine's processor alone has that code linked in
// and names no variant of its own.
const unnamedVariants = new Set(["", "native"]);

export function computeDeviceText(device: ComputeDevice | null | undefined): string {
  if (!device || typeof device !== "object") return unknownDevice;
  if (device.device === "gpu" && typeof device.name === "string" && device.name.trim() !== "")
    return `Видеокарта: ${device.name.trim()}`;
  if (device.device === "cpu" && typeof device.cpuVariant === "string")
    return unnamedVariants.has(device.cpuVariant) ? "Процессор" : `Процессор (${device.cpuVariant})`;
  return unknownDevice;
}
