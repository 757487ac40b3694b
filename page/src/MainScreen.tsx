import { useEffect, useRef, useState } from "preact/hooks";
import { errorAnnouncement, focusPlainField, useAnnounce, type RootActions } from "./App";
import * as bridge from "./bridge";
import { GameFiles } from "./GameFiles";
import { OldBuildsLine } from "./OldBuilds";
import { LogsLink } from "./LogsLink";
import { nextRate, rateAt, secondsLeft, startRate, type RateEstimate } from "./rate";
import {
  bigButton,
  keepGrowing,
  mainView,
  nameError,
  NAME_MAX_LENGTH,
  patchLabel,
  progressLabel,
  progressPercent,
  progressWidth,
  speedLine,
  supersededLine,
  updateOffer,
} from "./rules";
import { SpeedLimit, useSettings } from "./SpeedLimit";
import type { DownloadInfo, PatchPlan, PlayerInfo, ProgressEvent, StatusReport } from "./types";

/** The update's answer once a pause has stopped it (the launcher's own line). */
const UPDATE_CANCELLED = "update cancelled";

/** How often the speed is read again while nothing arrives, so a stalled line shows as one. */
const SPEED_TICK_MS = 1000;

interface Props {
  report: StatusReport;
  player: PlayerInfo;
  actions: RootActions;
}

