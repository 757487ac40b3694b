import { act, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { LogsLink } from "./LogsLink";
import { installFakeNative } from "./testing/fakeNative";

const link = () => screen.getByRole("button", { name: "Open logs folder" }) as HTMLButtonElement;
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("open logs folder", () => {
  it("asks the launcher to open its own folder, naming none, once at a time", async () => {
    const native = installFakeNative();
    const onError = vi.fn();
    render(<LogsLink onError={onError} />);
    fireEvent.click(link());
    expect(native.next("open_logs_folder").args).toEqual({});
    expect(link().disabled).toBe(true);
    fireEvent.click(link());
    expect(native.callsTo("open_logs_folder")).toHaveLength(1);
    native.resolve("open_logs_folder", null);
    await settle();
    expect(link().disabled).toBe(false);
    expect(onError).not.toHaveBeenCalled();
  });

  it("hands a failure's text to the screen", async () => {
    const native = installFakeNative();
    const onError = vi.fn();
    render(<LogsLink onError={onError} />);
    fireEvent.click(link());
    native.reject("open_logs_folder", "xdg-open exited with status 3");
    await settle();
    expect(onError).toHaveBeenCalledWith("xdg-open exited with status 3");
    expect(link().disabled).toBe(false);
  });
});
