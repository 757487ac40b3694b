import { createContext } from "preact";
import { useCallback, useContext, useEffect, useRef, useState } from "preact/hooks";
import * as bridge from "./bridge";
import { MainScreen } from "./MainScreen";
import { selectScreen, type RootState } from "./rules";
import { listenForRestoredLauncher, runSelfUpdate } from "./selfUpdate";
import type { PlayerInfo, StatusReport } from "./types";

/**
 * Focuses a field for codes or names and turns spell checking off. Set as an attribute because a
 * false property is dropped by engines without the property, and the string "false" as a property
 * would turn checking on.
 */
export function focusPlainField(field: HTMLInputElement): void {
  field.setAttribute("spellcheck", "false");
  field.focus();
}

/**
 * Speaks a status change (an error, a finished update) to assistive technology through the page's
 * one polite live region, without moving the focus.
 */
export type Announce = (text: string) => void;

/** How an error line is spoken: the line as shown, marked as an error. */
export function errorAnnouncement(text: string): string {
  return `Error: ${text}`;
}

const AnnounceContext = createContext<Announce>(() => {});

export function useAnnounce(): Announce {
  return useContext(AnnounceContext);
}

/**
 * What the document shows before any script has run (index.html carries the same markup inside
 * its root), so the first paint is already the loading screen.
 */
export function LoadingScreen() {
  return (
    <main class="screen centred">
      <h1 class="visually-hidden">Lumbrin</h1>
      <p class="muted">Loading…</p>
    </main>
  );
}

export interface RootActions {
  refresh: () => void;
  signOut: () => void;
  replaceReport: (report: StatusReport) => void;
  replacePlayer: (player: PlayerInfo) => void;
}

export function App() {
  const [state, setState] = useState<RootState>({ report: null, loading: true, error: null });
  // A fresh count with each announcement, so the same text said twice is spoken twice.
  const [announcement, setAnnouncement] = useState({ text: "", count: 0 });
  const announce = useCallback<Announce>(
    (text) => setAnnouncement((a) => ({ text, count: a.count + 1 })),
    [],
  );

  const [restored, setRestored] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setState((s) => ({ ...s, loading: true }));
    try {
      const report = await bridge.getStatus();
      setState((s) => ({ ...s, report, error: null, loading: false }));
    } catch (error) {
      setState((s) => ({ ...s, error: bridge.errorText(error), loading: false }));
    }
  }, []);

  const signOut = useCallback(async () => {
    try {
      const report = await bridge.signOut();
      setState((s) => ({ ...s, report, error: null }));
    } catch (error) {
      setState((s) => ({ ...s, error: bridge.errorText(error) }));
    }
  }, []);

  const replaceReport = useCallback((report: StatusReport) => {
    setState((s) => ({ ...s, report }));
  }, []);

  const replacePlayer = useCallback((player: PlayerInfo) => {
    setState((s) => (s.report ? { ...s, report: { ...s.report, player } } : s));
  }, []);

  // Once per page load, that is once per launcher start; neither waits for the other.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // Before the first call: the launcher tells of a restore once the page has called it.
    listenForRestoredLauncher(setRestored);
    void refresh();
    void runSelfUpdate();
  }, [refresh]);

  const actions: RootActions = {
    refresh: () => void refresh(),
    signOut: () => void signOut(),
    replaceReport,
    replacePlayer,
  };

  return (
    <AnnounceContext.Provider value={announce}>
      {restored !== null && (
        <p class="restored-line small" role="alert">
          {restored}
        </p>
      )}
      <Screen state={state} actions={actions} />
      <div class="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
        <span key={announcement.count}>{announcement.text}</span>
      </div>
    </AnnounceContext.Provider>
  );
}

function Screen({ state, actions }: { state: RootState; actions: RootActions }) {
  const { report } = state;
  switch (selectScreen(state)) {
    case "main":
      return <MainScreen report={report!} player={report!.player!} actions={actions} />;
    case "invite":
      return <InviteScreen player={report!.player!} actions={actions} />;
    case "unreachable":
      return <UnreachableScreen loading={state.loading} actions={actions} />;
    case "signIn":
      return <SignInScreen actions={actions} />;
    case "loading":
      return <LoadingScreen />;
    case "loadError":
      return <LoadErrorScreen error={state.error!} actions={actions} />;
  }
}

function LoadErrorScreen({ error, actions }: { error: string; actions: RootActions }) {
  const announce = useAnnounce();
  useEffect(() => announce(errorAnnouncement(error)), [announce, error]);
  return (
    <main class="screen centred">
      <h1 class="visually-hidden">Lumbrin</h1>
      <p class="error-line">{error}</p>
      <button type="button" class="button grey" onClick={actions.refresh}>
        Retry
      </button>
    </main>
  );
}

function SignInScreen({ actions }: { actions: RootActions }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const announce = useAnnounce();

  const start = async () => {
    setError(null);
    setBusy(true);
    try {
      actions.replaceReport(await bridge.signIn());
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="screen centred">
      <h1 class="title">Lumbrin</h1>
      <p class="muted">Sign in with Discord to join the alpha.</p>
      <div class="narrow">
        <button type="button" class="button indigo wide" disabled={busy} onClick={start}>
          {busy ? "Waiting for Discord…" : "Sign in with Discord"}
        </button>
        {busy && (
          <p class="small muted centre">Finish signing in in your browser, then come back here.</p>
        )}
        {error !== null && <p class="error-line">{error}</p>}
      </div>
    </main>
  );
}

function InviteScreen({ player, actions }: { player: PlayerInfo; actions: RootActions }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const announce = useAnnounce();

  useEffect(() => {
    if (field.current) focusPlainField(field.current);
  }, []);

  const blank = code.trim() === "";
  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy || blank) return;
    setError(null);
    setBusy(true);
    try {
      // Sent exactly as typed: the launcher trims it.
      actions.replacePlayer(await bridge.redeemInvite(code));
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="screen centred">
      <h1 class="title">Lumbrin</h1>
      <p class="muted">
        Signed in as{" "}
        <span class="mono">
          {player.name}#{player.tag}
        </span>
        . Enter your invite code to join the alpha.
      </p>
      <form class="narrow stack" onSubmit={submit}>
        <input
          ref={field}
          class="field code"
          type="text"
          aria-label="Invite code"
          placeholder="XXXX-XXXX"
          autocapitalize="characters"
          autocomplete="off"
          value={code}
          onInput={(e) => setCode(e.currentTarget.value)}
        />
        <button type="submit" class="button green wide" disabled={busy || blank}>
          {busy ? "Checking…" : "Redeem"}
        </button>
        {error !== null && <p class="error-line">{error}</p>}
      </form>
      <button type="button" class="text-button muted" onClick={actions.signOut}>
        Sign out
      </button>
    </main>
  );
}

function UnreachableScreen({ loading, actions }: { loading: boolean; actions: RootActions }) {
  return (
    <main class="screen centred">
      <h1 class="title">Lumbrin</h1>
      <p class="muted narrow centre">
        You are signed in, but the Lumbrin server could not be reached. Check your connection and
        try again.
      </p>
      <button type="button" class="button grey" disabled={loading} onClick={actions.refresh}>
        {loading ? "Checking…" : "Retry"}
      </button>
      <button type="button" class="text-button muted" onClick={actions.signOut}>
        Sign out
      </button>
    </main>
  );
}
