import { describe, expect, it } from "vitest";
import type { ModelStatus } from "../src/bridge";
import { formatBytes, formatSpeed, formatTimeLeft } from "../src/lib/format";
import { describeEstimate, describeStatus, DownloadMeter, sendBlockedReason } from "../src/lib/status";

const MiB = 1024 * 1024;
const downloading = (downloaded: number, total: number): ModelStatus => ({
  state: "downloading",
  downloaded,
  total,
  percent: total > 0 ? Math.floor((Math.min(total, downloaded) * 100) / total) : 0,
});

describe("sizes and times", () => {
  const bytes: [number, string][] = [
    [0, "0 Б"],
    [1023, "1 023 Б"],
    [1536, "1,5 КБ"],
    [8 * MiB, "8 МБ"],
    [4.25 * 1024 * MiB, "4,3 ГБ"],
  ];
  it.each(bytes)("%d bytes are %j", (n, text) => {
    expect(formatBytes(n).replace(/\u00a0/g, " ")).toBe(text);
  });

  it("writes a speed per second", () => {
    expect(formatSpeed(12.5 * MiB)).toBe("12,5 МБ/с");
  });

  const left: [number, string][] = [
    [0, "меньше минуты"],
    [59, "меньше минуты"],
    [60, "около 1 мин"],
    [61, "около 2 мин"],
    [59 * 60, "около 59 мин"],
    [3600, "около 1 ч"],
    [3600 + 5 * 60, "около 1 ч 05 мин"],
    [-1, ""],
    [Infinity, ""],
  ];
  it.each(left)("%d seconds left read %j", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

describe("status lines", () => {
  const lines: [ModelStatus, string][] = [
    [{ state: "loading" }, "Модель загружается…"],
    [downloading(0, 0), "Скачиваем модель: 0 Б"],
    [downloading(8 * MiB, 0), "Скачиваем модель: 8 МБ"],
    [downloading(8 * MiB, 32 * MiB), "Скачиваем модель: 8 МБ из 32 МБ (25 %)"],
    [{ state: "ready" }, "Модель готова к работе."],
    [
      { state: "failed", error: "GET x: Timeout was reached" },
      "Не удалось подготовить модель: нет связи с сервером моделей; проверьте интернет, VPN или прокси.",
    ],
  ];
  it.each(lines)("%j reads %j", (status, line) => {
    expect(describeStatus(status)).toBe(line);
  });

  it("allows sending only when the model is ready", () => {
    expect(sendBlockedReason({ state: "ready" })).toBeNull();
    for (const status of [null, { state: "loading" }, downloading(1, 2), { state: "failed", error: "x" }] as const) {
      expect(sendBlockedReason(status)).toMatch(/\S/);
    }
  });
});

describe("download speed and time left", () => {
  it("needs two values before it says anything", () => {
    const meter = new DownloadMeter();
    const first = meter.update(downloading(0, 100 * MiB), 0);
    expect(first).toEqual({ bytesPerSecond: null, secondsLeft: null });
    expect(describeEstimate(downloading(0, 100 * MiB), first)).toBe("Оцениваем скорость…");
  });

  it("measures from the values and gives the time left of a known total", () => {
    const meter = new DownloadMeter();
    meter.update(downloading(0, 100 * MiB), 0);
    meter.update(downloading(8 * MiB, 100 * MiB), 2000);
    const estimate = meter.update(downloading(20 * MiB, 100 * MiB), 4000);
    expect(estimate.bytesPerSecond).toBeCloseTo(5 * MiB);
    expect(estimate.secondsLeft).toBeCloseTo(16);
    expect(describeEstimate(downloading(20 * MiB, 100 * MiB), estimate)).toBe("5 МБ/с · осталось меньше минуты");
  });

  it("gives a speed but no time left when the server declared no length", () => {
    const meter = new DownloadMeter();
    meter.update(downloading(0, 0), 0);
    const estimate = meter.update(downloading(8 * MiB, 0), 4000);
    expect(estimate).toEqual({ bytesPerSecond: 2 * MiB, secondsLeft: null });
    expect(describeEstimate(downloading(8 * MiB, 0), estimate)).toBe("2 МБ/с · размер файла сервер не сообщил");
  });

  it("forgets values older than its window but the last of them", () => {
    const meter = new DownloadMeter(10_000);
    meter.update(downloading(0, 0), 0);
    meter.update(downloading(10 * MiB, 0), 1000); // fast at first
    meter.update(downloading(11 * MiB, 0), 30_000);
    const estimate = meter.update(downloading(12 * MiB, 0), 31_000); // then slow
    // From the value at 1 s on; the fast first second no longer counts.
    expect(estimate.bytesPerSecond).toBeCloseTo((2 * MiB) / 30);
  });

  it("starts again when a new download begins or the state changes", () => {
    const meter = new DownloadMeter();
    meter.update(downloading(0, 10 * MiB), 0);
    meter.update(downloading(8 * MiB, 10 * MiB), 1000);
    expect(meter.update(downloading(0, 10 * MiB), 2000)).toEqual({ bytesPerSecond: null, secondsLeft: null });
    meter.update(downloading(MiB, 10 * MiB), 3000);
    expect(meter.update({ state: "ready" }, 4000)).toEqual({ bytesPerSecond: null, secondsLeft: null });
    expect(meter.update(downloading(2 * MiB, 10 * MiB), 5000)).toEqual({ bytesPerSecond: null, secondsLeft: null });
  });
});
