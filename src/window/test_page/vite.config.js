import { defineConfig } from "vite";

// The page imports the interface's bridge module from ui/src/bridge.
export default defineConfig({
  // Pictures stay files of their own, so the shell serves them.
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0 },
});
