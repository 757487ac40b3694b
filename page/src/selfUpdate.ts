// The launcher's update of itself: asked once per start, installed only with the player's consent.
// Failures never block the page: a failed check is only logged, a failed install is explained in
// a dialog and the launcher keeps running its current version.

import {
  checkForLauncherUpdate,
  downloadAndInstallLauncherUpdate,
  errorText,
  listen,
  restartLauncher,
  showMessage,
} from "./bridge";
import { launcherUpdateQuestion } from "./rules";

const TITLE = "Launcher Update";
const INSTALL = "Install";
const LATER = "Later";

/** Sent once, after the page's first call, by a launcher put back after an update that did not start. */
export const LAUNCHER_RESTORED = "launcher-restored";

/**
 * Hands the launcher's sentence about a restored previous version to `show` (and the console), for
 * as long as the page lives; returns the function that stops listening.
 */
export function listenForRestoredLauncher(show: (message: string) => void): () => void {
  return listen<{ message: string }>(LAUNCHER_RESTORED, ({ message }) => {
    console.warn(message);
    show(message);
  });
}

export async function runSelfUpdate(): Promise<void> {
  let offer;
  try {
    offer = await checkForLauncherUpdate();
  } catch (error) {
    console.warn("launcher self-update check failed:", errorText(error));
    return;
  }
  if (!offer) return;

  let answer: string;
  try {
    answer = await showMessage(launcherUpdateQuestion(offer.version, offer.body), {
      title: TITLE,
      kind: "info",
      buttons: { ok: INSTALL, cancel: LATER },
    });
  } catch (error) {
    // Without an answer there is no consent; the question comes back at the next start.
    console.error("launcher self-update failed:", errorText(error));
    return;
  }
  if (answer !== INSTALL) return;

  try {
    await downloadAndInstallLauncherUpdate((event) => {
      if (event.event === "Progress") {
        console.log(`launcher update: downloaded ${event.data.chunkLength} more bytes`);
      }
    });
    await restartLauncher();
  } catch (error) {
    const text = errorText(error);
    console.error("launcher self-update failed:", text);
    try {
      await showMessage(`Launcher update failed: ${text}`, { title: TITLE, kind: "error" });
    } catch (dialogError) {
      console.error("could not show the launcher update error:", errorText(dialogError));
    }
  }
}
