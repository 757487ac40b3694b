import { useEffect, useState } from "preact/hooks";
import { errorAnnouncement, useAnnounce } from "./App";
import * as bridge from "./bridge";
import { formatBytes, keptLine, removalAnnouncement } from "./rules";
import type { BuildRemoval, OldBuilds } from "./types";

interface Props {
  installedVersion: string | null;
  /** An update or a game start is running: a removal would only wait behind it. */
  busy: boolean;
}

/**
 * The room the builds before the installed one take, and the player's way to take it back.
 * Nothing is removed unless the player presses Remove.
 */
export function OldBuildsLine({ installedVersion, busy }: Props) {
  const [listing, setListing] = useState<OldBuilds | null>(null);
  const [removing, setRemoving] = useState(false);
  const [kept, setKept] = useState<BuildRemoval["kept"]>([]);
  const [error, setError] = useState<string | null>(null);
  // Counts removals, so that each one asks for the listing again.
  const [removals, setRemovals] = useState(0);
  const announce = useAnnounce();

  // An update leaves the build it replaced behind: a new installed version means a new listing.
  useEffect(() => {
    let current = true;
    bridge.oldBuilds().then(
      (next) => current && setListing(next),
      // Only an offer: when the launcher cannot tell, the line stays away.
      () => current && setListing(null),
    );
    return () => {
      current = false;
    };
  }, [installedVersion, removals]);

  useEffect(() => {
    setKept([]);
    setError(null);
  }, [installedVersion]);

  const remove = async () => {
    setRemoving(true);
    setKept([]);
    setError(null);
    try {
      const removal = await bridge.removeOldBuilds();
      setKept(removal.kept);
      announce(removalAnnouncement(removal));
    } catch (e) {
      const text = bridge.errorText(e);
      setError(text);
      announce(errorAnnouncement(text));
    } finally {
      setRemoving(false);
      setRemovals((n) => n + 1);
    }
  };

  const offered = listing !== null && listing.builds.length > 0;
  if (!offered && kept.length === 0 && error === null) return null;
  return (
    <div class="old-builds small muted">
      {offered && (
        <p>
          Old builds use {formatBytes(listing.bytes)} —{" "}
          <button
            type="button"
            class="text-button muted"
            disabled={busy || removing}
            onClick={() => void remove()}
          >
            Remove
          </button>
        </p>
      )}
      {kept.map((build) => (
        <p key={build.version}>{keptLine(build)}</p>
      ))}
      {error !== null && <p class="error-line">{error}</p>}
    </div>
  );
}
