import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import * as bridge from "./bridge";
import { MainScreen } from "./MainScreen";
import { selectScreen, type RootState } from "./rules";
import { runSelfUpdate } from "./selfUpdate";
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

export interface RootActions {
  refresh: () => void;
  signOut: () => void;
  replaceReport: (report: StatusReport) => void;
  replacePlayer: (player: PlayerInfo) => void;
}

export function App() {
  const [state, setState] = useState<RootState>({ report: null, loading: true, error: null });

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
    void refresh();
    void runSelfUpdate();
  }, [refresh]);

  const actions: RootActions = {
    refresh: () => void refresh(),
    signOut: () => void signOut(),
    replaceReport,
    replacePlayer,
  };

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
      return (
        <div class="screen centred">
          <p class="muted">Loading…</p>
        </div>
      );
    case "loadError":
      return (
        <div class="screen centred">
          <p class="error-line">{state.error}</p>
          <button type="button" class="button grey" onClick={actions.refresh}>
            Retry
          </button>
        </div>
      );
  }
}

function SignInScreen({ actions }: { actions: RootActions }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const start = async () => {
    setError(null);
    setBusy(true);
    try {
      actions.replaceReport(await bridge.signIn());
    } catch (e) {
      setError(bridge.errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="screen centred">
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
    </div>
  );
}

function InviteScreen({ player, actions }: { player: PlayerInfo; actions: RootActions }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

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
      setError(bridge.errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="screen centred">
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
    </div>
  );
}

function UnreachableScreen({ loading, actions }: { loading: boolean; actions: RootActions }) {
  return (
    <div class="screen centred">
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
    </div>
  );
}
