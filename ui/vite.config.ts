/// <reference types="vitest/config" />
import { defineConfig } from "vite";

declare const process: { env: Record<string, string | undefined> };

// The build output is embedded into the program and served from app://localhost/,
// so every asset is addressed from the root and nothing is fetched from elsewhere.
// The vendor's site host is a build setting of the program, handed over by CMake.
export default defineConfig({
  base: "/",
  define: {
    __SITE_HOST__: JSON.stringify(process.env.QUILLON_VENDOR_SITE_HOST || "quillon.ru"),
  },
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    cssCodeSplit: false,
  },
  server: { port: 3000, strictPort: true, host: "localhost" },
  test: {
    include: ["test/**/*.test.ts", "test/**/*.test.tsx"],
    environment: "jsdom",
  },
});
