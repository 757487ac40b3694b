import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The shell sends the same policy as a response header; repeating it in the built document keeps
// the page locked down wherever it is served from (vite preview, screenshots). The bridge is a
// message handler, not a network request, so nothing may be fetched at all. Development builds
// skip it because the dev server needs its own inline client and websocket.
const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; connect-src 'none'";

function contentSecurityPolicy(): Plugin {
  return {
    name: "lumbrin-content-security-policy",
    apply: "build",
    // Right after the charset, so the policy is in force before any script or style is seen.
    transformIndexHtml: (html) =>
      html.replace(
        /(<meta charset="UTF-8" \/>)/,
        `$1\n    <meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`,
      ),
  };
}

export default defineConfig({
  // Relative asset paths: the shell serves dist/ from its own scheme, preview serves it over HTTP.
  base: "./",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  plugins: [contentSecurityPolicy()],
  server: { port: 1420, strictPort: true },
  preview: { port: 4173, strictPort: false },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The webview supports module preloading natively; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // Fixed names: the files are embedded in the executable, so there is no cache to bust
        // and the shell's generated sources stay stable between builds.
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/index[extname]",
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    restoreMocks: true,
    setupFiles: ["src/testing/setup.ts"],
  },
});
