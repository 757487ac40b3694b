import { fireEvent, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { report, type FakeNative } from "./testing/fakeNative";
import { answer, fail, mainScreen } from "./testing/screens";

const line = () => document.querySelector(".old-builds");
const remove = () => screen.getByRole("button", { name: "Remove" }) as HTMLButtonElement;
const spoken = () => screen.getByRole("status").textContent;

// 3.2 GB as the page writes sizes: GB of 2^30 bytes, one decimal.
const THREE_POINT_TWO_GB = 3435973837;
const LISTED = {
  builds: [
    { version: "1.2.0", bytes: 1073741824 },
    { version: "1.3.0", bytes: THREE_POINT_TWO_GB - 1073741824 },
  ],
  bytes: THREE_POINT_TWO_GB,
};

describe("old builds", () => {
  it("offers the room old builds take, and nothing when there are none", async () => {
    const native = await mainScreen(report());
    expect(native.next("old_builds").args).toEqual({});
    expect(line()).toBeNull();
    await answer(native, "old_builds", LISTED);
    expect(line()?.textContent).toBe("Old builds use 3.2 GB — Remove");
    expect(remove().disabled).toBe(false);
    // Listing is all the screen does by itself: removing waits for the player.
    expect(native.callsTo("remove_old_builds")).toHaveLength(0);
  });

  it.each<[string, (native: FakeNative) => Promise<void>]>([
    ["there are none", (n) => answer(n, "old_builds", { builds: [], bytes: 0 })],
    ["the launcher cannot tell", (n) => fail(n, "old_builds", "current.json is unreadable: it names no installed build")],
  ])("shows nothing when %s", async (_, reply) => {
    const native = await mainScreen(report());
    await reply(native);
    expect(line()).toBeNull();
    expect(document.querySelector(".error-line")).toBeNull();
  });

  it("removes on Remove, tells what was kept and why, and asks again", async () => {
    const native = await mainScreen(report());
    await answer(native, "old_builds", LISTED);
    fireEvent.click(remove());
    expect(native.next("remove_old_builds").args).toEqual({});
    expect(remove().disabled).toBe(true);
    await answer(native, "remove_old_builds", {
      removed: [{ version: "1.2.0", bytes: 1073741824 }],
      kept: [{ version: "1.3.0", bytes: 2362232013, reason: "the game is running from it" }],
      bytes: 1073741824,
    });
    expect(native.callsTo("old_builds")).toHaveLength(2);
    expect(spoken()).toBe("Old builds removed: 1.0 GB freed. Kept 1.3.0: the game is running from it.");
    await answer(native, "old_builds", { builds: [LISTED.builds[1]], bytes: 2362232013 });
    expect(line()?.textContent).toBe("Old builds use 2.2 GB — RemoveKept 1.3.0: the game is running from it.");
    expect(remove().disabled).toBe(false);

    // Once the game has ended the next Remove takes the last one, and the line goes.
    fireEvent.click(remove());
    await answer(native, "remove_old_builds", {
      removed: [{ version: "1.3.0", bytes: 2362232013 }],
      kept: [],
      bytes: 2362232013,
    });
    await answer(native, "old_builds", { builds: [], bytes: 0 });
    expect(line()).toBeNull();
  });

  it("shows a failed removal under the line", async () => {
    const native = await mainScreen(report());
    await answer(native, "old_builds", LISTED);
    fireEvent.click(remove());
    await fail(native, "remove_old_builds", "io error: the running programs cannot be listed: Permission denied");
    expect(document.querySelector(".old-builds .error-line")?.textContent).toBe(
      "io error: the running programs cannot be listed: Permission denied",
    );
    expect(document.querySelector(".box.red")).toBeNull();
  });

  it("waits while an update runs, and asks again once it installed another build", async () => {
    const native = await mainScreen(report({ status: "updateAvailable", installedVersion: "1.3.0" }));
    await answer(native, "old_builds", { builds: [LISTED.builds[0]], bytes: 1073741824 });
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(remove().disabled).toBe(true);
    await answer(native, "update", report({ installedVersion: "1.4.0" }));
    expect(native.callsTo("old_builds")).toHaveLength(2);
    await answer(native, "old_builds", {
      builds: [{ version: "1.2.0", bytes: 1073741824 }, { version: "1.3.0", bytes: 1073741824 }],
      bytes: 2147483648,
    });
    expect(line()?.textContent).toBe("Old builds use 2.0 GB — Remove");
    expect(remove().disabled).toBe(false);
  });
});
