import { defineConfig } from "vitest/config";

// The build lands where the native build asks (VV_FRONTEND_OUT), so the
// source tree stays free of generated files; `npm run build` alone writes dist/.
export default defineConfig({
  // Relative paths: the same files load under the app scheme and from disk.
  base: "./",
  build: {
    outDir: process.env.VV_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    // WebKitGTK 2.40 and later: no legacy transforms or polyfills needed.
    target: "es2022",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1500,
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
