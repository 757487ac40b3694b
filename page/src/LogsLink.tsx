import { useState } from "preact/hooks";
import * as bridge from "./bridge";

/** A small link that shows the launcher's log files in the file manager, for a player asked to
 * send them. A failure is handed to the screen, which shows errors in one place. */
export function LogsLink({ onError }: { onError: (text: string) => void }) {
  const [opening, setOpening] = useState(false);
  const open = async () => {
    setOpening(true);
    try {
      await bridge.openLogsFolder();
    } catch (e) {
      onError(bridge.errorText(e));
    } finally {
      setOpening(false);
    }
  };
  return (
    <button type="button" class="text-button muted" disabled={opening} onClick={open}>
      Open logs folder
    </button>
  );
}
