// The only module that talks to the native side of the launcher. Everything the page asks of the
// launcher (its commands, the updater, dialogs, restart) and every event it receives goes through
// here, so the rest of the page never touches window.webkit or the event hook.

import type {
  BuildRemoval,
  DownloadInfo,
  FileCheck,
  OldBuilds,
  PatchPlan,
  PlayerInfo,
  ProgressEvent,
  RepairResult,
  ResumingEvent,
  Settings,
  StatusReport,
  SupersededEvent,
} from "./types";

interface NativeHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { lumbrin?: NativeHandler } };
    __lumbrinEvent?: (name: string, payload: unknown) => void;
  }
}

export const OUTSIDE_LAUNCHER =
  "the Lumbrin Launcher is not available: this page only works inside the launcher's window";
export const NO_REPLY = "the launcher did not answer the call: its message handler gives no reply";

/** The one line of text a failed call carries; the page shows it as it is. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

function handler(): NativeHandler | undefined {
  return window.webkit?.messageHandlers?.lumbrin;
}

/**
 * Calls one native command. Resolves with the native result (already a JS value) and rejects with
 * an Error whose message is the native error text, whatever form the native side rejected with.
 */
export async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = handler();
  if (!native) throw new Error(OUTSIDE_LAUNCHER);
  try {
    const reply: unknown = native.postMessage({ cmd, args });
    // A handler registered without replies returns nothing; waiting on that would read as a
    // successful call with no result.
    if (typeof (reply as PromiseLike<unknown> | undefined)?.then !== "function") {
      throw new Error(NO_REPLY);
    }
    return (await reply) as T;
  } catch (error) {
    throw error instanceof Error ? error : new Error(errorText(error));
  }
}

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function dispatch(name: string, payload: unknown): void {
  const handlers = listeners.get(name);
  if (!handlers) return;
  // A handler may unlisten while we deliver; iterate over a copy.
  for (const handle of [...handlers]) {
    try {
      handle(payload);
    } catch (error) {
      // One faulty listener must not stop the others or throw back into native code.
      console.error(`event handler for "${name}" failed:`, error);
    }
  }
}

/** Installs the hook the native side calls to deliver events. Safe to call more than once. */
export function installEventHook(): void {
  window.__lumbrinEvent = dispatch;
}

/** Subscribes to a native event; the returned function unsubscribes. */
export function listen<T>(name: string, handle: (payload: T) => void): () => void {
  installEventHook();
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Set();
    listeners.set(name, handlers);
  }
  const entry = handle as Handler;
  handlers.add(entry);
  return () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(name);
  };
}

installEventHook();

// The launcher's commands.

export const getStatus = () => call<StatusReport>("get_status");
export const signIn = () => call<StatusReport>("sign_in");
export const signOut = () => call<StatusReport>("sign_out");
export const redeemInvite = (code: string) => call<PlayerInfo>("redeem_invite", { code });
export const changeName = (name: string) => call<PlayerInfo>("change_name", { name });
export const update = () => call<StatusReport>("update");
export const play = () => call<null>("play");
export const oldBuilds = () => call<OldBuilds>("old_builds");
/** Removes the old builds, keeping any the game runs from; the answer says which and why. */
export const removeOldBuilds = () => call<BuildRemoval>("remove_old_builds");
/**
 * Stops the running update, which then fails with "update cancelled"; null when none runs. The
 * bytes fetched so far stay on disk, so this is the page's Pause.
 */
export const cancelUpdate = () => call<null>("cancel_update");
/** The update on offer and its size, and a download paused on disk; read-only. */
export const getDownloadInfo = () => call<DownloadInfo>("get_download_info");
export const getSettings = () => call<Settings>("get_settings");
/** Answers the settings as they are after the change. */
export const setSettings = (settings: Settings) =>
  call<Settings>("set_settings", { downloadLimit: settings.downloadLimit });
/** Shows the launcher's log files in the system's file manager; the page names no path. */
export const openLogsFolder = () => call<null>("open_logs_folder");

/** Reads every file of the installed build against the list made when it was installed. */
export const verifyGame = () => call<FileCheck>("verify_game");
/** Restores the damaged and missing files only; stops like an update with cancelUpdate. */
export const repairGame = () => call<RepairResult>("repair_game");

export const UPDATE_PROGRESS = "update-progress";
export const VERIFY_PROGRESS = "verify-progress";
export const REPAIR_PROGRESS = "repair-progress";
export const UPDATE_PATCH = "update-patch";
export const UPDATE_RESUMING = "update-resuming";
export const UPDATE_SUPERSEDED = "update-superseded";

export function onUpdateProgress(handle: (progress: ProgressEvent) => void): () => void {
  return listen<ProgressEvent>(UPDATE_PROGRESS, handle);
}

/** Once the update knows it patches the installed build: the bytes it will fetch. */
export function onUpdatePatch(handle: (plan: PatchPlan) => void): () => void {
  return listen<PatchPlan>(UPDATE_PATCH, handle);
}

/** The update goes on from bytes a stopped download left on disk. */
export function onUpdateResuming(handle: (resuming: ResumingEvent) => void): () => void {
  return listen<ResumingEvent>(UPDATE_RESUMING, handle);
}

/** The bytes left on disk were of an older build; they go and the granted build starts. */
export function onUpdateSuperseded(handle: (superseded: SupersededEvent) => void): () => void {
  return listen<SupersededEvent>(UPDATE_SUPERSEDED, handle);
}

// The shell's updater, dialog and process operations.

export interface UpdateOffer {
  version: string;
  body: string | null;
  date: string | null;
}

export type UpdaterEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export const UPDATER_PROGRESS = "updater-progress";

export const checkForLauncherUpdate = () => call<UpdateOffer | null>("updater.check");

/** Downloads and installs the offer just checked, reporting the updater's events while it runs. */
export async function downloadAndInstallLauncherUpdate(
  onEvent: (event: UpdaterEvent) => void,
): Promise<void> {
  const unlisten = listen<UpdaterEvent>(UPDATER_PROGRESS, onEvent);
  try {
    await call<null>("updater.download_and_install");
  } finally {
    unlisten();
  }
}

export interface MessageOptions {
  title: string;
  kind: "info" | "error";
  buttons?: { ok: string; cancel: string };
}

/** Shows a native message dialog; resolves with the label of the pressed button. */
export const showMessage = (message: string, options: MessageOptions) =>
  call<string>("dialog.message", { ...options, message });

export const restartLauncher = () => call<null>("process.restart");