export function MainScreen({ report, player, actions }: Props) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ProgressEvent | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const [plan, setPlan] = useState<PatchPlan | null>(null);
  // A paused download of an older build gives way to the latest one; said while it starts.
  const [superseded, setSuperseded] = useState<string | null>(null);
  const [info, setInfo] = useState<DownloadInfo | null>(null);
  // Counts the updates that ended without a new report, each of which may have left bytes paused.
  const [stops, setStops] = useState(0);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const estimate = useRef<RateEstimate | null>(null);
  const pauseAsked = useRef(false);
  const [, setTick] = useState(0);
  const announce = useAnnounce();
  const showError = (text: string) => {
    setError(text);
    announce(errorAnnouncement(text));
  };
  const settings = useSettings(showError);
  // The big button is disabled while it works, which takes the keyboard focus away from it; it
  // gets the focus back when it is enabled again if it had it when pressed.
  const bigButtonRef = useRef<HTMLButtonElement>(null);
  const [refocus, setRefocus] = useState(false);
  useEffect(() => {
    if (!busy && refocus) {
      setRefocus(false);
      if (document.activeElement === null || document.activeElement === document.body)
        bigButtonRef.current?.focus();
    }
  }, [busy, refocus]);
  const pressBigButton = () => setRefocus(document.activeElement === bigButtonRef.current);

  // Events are kept whenever they come; they only show while an update is running.
  useEffect(() => {
    const unlisten = [
      bridge.onUpdateProgress((next) => {
        const now = performance.now();
        estimate.current =
          estimate.current === null
            ? startRate(now, next.downloaded)
            : nextRate(estimate.current, now, next.downloaded);
        setProgress((shown) => keepGrowing(shown, next));
      }),
      // The bytes already on disk show at once and are not counted as speed.
      bridge.onUpdateResuming(({ bytes, total }) => {
        estimate.current = startRate(performance.now(), bytes);
        setProgress((shown) => keepGrowing(shown, { downloaded: bytes, total }));
      }),
      bridge.onUpdatePatch(setPlan),
      bridge.onUpdateSuperseded(({ version }) => setSuperseded(supersededLine(version))),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    if (superseded !== null) announce(superseded);
  }, [announce, superseded]);

  // What the button offers depends on the report (an update, its build) and on what an update
  // left on disk, also from before the launcher was last closed.
  useEffect(() => {
    let current = true;
    bridge.getDownloadInfo().then(
      (next) => current && setInfo(next),
      (e: unknown) => {
        // Only a finer label: without it the button says "Update" as it always did.
        console.warn("download info unavailable:", bridge.errorText(e));
        if (current) setInfo(null);
      },
    );
    return () => {
      current = false;
    };
  }, [report, stops]);

  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => setTick((n) => n + 1), SPEED_TICK_MS);
    return () => clearInterval(timer);
  }, [busy]);

  const view = mainView(report);
  const button = bigButton(view, busy);
  // What pressing Update will fetch, beside the button, whose own words stay "Update".
  const offer = button.kind === "update" && !button.disabled ? updateOffer(info, report.latestVersion) : null;
  const rate = estimate.current === null ? null : rateAt(estimate.current, performance.now());
  const speed = speedLine(rate, secondsLeft(rate, progress?.downloaded ?? 0, progress?.total ?? null));

  const forgetProgress = () => {
    setProgress(null);
    setPlan(null);
    setSuperseded(null);
    estimate.current = null;
  };

  const runUpdate = async () => {
    const paused = info?.paused ?? null;
    setBusy(true);
    setError(null);
    forgetProgress();
    setCancelling(false);
    // Known before the launcher says so: the bytes on disk are of a build no longer offered.
    if (paused !== null && report.latestVersion !== null && paused.version !== report.latestVersion)
      setSuperseded(supersededLine(report.latestVersion));
    try {
      const next = await bridge.update();
      actions.replaceReport(next);
      announce(
        next.installedVersion === null
          ? "Update finished."
          : `Update finished: version ${next.installedVersion} is installed.`,
      );
    } catch (e) {
      const text = bridge.errorText(e);
      // A pause the player asked for is not a failure: the Resume button says what is kept.
      if (pauseAsked.current && text === UPDATE_CANCELLED) announce("Update paused.");
      else showError(text);
      // The report stays as it was; what was fetched may now wait on disk to be resumed.
      setStops((n) => n + 1);
    } finally {
      setBusy(false);
      forgetProgress();
      setCancelling(false);
      pauseAsked.current = false;
    }
  };

  // Pause: the update answers, with "update cancelled", once it has stopped; its bytes stay.
  const cancelUpdate = async () => {
    setCancelling(true);
    pauseAsked.current = true;
    try {
      await bridge.cancelUpdate();
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
      setCancelling(false);
      pauseAsked.current = false;
    }
  };

  const runPlay = async () => {
    setBusy(true);
    setError(null);
    try {
      await bridge.play();
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
      // The failure may come from an expired sign-in or a changed build; let the report tell.
      actions.refresh();
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="main">
      <header class="main-header">
        <h1 class="heading">Lumbrin</h1>
        <span class="small muted">
          launcher v<span class="mono">{report.launcherVersion}</span>
        </span>
      </header>

      <div class="main-body">
        <PlayerCard player={player} actions={actions} />

        <div class="card-row">
          <VersionCard label="Installed" version={report.installedVersion} />
          <VersionCard label="Latest" version={report.latestVersion} />
        </div>

        {/* Keyed by the build: what a verify found belongs to the build it read. */}
        {report.installedVersion !== null && <GameFiles key={report.installedVersion} disabled={busy} />}

        <OldBuildsLine installedVersion={report.installedVersion} busy={busy} />

        {view.changelog !== null && (
          <section class="card">
            <h2 class="label">What's new</h2>
            <p class="changelog">{view.changelog}</p>
          </section>
        )}

        {view.launcherOutdated && (
          <div class="box amber">
            A launcher update is required before you can play. Please install the latest launcher.
          </div>
        )}

        {view.buildWarning !== null && <div class="box amber">{view.buildWarning}</div>}

        {view.offline && (
          <div class="box grey">
            Could not reach the update server.{" "}
            <button type="button" class="text-button green-text" onClick={actions.refresh}>
              Retry
            </button>
          </div>
        )}

        {error !== null && <div class="box red">{error}</div>}
      </div>

      <footer class="main-footer">
        {busy && view.updateAvailable && (
          <div class="progress">
            {/* Not paragraphs: the first paragraph of the block is the progress label. */}
            {plan !== null && <div class="small">{patchLabel(plan)}</div>}
            {superseded !== null && <div class="small">{superseded}</div>}
            <div
              class="track"
              role="progressbar"
              aria-label="Game download"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progressPercent(progress) ?? undefined}
              aria-valuetext={progressLabel(progress)}
            >
              <div class="fill" style={{ width: `${progressWidth(progress)}%` }} />
            </div>
            <div class="progress-row">
              <p class="small muted grow">{progressLabel(progress)}</p>
              {speed !== null && <span class="small muted speed">{speed}</span>}
              <SpeedLimit id="speed-limit-progress" state={settings} />
              <button
                type="button"
                class="text-button muted"
                disabled={cancelling}
                onClick={cancelUpdate}
              >
                Pause
              </button>
            </div>
          </div>
        )}
        {offer !== null && (
          <p id="update-offer" class="small muted update-offer">
            {offer}
          </p>
        )}
        <button
          ref={bigButtonRef}
          type="button"
          class={`button big wide ${button.kind === "play" ? "green" : "blue"}`}
          disabled={button.disabled}
          aria-describedby={offer !== null ? "update-offer" : undefined}
          onClick={() => {
            pressBigButton();
            void (button.kind === "play" ? runPlay() : runUpdate());
          }}
        >
          {button.label}
        </button>
        {/* Last in the Tab order: a helper's errand, never in the way of Update or Play. */}
        <div class="footer-links">
          <LogsLink onError={showError} />
          <button
            type="button"
            class="text-button muted"
            aria-expanded={settingsOpen}
            aria-controls="settings-panel"
            onClick={() => {
              if (!settingsOpen) settings.reload();
              setSettingsOpen(!settingsOpen);
            }}
          >
            Settings
          </button>
        </div>
        {/* Always there, so the button's aria-controls names an element, shut or open. */}
        <div id="settings-panel" class="settings-panel" hidden={!settingsOpen}>
          {settingsOpen &&
            (settings.settings !== null ? (
              <SpeedLimit id="speed-limit-settings" state={settings} />
            ) : (
              <p class={settings.problem === null ? "small muted" : "small error-line"}>
                {settings.problem ?? "Reading the settings…"}
              </p>
            ))}
        </div>
      </footer>
    </main>
  );
}

