import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import * as bridge from "./bridge";
import { limitChoices, limitLabel } from "./rules";
import type { Settings } from "./types";

export interface SettingsState {
  /** The settings as the launcher last answered them; null until it has. */
  settings: Settings | null;
  /** Why they could not be read, when they could not. */
  problem: string | null;
  /** Reads them again: the command line may have changed them meanwhile. */
  reload: () => void;
  /** Sets the limit; shown at once, and put back when the launcher refuses it. */
  chooseLimit: (limit: number | null) => void;
}

/** The launcher's settings for one screen; a refused change goes to `onError`. */
export function useSettings(onError: (text: string) => void): SettingsState {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  // Counts the changes made here: a read that started before one would bring back the old value.
  const changes = useRef(0);

  const reload = useCallback(() => {
    const at = changes.current;
    bridge.getSettings().then(
      (read) => {
        if (changes.current !== at) return;
        setSettings(read);
        setProblem(null);
      },
      (e: unknown) => {
        if (changes.current === at) setProblem(bridge.errorText(e));
      },
    );
  }, []);

  useEffect(reload, [reload]);

  const chooseLimit = (limit: number | null) => {
    const before = settings;
    const change = ++changes.current;
    setSettings((s) => ({ ...s, downloadLimit: limit }));
    bridge.setSettings({ downloadLimit: limit }).then(
      (answered) => change === changes.current && setSettings(answered),
      (e: unknown) => {
        if (change === changes.current) setSettings(before);
        onError(bridge.errorText(e));
      },
    );
  };

  return { settings, problem, reload, chooseLimit };
}

/** The "Download speed" choice: no limit, or one of a few rates, or the one set elsewhere. */
export function SpeedLimit({ id, state }: { id: string; state: SettingsState }) {
  const { settings } = state;
  if (settings === null) return null;
  const current = settings.downloadLimit;
  return (
    <span class="speed-limit">
      <label for={id} class="small muted">
        Download speed
      </label>
      <select
        id={id}
        class="select small"
        value={current === null ? "" : String(current)}
        onChange={(e) => {
          const value = e.currentTarget.value;
          state.chooseLimit(value === "" ? null : Number(value));
        }}
      >
        {limitChoices(current).map((limit) => (
          <option key={limit ?? "none"} value={limit === null ? "" : String(limit)}>
            {limitLabel(limit)}
          </option>
        ))}
      </select>
    </span>
  );
}
