import { cleanup } from "@testing-library/preact";
import { afterEach } from "vitest";

afterEach(() => {
  // Node-environment suites (the document build) have no DOM to clean.
  if (typeof window === "undefined") return;
  cleanup();
  delete window.webkit;
});
