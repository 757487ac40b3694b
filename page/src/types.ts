// Records the launcher sends to the page, as its commands and events serialize them.

export interface PlayerInfo {
  discordId: string;
  name: string;
  tag: string;
  hasInvite: boolean;
}

export type Status = "upToDate" | "updateAvailable" | "launcherOutdated" | "offline";

export interface StatusReport {
  launcherVersion: string;
  installedVersion: string | null;
  latestVersion: string | null;
  changelog: string | null;
  server: string | null;
  hasInviteKey: boolean;
  signedIn: boolean;
  player: PlayerInfo | null;
  status: Status;
  buildUnavailable: string | null;
}

/** Payload of "update-progress"; total is null when the size is unknown. */
export interface ProgressEvent {
  downloaded: number;
  total: number | null;
}

/** The launcher's settings, as get_settings and set_settings answer; null is no limit. */
export interface Settings {
  /** Bytes per second for the archive's bytes, or null. */
  downloadLimit: number | null;
}

/** What get_download_info answers: the update on offer and a download paused on disk. */
export interface DownloadInfo {
  /** The latest build and its archive's size, when an update is available. */
  update: { version: string; bytes: number } | null;
  /** The bytes of a stopped download kept on disk, and the build they belong to. */
  paused: PausedDownload | null;
}

export interface PausedDownload {
  version: string;
  bytes: number;
  total: number;
}

/** Payload of "update-patch": the bytes a patch fetches instead of the archive's size. */
export interface PatchPlan {
  download: number;
  size: number;
}

/** Payload of "update-resuming": a download going on from the bytes kept on disk. */
export type ResumingEvent = PausedDownload;

/** Payload of "update-superseded": the kept bytes were of another build, which now starts. */
export interface SupersededEvent {
  paused: string;
  version: string;
}

/** What verify_game answers: files by state, as paths inside the build. */
export interface FileCheck {
  checked: number;
  damaged: string[];
  missing: string[];
  unreadable: string[];
  /** The bytes a repair would write. */
  repairBytes: number;
}

/** What repair_game answers. */
export interface RepairResult {
  checked: number;
  repaired: string[];
  unreadable: string[];
  source: "archive" | "gate" | "none";
  repairBytes: number;
}

/** One build kept under "versions" besides the installed one; bytes is its room on disk. */
export interface OldBuild {
  version: string;
  bytes: number;
}

/** The answer of old_builds: the builds and their bytes in all. */
export interface OldBuilds {
  builds: OldBuild[];
  bytes: number;
}

/** The answer of remove_old_builds: what went, what stayed and why, and the bytes freed. */
export interface BuildRemoval {
  removed: OldBuild[];
  kept: (OldBuild & { reason: string })[];
  bytes: number;
}
