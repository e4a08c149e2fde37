import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { actualPull, basicAuthorization, currentPlatform, fallbackConnection } from "./connection";

const INJECTED = { updaterEnabled: true, wsl: true, platform: "desktop-command" };
let fake: FakeBridge | null = null;

function answering(answer: () => unknown): FakeBridge {
  fake = installFakeBridge({ get_server_config: answer });
  return fake;
}

afterEach(() => {
  fake?.uninstall();
  fake = null;
  delete window.__QUORVEL__;
});

describe("actualPull", () => {
  it("asks through the global bridge object by name and replaces window.__QUORVEL__ as a whole", async () => {
    window.__QUORVEL__ = { ...INJECTED };
    const bridge = answering(() => ({
      serverURL: "http://127.0.0.1:41234",
      username: "quorvel",
      password: "s3cret",
      platform: "desktop-command",
    }));

    const record = await actualPull();

    expect(bridge.invoked).toEqual([{ cmd: "get_server_config", args: {}, via: "bridge" }]);
    const expected = {
      serverURL: "http://127.0.0.1:41234",
      username: "quorvel",
      password: "s3cret",
      platform: "desktop-command",
    };
    expect(record).toEqual(expected);
    expect(window.__QUORVEL__).toEqual(expected);
  });

  it.each([
    ["serverURL", { serverURL: "http://127.0.0.1:5001", username: "u", password: "p" }, "http://127.0.0.1:5001"],
    ["serverUrl", { serverUrl: "http://127.0.0.1:5002", username: "u", password: "p" }, "http://127.0.0.1:5002"],
    [
      "serverURL before serverUrl",
      { serverURL: "http://127.0.0.1:5003", serverUrl: "http://127.0.0.1:9", username: "u", password: "p" },
      "http://127.0.0.1:5003",
    ],
  ])("accepts the URL under %s", async (_label, answer, url) => {
    answering(() => answer);
    const record = await actualPull();
    expect(record.serverURL).toBe(url);
    expect(record.platform).toBe("desktop-command");
    expect(window.__QUORVEL__).toEqual(record);
  });

  it("takes the platform from the answer, and only from the record that replaced the object", async () => {
    window.__QUORVEL__ = { platform: "injected" };
    answering(() => ({ serverURL: "http://127.0.0.1:1", username: "u", password: "p", platform: "other" }));
    await actualPull();
    expect(currentPlatform()).toBe("other");
  });

  it.each([
    ["an empty password", () => ({ serverURL: "http://127.0.0.1:1", username: "quorvel", password: "" })],
    ["a missing password", () => ({ serverURL: "http://127.0.0.1:1", username: "quorvel" })],
    ["an empty user name", () => ({ serverURL: "http://127.0.0.1:1", username: "", password: "p" })],
    ["no URL", () => ({ username: "quorvel", password: "p" })],
    ["an empty URL", () => ({ serverURL: "", username: "quorvel", password: "p" })],
    ["a URL that is not text", () => ({ serverURL: 3000, username: "quorvel", password: "p" })],
    ["null", () => null],
    ["a text", () => "http://127.0.0.1:1"],
    ["a rejected call", () => Promise.reject("Failed to get sidecar data")],
    ["a call that throws", () => {
      throw new Error("bridge broken");
    }],
  ])("falls back and leaves window.__QUORVEL__ alone on %s", async (_label, answer) => {
    window.__QUORVEL__ = { ...INJECTED };
    answering(answer);
    const record = await actualPull();
    expect(record).toEqual({
      serverURL: "http://127.0.0.1:3000",
      username: "quorvel",
      password: "",
      platform: "desktop-command",
    });
    expect(window.__QUORVEL__).toEqual(INJECTED);
  });

  it("falls back when the page has no bridge object", async () => {
    expect(await actualPull()).toEqual(fallbackConnection());
  });
});

describe("basicAuthorization", () => {
  it.each([
    ["quorvel", "s3cret", "Basic cXVvcnZlbDpzM2NyZXQ="],
    ["quorvel", "", "Basic cXVvcnZlbDo="],
    ["jürgen", "pä:ss", "Basic asO8cmdlbjpww6Q6c3M="],
  ])("encodes %s:%s as UTF-8", (username, password, header) => {
    expect(basicAuthorization({ username, password })).toBe(header);
  });
});
