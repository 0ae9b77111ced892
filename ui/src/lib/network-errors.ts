// The common ways a fetch from the model server fails for want of a
// network, recognised from the message libcurl writes into the back end's
// error ("GET https://…/main-m.gguf: Could not resolve host: …"). The back
// end's message stays as it is; the page adds one sentence a person
// understands.

export const networkFailureHint = "Нет связи с сервером моделей: проверьте интернет, VPN или прокси";

// libcurl's own wording of each failure, as its error buffer and
// curl_easy_strerror give it.
const networkFailures: RegExp[] = [
  // The name of the server or of the proxy does not resolve.
  /Could not resolve (host|proxy)/i,
  /Couldn't resolve (host|proxy)/i,
  /Resolving timed out/i,
  // Refused, unreachable or reset connections.
  /Failed to connect to /i,
  /Couldn't connect to server/i,
  /Connection refused/i,
  /Network is unreachable/i,
  /No route to host/i,
  /Connection reset by peer/i,
  // Time-outs of the connection or of the transfer.
  /Connection timed out/i,
  /Operation timed out/i,
  /Timeout was reached/i,
  // TLS: a handshake that fails, or a certificate a proxy put in between.
  /\bSSL/,
  /\bTLS/,
  /certificate/i,
];

// The sentence to show under a failed model's message, or null when the
// message names no network failure.
export function networkHint(message: string): string | null {
  return networkFailures.some((pattern) => pattern.test(message)) ? networkFailureHint : null;
}
