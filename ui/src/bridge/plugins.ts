// Page functions of the window shell's plug-ins that the page uses.
// Argument shapes: PLUGINS.md.
import { invoke } from "./ipc";

// Base-directory codes shared with the shell's path and fs plug-ins.
export const BaseDirectory = {
  AppData: 14,
  Desktop: 18,
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export const path = {
  resolveDirectory(directory: BaseDirectory): Promise<string> {
    return invoke<string>("plugin:path|resolve_directory", { directory });
  },
  join(...paths: string[]): Promise<string> {
    return invoke<string>("plugin:path|join", { paths });
  },
};

function fileBytes(reply: unknown): Uint8Array {
  if (typeof reply === "string") return new TextEncoder().encode(reply);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  throw `Unexpected file contents: ${JSON.stringify(reply)}`;
}

export const fs = {
  mkdir(dirPath: string, options: { baseDir: BaseDirectory; recursive?: boolean }): Promise<null> {
    return invoke<null>("plugin:fs|mkdir", { path: dirPath, options });
  },
  /** The file's bytes, undecoded: a caller that must not lose a byte decodes them itself. */
  async readTextFileBytes(filePath: string, options: { baseDir: BaseDirectory }): Promise<Uint8Array> {
    return fileBytes(await invoke<unknown>("plugin:fs|read_text_file", { path: filePath, options }));
  },
  async readTextFile(filePath: string, options: { baseDir: BaseDirectory }): Promise<string> {
    return new TextDecoder().decode(await fs.readTextFileBytes(filePath, options));
  },
  writeTextFile(filePath: string, data: string, options: { baseDir: BaseDirectory }): Promise<null> {
    return invoke<null>("plugin:fs|write_text_file", { path: filePath, data, options });
  },
  copyFile(fromPath: string, toPath: string, options: { fromPathBaseDir: BaseDirectory; toPathBaseDir: BaseDirectory }): Promise<null> {
    return invoke<null>("plugin:fs|copy_file", { fromPath, toPath, options });
  },
  exists(filePath: string, options: { baseDir: BaseDirectory }): Promise<boolean> {
    return invoke<boolean>("plugin:fs|exists", { path: filePath, options });
  },
};

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

export const dialog = {
  /** The chosen path (a list when several may be chosen), or null when the user cancels. */
  open(options: OpenDialogOptions): Promise<string | string[] | null> {
    return invoke<string | string[] | null>("plugin:dialog|open", { options });
  },
};
