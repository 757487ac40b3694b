import { useEffect, useState } from "preact/hooks";
import { errorAnnouncement, useAnnounce } from "./App";
import * as bridge from "./bridge";
import { formatBytes, keepGrowing, progressPercent } from "./rules";
import type { FileCheck, ProgressEvent } from "./types";

type Phase = "idle" | "verifying" | "repairing";

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

/** The quiet "Verify files" action under the installed build, and the repair it may offer. */
export function GameFiles({ disabled }: { disabled: boolean }) {
  const [phase, setPhase] = useState<Phase>("idle");
  const [found, setFound] = useState<FileCheck | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<ProgressEvent | null>(null);
  const announce = useAnnounce();

  useEffect(() => {
    const track = (next: ProgressEvent) => setProgress((shown) => keepGrowing(shown, next));
    const stopVerify = bridge.listen<ProgressEvent>(bridge.VERIFY_PROGRESS, track);
    const stopRepair = bridge.listen<ProgressEvent>(bridge.REPAIR_PROGRESS, track);
    return () => {
      stopVerify();
      stopRepair();
    };
  }, []);

  const run = async (next: Phase, work: () => Promise<void>) => {
    setPhase(next);
    setError(null);
    setMessage(null);
    setProgress(null);
    try {
      await work();
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
    } finally {
      setPhase("idle");
      setProgress(null);
    }
  };

  const verify = () =>
    run("verifying", async () => {
      const check = await bridge.verifyGame();
      const broken = check.damaged.length + check.missing.length;
      setFound(broken > 0 ? check : null);
      const unreadable = check.unreadable.length;
      const unread = unreadable > 0 ? ` ${plural(unreadable, "file")} could not be read.` : "";
      const text =
        broken > 0
          ? `${plural(broken, "file")} damaged or missing.${unread}`
          : unreadable > 0
            ? `${plural(check.checked, "file")} checked.${unread}`
            : `All ${plural(check.checked, "file")} are intact.`;
      setMessage(text);
      announce(text);
    });

  const repair = () =>
    run("repairing", async () => {
      const result = await bridge.repairGame();
      setFound(null);
      const text =
        result.repaired.length === 0
          ? "Nothing needed repairing."
          : `Repaired ${plural(result.repaired.length, "file")}.`;
      setMessage(text);
      announce(text);
    });

  const percent = progressPercent(progress);
  return (
    <section class="game-files">
      <div class="name-row">
        <p class="grow small muted files-line">
          {phase === "verifying"
            ? `Checking files…${percent === null ? "" : ` ${percent}%`}`
            : phase === "repairing"
              ? `Repairing files…${percent === null ? "" : ` ${percent}%`}`
              : message}
        </p>
        {found !== null && phase === "idle" && (
          <button type="button" class="text-button green-text" disabled={disabled} onClick={() => void repair()}>
            Repair ({formatBytes(found.repairBytes)})
          </button>
        )}
        <button
          type="button"
          class="text-button muted"
          disabled={disabled || phase !== "idle"}
          onClick={() => void verify()}
        >
          Verify files
        </button>
      </div>
      {found !== null && phase === "idle" && (
        <ul class="small muted file-list">
          {[...found.damaged, ...found.missing].slice(0, 10).map((path) => (
            <li key={path} class="mono">
              {path}
            </li>
          ))}
        </ul>
      )}
      {error !== null && <p class="error-line">{error}</p>}
    </section>
  );
}
