// The page's decisions, kept free of the DOM so each can be checked on its own.

import type { BuildRemoval, DownloadInfo, PatchPlan, ProgressEvent, StatusReport } from "./types";

export type Screen = "main" | "invite" | "unreachable" | "signIn" | "loading" | "loadError";

export interface RootState {
  report: StatusReport | null;
  loading: boolean;
  error: string | null;
}

/** Which screen the root shows; the first rule that matches wins. */
export function selectScreen({ report, loading, error }: RootState): Screen {
  if (report) {
    if (!report.signedIn) return "signIn";
    if (report.player === null) return "unreachable";
    return report.player.hasInvite ? "main" : "invite";
  }
  if (loading) return "loading";
  if (error !== null) return "loadError";
  return "signIn";
}

const GB = 1 << 30;
const MB = 1 << 20;

/** Byte amounts on the page (progress, old builds): one decimal for GB and MB, whole KB below. */
export function formatBytes(n: number): string {
  if (n >= GB) return `${(n / GB).toFixed(1)} GB`;
  if (n >= MB) return `${(n / MB).toFixed(1)} MB`;
  return `${Math.round(n / 1024)} KB`;
}

/** Why a build the player asked to remove is still there. */
export function keptLine(build: BuildRemoval["kept"][number]): string {
  return `Kept ${build.version}: ${build.reason}.`;
}

/** What a removal did, for the screen reader: the room freed and each build kept. */
export function removalAnnouncement(removal: BuildRemoval): string {
  const said = removal.kept.map(keptLine);
  if (removal.removed.length > 0) said.unshift(`Old builds removed: ${formatBytes(removal.bytes)} freed.`);
  return said.length > 0 ? said.join(" ") : "There were no old builds to remove.";
}

/** A total of null or 0 means the size is unknown. */
export function knownTotal(progress: ProgressEvent | null): number | null {
  if (!progress || !progress.total) return null;
  return progress.total;
}

/** Whole percent of the download, capped at 100 for servers that under-report the size. */
export function progressPercent(progress: ProgressEvent | null): number | null {
  const total = knownTotal(progress);
  if (progress === null || total === null) return null;
  return Math.min(100, Math.round((progress.downloaded * 100) / total));
}

/**
 * The progress to show after `next` arrives: the bar only grows, so a download that starts over
 * after a retry (or reports a smaller count for any other reason) keeps what was already shown.
 */
export function keepGrowing(shown: ProgressEvent | null, next: ProgressEvent): ProgressEvent {
  if (shown === null || next.downloaded >= shown.downloaded) return next;
  return { ...next, downloaded: shown.downloaded };
}

/** The label under the progress bar. */
export function progressLabel(progress: ProgressEvent | null): string {
  if (progress === null) return "Starting download…";
  const total = knownTotal(progress);
  const downloaded = formatBytes(progress.downloaded);
  return total === null ? downloaded : `${downloaded} of ${formatBytes(total)}`;
}

/** Width of the progress fill: the percent, or a sliver while the size is not known yet. */
export function progressWidth(progress: ProgressEvent | null): number {
  return progressPercent(progress) ?? 5;
}

export const NAME_LENGTH_ERROR = "the name must be 3-16 characters";
export const NAME_CHARACTERS_ERROR = "the name may only contain letters, digits, spaces, _ and -";
export const NAME_MAX_LENGTH = 16;

/**
 * The page's check of a new name, applied to the trimmed text before any call; the launcher checks
 * again. Returns the refusal text, or null when the name passes.
 */
export function nameError(trimmed: string): string | null {
  // Counted in Unicode characters, as the launcher counts them, not in UTF-16 units.
  const length = [...trimmed].length;
  if (length < 3 || length > NAME_MAX_LENGTH) return NAME_LENGTH_ERROR;
  if (!/^[A-Za-z0-9 _-]*$/.test(trimmed)) return NAME_CHARACTERS_ERROR;
  return null;
}

export interface MainView {
  upToDate: boolean;
  updateAvailable: boolean;
  launcherOutdated: boolean;
  offline: boolean;
  buildWarning: string | null;
  changelog: string | null;
}

