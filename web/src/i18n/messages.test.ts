import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

import { de, en } from "./messages";

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx$/.test(name) && !/\.test\./.test(name) ? [path] : [];
  });
}

describe("the German texts", () => {
  it("cover every English text, each translated or deliberately the same", () => {
    expect(Object.keys(de).sort()).toEqual(Object.keys(en).sort());
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(de[key].trim().length, key).toBeGreaterThan(0);
      // The same markers in both, so no value goes missing in German.
      const markers = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
      expect(markers(de[key]), key).toEqual(markers(en[key]));
    }
  });

  it("are the only texts the components show: no English sentence is written into them", () => {
    // Texts in JSX between tags: letters with a space, outside braces.
    const literal = />\s*([A-Z][a-z]+(?: [a-z]+)+)[.…]?\s*</;
    for (const file of sources(join(__dirname, ".."))) {
      const text = readFileSync(file, "utf8");
      expect(text.match(literal)?.[1] ?? null, file).toBeNull();
    }
  });
});
