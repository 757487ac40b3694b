import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { installFakeNative, PLAYER, report, type FakeNative } from "./testing/fakeNative";

const NO_INVITE = { ...PLAYER, hasInvite: false };

function start() {
  const native = installFakeNative();
  render(<App />);
  return native;
}

// Answers a pending call and lets every continuation of it run before looking at the screen.
async function answer(native: FakeNative, cmd: string, value: unknown) {
  await act(async () => {
    native.resolve(cmd, value);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function fail(native: FakeNative, cmd: string, text: string) {
  await act(async () => {
    native.reject(cmd, text);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("page root", () => {
  it("starts the status request and the self-update check together, showing Loading…", () => {
    const native = start();
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(native.calls.map((c) => c.cmd).sort()).toEqual(["get_status", "updater.check"]);
  });

  it("tells the player above the screen when the launcher put its previous version back", async () => {
    const native = start();
    const sentence = "The launcher update to 0.3.2 did not start; the previous version was restored.";
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(screen.queryByRole("alert")).toBeNull();
    await answer(native, "get_status", report());
    await act(async () => native.emit("launcher-restored", { message: sentence }));
    expect(screen.getByRole("alert").textContent).toBe(sentence);
    expect(screen.getByText("Installed")).toBeTruthy();
    expect(warn).toHaveBeenCalledWith(sentence);
    warn.mockRestore();
  });

  it("shows the load error with Retry, which asks again", async () => {
    const native = start();
    await fail(native, "get_status", "io error: permission denied");
    expect(screen.getByText("io error: permission denied")).toBeTruthy();
    fireEvent.click(button("Retry"));
    expect(screen.getByText("Loading…")).toBeTruthy();
    await answer(native, "get_status", report());
    expect(screen.getByText("Installed")).toBeTruthy();
  });

  it("keeps the report's screen when a later refresh or sign-out fails", async () => {
    const native = start();
    await answer(native, "get_status", report({ status: "offline" }));
    fireEvent.click(button("Retry"));
    await fail(native, "get_status", "boom");
    expect(screen.getByText("Installed")).toBeTruthy();
    expect(screen.queryByText("boom")).toBeNull();
    fireEvent.click(button("Sign out"));
    await fail(native, "sign_out", "credential store unavailable: locked");
    expect(screen.getByText("Installed")).toBeTruthy();
    fireEvent.click(button("Sign out"));
    await answer(native, "sign_out", report({ signedIn: false, player: null }));
    expect(button("Sign in with Discord")).toBeTruthy();
  });
});

describe("sign-in screen", () => {
  it("waits for Discord, shows a failure, and moves on with the returned report", async () => {
    const native = start();
    await answer(native, "get_status", report({ signedIn: false, player: null }));
    expect(screen.getByText("Sign in with Discord to join the alpha.")).toBeTruthy();

    fireEvent.click(button("Sign in with Discord"));
    expect(button("Waiting for Discord…").disabled).toBe(true);
    expect(screen.getByText("Finish signing in in your browser, then come back here.")).toBeTruthy();
    await fail(native, "sign_in", "a sign-in is already running — finish it in your browser");
    expect(screen.getByText("a sign-in is already running — finish it in your browser")).toBeTruthy();
    expect(button("Sign in with Discord").disabled).toBe(false);

    fireEvent.click(button("Sign in with Discord"));
    expect(screen.queryByText("a sign-in is already running — finish it in your browser")).toBeNull();
    await answer(native, "sign_in", report({ player: NO_INVITE }));
    expect(screen.getByPlaceholderText("XXXX-XXXX")).toBeTruthy();
  });
});

describe("invite screen", () => {
  async function inviteScreen() {
    const native = start();
    await answer(native, "get_status", report({ player: NO_INVITE }));
    const field = screen.getByPlaceholderText("XXXX-XXXX") as HTMLInputElement;
    return { native, field };
  }

  it("greets the player, focuses the field and only enables Redeem for a real code", async () => {
    const { field } = await inviteScreen();
    expect(document.body.textContent).toContain(
      "Signed in as Wren#0042. Enter your invite code to join the alpha.",
    );
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(field.getAttribute("spellcheck")).toBe("false");
    expect(field.getAttribute("autocapitalize")).toBe("characters");
    expect(button("Redeem").disabled).toBe(true);
    fireEvent.input(field, { target: { value: "   " } });
    expect(button("Redeem").disabled).toBe(true);
    fireEvent.input(field, { target: { value: " ab12-cd34 " } });
    expect(button("Redeem").disabled).toBe(false);
  });

  it("sends the code as typed, keeps it after a failure and stays while there is no invite", async () => {
    const { native, field } = await inviteScreen();
    fireEvent.input(field, { target: { value: " ab12-cd34 " } });
    fireEvent.submit(field.form!);
    expect(native.next("redeem_invite").args).toEqual({ code: " ab12-cd34 " });
    expect(button("Checking…").disabled).toBe(true);
    await fail(native, "redeem_invite", "that invite code is not valid");
    expect(screen.getByText("that invite code is not valid")).toBeTruthy();
    expect(field.value).toBe(" ab12-cd34 ");

    fireEvent.click(button("Redeem"));
    expect(screen.queryByText("that invite code is not valid")).toBeNull();
    await answer(native, "redeem_invite", NO_INVITE);
    expect(screen.getByPlaceholderText("XXXX-XXXX")).toBeTruthy();

    fireEvent.click(button("Redeem"));
    await answer(native, "redeem_invite", PLAYER);
    expect(screen.getByText("Installed")).toBeTruthy();
  });

  it("signs out", async () => {
    const { native } = await inviteScreen();
    fireEvent.click(button("Sign out"));
    await answer(native, "sign_out", report({ signedIn: false, player: null }));
    expect(button("Sign in with Discord")).toBeTruthy();
  });
});

describe("unreachable screen", () => {
  it("disables Retry while checking and follows the new report", async () => {
    const native = start();
    await answer(native, "get_status", report({ player: null, status: "upToDate" }));
    expect(
      screen.getByText(
        "You are signed in, but the Lumbrin server could not be reached. Check your connection and try again.",
      ),
    ).toBeTruthy();
    fireEvent.click(button("Retry"));
    expect(button("Checking…").disabled).toBe(true);
    await fail(native, "get_status", "still down");
    expect(button("Retry").disabled).toBe(false);
    fireEvent.click(button("Retry"));
    await answer(native, "get_status", report());
    await waitFor(() => expect(screen.getByText("Installed")).toBeTruthy());
  });
});