function VersionCard({ label, version }: { label: string; version: string | null }) {
  return (
    <section class="card">
      <h2 class="label">{label}</h2>
      <p class="version mono">{version ?? "—"}</p>
    </section>
  );
}

function PlayerCard({ player, actions }: { player: PlayerInfo; actions: RootActions }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(player.name);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const announce = useAnnounce();
  // Whether closing the editor hands the focus back to "Change name" (it held it when opened).
  const returnFocus = useRef(false);

  useEffect(() => {
    if (editing && field.current) focusPlainField(field.current);
    if (!editing && returnFocus.current) {
      returnFocus.current = false;
      changeButton.current?.focus();
    }
  }, [editing]);

  const close = () => {
    returnFocus.current = true;
    setEditing(false);
  };

  const open = () => {
    setDraft(player.name);
    setProblem(null);
    setEditing(true);
  };

  const save = async (event: Event) => {
    event.preventDefault();
    if (saving) return;
    const name = draft.trim();
    const refusal = nameError(name);
    if (refusal !== null) {
      setProblem(refusal);
      announce(errorAnnouncement(refusal));
      return;
    }
    setSaving(true);
    setProblem(null);
    try {
      actions.replacePlayer(await bridge.changeName(name));
      close();
    } catch (e) {
      const text = bridge.errorText(e);
      setProblem(text);
      announce(errorAnnouncement(text));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section class="card">
      <h2 class="label">Signed in</h2>
      {editing ? (
        <form
          class="name-form"
          onSubmit={save}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              close();
            }
          }}
        >
          <div class="name-row">
            <input
              ref={field}
              id="player-name"
              class="field mono grow"
              type="text"
              aria-label="Player name"
              aria-describedby="player-name-hint"
              autocomplete="off"
              maxLength={NAME_MAX_LENGTH}
              value={draft}
              onInput={(e) => setDraft(e.currentTarget.value)}
            />
            <button type="submit" class="button green" disabled={saving}>
              {saving ? "Saving…" : "Save"}
            </button>
            <button type="button" class="button plain" onClick={close}>
              Cancel
            </button>
          </div>
          <p id="player-name-hint" class="small muted">
            3–16 characters: letters, digits, space, _ and -. You can change your name once every 24
            hours.
          </p>
          {problem !== null && <p class="error-line">{problem}</p>}
        </form>
      ) : (
        <div class="name-row">
          <p class="grow">
            <span class="player-name mono">{player.name}</span>
            <span class="tag mono muted">#{player.tag}</span>
          </p>
          <button ref={changeButton} type="button" class="text-button muted" onClick={open}>
            Change name
          </button>
          <button type="button" class="text-button muted" onClick={actions.signOut}>
            Sign out
          </button>
        </div>
      )}
    </section>
  );
}