export function mainView(report: StatusReport): MainView {
  const upToDate = report.status === "upToDate";
  const changelog = report.changelog?.trim() ? report.changelog : null;
  return {
    upToDate,
    updateAvailable: report.status === "updateAvailable",
    launcherOutdated: report.status === "launcherOutdated",
    offline: report.status === "offline",
    // An installed, current build can be played even when the release lacks a download for us.
    buildWarning: upToDate ? null : report.buildUnavailable || null,
    // Shown as one paragraph: its line breaks are not kept.
    changelog: changelog === null ? null : changelog.replace(/\s*(?:\r\n|\r|\n)\s*/g, " ").trim(),
  };
}

export interface BigButton {
  label: string;
  kind: "play" | "update";
  disabled: boolean;
}

/**
 * The one large button at the foot of the main screen; `offer` replaces "Update" when there is
 * more to say (a paused download, the update's size).
 */
export function bigButton(view: MainView, busy: boolean): BigButton {
  if (view.upToDate) {
    return { kind: "play", label: busy ? "Launching…" : "Play", disabled: busy };
  }
  const label = busy ? "Updating…" : view.updateAvailable ? "Update" : "Play";
  return {
    kind: "update",
    label,
    disabled: busy || !view.updateAvailable || view.buildWarning !== null,
  };
}

/** The question put to the player when a newer launcher is published. */
export function launcherUpdateQuestion(version: string, notes: string | null | undefined): string {
  let text = `Launcher update ${version} is available.`;
  if (notes) text += `\n\n${notes}`;
  return `${text.trim()}\n\nInstall now? The launcher will restart.`;
}

/** A length of time left, to the second below an hour: "45 s", "1 min 20 s", "2 h 5 min". */
export function formatDuration(seconds: number): string {
  const whole = Math.max(1, Math.ceil(seconds));
  if (whole < 60) return `${whole} s`;
  if (whole < 3600) {
    const s = whole % 60;
    return `${Math.floor(whole / 60)} min${s === 0 ? "" : ` ${s} s`}`;
  }
  const minutes = Math.round(whole / 60);
  const m = minutes % 60;
  return `${Math.floor(minutes / 60)} h${m === 0 ? "" : ` ${m} min`}`;
}

/** The line beside the progress: "12.4 MB/s · 1 min 20 s left", or the speed alone. */
export function speedLine(rate: number | null, secondsLeft: number | null): string | null {
  if (rate === null) return null;
  const speed = `${formatBytes(rate)}/s`;
  return secondsLeft === null ? speed : `${speed} · ${formatDuration(secondsLeft)} left`;
}

/** The choices of the download speed, in bytes per second; null is no limit. */
export const SPEED_LIMITS = [1, 2, 5, 10, 20, 50].map((mb) => mb * MB);

/** A limit as the player chose it: "5 MB/s", "1.5 MB/s", "500 KB/s"; null is "Unlimited". */
export function limitLabel(limit: number | null): string {
  if (limit === null) return "Unlimited";
  const [unit, size] = limit >= GB ? ["GB", GB] : limit >= MB ? ["MB", MB] : ["KB", 1024];
  // Up to two decimals, none when whole: a limit set as 1.25M reads as it was set.
  return `${Number((limit / size).toFixed(2))} ${unit}/s`;
}

/** The limits offered, in order, with the one in force among them even when it is not a choice. */
export function limitChoices(current: number | null): (number | null)[] {
  const limits =
    current === null || SPEED_LIMITS.includes(current) ? SPEED_LIMITS : [...SPEED_LIMITS, current];
  return [null, ...[...limits].sort((a, b) => a - b)];
}

/** What pressing Update will do, said beside the button: resume the paused download, else fetch the update's size. */
export function updateOffer(info: DownloadInfo | null, latestVersion: string | null): string | null {
  if (info?.paused) {
    const { bytes, total } = info.paused;
    return `Resume — ${formatBytes(bytes)} of ${formatBytes(total)} downloaded`;
  }
  // A size read before a newer release would name the wrong build's archive.
  if (info?.update && info.update.version === latestVersion) {
    return `Update — ${formatBytes(info.update.bytes)}`;
  }
  return null;
}

/** Said when the bytes kept on disk are of another build than the one that now starts. */
export function supersededLine(version: string): string {
  return `a newer build was released; starting ${version}`;
}

/** The label on the progress once the update is known to patch. */
export function patchLabel(plan: PatchPlan): string {
  return `Update — ${formatBytes(plan.download)} (patch)`;
}
