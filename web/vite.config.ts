/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The shell serves the built files from its own URL scheme, so every asset
// URL in the output must be relative to the page. The development server
// listens where the shell's development build looks for it.
export default defineConfig({
  base: "./",
  plugins: [react()],
  server: {
    port: 1422,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The page's modules read `window` when they load; a small DOM stands in
    // for the web view in unit tests.
    environment: "happy-dom",
    // The machine that runs the suite is shared; a test that loads the whole
    // page can take seconds there, and a timed-out test leaves its page's
    // timers running into the next one.
    testTimeout: 20_000,
  },
});
