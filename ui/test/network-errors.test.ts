import { describe, expect, it } from "vitest";
import { networkFailureHint, networkHint } from "../src/lib/network-errors";

describe("networkHint", () => {
  const cases: { name: string; message: string; hint: boolean }[] = [
    {
      name: "unresolved host",
      message: "GET https://models.quillon.ru/almanar/main-m.gguf: Could not resolve host: models.quillon.ru",
      hint: true,
    },
    { name: "unresolved proxy", message: "GET https://x/model-manifest.json: Could not resolve proxy: proxy.local", hint: true },
    { name: "strerror's wording", message: "GET https://x/main-s.gguf: Couldn't resolve host name", hint: true },
    {
      name: "refused",
      message: "GET http://127.0.0.1:9/main-s.gguf: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
      hint: true,
    },
    { name: "unreachable", message: "GET https://x/main-s.gguf: Failed to connect to x port 443: Network is unreachable", hint: true },
    { name: "connect time-out", message: "GET https://x/main-s.gguf: Connection timed out after 10001 milliseconds", hint: true },
    {
      name: "transfer time-out",
      message: "read body: Operation timed out after 30000 milliseconds with 0 bytes received",
      hint: true,
    },
    { name: "reset", message: "read body: Recv failure: Connection reset by peer", hint: true },
    {
      name: "TLS handshake",
      message: "GET https://x/main-s.gguf: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to x:443",
      hint: true,
    },
    {
      name: "certificate",
      message: "GET https://x/main-s.gguf: SSL certificate problem: unable to get local issuer certificate",
      hint: true,
    },
    { name: "a checksum", message: "контрольная сумма не сошлась (ожидался aa, получен bb) — файл повреждён", hint: false },
    { name: "a full disk", message: "write(/home/u/.local/share/x/models/model-s.gguf.part): No space left on device", hint: false },
    { name: "a bad model", message: "load_from_file(/x/model-s.gguf): null result from llama cpp", hint: false },
    { name: "a server error", message: "GET https://x/main-s.gguf: The requested URL returned error: 404", hint: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(networkHint(c.message), c.message).toBe(c.hint ? networkFailureHint : null);
    });
  }
});
