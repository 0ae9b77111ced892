import { defineConfig } from "vite";

// The build output is embedded into the program and served from app://localhost/,
// so every asset is addressed from the root and nothing is fetched from elsewhere.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: { port: 3000, strictPort: true, host: "localhost" },
});
