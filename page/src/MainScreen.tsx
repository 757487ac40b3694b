import { useEffect, useRef, useState } from "preact/hooks";
import { errorAnnouncement, focusPlainField, useAnnounce, type RootActions } from "./App";
import * as bridge from "./bridge";
import { GameFiles } from "./GameFiles";
import { OldBuildsLine } from "./OldBuilds";
import { LogsLink } from "./LogsLink";
import {
  bigButton,
  keepGrowing,
  mainView,
  nameError,
  NAME_MAX_LENGTH,
  progressLabel,
  progressPercent,
  progressWidth,
} from "./rules";
import type { PlayerInfo, ProgressEvent, StatusReport } from "./types";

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
  const announce = useAnnounce();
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
  useEffect(
    () => bridge.onUpdateProgress((next) => setProgress((shown) => keepGrowing(shown, next))),
    [],
  );

  const view = mainView(report);
  const button = bigButton(view, busy);

  const runUpdate = async () => {
    setBusy(true);
    setError(null);
    setProgress(null);
    setCancelling(false);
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
      setError(text);
      announce(errorAnnouncement(text));
    } finally {
      setBusy(false);
      setProgress(null);
      setCancelling(false);
    }
  };

  // The update itself answers, with "update cancelled", once it has stopped.
  const cancelUpdate = async () => {
    setCancelling(true);
    try {
      await bridge.cancelUpdate();
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
      setCancelling(false);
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
              <p class="small muted">{progressLabel(progress)}</p>
              <button
                type="button"
                class="text-button muted"
                disabled={cancelling}
                onClick={cancelUpdate}
              >
                Cancel
              </button>
            </div>
          </div>
        )}
        <button
          ref={bigButtonRef}
          type="button"
          class={`button big wide ${button.kind === "play" ? "green" : "blue"}`}
          disabled={button.disabled}
          onClick={() => {
            pressBigButton();
            void (button.kind === "play" ? runPlay() : runUpdate());
          }}
        >
          {button.label}
        </button>
        {/* Last in the Tab order: a helper's errand, never in the way of Update or Play. */}
        <div class="footer-links">
          <LogsLink
            onError={(text) => {
              setError(text);
              announce(errorAnnouncement(text));
            }}
          />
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
