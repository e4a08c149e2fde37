import { invoke } from "./bridge";
import { pluginBridge } from "./pluginBridge";

// Asks the user for one folder with the shell's folder dialog. Resolves with
// its path, or null when the dialog was cancelled; rejects with the error
// text when no dialog could be shown. The dialog interface of the global
// bridge object is used when present, else the dialog command itself.
export async function openDirectoryDialog(title?: string): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, multiple: false };
  if (title !== undefined) options.title = title;
  const dialog = pluginBridge()?.dialog;
  const answer =
    dialog && typeof dialog.open === "function"
      ? await dialog.open(options)
      : await invoke<unknown>("plugin:dialog|open", { options });
  const chosen = Array.isArray(answer) ? answer[0] : answer;
  if (chosen === null || chosen === undefined) return null;
  if (typeof chosen !== "string" || chosen.length === 0) throw "The folder dialog gave no usable path";
  return chosen;
}
